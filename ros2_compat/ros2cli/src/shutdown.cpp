#include "ros2cli/shutdown.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>

namespace ros2cli
{

namespace
{

std::atomic<int> g_signal{0};
std::atomic<bool> g_requested{false};
// Self-pipe: the handler writes one byte, waiters poll the read end.
int g_pipe[2] = {-1, -1};
std::once_flag g_once;

void on_signal(int sig)
{
  const int saved_errno = errno;
  int expected = 0;
  g_signal.compare_exchange_strong(expected, sig);
  g_requested.store(true);
  if (g_pipe[1] >= 0) {
    const char byte = 1;
    // Non-blocking: a full pipe already wakes every waiter.
    ssize_t ignored = ::write(g_pipe[1], &byte, 1);
    (void)ignored;
  }
  errno = saved_errno;
}

void install_once()
{
  if (::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    g_pipe[0] = g_pipe[1] = -1;
  }
  struct sigaction sa {};
  sa.sa_handler = on_signal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, nullptr);
  // A caller may also have blocked the signals; handlers are of no use then.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

}  // namespace

void install_shutdown_handlers()
{
  std::call_once(g_once, install_once);
}

bool shutdown_requested()
{
  return g_requested.load();
}

int shutdown_signal()
{
  return g_signal.load();
}

void request_shutdown()
{
  g_requested.store(true);
  if (g_pipe[1] >= 0) {
    const char byte = 0;
    ssize_t ignored = ::write(g_pipe[1], &byte, 1);
    (void)ignored;
  }
}

bool wait_for_shutdown(std::chrono::milliseconds timeout)
{
  if (g_requested.load()) {
    return true;
  }
  if (g_pipe[0] < 0) {
    return g_requested.load();
  }
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!g_requested.load()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) {
      break;
    }
    struct pollfd pfd {g_pipe[0], POLLIN, 0};
    // The byte stays in the pipe so that every waiter sees it.
    ::poll(&pfd, 1, static_cast<int>(left));
  }
  return g_requested.load();
}

}  // namespace ros2cli
