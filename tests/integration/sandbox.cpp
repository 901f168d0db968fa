#include "integration/sandbox.h"

#include "platform/spawn_posix.h"

namespace qmm::testing {

Sandbox::Sandbox() : home_(dir_ / "home") {
  std::filesystem::create_directories(home_);
  env["HOME"] = home_.string();
  env["XDG_DATA_HOME"] = (home_ / ".local/share").string();
  env["PATH"] = "/usr/local/bin:/usr/bin:/bin";
}

InvokeResult Sandbox::run(const std::string& binary, const std::vector<std::string>& args) const {
  // `env -i` gives the child exactly the sandbox's variables.
  std::vector<std::string> argv{"-i"};
  for (const auto& [k, v] : env) argv.push_back(k + "=" + v);
  argv.push_back(binary);
  argv.insert(argv.end(), args.begin(), args.end());

  InvokeResult result;
  auto run = posix::spawn_collect("env", argv);
  if (!run) return result;
  result.exit_code = run->exit_code;
  result.out = run->out;
  result.err = run->err;
  result.reply = nlohmann::ordered_json::parse(result.out, nullptr, false);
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

}  // namespace qmm::testing
