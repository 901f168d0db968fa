#include "platform/spawn.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <optional>

extern char** environ;

namespace qmm::os {

namespace {

std::vector<char*> argv_for(const std::string& program, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  return argv;
}

int exit_code_of(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

std::expected<int, OsError> wait_child(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return std::unexpected(OsError::from_errno(errno));
  }
  return exit_code_of(status);
}

struct Pipe {
  int read_end = -1;
  int write_end = -1;
  ~Pipe() {
    if (read_end >= 0) close(read_end);
    if (write_end >= 0) close(write_end);
  }
};

bool open_pipe(Pipe& p) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return false;
  p.read_end = fds[0];
  p.write_end = fds[1];
  return true;
}

// A descriptor that becomes readable when the child ends, or -1 where the
// kernel has none (before Linux 5.3); the loop below then asks waitpid now
// and then instead.
int open_pidfd(pid_t pid) {
#ifdef SYS_pidfd_open
  const long fd = syscall(SYS_pidfd_open, pid, 0);
  if (fd >= 0) {
    fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
    return static_cast<int>(fd);
  }
#endif
  (void)pid;
  return -1;
}

// Whether the child has ended; reaps it and stores its exit code then.
std::expected<bool, OsError> child_ended(pid_t pid, std::optional<int>& code) {
  int status = 0;
  for (;;) {
    const pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) {
      code = exit_code_of(status);
      return true;
    }
    if (r == 0) return false;
    if (errno != EINTR) return std::unexpected(OsError::from_errno(errno));
  }
}

// Appends what the pipe holds right now, without waiting for more.
void read_available(int fd, std::string& sink) {
  char buffer[65536];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n > 0) {
      sink.append(buffer, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return;  // end of file, nothing buffered (EAGAIN) or an error
  }
}

// Collects both outputs until the child itself ends, then takes what is still
// buffered and stops: a process the child left behind may keep the pipes open
// for as long as it likes, and is not waited for.
std::expected<int, OsError> collect_until_exit(pid_t pid, int out_fd, int err_fd, std::string& out, std::string& err) {
  fcntl(out_fd, F_SETFL, fcntl(out_fd, F_GETFL) | O_NONBLOCK);
  fcntl(err_fd, F_SETFL, fcntl(err_fd, F_GETFL) | O_NONBLOCK);
  const int pidfd = open_pidfd(pid);
  std::optional<int> code;
  pollfd fds[3] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}, {pidfd, POLLIN, 0}};
  std::string* sinks[2] = {&out, &err};
  std::optional<OsError> failure;
  while (!code) {
    const int ready = poll(fds, 3, pidfd >= 0 ? -1 : 20);
    if (ready < 0 && errno != EINTR) {
      failure = OsError::from_errno(errno);
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      read_available(fds[i].fd, *sinks[i]);
      if ((fds[i].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0 && (fds[i].revents & POLLIN) == 0) fds[i].fd = -1;
    }
    if (pidfd < 0 || fds[2].revents != 0 || (fds[0].fd < 0 && fds[1].fd < 0)) {
      auto ended = child_ended(pid, code);
      if (!ended) {
        failure = ended.error();
        break;
      }
      // Both pipes closed but the child still runs: wait for it alone.
      if (!*ended && fds[0].fd < 0 && fds[1].fd < 0 && pidfd < 0) {
        auto waited = wait_child(pid);
        if (!waited)
          failure = waited.error();
        else
          code = *waited;
        break;
      }
    }
  }
  if (pidfd >= 0) close(pidfd);
  if (failure) {
    // Never report partial output as a finished run; do not leave a zombie.
    if (!code) {
      kill(pid, SIGKILL);
      (void)wait_child(pid);
    }
    return std::unexpected(*failure);
  }
  read_available(out_fd, out);
  read_available(err_fd, err);
  return *code;
}

}  // namespace

RunResult spawn_collect(const std::string& program, const std::vector<std::string>& args,
                        const std::filesystem::path* folder) {
  Pipe out, err;
  if (!open_pipe(out) || !open_pipe(err)) return std::unexpected(OsError::from_errno(errno));

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out.write_end, 1);
  posix_spawn_file_actions_adddup2(&actions, err.write_end, 2);
  if (folder != nullptr) posix_spawn_file_actions_addchdir_np(&actions, folder->c_str());

  auto argv = argv_for(program, args);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return std::unexpected(OsError::from_errno(rc));

  close(out.write_end);
  out.write_end = -1;
  close(err.write_end);
  err.write_end = -1;

  RunOutput result;
  auto code = collect_until_exit(pid, out.read_end, err.read_end, result.out, result.err);
  if (!code) return std::unexpected(code.error());
  result.exit_code = *code;
  return result;
}

