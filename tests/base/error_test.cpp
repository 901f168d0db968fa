/*
 * Builds CommandError values through their factory functions and compares code, message and JSON
 * form with literal text. A table covers the errors whose text comes from the given payload alone.
 * Errors that carry a system error number have their own test, because their message ends in the
 * system's wording and that number.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>

#include "base/error.h"

namespace qmm {
namespace {

// One row of the table. The two views point at string literals, which live as long as the program,
// so the row owns nothing but the error.
struct MessageCase {
  CommandError error;
  std::string_view kind;
  std::string_view message;
};

// Lists render in different ways. An empty list reads "nothing" for steam_not_found and
// save_root_not_found, while conflict leaves the space after its colon bare. game_not_found gives
// only the count, with the same plural for one library as for three.
TEST(CommandError, RendersEveryKindFromItsPayload) {
  const MessageCase cases[] = {
      {CommandError::steam_not_found({}), "steam_not_found", "Steam installation not found (checked: nothing)"},
      {CommandError::steam_not_found({"C:\\a", "C:\\b"}), "steam_not_found",
       "Steam installation not found (checked: C:\\a, C:\\b)"},
      {CommandError::game_not_found({"a", "b", "c"}), "game_not_found",
       "Quorvale is not installed in any Steam library (checked 3 libraries)"},
      {CommandError::game_not_found({"a"}), "game_not_found",
       "Quorvale is not installed in any Steam library (checked 1 libraries)"},
      {CommandError::invalid_game_dir("D:\\G", "folder does not exist"), "invalid_game_dir",
       "D:\\G is not a Quorvale install: folder does not exist"},
      {CommandError::vdf("x.vdf", 3, "unbalanced '}'"), "vdf", "could not parse x.vdf: line 3: unbalanced '}'"},
      {CommandError::io_text("background task failed", "task panicked"), "io", "background task failed: task panicked"},
      {CommandError::zip("adding a.jrf", "disk full"), "zip", "adding a.jrf: disk full"},
      {CommandError::payload_missing("p"), "payload_missing", "installer payload missing: p"},
      {CommandError::payload_invalid("r"), "payload_invalid", "installer payload is invalid: r"},
      {CommandError::conflict({"a.dll", "b.dll"}), "conflict",
       "refusing to overwrite files the installer does not own: a.dll, b.dll"},
      {CommandError::conflict({}), "conflict", "refusing to overwrite files the installer does not own: "},
      {CommandError::foreign_loader("G"), "foreign_loader",
       "a mod loader not installed by Halcyron.example.net is present in G; remove it first"},
      {CommandError::not_installed(), "not_installed", "Halcyron mod is not installed"},
      {CommandError::broken("manifest missing"), "broken",
       "mod install is damaged: manifest missing. Reinstall to repair"},
      {CommandError::game_running(), "game_running", "Quorvale is running; close the game first"},
      {CommandError::save_root_not_found({}), "save_root_not_found",
       "no Quorvale save folder found (checked: nothing)"},
      {CommandError::backup_not_found("b.zip"), "backup_not_found", "backup not found: b.zip"},
      {CommandError::backup_corrupt("bad crc"), "backup_corrupt",
       "backup is corrupt or not a Quorvale backup: bad crc"},
      {CommandError::unsafe_archive_path("../x"), "unsafe_archive_path", "archive contains an unsafe path: ../x"},
      {CommandError::invalid_input("game folder is empty"), "invalid_input", "invalid input: game folder is empty"},
      {CommandError::busy(), "busy", "another installer operation is already running"},
      {CommandError::launch("no steam"), "launch", "could not launch the game: no steam"},
  };
  for (const auto& c : cases) {
    // EXPECT lets the loop run on after a mismatch, so the trace tells which row failed.
    SCOPED_TRACE(c.message);
    EXPECT_EQ(c.error.code(), c.kind);
    // The host is passed in lower case, and the foreign_loader row expects it in the sentence with
    // a capital H.
    EXPECT_EQ(c.error.message("halcyron.example.net"), c.message);
  }
}

// The whole text is compared, so a further field or a swapped order fails. The busy message has no
// place for a host, so the "h" passed in must not show up.
TEST(CommandError, SerialisesKindThenMessageOnly) {
  const auto json = CommandError::busy().to_json("h").dump();
  EXPECT_EQ(json, R"({"kind":"busy","message":"another installer operation is already running"})");
}

TEST(CommandError, MissingFileEndsInSystemTextWithCodeTwo) {
  std::error_code ec;
  (void)std::filesystem::file_size("/nonexistent/qmm/x.json", ec);
  // Without an error in ec the message check below would prove nothing, so the test stops here.
  ASSERT_TRUE(ec);
  // The message is the context, a colon, the system's text and the number in brackets; ENOENT is
  // 2.
  EXPECT_EQ(CommandError::io("reading /nonexistent/qmm/x.json", ec).message(""),
            "reading /nonexistent/qmm/x.json: No such file or directory (os error 2)");
  // A bare errno value has to render just as the error_code above does.
  EXPECT_EQ(CommandError::io_errno("creating x", ENOENT).message(""),
            "creating x: No such file or directory (os error 2)");
}

}  // namespace
}  // namespace qmm
