/*
 * Exercises the character index parser and the request and result files kept under BepInEx/config
 * of a game folder. The text tests work on strings alone. The fixture tests keep their state on
 * disk: a request is written, a result file is planted by hand as if the plugin had answered, and
 * a read then reports both. Reading leaves a request in place but removes a result, so the order
 * of writes and reads inside a test decides what the next assertion sees.
 */
#include <gtest/gtest.h>

#include "base/paths.h"
#include "charcopy/character_files.h"
#include "testing/host.h"
#include "testing/temp_dir.h"

namespace qmm {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

TEST(CharacterIndexText, StrictAboutShapeLenientAboutDefaults) {
  // The entry carries name, level and halcyron and nothing else, which is enough to be usable;
  // className, race and lastPlayed fall back to defaults.
  const std::string entry_ok = R"({"name":"Ann","level":7,"halcyron":false})";
  struct Case {
    std::string text;
    bool usable;
  };
  // level is an unsigned 32-bit number: 4294967295 is 2^32 - 1 and passes, one more is refused,
  // and so are -1 and 1.5. An unknown member such as extra is skipped, yet a repeated known one
  // spoils the whole text.
  const Case cases[] = {
      {R"({"characters":[]})", true},
      {R"({"modVersion":"1.2","updatedAt":5,"characters":[)" + entry_ok + "]}", true},
      {R"({"modVersion":"1.2"})", false},                       // no characters
      {R"({"characters":[{"name":"Ann","level":7}]})", false},  // no halcyron
      {R"({"characters":[{"name":"Ann","level":-1,"halcyron":true}]})", false},
      {R"({"characters":[{"name":"Ann","level":1.5,"halcyron":true}]})", false},
      {R"({"characters":[{"name":"Ann","level":4294967296,"halcyron":true}]})", false},
      {R"({"characters":[{"name":"Ann","level":4294967295,"halcyron":true,"extra":[1]}]})", true},
      {R"({"characters":[],"characters":[]})", false},    // twice
      {R"({"modVersion":null,"characters":[]})", false},  // null is no string
      {"\xEF\xBB\xBF{\"characters\":[]}", false},         // byte-order mark
      {" \r\n\t{\"characters\":[]}\n ", true},
      {R"({"characters":[]} x)", false},
      {"[]", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_character_index(c.text).has_value(), c.usable);
  }
  auto index = parse_character_index(R"({"characters":[{"name":"Ann","level":7,"halcyron":true}]})");
  ASSERT_TRUE(index);
  EXPECT_EQ(index->mod_version, "");
  EXPECT_EQ(index->updated_at, 0u);
  // Comparing the dumped text pins the member order as well as the values, and shows that defaults
  // are written out instead of being omitted.
  EXPECT_EQ(
      index->to_json().dump(),
      R"({"modVersion":"","updatedAt":0,"characters":[{"name":"Ann","level":7,"className":"","race":"","halcyron":true,"lastPlayed":0}]})");
}

TEST(CharacterResultText, RequiredAndDefaultedMembers) {
  EXPECT_FALSE(parse_copy_result(R"({"ok":true,"source":"A","newName":"B"})"));  // no message
  auto copy = parse_copy_result(R"({"ok":false,"source":"A","newName":"B","message":"taken"})");
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->at, 0u);
  // halcyron is optional in a delete result and reads as false, whereas an index entry without it
  // is refused.
  auto deleted = parse_delete_result(R"({"ok":true,"name":"Ann","message":"","at":9})");
  ASSERT_TRUE(deleted);
  EXPECT_FALSE(deleted->halcyron);
  EXPECT_EQ(deleted->to_json().dump(), R"({"ok":true,"name":"Ann","message":"","halcyron":false,"at":9})");
  EXPECT_FALSE(parse_delete_request(R"({"name":7})"));
}

class CharacterFiles : public ::testing::Test {
 protected:
  TempDir game;
  fs::path config() const { return game.path() / "BepInEx" / "config"; }
};

TEST_F(CharacterFiles, NothingThereReadsAsAbsentAndCreatesNothing) {
  EXPECT_FALSE(read_character_index(game.path()));
  EXPECT_EQ(read_character_requests(game.path()).to_json().dump(),
            R"({"pending":null,"result":null,"delete_pending":null,"delete_result":null})");
  EXPECT_FALSE(fs::exists(game.path() / "BepInEx"));
  EXPECT_TRUE(remove_request_file(game.path(), kCopyRequestFile));  // cancelling nothing succeeds
}

