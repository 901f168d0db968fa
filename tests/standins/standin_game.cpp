// The stand-in game and its fake "xdg-open". The integration tests put a
// link named xdg-open to this program first on PATH, and a link named
// Quorvale.exe in $QMM_STANDIN_GAME_EXE, so that the companion's running
// check sees the game by its name. On Windows, copies named xdg-open.exe (the
// handler of steam: and https: links in the test prefix) and Quorvale.exe
// play the same parts.
//
// As xdg-open: appends the link to $HOME/xdg-open.log, starts the game
// ($QMM_STANDIN_GAME_EXE) for a steam://rungameid/ link without waiting for
// it, and exits with $QMM_STANDIN_OPENER_EXIT (0 when unset).
//
// $HOME is $QMM_STANDIN_HOME where that is set (Wine takes HOME for its own).
//
// With $QMM_STANDIN_PREFIX set (a Proton prefix's pfx folder), the game
// starts as Proton does: a prefix that does not exist yet is made with a
// user.reg of its own, and the registry the game started with is copied to
// $HOME/standin-game.user.reg, so tests see which overrides it loaded.
//
// As the game: behaves like the game with the HALCYRON plugin loaded. It
// writes BepInEx/LogOutput.log with the loader's and the plugin's lines in
// $QMM_STANDIN_GAME_DIR, then, at the "main menu", carries out a pending copy
// or delete request the way the plugin does (the save file in
// $QMM_STANDIN_SAVES copied or removed, the result file written, the request
// removed, the character index rewritten), and stays running until
// $HOME/standin-game.quit appears (or a minute has passed).
//
// $HOME/standin-game.mode, when present, changes this one start (the file is
// removed as the game reads it): "first-start [SECONDS]" writes interop
// assemblies and Unity libraries for SECONDS (6 when not given) before the
// log, as the loader does at a first start; "no-loader" runs without the
// loader (nothing written, as when Proton was not told to load its proxy or
// an antivirus removed it); "early-exit" starts the loader and closes before
// the plugin is ready.
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "platform/spawn.h"

namespace {

namespace fs = std::filesystem;
using ordered_json = nlohmann::ordered_json;

std::string env_or(const char* name, const std::string& fallback) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::string(value) : fallback;
}

fs::path home_folder() { return env_or("QMM_STANDIN_HOME", env_or("HOME", ".")); }

std::uint64_t now_unix() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

std::optional<std::string> read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

void write_replacing(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  const fs::path tmp = path.string() + ".tmp";
  std::ofstream(tmp, std::ios::binary | std::ios::trunc) << text;
  fs::rename(tmp, path);
}

