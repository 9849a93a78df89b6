#ifndef VELMARIN_ARM_SIM__TEST__CHILD_PROCESS_HPP_
#define VELMARIN_ARM_SIM__TEST__CHILD_PROCESS_HPP_

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char ** environ;

namespace velmarin_arm_sim
{
namespace test
{

/// A program started for a test, its output going to a file. Stopped with SIGINT (then SIGKILL
/// after a deadline) when the object goes away.
class ChildProcess
{
public:
  ChildProcess(const std::vector<std::string> & argv, const std::string & output_file)
  : output_file_(output_file)
  {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, output_file.c_str(),
      O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // Own process group, so a signal to the test runner does not reach it twice.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    std::vector<char *> args;
    for (const auto & a : argv) {
      args.push_back(const_cast<char *>(a.c_str()));
    }
    args.push_back(nullptr);
    if (posix_spawn(&pid_, args[0], &actions, &attr, args.data(), environ) != 0) {
      pid_ = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }

  ~ChildProcess() {stop(std::chrono::seconds(10));}

  bool started() const {return pid_ > 0;}
  pid_t pid() const {return pid_;}

  /// Sends `sig` and waits up to `timeout` for the exit; kills it after that. Returns the exit
  /// status as waitpid gives it, or -1.
  int stop(std::chrono::milliseconds timeout, int sig = SIGINT)
  {
    if (pid_ <= 0) {
      return status_;
    }
    ::kill(pid_, sig);
    status_ = waitExit(timeout);
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status_, 0);
      pid_ = -1;
    }
    return status_;
  }

  /// Waits for the process to end by itself; true when it did within `timeout`.
  bool waitForExit(std::chrono::milliseconds timeout, int & status)
  {
    status = waitExit(timeout);
    return pid_ <= 0;
  }

  std::string output() const
  {
    std::ifstream in(output_file_);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

private:
  int waitExit(std::chrono::milliseconds timeout)
  {
    // waitpid has no deadline of its own; poll it at a short period until the deadline.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    int status = -1;
    while (std::chrono::steady_clock::now() < deadline) {
      const pid_t r = ::waitpid(pid_, &status, WNOHANG);
      if (r == pid_) {
        pid_ = -1;
        return status;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
  }

  std::string output_file_;
  pid_t pid_ = -1;
  int status_ = -1;
};

inline void writeFile(const std::string & path, const std::string & text)
{
  std::ofstream out(path);
  out << text;
}

}  // namespace test
}  // namespace velmarin_arm_sim

#endif  // VELMARIN_ARM_SIM__TEST__CHILD_PROCESS_HPP_
