// check_mod_status through the real executable on sandbox game folders.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "integration/sandbox.h"
#include "testing/steam_tree.h"

namespace qmm::testing {
namespace {

namespace fs = std::filesystem;

// Cases below edit this text by searching for "format": 1 and "BepInEx", exactly as they are
// spelled here. Other spacing would make the search fail and replace() throw.
const char* kManifest = R"({
  "format": 1,
  "installer_version": "1.3.8",
  "plugin_version": "1.2.0",
  "proxy": "version.dll",
  "entries": [
    "BepInEx",
    "doorstop_config.ini"
  ],
  "installed_unix": 1700000000,
  "level_cap": 90,
  "sp_cap": 150
})";

// The constructor makes a plain game folder and install() adds the mod's files and its manifest,
// so a case can start from either. The folder lies inside the sandbox, which must outlive this
// object.
struct Game {
  explicit Game(const Sandbox& box) : dir(box.home() / "Steam Library/common/Quorvale") { write_game_folder(dir); }
  void install() const {
    write_file(dir / "BepInEx/quorvale-installer.json", kManifest);
    write_file(dir / "BepInEx/core/BepInEx.Core.dll", "core");
    write_file(dir / "BepInEx/plugins/HalcyronClient/HalcyronClient.dll", "plugin");
    write_file(dir / "doorstop_config.ini", "");
    write_file(dir / "version.dll", "proxy");
  }
  // The blanks and the line break around the path make each call check that the folder is trimmed
  // first.
  std::string args() const { return nlohmann::json{{"gameDir", "  " + dir.string() + "\n"}}.dump(); }
  fs::path dir;
};