// Requests are for the plugin of this game folder: a linked BepInEx/config
// or BepInEx is refused, and nothing appears where it points.
TEST_F(CharacterFiles, RequestsAreNeverWrittenThroughALink) {
  QMM_SKIP_ON_WINDOWS("makes symbolic links, which Wine cannot");
  for (const char* linked : {"BepInEx/config", "BepInEx"}) {
    SCOPED_TRACE(linked);
    // A fresh folder per round, because the first round makes BepInEx a real directory and the
    // second needs that name free for its link.
    TempDir folder;
    const fs::path game_dir = folder / "game", outside = folder / "outside";
    fs::create_directories(outside);
    // The link's parent has to exist and the link's own name has to be free: the parent is
    // game/BepInEx in the first case and game itself in the second, where the link sits one level
    // above config.
    fs::create_directories((game_dir / linked).parent_path());
    fs::create_directory_symlink(outside, game_dir / linked);
    const std::string refused =
        "writing into " + from_fs_path(game_dir / linked) + ": it is a link to another place; nothing was changed";
    auto copy = write_request_file(game_dir, CopyRequest{.source = "Ann", .new_name = "Bea"});
    ASSERT_FALSE(copy);
    EXPECT_EQ(copy.error().message(""), refused);
    auto deletion = write_request_file(game_dir, DeleteRequest{.name = "Ann"});
    ASSERT_FALSE(deletion);
    EXPECT_EQ(deletion.error().message(""), refused);
    EXPECT_TRUE(fs::is_empty(outside));
  }
}

TEST_F(CharacterFiles, RequestsReadBackAndResultsAreDeliveredOnce) {
  ASSERT_TRUE(write_request_file(game.path(), CopyRequest{.source = "Ann \"the\" Bold", .new_name = "Åsa"}));
  // Quotes are escaped, while Å stays as plain UTF-8; the layout is two-space indentation with no
  // final newline.
  EXPECT_EQ(read_file(config() / "halcyron-duplicate.json"),
            "{\n  \"source\": \"Ann \\\"the\\\" Bold\",\n  \"newName\": \"Åsa\"\n}");
  // The request must be the sole entry, so a temporary file left over from saving would fail here.
  for (const auto& entry : fs::directory_iterator(config()))
    EXPECT_EQ(entry.path().filename(), "halcyron-duplicate.json");

  write_file(config() / "halcyron-duplicate-result.json",
             R"({"ok":true,"source":"Ann \"the\" Bold","newName":"Åsa","message":"done","at":3})");
  write_file(config() / "halcyron-delete-result.json", "not json");
  const CharacterCopyState first = read_character_requests(game.path());
  ASSERT_TRUE(first.pending);
  EXPECT_EQ(first.pending->source, "Ann \"the\" Bold");
  ASSERT_TRUE(first.result);
  EXPECT_EQ(first.result->message, "done");
  EXPECT_FALSE(first.delete_result);  // malformed, and consumed all the same
  EXPECT_FALSE(fs::exists(config() / "halcyron-delete-result.json"));

  const CharacterCopyState second = read_character_requests(game.path());
  EXPECT_TRUE(second.pending);
  EXPECT_FALSE(second.result);
}

TEST_F(CharacterFiles, NewRequestDiscardsAStaleResultAndCancelKeepsResults) {
  write_file(config() / "halcyron-delete-result.json", R"({"ok":true,"name":"Old","message":""})");
  // An answer to an earlier deletion must not pass for the answer to this one, so writing the
  // request removes it.
  ASSERT_TRUE(write_request_file(game.path(), DeleteRequest{.name = "Ann"}));
  EXPECT_EQ(read_file(config() / "halcyron-delete.json"), "{\n  \"name\": \"Ann\"\n}");
  EXPECT_FALSE(fs::exists(config() / "halcyron-delete-result.json"));

  write_file(config() / "halcyron-delete-result.json", R"({"ok":true,"name":"Ann","message":""})");
  // Cancelling withdraws the request alone; an answer already on disk can still be read.
  ASSERT_TRUE(remove_request_file(game.path(), kDeleteRequestFile));
  EXPECT_FALSE(fs::exists(config() / "halcyron-delete.json"));
  EXPECT_TRUE(fs::exists(config() / "halcyron-delete-result.json"));
}

TEST_F(CharacterFiles, WriteFailuresNameTheirStep) {
  // A file where the config folder should be.
  write_file(game.path() / "BepInEx" / "config", "");
  auto blocked = write_request_file(game.path(), CopyRequest{.source = "A", .new_name = "B"});
  ASSERT_FALSE(blocked);
  // The tail is the system's own error text, which differs between platforms, so the check stops
  // at the prefix.
  EXPECT_TRUE(blocked.error().message("").starts_with("creating " + config().string() + ": "))
      << blocked.error().message("");

  // Removing the file lets the config folder be created, so the next failure comes from the saving
  // step instead.
  fs::remove(config());
  fs::create_directories(config() / "halcyron-duplicate.json");  // a folder cannot be replaced by the rename
  write_file(config() / "halcyron-duplicate.json" / "x", "");
  auto refused = write_request_file(game.path(), CopyRequest{.source = "A", .new_name = "B"});
  ASSERT_FALSE(refused);
  EXPECT_TRUE(
      refused.error().message("").starts_with("saving " + (config() / "halcyron-duplicate.json").string() + ": "))
      << refused.error().message("");
}

}  // namespace
}  // namespace qmm