bool same_ascii_ci(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

int run_opener(int argc, char** argv) {
  const std::string link = argc > 1 ? argv[1] : "";
  std::ofstream(home_folder() / "xdg-open.log", std::ios::app) << link << "\n";
  const int exit_code = std::atoi(env_or("QMM_STANDIN_OPENER_EXIT", "0").c_str());
  if (exit_code == 0 && link.starts_with("steam://rungameid/")) {
    const std::string game = env_or("QMM_STANDIN_GAME_EXE", "");
    if (game.empty()) return 1;
    if (!qmm::os::spawn_detached(game, {})) return 1;
  }
  return exit_code;
}

class Game {
 public:
  Game(fs::path game_dir, std::string saves) : game_dir_(std::move(game_dir)), saves_(std::move(saves)) {}

  void log(const std::string& line) {
    std::ofstream(log_path(), std::ios::app | std::ios::binary) << line << "\r\n";
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }

  // The loader's first start: the Unity libraries and the interop
  // assemblies appear one after the other, the log only afterwards.
  void generate_interop(int seconds) {
    const fs::path bepinex = game_dir_ / "BepInEx";
    fs::create_directories(bepinex / "unity-libs");
    fs::create_directories(bepinex / "interop");
    std::ofstream(bepinex / "unity-libs" / "UnityEngine.CoreModule.dll", std::ios::binary) << "stand-in";
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    for (int i = 1; std::chrono::steady_clock::now() < end; ++i) {
      std::ofstream(bepinex / "interop" / ("Il2Cpp.Generated" + std::to_string(i) + ".dll"), std::ios::binary)
          << "stand-in assembly " << i;
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
  }

  void start_loader() {
    fs::create_directories(game_dir_ / "BepInEx");
    std::ofstream(log_path(), std::ios::trunc | std::ios::binary);
    log("[Message:   BepInEx] BepInEx 6.0.0-be (stand-in) - Quorvale");
    log("[Info   :   BepInEx] Loading [QuorvaleRizev Client Expansion 1.2.0]");
    log("[Message:   BepInEx] Chainloader initialized");
  }

  void start_plugin() { log("[Info   :QuorvaleRizev Client Expansion] HalcyronClient initialization complete"); }

  // What the plugin does when the main menu shows.
  void main_menu() {
    ordered_json index = current_index();
    copy_request(index);
    delete_request(index);
    index["modVersion"] = "1.2.0";
    index["updatedAt"] = now_unix();
    write_replacing(config() / "halcyron-characters.json", index.dump(2));
    log("[Info   :QuorvaleRizev Client Expansion] Main menu reached");
  }

  void quit() { log("[Message:   BepInEx] Quitting"); }

 private:
  fs::path log_path() const { return game_dir_ / "BepInEx" / "LogOutput.log"; }
  fs::path config() const { return game_dir_ / "BepInEx" / "config"; }
  fs::path save_file(const std::string& name) const { return fs::path(saves_) / (name + ".jrf"); }

  // The plugin's last index, else the character saves on disk.
  ordered_json current_index() const {
    if (auto text = read_text(config() / "halcyron-characters.json")) {
      auto index = ordered_json::parse(*text, nullptr, false);
      if (index.is_object() && index.contains("characters")) return index;
    }
    ordered_json index = {{"modVersion", ""}, {"updatedAt", 0}, {"characters", ordered_json::array()}};
    if (!saves_.empty() && fs::is_directory(saves_)) {
      for (const auto& entry : fs::directory_iterator(saves_)) {
        if (entry.path().extension() != ".jrf") continue;
        index["characters"].push_back({{"name", entry.path().stem().string()},
                                       {"level", 12},
                                       {"className", "Warden"},
                                       {"race", "Human"},
                                       {"halcyron", false},
                                       {"lastPlayed", 0}});
      }
    }
    return index;
  }

  static ordered_json* find(ordered_json& index, const std::string& name) {
    for (auto& character : index["characters"])
      if (character["name"] == name) return &character;
    return nullptr;
  }

  void copy_request(ordered_json& index) {
    const fs::path request_path = config() / "halcyron-duplicate.json";
    auto text = read_text(request_path);
    if (!text) return;
    auto request = ordered_json::parse(*text, nullptr, false);
    const std::string source = request.value("source", "");
    const std::string new_name = request.value("newName", "");
    std::string message;
    ordered_json* original = find(index, source);
    bool taken = false;
    for (const auto& character : index["characters"])
      taken = taken || same_ascii_ci(character["name"].get<std::string>(), new_name);
    if (original == nullptr) {
      message = "no character called " + source;
    } else if (taken) {
      message = "a character called " + new_name + " already exists";
    } else {
      ordered_json copy = *original;
      copy["name"] = new_name;
      copy["halcyron"] = true;
      index["characters"].push_back(copy);
      if (!saves_.empty()) fs::copy_file(save_file(source), save_file(new_name));
    }
    write_replacing(config() / "halcyron-duplicate-result.json", ordered_json{{"ok", message.empty()},
                                                                              {"source", source},
                                                                              {"newName", new_name},
                                                                              {"message", message},
                                                                              {"at", now_unix()}}
                                                                     .dump(2));
    fs::remove(request_path);
    log("[Info   :QuorvaleRizev Client Expansion] Copy of " + source + " as " + new_name +
        (message.empty() ? " done" : " failed: " + message));
  }

  void delete_request(ordered_json& index) {
    const fs::path request_path = config() / "halcyron-delete.json";
    auto text = read_text(request_path);
    if (!text) return;
    const std::string name = ordered_json::parse(*text, nullptr, false).value("name", "");
    ordered_json* character = find(index, name);
    const bool ok = character != nullptr;
    const bool halcyron = ok && (*character)["halcyron"].get<bool>();
    if (ok) {
      auto& list = index["characters"];
      for (auto it = list.begin(); it != list.end(); ++it) {
        if ((*it)["name"] == name) {
          list.erase(it);
          break;
        }
      }
      if (!saves_.empty()) fs::remove(save_file(name));
    }
    write_replacing(config() / "halcyron-delete-result.json",
                    ordered_json{{"ok", ok},
                                 {"name", name},
                                 {"message", ok ? "" : "no character called " + name},
                                 {"halcyron", halcyron},
                                 {"at", now_unix()}}
                        .dump(2));
    fs::remove(request_path);
  }

  fs::path game_dir_;
  std::string saves_;
};

// What Proton's template gives a new prefix, in short.
constexpr const char* kNewUserReg =
    "WINE REGISTRY Version 2\n;; All keys relative to \\\\User\\\\S-1-5-21-0-0-0-1000\n\n#arch=win64\n\n"
    "[Software\\\\Wine] 1700000000\n#time=1da0a0a0a0a0a0a\n\n";

void start_prefix(const fs::path& home) {
  const std::string prefix = env_or("QMM_STANDIN_PREFIX", "");
  if (prefix.empty()) return;
  const fs::path user_reg = fs::path(prefix) / "user.reg";
  if (!fs::exists(user_reg)) write_replacing(user_reg, kNewUserReg);
  fs::copy_file(user_reg, home / "standin-game.user.reg", fs::copy_options::overwrite_existing);
}

int run_game() {
  const std::string game_dir = env_or("QMM_STANDIN_GAME_DIR", "");
  if (game_dir.empty()) return 2;
  const fs::path home = home_folder();
  start_prefix(home);
  std::ofstream(home / "standin-game.pid") << getpid() << "\n";

  // This start's behaviour, read once.
  std::string mode;
  int seconds = 6;
  if (auto text = read_text(home / "standin-game.mode")) {
    std::istringstream(*text) >> mode >> seconds;
    fs::remove(home / "standin-game.mode");
  }

  Game game(game_dir, env_or("QMM_STANDIN_SAVES", ""));
  if (mode == "early-exit") {
    game.start_loader();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    fs::remove(home / "standin-game.pid");
    return 1;
  }
  if (mode != "no-loader") {
    if (mode == "first-start") game.generate_interop(seconds);
    game.start_loader();
    game.start_plugin();
    game.main_menu();
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (!fs::exists(home / "standin-game.quit") && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (mode != "no-loader") game.quit();
  fs::remove(home / "standin-game.pid");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const std::string self = fs::path(argc > 0 ? argv[0] : "").stem().string();
    if (self == "xdg-open") return run_opener(argc, argv);
    return run_game();
  } catch (const std::exception& e) {
    std::cerr << "stand-in game: " << e.what() << "\n";
    return 3;
  }
}