TEST(CheckModStatus, ReportsEveryState) {
  struct Case {
    std::string name;
    // Runs on the plain game folder, before the command.
    std::function<void(const Game&)> arrange;
    std::string state;
    std::vector<std::string> issues;
  };
  const Case cases[] = {
      {"vanilla", [](const Game&) {}, "vanilla", {}},
      {"foreign",
       [](const Game& g) {
         // These are loader files without a manifest. The issue names them in an order of its own,
         // not in the order they are written here.
         write_file(g.dir / ".doorstop_version", "");
         write_file(g.dir / "winhttp.dll", "");
         write_file(g.dir / "version.dll.disabled", "");
       },
       "foreign",
       {"unmanaged loader files: version.dll.disabled, winhttp.dll, .doorstop_version"}},
      {"enabled", [](const Game& g) { g.install(); }, "enabled", {}},
      {"disabled",
       [](const Game& g) {
         g.install();
         // The .disabled name alone makes the difference between enabled and disabled; everything
         // else stays in place.
         fs::rename(g.dir / "version.dll", g.dir / "version.dll.disabled");
       },
       "disabled",
       {}},
      {"broken: not JSON",
       [](const Game& g) {
         g.install();
         write_file(g.dir / "BepInEx/quorvale-installer.json", "{ nope");
       },
       "broken",
       {}},
      {"broken: other format",
       [](const Game& g) {
         g.install();
         std::string text = kManifest;
         // 11 is the length of the text searched for, quotes included, so only the number changes
         // and the JSON stays valid.
         text.replace(text.find("\"format\": 1"), 11, "\"format\": 2");
         write_file(g.dir / "BepInEx/quorvale-installer.json", text);
       },
       "broken",
       {"unknown install manifest format 2"}},
      {"broken: unsafe entry",
       [](const Game& g) {
         g.install();
         std::string text = kManifest;
         // The 10 characters include the comma, so the list stays valid JSON and only the path in
         // it is refused.
         text.replace(text.find("\"BepInEx\","), 10, "\"Quorvale_Data\",");
         write_file(g.dir / "BepInEx/quorvale-installer.json", text);
       },
       "broken",
       {"install manifest lists unsafe paths"}},
      {"broken: missing pieces",
       [](const Game& g) {
         g.install();
         fs::remove(g.dir / "doorstop_config.ini");
         // BepInEx itself stays, so the issue names the folder inside it that is gone.
         fs::remove_all(g.dir / "BepInEx/core");
       },
       "broken",
       {"doorstop_config.ini is missing", "BepInEx/core is missing"}},
      {"broken: no proxy",
       [](const Game& g) {
         g.install();
         // With neither version.dll nor version.dll.disabled there, the state is broken and not
         // disabled.
         fs::remove(g.dir / "version.dll");
       },
       "broken",
       {"version.dll is missing"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new sandbox for each case keeps one arrangement from showing up in the next.
    Sandbox box;
    Game game(box);
    c.arrange(game);
    auto r = box.invoke("check_mod_status", game.args());
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_EQ(r.reply["state"], c.state);
    // The rest of this issue is in brackets and is not pinned down here; only its start is
    // compared.
    if (c.name == "broken: not JSON") {
      ASSERT_EQ(r.reply["issues"].size(), 1u);
      EXPECT_TRUE(r.reply["issues"][0].get<std::string>().starts_with("install manifest unreadable (")) << r.out;
    } else {
      EXPECT_EQ(r.reply["issues"], nlohmann::ordered_json(c.issues));
    }
    // The expectation hangs on the case names: "missing" and "proxy" pick the two broken cases
    // whose manifest can still be read. Renaming a case can change what is expected of it.
    const bool manifest_read = c.state == "enabled" || c.state == "disabled" ||
                               c.name.find("missing") != std::string::npos || c.name.find("proxy") != std::string::npos;
    EXPECT_EQ(r.reply["level_cap"], manifest_read ? nlohmann::ordered_json(90) : nlohmann::ordered_json(nullptr));
    // The option is built from the proxy's name without its ending: version.dll gives version=n,b.
    EXPECT_EQ(r.reply["proton_launch_option"],
              manifest_read ? nlohmann::ordered_json("WINEDLLOVERRIDES=\"version=n,b\" %command%")
                            : nlohmann::ordered_json(nullptr));
  }
}

TEST(CheckModStatus, RecordShapeAndFailures) {
  Sandbox box;
  Game game(box);
  game.install();
  auto r = box.invoke("check_mod_status", game.args());
  ASSERT_EQ(r.exit_code, 0);
  // The raw output is compared, so the order of the keys and the closing line break count too.
  // plugin_size is 6 because the file holds the word "plugin".
  EXPECT_EQ(
      r.out,
      R"({"state":"enabled","proxy":"version.dll","plugin_version":"1.2.0","plugin_size":6,"bepinex_present":true,)"
      R"("plugin_present":true,"interop_generated":false,"level_cap":90,"sp_cap":150,"issues":[],)"
      R"("proton_launch_option":"WINEDLLOVERRIDES=\"version=n,b\" %command%",)"
      R"("proton_override":{"state":"no_prefix","reason":null,"user_reg":null}})"
      "\n");

  // A folder of blanks is trimmed to nothing and refused with exit code 1, while a key that is not
  // given at all, below, ends with 2.
  r = box.invoke("check_mod_status", R"({"gameDir": "   "})");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, R"({"kind":"invalid_input","message":"invalid input: game folder is empty"})"
                   "\n");

  r = box.invoke("check_mod_status", "{}");
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.out, "\"command check_mod_status missing required key gameDir\"\n");

  // The mod's files are all still there, but without the game's program the folder is refused
  // before any state is reported. The message shows the path without the blanks from args().
  fs::remove(game.dir / "Quorvale.exe");
  r = box.invoke("check_mod_status", game.args());
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.reply["kind"], "invalid_game_dir");
  EXPECT_EQ(r.reply["message"], game.dir.string() + " is not a Quorvale install: Quorvale.exe not found");
}

}  // namespace
}  // namespace qmm::testing
