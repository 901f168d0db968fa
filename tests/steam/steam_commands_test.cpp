#include <gtest/gtest.h>

#include "base/paths.h"
#include "commands/decode.h"
#include "commands/steam_commands.h"
#include "steam_sandbox.h"
#include "testing/host.h"

namespace qmm {
namespace {

namespace fs = std::filesystem;
using testing::SteamSandbox;
using testing::write_game_folder;

// Decodes `raw` as the runner would and runs the body on this thread.
Result<Json> call(const CommandTable& table, Context& ctx, std::string_view name,
                  const nlohmann::json& raw = nlohmann::json::object()) {
  const Command* command = table.find(name);
  EXPECT_NE(command, nullptr) << name;
  // EXPECT_NE only records the failure and goes on, and ASSERT_NE cannot be used in a function
  // that returns a value, so this return prevents the null dereference below.
  if (command == nullptr) return fail(CommandError::invalid_input("no such command"));
  // The body is called directly and no lock is taken here, so this helper suits only commands that
  // declare they need none.
  EXPECT_EQ(command->lock, Lock::none) << name;
  auto decoded = decode_args(*command, raw);
  EXPECT_TRUE(std::holds_alternative<Args>(decoded)) << name;
  Args args = std::get<Args>(std::move(decoded));
  // This step can refuse the arguments, in which case the body does not run.
  if (auto ok = apply_game_dirs(*command, args); !ok) return fail(std::move(ok.error()));
  return command->body(ctx, args);
}

TEST(SteamCommands, DetectResolveSaveRootAndRunningCheck) {
  QMM_SKIP_ON_WINDOWS("the Linux discovery rules work on POSIX paths");
  SteamSandbox box;
  const fs::path game = box.steam_root() / "steamapps/common/Quorvale";
  write_game_folder(game);
  std::vector<std::string> log;
  box.ctx.set_log_sink([&](const LogLine& line) { log.push_back(line.message); });

  CommandTable table;
  register_steam_commands(table);

  auto detected = call(table, box.ctx, "detect_game_install");
  ASSERT_TRUE(detected);
  EXPECT_EQ((*detected)["game_dir"], game.string());
  EXPECT_EQ((*detected)["source"], "common_folder");
  std::vector<std::string> keys;
  for (const auto& [key, value] : detected->items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"game_dir", "exe_path", "library_path", "steam_root", "build_id",
                                            "fully_installed", "source", "proton_prefix"}));
  EXPECT_EQ(log, (std::vector<std::string>{"Found Quorvale at " + game.string()}));

  const nlohmann::json by_exe{{"path", from_fs_path(game / "Quorvale.exe")}};
  auto resolved = call(table, box.ctx, "resolve_game_path", by_exe);
  ASSERT_TRUE(resolved);
  EXPECT_EQ((*resolved)["game_dir"], game.string());
  EXPECT_TRUE((*resolved)["steam_root"].is_null());

  const nlohmann::json blank{{"gameDir", "   "}};
  auto save = call(table, box.ctx, "get_save_root", blank);
  ASSERT_FALSE(save);
  EXPECT_EQ(save.error().kind, ErrorKind::invalid_input);
  // No Proton prefix yet: the saves will be in the one Steam makes at the
  // game's first start.
  auto before_first_start = call(table, box.ctx, "get_save_root");
  ASSERT_TRUE(before_first_start);
  EXPECT_EQ((*before_first_start)["exists"], false);
  EXPECT_TRUE((*before_first_start)["path"].get<std::string>().ends_with(
      "/compatdata/" + std::to_string(testing::kTestAppId) +
      "/pfx/drive_c/users/steamuser/AppData/LocalLow/Venmor/Quorvale"));

  EXPECT_EQ(*call(table, box.ctx, "is_game_running"), Json(false));
  EXPECT_FALSE(game_running_check()(box.ctx));
  box.platform.processes_ = {{"Quorvale.exe", ""}};
  EXPECT_EQ(*call(table, box.ctx, "is_game_running"), Json(true));
  EXPECT_TRUE(game_running_check()(box.ctx));

  // A failed discovery logs nothing.
  fs::remove_all(game);
  log.clear();
  EXPECT_EQ(call(table, box.ctx, "detect_game_install").error().kind, ErrorKind::game_not_found);
  EXPECT_TRUE(log.empty());
}

}  // namespace
}  // namespace qmm
