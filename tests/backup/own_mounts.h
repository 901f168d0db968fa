// Runs part of a test in a child process with mounts of its own, so that it
// may mount a small tmpfs (a save folder on a drive of its own, a disk that
// fills up) without touching the machine. POSIX only.
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace qmm::testing {

namespace own_mounts_detail {

inline bool write_proc(const char* path, const std::string& text) {
  const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  return ok;
}

// A mount namespace of its own; without the right to make one, also a user
// namespace in which this user is root. Mounts made afterwards stay in it.
inline bool enter_own_mounts() {
  const uid_t uid = ::getuid();
  const gid_t gid = ::getgid();
  if (::unshare(CLONE_NEWNS) != 0) {
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return false;
    if (!write_proc("/proc/self/setgroups", "deny") ||
        !write_proc("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
        !write_proc("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))
      return false;
  }
  return ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

constexpr int kNoNamespace = 77;

}  // namespace own_mounts_detail

// Runs `body` in a forked child inside its own mounts. The body returns what
// went wrong ("" when everything held). Nothing when this machine gives no
// such namespace, so the caller can skip.
inline std::optional<std::string> in_own_mounts(const std::function<std::string()>& body) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return "cannot make a pipe";
  const pid_t pid = ::fork();
  if (pid < 0) return "cannot fork";
  if (pid == 0) {
    ::close(pipe_fds[0]);
    if (!own_mounts_detail::enter_own_mounts()) ::_exit(own_mounts_detail::kNoNamespace);
    std::string report;
    try {
      report = body();
    } catch (const std::exception& e) {
      report = std::string("exception: ") + e.what();
    }
    std::size_t sent = 0;
    while (sent < report.size()) {
      const ssize_t n = ::write(pipe_fds[1], report.data() + sent, report.size() - sent);
      if (n <= 0) break;
      sent += static_cast<std::size_t>(n);
    }
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  std::string report;
  char buffer[4096];
  for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;)
    report.append(buffer, static_cast<std::size_t>(n));
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (WIFEXITED(status) && WEXITSTATUS(status) == own_mounts_detail::kNoNamespace) return std::nullopt;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return report + "\nthe child did not end normally";
  return report;
}

// Mounts an empty tmpfs of `bytes` over the folder `at`.
inline bool mount_tmpfs(const std::filesystem::path& at, std::size_t bytes) {
  const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
  return ::mount("qmm-test", at.c_str(), "tmpfs", 0, options.c_str()) == 0;
}

}  // namespace qmm::testing