namespace {

// The file `program` names: itself when it holds a slash, else the first
// executable regular file of that name in PATH, as execvp would take it.
std::optional<std::string> find_program(const std::string& program) {
  if (program.find('/') != std::string::npos) return program;
  const char* path = std::getenv("PATH");
  std::string_view dirs = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
  while (true) {
    const std::size_t colon = dirs.find(':');
    std::string dir(dirs.substr(0, colon));
    if (dir.empty()) dir = ".";
    const std::string candidate = dir + "/" + program;
    struct stat info {};
    if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
      return candidate;
    if (colon == std::string_view::npos) return std::nullopt;
    dirs.remove_prefix(colon + 1);
  }
}

// What the middle process reports to the caller, written once on a pipe.
struct OpenerReport {
  int state = 0;  // kOpenerEnded, kOpenerRunning or kOpenerFailed
  int value = 0;  // the exit code, or errno for a failure
};
constexpr int kOpenerEnded = 1;
constexpr int kOpenerRunning = 2;
constexpr int kOpenerFailed = 3;

void write_all(int fd, const void* data, std::size_t size) {
  const char* bytes = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd, bytes, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes += n;
    size -= static_cast<std::size_t>(n);
  }
}

bool read_all(int fd, void* data, std::size_t size) {
  char* bytes = static_cast<char*>(data);
  while (size > 0) {
    const ssize_t n = ::read(fd, bytes, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// The middle process: starts the opener in a session of its own with every
// standard stream on /dev/null, waits for it up to `limit_ms`, reports, and
// ends. An opener still running is left to init, so nobody ever waits for it.
// Only async-signal-safe calls: the caller may have other threads.
[[noreturn]] void run_opener_middle(const char* path, char* const* argv, int report_fd, long limit_ms) {
  int exec_pipe[2];
  OpenerReport report{};
  if (::pipe2(exec_pipe, O_CLOEXEC) != 0) {
    report = {kOpenerFailed, errno};
    write_all(report_fd, &report, sizeof report);
    ::_exit(0);
  }
  const pid_t opener = ::fork();
  if (opener == 0) {
    ::close(exec_pipe[0]);
    ::close(report_fd);
    ::setsid();
    const int null_fd = ::open("/dev/null", O_RDWR);
    if (null_fd >= 0) {
      ::dup2(null_fd, 0);
      ::dup2(null_fd, 1);
      ::dup2(null_fd, 2);
      if (null_fd > 2) ::close(null_fd);
    }
    ::execve(path, argv, environ);
    const int err = errno;
    write_all(exec_pipe[1], &err, sizeof err);
    ::_exit(127);
  }
  ::close(exec_pipe[1]);
  if (opener < 0) {
    report = {kOpenerFailed, errno};
    write_all(report_fd, &report, sizeof report);
    ::_exit(0);
  }
  // The pipe closes on a successful exec and carries errno otherwise.
  int exec_error = 0;
  if (read_all(exec_pipe[0], &exec_error, sizeof exec_error)) {
    while (::waitpid(opener, nullptr, 0) < 0 && errno == EINTR) {
    }
    report = {kOpenerFailed, exec_error};
    write_all(report_fd, &report, sizeof report);
    ::_exit(0);
  }
  report = {kOpenerRunning, 0};
  const long step_ms = 20;
  for (long waited = 0; waited <= limit_ms; waited += step_ms) {
    int status = 0;
    const pid_t r = ::waitpid(opener, &status, WNOHANG);
    if (r == opener) {
      report = {kOpenerEnded, exit_code_of(status)};
      break;
    }
    if (r < 0 && errno != EINTR) break;
    const timespec pause{0, step_ms * 1000000L};
    ::nanosleep(&pause, nullptr);
  }
  write_all(report_fd, &report, sizeof report);
  ::_exit(0);
}

}  // namespace

std::expected<int, OsError> spawn_opener(const std::string& program, const std::vector<std::string>& args,
                                         std::chrono::milliseconds limit) {
  const std::optional<std::string> path = find_program(program);
  if (!path) return std::unexpected(OsError::from_errno(ENOENT));
  auto argv = argv_for(program, args);
  Pipe report_pipe;
  if (!open_pipe(report_pipe)) return std::unexpected(OsError::from_errno(errno));

  const pid_t middle = ::fork();
  if (middle < 0) return std::unexpected(OsError::from_errno(errno));
  if (middle == 0) {
    ::close(report_pipe.read_end);
    run_opener_middle(path->c_str(), argv.data(), report_pipe.write_end, static_cast<long>(limit.count()));
  }
  ::close(report_pipe.write_end);
  report_pipe.write_end = -1;
  OpenerReport report{};
  const bool reported = read_all(report_pipe.read_end, &report, sizeof report);
  if (auto waited = wait_child(middle); !waited) return std::unexpected(waited.error());
  if (!reported) return std::unexpected(OsError::from_errno(ECHILD));
  if (report.state == kOpenerFailed) return std::unexpected(OsError::from_errno(report.value));
  if (report.state == kOpenerRunning) return 0;
  return report.value;
}

std::expected<void, OsError> spawn_detached(const std::string& program, const std::vector<std::string>& args) {
  // The started program outlives us: it gets a session of its own, so that a
  // signal meant for our process group does not reach it, and /dev/null for
  // its standard streams, so that it holds no pipe of ours open.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  auto argv = argv_for(program, args);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return std::unexpected(OsError::from_errno(rc));
  return {};
}

}  // namespace qmm::os
