// A child process started from the tests, with its stdout read line by line with deadlines.
#ifndef RCLCPP__TEST__PROCESS_HPP_
#define RCLCPP__TEST__PROCESS_HPP_

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

extern char ** environ;

class ChildProcess
{
public:
  explicit ChildProcess(const std::vector<std::string> & args)
  {
    int fds[2];
    if (pipe(fds) != 0) {
      return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    std::vector<char *> argv;
    for (const auto & a : args) {
      argv.push_back(const_cast<char *>(a.c_str()));
    }
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, args[0].c_str(), &actions, nullptr, argv.data(), environ) != 0) {
      pid_ = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    out_ = fds[0];
  }

  /// Asks the child to stop (SIGTERM) and kills it only if it has not ended within 5 s.
  ~ChildProcess()
  {
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGTERM);
      if (wait_exit(std::chrono::milliseconds(5000)) == -1) {
        kill(pid_, SIGKILL);
        int status = 0;
        waitpid(pid_, &status, 0);
      }
    }
    if (out_ >= 0) {
      close(out_);
    }
  }

  bool started() const {return pid_ > 0;}
  pid_t pid() const {return pid_;}

  /// Reads stdout until a line equal to `line` arrives; false at the deadline or end of output.
  bool wait_for_line(const std::string & line, std::chrono::milliseconds timeout)
  {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
      auto pos = buffer_.find('\n');
      while (pos != std::string::npos) {
        std::string l = buffer_.substr(0, pos);
        buffer_.erase(0, pos + 1);
        lines_.push_back(l);
        if (l == line) {
          return true;
        }
        pos = buffer_.find('\n');
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now()).count();
      if (left <= 0) {
        return false;
      }
      pollfd p{out_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left)) <= 0) {
        continue;
      }
      char buf[512];
      ssize_t n = read(out_, buf, sizeof(buf));
      if (n <= 0) {
        return false;
      }
      buffer_.append(buf, static_cast<size_t>(n));
    }
  }

  bool saw_line(const std::string & line) const
  {
    for (const auto & l : lines_) {
      if (l == line) {
        return true;
      }
    }
    return false;
  }

  void signal(int sig) {kill(pid_, sig);}

  /// Waits for the exit; returns the exit code, -1 at the deadline, 128+N when killed by signal N.
  int wait_exit(std::chrono::milliseconds timeout)
  {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      pid_t r = waitpid(pid_, &status, WNOHANG);
      if (r == pid_) {
        exited_ = true;
        if (WIFEXITED(status)) {
          return WEXITSTATUS(status);
        }
        return 128 + WTERMSIG(status);
      }
      // Child exit cannot be waited on with a deadline otherwise; poll the pipe meanwhile.
      pollfd p{out_, POLLIN, 0};
      if (poll(&p, 1, 20) > 0) {
        char buf[512];
        ssize_t n = read(out_, buf, sizeof(buf));
        if (n > 0) {
          buffer_.append(buf, static_cast<size_t>(n));
          wait_for_line("\x01", std::chrono::milliseconds(0));
        }
      }
    }
    return -1;
  }

private:
  pid_t pid_ = -1;
  int out_ = -1;
  bool exited_ = false;
  std::string buffer_;
  std::vector<std::string> lines_;
};

/// The Fast DDS shared-memory files (/dev/shm/fastrtps_*) process `pid` maps, as its maps name
/// them: a file removed since ends in " (deleted)".
inline std::set<std::string> mapped_fastdds_files(pid_t pid)
{
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  std::set<std::string> files;
  std::string line;
  while (std::getline(maps, line)) {
    const auto at = line.find("/dev/shm/fastrtps_");
    if (at != std::string::npos) {
      files.insert(line.substr(at));
    }
  }
  return files;
}

#ifdef PEER_EXE
#include <gtest/gtest.h>

/// Starts the tests' peer program (peer.cpp) with `args` and expects its "ready" line within
/// `timeout`.
inline std::unique_ptr<ChildProcess> start_peer(
  std::vector<std::string> args, std::chrono::milliseconds timeout = std::chrono::seconds(20))
{
  args.insert(args.begin(), PEER_EXE);
  auto p = std::make_unique<ChildProcess>(args);
  EXPECT_TRUE(p->started());
  EXPECT_TRUE(p->wait_for_line("ready", timeout));
  return p;
}
#endif

#endif  // RCLCPP__TEST__PROCESS_HPP_
