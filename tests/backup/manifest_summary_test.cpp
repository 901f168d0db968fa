/*
 * Holds the quick manifest pass, summarise_manifest, to the full reader, parse_backup_manifest, by
 * giving both the same texts. Whatever the quick pass accepts must give the same creation time,
 * label and file count in both; a text it refuses here must fail in the full reader too. A new
 * case is therefore one more row in the table, checked against both.
 */
#include "backup/manifest_summary.h"

#include <gtest/gtest.h>

#include "backup/archive.h"

namespace qmm {
namespace {

// What the quick pass accepts, the full reader reads with the same values;
// the manifests refused here are refused by both.
TEST(ManifestSummary, AcceptsOnlyWhatTheFullReaderReadsAlike) {
  // The second entry has its keys in reverse order and an unknown member with a path nested
  // inside. That inner path must not count as a file, so the count stays 2.
  const std::string files =
      R"("files": [{"path": "a.jrf", "size": 1}, {"size": 2, "path": "b/c.jrf", "x": [{"path": 1}]}])";
  // Left open after the last comma, so a case appends its files and the closing brace; head +
  // files alone is a cut-off document.
  const std::string head =
      R"({"format": 1, "created_unix": 1738367999, "label": "auto-install", "source_root": "/s", )";
  struct Case {
    std::string text;
    bool summarised;
  };
  // Unknown members may appear, even twice, but a repeated known key such as label or path is
  // refused.
  const Case cases[] = {
      {head + files + "}", true},
      {head + files + R"(, "extra": {"deep": [1, {"format": 2}]}, "more": null})", true},
      {head + R"("files": []})", true},
      {head + files + "}\n", true},
      {R"({"files": [], "source_root": "", "label": "", "created_unix": 0, "format": 1})", true},
      {R"({"format": 1, "created_unix": 1, "label": "m", "source_root": "/s", "files": [], "ignored": 1, "ignored": 2})",
       true},
      // refused by both
      {head + files, false},
      {head + files + "} x", false},
      {"\xEF\xBB\xBF" + head + files + "}", false},
      {head + R"("files": [{"path": "a"}]})", false},
      {head + R"("files": [{"path": "a", "size": 1, "path": "b"}]})", false},
      {head + R"("files": [{"path": "a", "size": -1}]})", false},
      {head + R"("files": [{"path": "a", "size": 1.5}]})", false},
      {head + R"("files": [{"path": null, "size": 1}]})", false},
      {head + R"("files": [["a", 1]]})", false},
      {head + R"("files": {}})", false},
      {head + R"("files": [], "label": "again"})", false},
      {R"({"format": 2, "created_unix": 1, "label": "m", "source_root": "/s", "files": []})", false},
      {R"({"format": 1, "created_unix": 1, "source_root": "/s", "files": []})", false},
      {R"({"format": 1, "created_unix": "1", "label": "m", "source_root": "/s", "files": []})", false},
      {R"({"format": 1, "created_unix": 1, "label": "m", "source_root": ["/s"], "files": []})", false},
      {std::string(R"({"format": 1, "created_unix": 1, "label": "m)") + '\0' +
           R"(", "source_root": "/s", "files": []})",
       false},
      {"[]", false},
      {"\"text\"", false},
      {"", false},
  };
  for (const Case& c : cases) {
    const auto summary = summarise_manifest(c.text);
    const auto full = parse_backup_manifest(c.text, "/b.zip");
    EXPECT_EQ(summary.has_value(), c.summarised) << c.text;
    if (summary) {
      // Must stop the test here on failure, since the lines below read through full.
      ASSERT_TRUE(full) << c.text << ": " << full.error().message("h");
      EXPECT_EQ(summary->created_unix, full->created_unix);
      EXPECT_EQ(summary->label, full->label);
      EXPECT_EQ(summary->file_count, full->files.size());
    } else {
      EXPECT_FALSE(full) << c.text;
    }
  }
}

}  // namespace
}  // namespace qmm
