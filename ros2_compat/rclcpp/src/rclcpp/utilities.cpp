#include "rclcpp/utilities.hpp"

#include <semaphore.h>
#include <signal.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "rclcpp/contexts/default_context.hpp"
#include "rclcpp/exceptions.hpp"
#include "rcutils/logging_macros.h"

namespace rclcpp
{

namespace
{

// The handler itself only posts a semaphore (async-signal-safe); a watcher thread does the
// shutdown. All of this is leaked on purpose so that it outlives static destruction.
struct SignalState
{
  std::mutex mutex;  // guards installed, options, old handlers, watcher_started
  bool installed = false;
  SignalHandlerOptions options = SignalHandlerOptions::None;
  struct sigaction old_sigint{};
  struct sigaction old_sigterm{};
  bool watcher_started = false;
  sem_t semaphore;
  std::atomic<int> last_signal{0};
};

SignalState & signal_state()
{
  static SignalState * s = []() {
      auto * st = new SignalState();
      sem_init(&st->semaphore, 0, 0);
      return st;
    }();
  return *s;
}

void chain(const struct sigaction & old, int signum, siginfo_t * info, void * context)
{
  if (old.sa_flags & SA_SIGINFO) {
    if (old.sa_sigaction) {
      old.sa_sigaction(signum, info, context);
    }
  } else if (old.sa_handler != SIG_DFL && old.sa_handler != SIG_IGN && old.sa_handler) {
    old.sa_handler(signum);
  }
}

void signal_handler(int signum, siginfo_t * info, void * context)
{
  auto & st = signal_state();
  st.last_signal.store(signum);
  sem_post(&st.semaphore);
  chain(signum == SIGINT ? st.old_sigint : st.old_sigterm, signum, info, context);
}

void watcher_loop()
{
  auto & st = signal_state();
  while (true) {
    if (sem_wait(&st.semaphore) != 0) {
      if (errno == EINTR) {
        continue;
      }
      return;
    }
    int signum = st.last_signal.load();
    RCUTILS_LOG_INFO_NAMED("rclcpp", "signal_handler(signum=%d)", signum);
    for (auto & context : rclcpp::get_contexts()) {
      if (context->get_init_options().shutdown_on_signal) {
        context->shutdown("signal handler");
      }
    }
  }
}

bool install_one(int signum, struct sigaction & old)
{
  struct sigaction action{};
  action.sa_sigaction = signal_handler;
  action.sa_flags = SA_SIGINFO | SA_RESTART;
  sigemptyset(&action.sa_mask);
  return sigaction(signum, &action, &old) == 0;
}

}  // namespace

bool install_signal_handlers(SignalHandlerOptions signal_handler_options)
{
  auto & st = signal_state();
  std::lock_guard<std::mutex> lock(st.mutex);
  if (st.installed || signal_handler_options == SignalHandlerOptions::None) {
    return false;
  }
  if (!st.watcher_started) {
    std::thread(watcher_loop).detach();
    st.watcher_started = true;
  }
  if (signal_handler_options == SignalHandlerOptions::All ||
    signal_handler_options == SignalHandlerOptions::SigInt)
  {
    install_one(SIGINT, st.old_sigint);
  }
  if (signal_handler_options == SignalHandlerOptions::All ||
    signal_handler_options == SignalHandlerOptions::SigTerm)
  {
    install_one(SIGTERM, st.old_sigterm);
  }
  st.installed = true;
  st.options = signal_handler_options;
  return true;
}

bool signal_handlers_installed()
{
  auto & st = signal_state();
  std::lock_guard<std::mutex> lock(st.mutex);
  return st.installed;
}

SignalHandlerOptions get_current_signal_handler_options()
{
  auto & st = signal_state();
  std::lock_guard<std::mutex> lock(st.mutex);
  return st.options;
}

bool uninstall_signal_handlers()
{
  auto & st = signal_state();
  std::lock_guard<std::mutex> lock(st.mutex);
  if (!st.installed) {
    return false;
  }
  if (st.options == SignalHandlerOptions::All || st.options == SignalHandlerOptions::SigInt) {
    sigaction(SIGINT, &st.old_sigint, nullptr);
  }
  if (st.options == SignalHandlerOptions::All || st.options == SignalHandlerOptions::SigTerm) {
    sigaction(SIGTERM, &st.old_sigterm, nullptr);
  }
  st.installed = false;
  st.options = SignalHandlerOptions::None;
  return true;
}

void init(
  int argc, char const * const * argv, const InitOptions & init_options,
  SignalHandlerOptions signal_handler_options)
{
  auto context = contexts::get_global_default_context();
  context->init(argc, argv, init_options);
  const auto & unknown = context->get_parsed_arguments().unknown_ros_arguments;
  if (!unknown.empty()) {
    std::vector<std::string> copy = unknown;
    throw exceptions::UnknownROSArgsError(std::move(copy));
  }
  install_signal_handlers(signal_handler_options);
}

std::vector<std::string>
init_and_remove_ros_arguments(int argc, char const * const * argv, const InitOptions & init_options)
{
  init(argc, argv, init_options);
  return remove_ros_arguments(argc, argv);
}

std::vector<std::string> remove_ros_arguments(int argc, char const * const * argv)
{
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) {
    args.emplace_back(argv[i]);
  }
  return detail::parse_arguments(args).non_ros_arguments;
}

bool ok(Context::SharedPtr context)
{
  if (!context) {
    context = contexts::get_global_default_context();
  }
  return context->is_valid();
}

bool is_initialized(Context::SharedPtr context)
{
  return ok(context);
}

bool shutdown(Context::SharedPtr context, const std::string & reason)
{
  auto default_context = contexts::get_global_default_context();
  if (!context) {
    context = default_context;
  }
  bool ret = context->shutdown(reason);
  if (context == default_context) {
    uninstall_signal_handlers();
  }
  return ret;
}

void on_shutdown(std::function<void()> callback, Context::SharedPtr context)
{
  if (!context) {
    context = contexts::get_global_default_context();
  }
  context->on_shutdown(callback);
}

bool sleep_for(const std::chrono::nanoseconds & nanoseconds, Context::SharedPtr context)
{
  if (!context) {
    context = contexts::get_global_default_context();
  }
  if (!context->is_valid()) {
    if (!context->shutdown_reason().empty()) {
      // Shut down: sleeping would only delay the way out.
      return false;
    }
    // Never initialised: nothing can interrupt the sleep.
    std::this_thread::sleep_for(nanoseconds);
    return false;
  }
  return context->sleep_for(nanoseconds);
}

const char * get_c_string(const char * string_in) {return string_in;}
const char * get_c_string(const std::string & string_in) {return string_in.c_str();}

}  // namespace rclcpp
