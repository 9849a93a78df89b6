#ifndef CLI_PROCESS_HPP_
#define CLI_PROCESS_HPP_

// Runs the `ros2` executable as a separate process, as users and the node do, with bounded waits.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

extern char ** environ;

namespace ros2cli_test
{

struct ProcessResult
{
  int exit_code = -1;     ///< -1 when killed at the deadline
  std::string out;
  std::string err;
  bool timed_out = false;
};

/// A running process with its stdout and stderr captured.
class Process
{
public:
  Process(const std::string & exe, const std::vector<std::string> & args)
  {
    int out_pipe[2];
    int err_pipe[2];
    if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0) {
      return;
    }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out_pipe[1], 1);
    posix_spawn_file_actions_adddup2(&fa, err_pipe[1], 2);
    std::vector<char *> argv;
    argv.push_back(const_cast<char *>(exe.c_str()));
    for (const auto & a : args) {
      argv.push_back(const_cast<char *>(a.c_str()));
    }
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, exe.c_str(), &fa, nullptr, argv.data(), environ) != 0) {
      pid_ = -1;
    }
    posix_spawn_file_actions_destroy(&fa);
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    out_fd_ = out_pipe[0];
    err_fd_ = err_pipe[0];
  }

  ~Process()
  {
    if (pid_ > 0 && !done_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (out_fd_ >= 0) {
      ::close(out_fd_);
    }
    if (err_fd_ >= 0) {
      ::close(err_fd_);
    }
  }

  pid_t pid() const {return pid_;}

  /// True once the process has ended; it stays waitable, so finish() still collects its output
  /// and exit status.
  bool exited() const
  {
    siginfo_t info{};
    return pid_ > 0 && ::waitid(P_PID, static_cast<id_t>(pid_), &info,
             WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid_;
  }

  /// Reads output until stdout holds `text` or the deadline passes; true if it does.
  bool wait_for_output(const std::string & text, std::chrono::milliseconds timeout)
  {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (result_.out.find(text) == std::string::npos) {
      if (!pump(deadline)) {
        return result_.out.find(text) != std::string::npos;
      }
    }
    return true;
  }

  void signal(int sig) {::kill(pid_, sig);}

  /// What the process wrote so far (stdout, then stderr), for failure messages.
  std::string output_so_far() const {return result_.out + result_.err;}

  /// Waits for the end of the process (both streams closed, then the exit status); kills it at
  /// the deadline.
  ProcessResult finish(std::chrono::milliseconds timeout)
  {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (out_fd_ >= 0 || err_fd_ >= 0) {
      if (!pump(deadline)) {
        break;
      }
    }
    if (out_fd_ >= 0 || err_fd_ >= 0) {
      result_.timed_out = true;
      ::kill(pid_, SIGKILL);
    }
    int status = 0;
    ::waitpid(pid_, &status, 0);
    done_ = true;
    result_.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result_;
  }

private:
  // One round of reading; false at the deadline or when nothing is left to read.
  bool pump(std::chrono::steady_clock::time_point deadline)
  {
    std::vector<pollfd> fds;
    if (out_fd_ >= 0) {
      fds.push_back({out_fd_, POLLIN, 0});
    }
    if (err_fd_ >= 0) {
      fds.push_back({err_fd_, POLLIN, 0});
    }
    if (fds.empty()) {
      return false;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) {
      return false;
    }
    if (::poll(fds.data(), fds.size(), static_cast<int>(left)) <= 0) {
      return false;
    }
    for (const auto & f : fds) {
      if (!(f.revents & (POLLIN | POLLHUP | POLLERR))) {
        continue;
      }
      char buf[4096];
      const ssize_t n = ::read(f.fd, buf, sizeof(buf));
      std::string & sink = f.fd == out_fd_ ? result_.out : result_.err;
      if (n > 0) {
        sink.append(buf, static_cast<size_t>(n));
      } else {
        ::close(f.fd);
        (f.fd == out_fd_ ? out_fd_ : err_fd_) = -1;
      }
    }
    return true;
  }

  pid_t pid_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  bool done_ = false;
  ProcessResult result_;
};

inline ProcessResult run(const std::string & exe, const std::vector<std::string> & args,
  std::chrono::milliseconds timeout = std::chrono::seconds(20))
{
  Process p(exe, args);
  return p.finish(timeout);
}

/// Waits for a process that is not our child to end (pidfd); false at the deadline.
inline bool wait_for_exit(pid_t pid, std::chrono::milliseconds timeout)
{
  const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (fd < 0) {
    return errno == ESRCH;  // already gone
  }
  pollfd p{fd, POLLIN, 0};
  const int r = ::poll(&p, 1, static_cast<int>(timeout.count()));
  ::close(fd);
  return r > 0;
}

}  // namespace ros2cli_test

#endif  // CLI_PROCESS_HPP_
