// A scriptable stand-in for the operating-system seam.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <set>

#include "platform/platform.h"

namespace qmm::testing {

class FakePlatform : public Platform {
 public:
  // A scripted tool: receives the program and arguments, answers a run result.
  using Tool = std::function<RunResult(const std::string&, const std::vector<std::string>&)>;

  OsFamily family_ = OsFamily::posix;
  std::map<std::string, std::string> env_;
  // key: root, "key\\path", value name
  std::map<std::tuple<RegistryRoot, std::string, std::string>, std::string> registry_;
  std::set<char> drives_;
  std::optional<std::filesystem::path> home_;
  std::optional<std::filesystem::path> exe_;
  std::vector<std::string> args_;
  std::optional<std::filesystem::path> roaming_;
  std::optional<std::filesystem::path> desktop_;
  bool desktop_configured_ = false;
  std::vector<ProcessEntry> processes_;
  std::uint64_t now_ = 1'700'000'000;
  // Tools by program name; a program without an entry fails to start with
  // "No such file or directory". When `real_tools_` is set, unknown programs
  // run for real.
  std::map<std::string, Tool> tools_;
  bool real_tools_ = false;

  // Every run_hidden / run_hidden_in / run_and_wait call, in order.
  std::vector<std::pair<std::string, std::vector<std::string>>> calls() const;
  // The folder of the run_hidden_in call being answered (empty for the other
  // runs), for scripted tools that write files by plain name. Tools are
  // answered one at a time per test.
  std::filesystem::path tool_folder_;

  OsFamily family() const override { return family_; }
  std::optional<std::string> env(const std::string& name) const override;
  std::optional<std::string> registry_string(RegistryRoot root, const std::string& key,
                                             const std::string& value) const override;
  bool drive_present(char letter) const override { return drives_.count(letter) != 0; }
  std::optional<std::filesystem::path> home_dir() const override { return home_; }
  std::optional<std::filesystem::path> executable_path() const override { return exe_; }
  std::vector<std::string> arguments() const override { return args_; }
  std::optional<std::filesystem::path> roaming_app_data() const override { return roaming_; }
  std::optional<std::filesystem::path> desktop_dir() const override { return desktop_; }
  bool desktop_dir_configured() const override { return desktop_configured_; }
  RunResult run_hidden(const std::string& program, const std::vector<std::string>& args) override;
  RunResult run_hidden_in(const std::filesystem::path& folder, const std::string& program,
                          const std::vector<std::string>& args) override;
  std::expected<int, OsError> run_and_wait(const std::string& program, const std::vector<std::string>& args) override;
  // Records the start; `start_error_` makes it fail instead.
  std::expected<void, OsError> start_detached(const std::filesystem::path& program,
                                              const std::vector<std::string>& args) override;
  std::optional<OsError> start_error_;
  std::vector<std::filesystem::path> started() const;

  std::vector<ProcessEntry> processes() const override { return processes_; }
  std::uint64_t now_unix() const override { return now_; }

 private:
  // Both runs: records the call, then answers it by the scripted tool (with
  // tool_folder_ set to `folder` meanwhile) or, when allowed, for real.
  RunResult run_tool(const std::filesystem::path* folder, const std::string& program,
                     const std::vector<std::string>& args);

  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, std::vector<std::string>>> calls_;
  std::vector<std::filesystem::path> started_;
};

}  // namespace qmm::testing
