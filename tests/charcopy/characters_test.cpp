/*
 * Runs the character copy and delete commands against a pretend game install and checks their
 * answers, the files they leave and the lines they log. The name rules are tested on plain strings
 * first. The other tests build a Characters sandbox, whose constructor leaves the mod on and the
 * saves Ann and Bob in place, then change that disk state and call a command. Both commands merely
 * queue a request file, and a deletion also makes a backup before it checks the confirmation.
 */
#include <gtest/gtest.h>

#include "backup/backups.h"
#include "bepinex/manifest.h"
#include "charcopy/characters.h"
#include "commands/runner.h"
#include "steam/steam_sandbox.h"

namespace qmm {
namespace {

namespace fs = std::filesystem;
using testing::kTestAppId;
using testing::read_file;
using testing::SteamSandbox;
using testing::write_file;

TEST(NewNameRules, InOrderWithTheirTexts) {
  const std::string too_long = "names can be at most 24 characters";
  const std::string reserved = "names cannot contain / \\ : * ? \" < > |";
  struct Case {
    std::string name;
    std::string problem;  // empty: accepted
  };
  const Case cases[] = {
      {"", "enter a name for the copy"},
      {"Ann", ""},
      {std::string(24, 'a'), ""},
      {std::string(25, 'a'), too_long},
      {[] {
         // The limit counts characters, not bytes: é takes two bytes in UTF-8, so 24 of them are
         // 48 bytes and still pass.
         std::string s;
         for (int i = 0; i < 24; ++i) s += "\xC3\xA9";  // 24 letters, 48 bytes
         return s;
       }(),
       ""},
      {std::string(25, '|'), too_long},  // length is checked before characters
      {"Zo\xC3\xAB", ""},
      {"a\tb", reserved},
      {"a|b", reserved},
      {"who?", reserved},
      {"a/b", reserved},
      {"a\\b", reserved},
      {"a\"b", reserved},
      {"a\x7F", reserved},
      {"a\xC2\x85", reserved},  // U+0085, a C1 control
      {"a\xC2\xA0", ""},        // U+00A0 is no control
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(new_name_problem(c.name).value_or(""), c.problem);
  }
}

TEST(NameTaken, AsciiCaseOnly) {
  // \xC3\x89 is É and \xC3\xA9 is é. A hex escape swallows any hex digits after it, so it can run
  // straight into mile only because m is not one.
  const std::vector<std::string> saves = {"Ann", "\xC3\x89mile"};
  EXPECT_TRUE(name_taken("ann", saves));
  EXPECT_TRUE(name_taken("ANN", saves));
  EXPECT_FALSE(name_taken("Anna", saves));
  EXPECT_TRUE(name_taken("\xC3\x89MILE", saves));   // the ASCII part folds
  EXPECT_FALSE(name_taken("\xC3\xA9mile", saves));  // the accented letter does not
}

// A Steam install with the game, the mod switched on and two character saves
// in the Proton prefix; backups go to the fake data folder.
class Characters : public SteamSandbox {
 public:
  Characters() {
    game = add_steam_game().game;
    write_file(saves / "Ann.jrf", "ann");
    write_file(saves / "Bob.jrf", "bob");
    write_file(saves / "World.jrwf", "world");
    platform.roaming_ = root / "data";
    backups = root / "data/rizev.quorvale.installer/save-backups";
    // The sink keeps a pointer to this object, so a box must stay where it was built.
    ctx.set_log_sink([this](const LogLine& line) { log.push_back(line.message); });
    switch_mod_on();
  }

