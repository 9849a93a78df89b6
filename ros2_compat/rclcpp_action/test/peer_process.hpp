// Starts a peer executable for a cross-process test and stops it again.
#ifndef PEER_PROCESS_HPP_
#define PEER_PROCESS_HPP_

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

class PeerProcess
{
public:
  explicit PeerProcess(const std::vector<std::string> & argv)
  {
    int fds[2];
    if (pipe(fds) != 0) {
      return;
    }
    pid_ = fork();
    if (pid_ == 0) {
      dup2(fds[1], STDOUT_FILENO);
      close(fds[0]);
      close(fds[1]);
      std::vector<char *> args;
      for (const auto & a : argv) {
        args.push_back(const_cast<char *>(a.c_str()));
      }
      args.push_back(nullptr);
      execv(args[0], args.data());
      _exit(127);
    }
    close(fds[1]);
    out_fd_ = fds[0];
  }

  ~PeerProcess()
  {
    stop();
    if (out_fd_ >= 0) {
      close(out_fd_);
    }
  }

  /// Waits up to `timeout` for the peer to print "READY".
  bool waitReady(std::chrono::milliseconds timeout)
  {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (seen_.find("READY") == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now()).count();
      if (left <= 0 || out_fd_ < 0) {
        return false;
      }
      pollfd p{out_fd_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left)) <= 0) {
        return false;
      }
      char buf[256];
      const ssize_t n = read(out_fd_, buf, sizeof(buf));
      if (n <= 0) {
        return false;
      }
      seen_.append(buf, static_cast<size_t>(n));
    }
    return true;
  }

  /// Interrupts the peer (a clean shutdown that peers notice at once); kills it if it has not
  /// ended within 10 s.
  void stop()
  {
    if (pid_ <= 0) {
      return;
    }
    kill(pid_, SIGINT);
    for (int i = 0; i < 1000; ++i) {
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

  /// Ends the peer abruptly, as a crash would: it says goodbye to nobody.
  void kill_now()
  {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
  }

private:
  pid_t pid_ = -1;
  int out_fd_ = -1;
  std::string seen_;
};

#endif  // PEER_PROCESS_HPP_
