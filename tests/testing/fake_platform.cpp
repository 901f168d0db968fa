#include "testing/fake_platform.h"

#include <cerrno>

#include "platform/spawn.h"

namespace qmm::testing {

std::optional<std::string> FakePlatform::env(const std::string& name) const {
  auto it = env_.find(name);
  if (it == env_.end()) return std::nullopt;
  return it->second;
}

std::optional<std::string> FakePlatform::registry_string(RegistryRoot root, const std::string& key,
                                                         const std::string& value) const {
  auto it = registry_.find({root, key, value});
  if (it == registry_.end()) return std::nullopt;
  return it->second;
}

std::vector<std::pair<std::string, std::vector<std::string>>> FakePlatform::calls() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return calls_;
}

RunResult FakePlatform::run_hidden(const std::string& program, const std::vector<std::string>& args) {
  return run_tool(nullptr, program, args);
}

RunResult FakePlatform::run_hidden_in(const std::filesystem::path& folder, const std::string& program,
                                      const std::vector<std::string>& args) {
  return run_tool(&folder, program, args);
}

RunResult FakePlatform::run_tool(const std::filesystem::path* folder, const std::string& program,
                                 const std::vector<std::string>& args) {
  Tool tool;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    calls_.emplace_back(program, args);
    auto it = tools_.find(program);
    if (it != tools_.end()) tool = it->second;
  }
  if (tool) {
    if (folder != nullptr) tool_folder_ = *folder;
    RunResult result = tool(program, args);
    tool_folder_.clear();
    return result;
  }
  if (real_tools_) return os::spawn_collect(program, args, folder);
  return std::unexpected(OsError::from_errno(ENOENT));
}

std::expected<int, OsError> FakePlatform::run_and_wait(const std::string& program,
                                                       const std::vector<std::string>& args) {
  auto result = run_hidden(program, args);
  if (!result) return std::unexpected(result.error());
  return result->exit_code;
}

std::expected<void, OsError> FakePlatform::start_detached(const std::filesystem::path& program,
                                                          const std::vector<std::string>&) {
  std::lock_guard<std::mutex> guard(mutex_);
  if (start_error_) return std::unexpected(*start_error_);
  started_.push_back(program);
  return {};
}

std::vector<std::filesystem::path> FakePlatform::started() const {
  std::lock_guard<std::mutex> guard(mutex_);
  return started_;
}

}  // namespace qmm::testing