  void switch_mod_on() {
    write_file(game / "BepInEx/core/BepInEx.Core.dll", "core");
    write_file(game / "BepInEx/plugins/HalcyronClient/HalcyronClient.dll", "plugin");
    write_file(game / "version.dll", "proxy");
    InstallManifest manifest{.format = 1,
                             .installer_version = "1.3.8",
                             .plugin_version = "1.2.0",
                             .proxy = "version.dll",
                             .entries = {"BepInEx"},
                             .installed_unix = 1,
                             .level_cap = 1,
                             .sp_cap = 1};
    // A non-fatal failure: this helper also runs from the constructor, where returning early would
    // not end the test.
    if (!write_install_manifest(game, manifest)) ADD_FAILURE() << "manifest not written";
  }
  // Just the proxy is renamed; core, plugin and manifest stay, and that alone counts as off.
  // Calling switch_mod_on again writes a new version.dll beside the disabled one.
  void switch_mod_off() { fs::rename(game / "version.dll", game / "version.dll.disabled"); }

  // Returns an empty string on success, in which case the request file has really been queued.
  std::string copy_error(std::string_view source, std::string_view new_name) {
    auto r = request_character_copy(ctx, game, source, new_name);
    return r ? "" : r.error().message("h");
  }
  std::string delete_error(std::string_view name, std::string_view confirm) {
    auto r = request_character_delete(ctx, game, name, confirm);
    return r ? "" : r.error().message("h");
  }
  std::size_t backup_count() { return list_backups_in(backups).value().size(); }

