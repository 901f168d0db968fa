/*
 * Starts the real program as a child process that sees only the sandbox's variables, and turns
 * what it prints into values a test can check. The constructor fills env, tests and add_steam_game
 * add to it, and it is read afresh at each start. An ordinary run waits for the end and collects
 * the output; the other kind watches stderr for the pause marker and kills the child there.
 */
#include "integration/sandbox.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/spawn.h"
#include "testing/steam_tree.h"

extern char** environ;

namespace qmm::testing {

Sandbox::Sandbox() : home_(dir_ / "home") {
  std::filesystem::create_directories(home_);
  env["HOME"] = home_.string();
  env["XDG_DATA_HOME"] = (home_ / ".local/share").string();
  env["PATH"] = "/usr/local/bin:/usr/bin:/bin";
  // The companion looks a second after an install whether its files are
  // still there; a tenth is enough for the tests.
  env["QMM_INSTALLED_FILES_CHECK_MS"] = "100";
}

InvokeResult Sandbox::run(const std::string& binary, const std::vector<std::string>& args) const {
  // `env -i` gives the child exactly the sandbox's variables.
  std::vector<std::string> argv{"-i"};
  for (const auto& [k, v] : env) argv.push_back(k + "=" + v);
  argv.push_back(binary);
  argv.insert(argv.end(), args.begin(), args.end());

  InvokeResult result;
  auto run = os::spawn_collect("env", argv);
  if (!run) return result;
  result.exit_code = run->exit_code;
  result.out = run->out;
  result.err = run->err;
  // Parsing without exceptions gives a discarded value for output that is not JSON, so plain text
  // on stdout does not throw.
  result.reply = nlohmann::ordered_json::parse(result.out, nullptr, false);
  // Cuts stderr into lines and keeps those that parse. With {"x":1}, a newline, warn and a
  // newline, end is 7, then 12; warn is dropped, and start reaches the size, 13. A last line
  // without a newline ends at the size.
  std::size_t start = 0;
  while (start < result.err.size()) {
    std::size_t end = result.err.find('\n', start);
    if (end == std::string::npos) end = result.err.size();
    auto line = nlohmann::ordered_json::parse(result.err.substr(start, end - start), nullptr, false);
    if (!line.is_discarded()) result.log.push_back(std::move(line));
    start = end + 1;
  }
  return result;
}

InvokeResult Sandbox::invoke(const std::string& command, const std::string& json_args,
                             const std::string& binary) const {
  std::vector<std::string> args{"invoke", command};
  if (!json_args.empty()) args.push_back(json_args);
  return run(binary, args);
}

bool Sandbox::invoke_killed_at(const std::string& command, const std::string& json_args, int step) const {
  std::vector<std::string> argv_text{"env", "-i"};
  for (const auto& [k, v] : env) argv_text.push_back(k + "=" + v);
  argv_text.push_back("QMM_DEV_COMMIT_STOP=pause:" + std::to_string(step));
  argv_text.insert(argv_text.end(), {QMM_DEV_BINARY, "invoke", command, json_args});
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 2);
  posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
  pid_t pid = -1;
  const int spawned = posix_spawnp(&pid, "env", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  bool paused = false;
  if (spawned == 0) {
    std::string err;
    char buffer[4096];
    // Ends at the marker or when the child's side closes, which is seen only because the parent
    // has closed its own write end. The text is gathered in err since the marker may be split over
    // two reads.
    for (ssize_t n; !paused && (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) {
      err.append(buffer, static_cast<std::size_t>(n));
      paused = err.find("qmm-dev: commit-paused") != std::string::npos;
    }
    // env replaces itself with the program, so pid is the program's own and the kill hits it.
    if (paused) ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
  }
  ::close(pipe_fds[0]);
  return paused;
}

SteamGame add_steam_game(Sandbox& box) {
  namespace fs = std::filesystem;
  // canonical needs the folder to exist, which the constructor has seen to.
  const fs::path steam = fs::canonical(box.home()) / ".local/share/Steam";
  const SteamTree tree = write_steam_tree(steam, 4242);
  // No Proton prefix: Steam makes it at the game's first start, so a new
  // player has none. Tests that need saves write them, which makes it.
  box.env["QMM_STEAM_APP_ID"] = "4242";
  box.env["USER"] = "qmm-sandbox-nobody";
  return SteamGame{.steam = steam, .game = tree.game, .saves = tree.saves_in_prefix};
}

}  // namespace qmm::testing
