// Our archives against Info-ZIP and Python's zipfile, in both directions.
#include <algorithm>
#include <cstdio>

#include <gtest/gtest.h>

#include "testing/host.h"

#include "testing/temp_dir.h"
#include "zip_test_util.h"

namespace qmm::zip {
namespace {

using qmm::testing::TempDir;
using testing::File;
using testing::run;

// Returns void because the fatal gtest macros used here leave the enclosing function with a plain
// return. They end this helper only, not the test that called it.
void require_tools() {
#ifdef _WIN32
  GTEST_SKIP() << "cross-tool checks run on Linux";
#endif
  // The shell's `command -v` exits non-zero when it can't find a tool, so the exit status in
  // `first` is the whole check.
  for (const char* tool : {"zip", "unzip", "python3"})
    ASSERT_EQ(run(std::string("command -v ") + tool + " >/dev/null").first, 0) << tool << " is not installed";
}

// Single quotes make the shell take spaces and other special characters literally. The path itself
// must hold no single quote, since that would end the quoting early.
std::string quoted(const std::filesystem::path& p) { return "'" + p.string() + "'"; }

// Built once and returned by reference, so begin() and end() taken from separate calls belong to
// the same vector. expect_sample_contents relies on this.
const std::vector<File>& sample_files() {
  // The accented name is split into two literals because a hex escape takes every hex digit that
  // follows: without the break, the "a" of "and" would join \x91.
  static const std::vector<File> files = {
      {"quorvale-backup.json", "{\n  \"format\": 1\n}"},
      {"empty.jrf", ""},
      {"Characters/Ann.jrf", testing::text_data(600'000, 4)},
      {"Characters/noise.bin", testing::random_data(200'000, 5)},
      {"Charaktere/\xC3\x91"
       "and\xC3\xBA \xE2\x98\x85.jrf",
       testing::text_data(5'000, 6)},
      {"a/b/c/d/deep.jrwf", "deep"},
  };
  return files;
}

// Checks an archive with Python's zipfile and extracts it into `out`.
// Prints one line per entry: name, UTF-8 flag, permission bits, date_time.
const char* python_check = R"(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as z:
    bad = z.testzip()
    if bad is not None:
        print("BAD", bad); sys.exit(1)
    for i in z.infolist():
        print("%s|%d|%o|%s" % (i.filename, (i.flag_bits >> 11) & 1, i.external_attr >> 16,
                               "-".join(str(x) for x in i.date_time)))
    z.extractall(sys.argv[2])
)";

TEST(ZipInterop, OurArchivesPassUnzipAndPython) {
  QMM_SKIP_ON_WINDOWS("runs Info-ZIP and Python, POSIX tools");
  require_tools();
  TempDir dir;
  for (bool zip64 : {false, true}) {
    auto archive_path = dir / (zip64 ? "ours64.zip" : "ours.zip");
    // The time is 2025-01-31 23:59:59 UTC, an odd second on purpose useful: ZIP's DOS time field
    // counts in steps of two seconds, so 59 is read back as 58 in the listing below.
    qmm::testing::write_file(archive_path, testing::write_archive(sample_files(), 1'738'367'999, zip64));

    auto [unzip_status, unzip_out] = run("unzip -tq " + quoted(archive_path) + " 2>&1");
    EXPECT_EQ(unzip_status, 0) << unzip_out;

    qmm::testing::write_file(dir / "check.py", python_check);
    auto out_dir = dir / (zip64 ? "py64" : "py");
    auto [py_status, listing] =
        run("python3 " + quoted(dir / "check.py") + " " + quoted(archive_path) + " " + quoted(out_dir) + " 2>&1");
    // The script exits with 1 when testzip names a bad entry. Stopping here keeps the comparisons
    // below from running on files that were never extracted.
    ASSERT_EQ(py_status, 0) << listing;
    std::string expected;
    for (const File& f : sample_files()) {
      // A name with any byte of 0x80 or above must carry the UTF-8 flag, or Python decodes it with
      // another character set. The cast matters where char is signed: such bytes would be negative
      // there and pass as ASCII.
      bool ascii =
          std::all_of(f.name.begin(), f.name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
      expected += f.name + "|" + (ascii ? "0" : "1") + "|100644|2025-1-31-23-59-58\n";
      EXPECT_EQ(qmm::testing::read_file(out_dir / f.name), f.data) << f.name;
    }
    // Comparing the whole text also checks the number and order of entries. As stderr is merged
    // into the listing, a warning from Python fails the test too.
    EXPECT_EQ(listing, expected);
  }
}

TEST(ZipInterop, OurZip64EndRecordsPassUnzipAndPython) {
  QMM_SKIP_ON_WINDOWS("runs Info-ZIP and Python, POSIX tools");
  require_tools();
  TempDir dir;
  std::vector<File> many;
  // 66,000 entries exceed 65,535, the most a 16-bit entry count can hold. Only every 5000th has
  // data, 14 in all, which keeps the archive small.
  for (int i = 0; i < 66'000; ++i) many.push_back({"f" + std::to_string(i), i % 5000 == 0 ? "data" : ""});
  auto archive_path = dir / "many.zip";
  qmm::testing::write_file(archive_path, testing::write_archive(many));
  auto [unzip_status, unzip_out] = run("unzip -tq " + quoted(archive_path) + " 2>&1");
  EXPECT_EQ(unzip_status, 0) << unzip_out;
  auto [py_status, py_out] =
      run("python3 -c 'import sys,zipfile; z=zipfile.ZipFile(sys.argv[1]); "
          "assert z.testzip() is None; print(len(z.infolist()))' " +
          quoted(archive_path) + " 2>&1");
  EXPECT_EQ(py_status, 0) << py_out;
  EXPECT_EQ(py_out, "66000\n");
}

// Writes the sample files under `root` as a tree of real files.
void write_tree(const std::filesystem::path& root) {
  for (const File& f : sample_files()) qmm::testing::write_file(root / f.name, f.data);
}

// Entries are matched by name, not position, because other tools store them in whatever order they
// walk the folder.
void expect_sample_contents(const ZipReader& archive) {
  std::size_t files = 0;
  for (const File& got : testing::read_archive(archive)) {
    if (got.name.ends_with('/')) continue;  // folder entries
    auto want =
        std::find_if(sample_files().begin(), sample_files().end(), [&](const File& f) { return f.name == got.name; });
    ASSERT_NE(want, sample_files().end()) << got.name;
    EXPECT_EQ(got.data, want->data) << got.name;
    ++files;
  }
  // The loop only checks entries that are present; this count is what notices a missing one.
  EXPECT_EQ(files, sample_files().size());
}

TEST(ZipInterop, ReadsInfoZipArchives) {
  QMM_SKIP_ON_WINDOWS("runs Info-ZIP and Python, POSIX tools");
  require_tools();
  TempDir dir;
  write_tree(dir / "tree");
  for (const char* level : {"-6", "-0", "-9"}) {
    // Each level gets its own file, such as info-6.zip, because zip updates an archive that
    // already exists instead of starting afresh.
    auto archive_path = dir / (std::string("info") + level + ".zip");
    // Running inside the tree makes the stored names relative to it, as in sample_files(). The
    // archive path must therefore be absolute, and it lies outside the tree so that zip doesn't
    // pack its own output.
    auto [status, out] =
        run("cd " + quoted(dir / "tree") + " && zip " + level + " -r -q " + quoted(archive_path) + " . 2>&1");
    ASSERT_EQ(status, 0) << out;
    auto archive = ZipReader::open(archive_path);
    ASSERT_TRUE(archive) << archive.error().reason;
    expect_sample_contents(*archive);
  }
}

// Builds archives with Python's zipfile from the files under argv[1]:
// deflated, stored, streamed (data descriptors) with forced ZIP64, and one
// whose end records are ZIP64 because it has more than 65535 entries.
const char* python_writer = R"(
import os, sys, zipfile
root, out = sys.argv[1], sys.argv[2]
names = []
for d, _, fs in os.walk(root):
    for f in fs:
        full = os.path.join(d, f)
        names.append((full, os.path.relpath(full, root)))
with zipfile.ZipFile(os.path.join(out, "deflated.zip"), "w", zipfile.ZIP_DEFLATED, compresslevel=6) as z:
    for full, name in names: z.write(full, name)
with zipfile.ZipFile(os.path.join(out, "stored.zip"), "w", zipfile.ZIP_STORED) as z:
    for full, name in names: z.write(full, name)
class Unseekable:  # makes zipfile stream: data descriptors after each entry
    def __init__(self, f): self.f = f
    def write(self, b): return self.f.write(b)
    def flush(self): self.f.flush()
with open(os.path.join(out, "forced64.zip"), "wb") as raw:
    with zipfile.ZipFile(Unseekable(raw), "w", zipfile.ZIP_DEFLATED) as z:
        for full, name in names:
            with open(full, "rb") as src, z.open(name, "w", force_zip64=True) as dst:
                dst.write(src.read())
with zipfile.ZipFile(os.path.join(out, "many.zip"), "w", zipfile.ZIP_STORED) as z:
    for i in range(66000): z.writestr("e%d" % i, "")
    for full, name in names: z.write(full, name)
)";

TEST(ZipInterop, ReadsPythonArchives) {
  QMM_SKIP_ON_WINDOWS("runs Info-ZIP and Python, POSIX tools");
  require_tools();
  TempDir dir;
  write_tree(dir / "tree");
  qmm::testing::write_file(dir / "make.py", python_writer);
  auto [status, out] =
      run("python3 " + quoted(dir / "make.py") + " " + quoted(dir / "tree") + " " + quoted(dir.path()) + " 2>&1");
  ASSERT_EQ(status, 0) << out;
  // many.zip is checked separately below, since its 66,000 extra names would fail the lookup in
  // expect_sample_contents.
  for (const char* name : {"deflated.zip", "stored.zip", "forced64.zip"}) {
    auto archive = ZipReader::open(dir / name);
    ASSERT_TRUE(archive) << name << ": " << archive.error().reason;
    expect_sample_contents(*archive);
  }
  auto forced = ZipReader::open(dir / "forced64.zip");
  ASSERT_TRUE(forced);
  // Confirms that the streamed archive really has flag bit 3 set, so the reads above did cover
  // entries with data descriptors.
  EXPECT_EQ(forced->entry(0).flags & (1 << 3), 1 << 3) << "streamed entries carry data descriptors";

  auto many = ZipReader::open(dir / "many.zip");
  ASSERT_TRUE(many) << many.error().reason;
  ASSERT_EQ(many->entry_count(), 66'000u + sample_files().size());
  // The numbered entries were written first, so index 65,999 holds e65999. An index or count cut
  // to 16 bits would fail here: 66,006 entries would shrink to 470.
  EXPECT_EQ(many->entry(65'999).name, "e65999");
  // The sample files follow the numbered ones, at indexes 66,000 to 66,005. Reading them shows
  // that entries beyond the 16-bit range can be opened as well as listed.
  for (std::size_t i = 66'000; i < many->entry_count(); ++i) {
    auto data = many->read_entry(i, 1 << 20);
    ASSERT_TRUE(data) << data.error().reason;
  }
}

}  // namespace
}  // namespace qmm::zip