  fs::path game;
  fs::path backups;
  std::vector<std::string> log;
};

TEST(CopyRequest, QueuedUnderTheTrimmedName) {
  Characters box;
  write_file(character_files_dir(box.game) / kCopyResultFile, R"({"ok":true,"source":"X","newName":"Y","message":""})");
  // Trimming covers U+3000, the ideographic space, as well as ASCII blanks.
  auto request = request_character_copy(box.ctx, box.game, "Ann", "  Cara \u3000");
  // The streamed text is evaluated only when the assertion fails, so error() is not called on a
  // success.
  ASSERT_TRUE(request) << request.error().message("h");
  EXPECT_EQ(request->new_name, "Cara");
  EXPECT_EQ(read_file(character_files_dir(box.game) / kCopyRequestFile),
            "{\n  \"source\": \"Ann\",\n  \"newName\": \"Cara\"\n}");
  EXPECT_EQ(box.log, (std::vector<std::string>{"Copy of Ann as Cara queued"}));
  // The earlier, undelivered answer is gone with the new request.
  const CharacterCopyState state = character_copy_state_command(box.game);
  EXPECT_TRUE(state.pending);
  EXPECT_FALSE(state.result);
}

TEST(CopyRequest, RefusalsInOrder) {
  Characters box;
  struct Case {
    std::string source, new_name, message;
  };
  // Cara is free and well formed, so those rows can fail on the source alone. ann collides with
  // the very save being copied, and BOB is quoted after trimming.
  const Case cases[] = {
      {"Nobody", "   ", "invalid input: enter a name for the copy"},  // name rules before the source
      {"Nobody", "a:b", "invalid input: names cannot contain / \\ : * ? \" < > |"},
      {"Nobody", "Cara", "invalid input: no character called Nobody"},
      {"ann", "Cara", "invalid input: no character called ann"},  // the source is matched exactly
      {" Ann", "Cara", "invalid input: no character called  Ann"},
      {"Ann", "ann", "invalid input: a character called ann already exists"},
      {"Ann", " BOB ", "invalid input: a character called BOB already exists"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source + " -> " + c.new_name);
    EXPECT_EQ(box.copy_error(c.source, c.new_name), c.message);
  }
  EXPECT_FALSE(fs::exists(character_files_dir(box.game) / kCopyRequestFile));

  box.switch_mod_off();
  // The empty name would be refused too; getting the mod message instead shows that this check
  // comes first.
  EXPECT_EQ(box.copy_error("Ann", ""),
            "invalid input: turn the mod on first: the copy is made by the mod when the game starts");
}

TEST(CopyRequest, NoSavesAtAllMeansNoSource) {
  Characters box;
  // With the saves folder gone a copy sees an empty list, while a deletion reports
  // save_root_not_found.
  fs::remove_all(box.saves);
  EXPECT_EQ(box.copy_error("Ann", "Cara"), "invalid input: no character called Ann");
}

TEST(DeleteRequest, BackupThenConfirmationThenRequest) {
  Characters box;
  // Name and confirmation are both trimmed before use, unlike the source of a copy, where a
  // leading blank means no match.
  auto request = request_character_delete(box.ctx, box.game, " Ann", "Ann ");
  ASSERT_TRUE(request) << request.error().message("h");
  EXPECT_EQ(request->name, "Ann");
  EXPECT_EQ(read_file(character_files_dir(box.game) / kDeleteRequestFile), "{\n  \"name\": \"Ann\"\n}");
  auto backups = list_backups_in(box.backups).value();
  ASSERT_EQ(backups.size(), 1u);
  EXPECT_EQ(backups[0].label, "before-deleting-ann");
  EXPECT_EQ(box.log, (std::vector<std::string>{"Backup created: " + backups[0].file_name, "Deletion of Ann queued"}));
  // The outer result says whether the attempt worked, the inner value whether the lock was
  // obtained.
  auto free = box.ctx.state().try_lock_operation();  // the body itself holds no lock
  ASSERT_TRUE(free);
  EXPECT_TRUE(*free);

  // A wrong confirmation fails after its own backup; the request stays as it was.
  EXPECT_EQ(box.delete_error("Bob", "bob"), "invalid input: type Bob exactly to confirm");
  EXPECT_EQ(box.backup_count(), 2u);
  EXPECT_EQ(read_file(character_files_dir(box.game) / kDeleteRequestFile), "{\n  \"name\": \"Ann\"\n}");
}

TEST(DeleteRequest, RefusedBeforeAnyBackup) {
  Characters box;
  EXPECT_EQ(box.delete_error("ann", "ann"), "invalid input: no character called ann");
  box.switch_mod_off();
  EXPECT_EQ(box.delete_error("Ann", "Ann"),
            "invalid input: turn the mod on first: the character is deleted by the mod when the game starts");
  box.switch_mod_on();
  fs::remove_all(box.saves);
  auto missing = request_character_delete(box.ctx, box.game, "Ann", "Ann");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, ErrorKind::save_root_not_found);
  // Stands for all three refusals above: had one got as far as a backup, the folder would exist.
  EXPECT_FALSE(fs::exists(box.backups));
}

TEST(DeleteRequest, BusyWhileAnotherOperationRuns) {
  Characters box;
  CommandRunner runner(build_command_table(), box.ctx, [](Context&) { return false; });
  auto held = box.ctx.state().try_lock_operation();
  ASSERT_TRUE(held && *held);
  const Reply reply = runner.call_sync("request_character_delete",
                                       {{"gameDir", box.game.string()}, {"name", "Ann"}, {"confirm", "Ann"}});
  EXPECT_EQ(reply.payload["kind"], "busy");
  // No backup means the runner turned the call away before the command body got that far.
  EXPECT_FALSE(fs::exists(box.backups));
  // Empties the inner lock and so releases it; the same call must now go through.
  held->reset();
  EXPECT_EQ(runner
                .call_sync("request_character_delete",
                           {{"gameDir", box.game.string()}, {"name", "Ann"}, {"confirm", "Ann"}})
                .payload,
            nlohmann::ordered_json({{"name", "Ann"}}));
}

TEST(CancelRequests, NothingPendingIsFine) {
  Characters box;
  ASSERT_TRUE(request_character_copy(box.ctx, box.game, "Ann", "Cara"));
  EXPECT_TRUE(cancel_character_copy(box.game));
  // The second cancel finds no file, and no deletion was requested in this test; both calls still
  // succeed.
  EXPECT_TRUE(cancel_character_copy(box.game));
  EXPECT_TRUE(cancel_character_delete(box.game));
  EXPECT_FALSE(character_copy_state_command(box.game).pending);
}

}  // namespace
}  // namespace qmm
