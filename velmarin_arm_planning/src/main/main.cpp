#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <exception>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <time.h>
#include <unistd.h>

#include <rclcpp/rclcpp.hpp>
#include <rcutils/allocator.h>

#include "velmarin_arm_planning/logger.hpp"
#include "velmarin_arm_planning/ros_two_wrapper.hpp"

namespace
{
// How long a stop waits for the running task to end (cancel its motion, switch force control
// off) before ROS shuts down under it.
constexpr auto kTaskStopWait = std::chrono::milliseconds(3500);

/// Write end of the pipe on which the signal handler reports SIGINT and SIGTERM; -1 until the
/// stop thread exists.
std::atomic<int> g_stop_pipe_write{-1};
/// The stop signal received, 0 while none came. Set even before the stop thread exists, so that
/// a stop during the process's own loading is not lost.
std::atomic<int> g_stop_signal{0};
static_assert(std::atomic<int>::is_always_lock_free, "used from a signal handler");

void onStopSignal(int signal)
{
  // Only async-signal-safe work here: the stop thread does the rest.
  g_stop_signal.store(signal);
  const int pipe = g_stop_pipe_write.load();
  if (pipe >= 0) {
    const char byte = 's';
    [[maybe_unused]] const auto written = write(pipe, &byte, 1);
  }
}

void catchStopSignals()
{
  struct sigaction action {};
  action.sa_handler = onStopSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

#ifdef VELMARIN_FAULT_SEAMS
/// Test builds: VELMARIN_START_HOLD=before-main holds the process here, before any library's
/// initialisation has run, until a stop signal came (at most 30 s). Only system calls: nothing
/// of the C++ runtime is ready yet.
void holdBeforeMain(char ** envp)
{
  static const char kHold[] = "VELMARIN_START_HOLD=before-main";
  bool hold = false;
  for (char ** variable = envp; variable != nullptr && *variable != nullptr; ++variable) {
    hold = hold || std::strcmp(*variable, kHold) == 0;
  }
  if (!hold) {
    return;
  }
  static const char kHeld[] = "start held at before-main\n";
  [[maybe_unused]] const auto written = write(STDOUT_FILENO, kHeld, sizeof(kHeld) - 1);
  const timespec step{0, 10 * 1000 * 1000};
  for (int i = 0; i < 3000 && g_stop_signal.load() == 0; ++i) {
    nanosleep(&step, nullptr);
  }
}
#endif

/// Runs before the initialisation of every library the process loads (the middleware's and the
/// planning libraries' take a good part of a second): a stop that comes in that time is kept for
/// the stop thread instead of ending the process by the signal's default action.
void catchStopSignalsBeforeMain(int, char **, char ** envp)
{
  catchStopSignals();
#ifdef VELMARIN_FAULT_SEAMS
  holdBeforeMain(envp);
#else
  (void)envp;
#endif
}
__attribute__((section(".preinit_array"), used))
void (* preinit_catch_stop_signals)(int, char **, char **) = catchStopSignalsBeforeMain;

/// SIGINT and SIGTERM are taken by a thread of the node instead of rclcpp's handler: a task must
/// still reach the arm driver after the signal (cancel the controller goal, switch force control
/// off), which it cannot once ROS has shut down. The thread asks the node to stop, waits a
/// bounded time for the task, then shuts ROS down. The signals are caught, not blocked, so that
/// programs the node starts (the bag recorder) get their default handling back.
///
/// A stop before ROS is initialised is only recorded: shutting down a context that is not
/// initialised yet does nothing, and the start would go on. main asks for it once ROS is up.
class StopSignals
{
public:
  StopSignals()
  {
    if (pipe(pipe_) != 0) {
      pipe_[0] = pipe_[1] = -1;
      return;
    }
    g_stop_pipe_write.store(pipe_[1]);
    catchStopSignals();
    // A stop that came before the pipe existed.
    if (g_stop_signal.load() != 0) {
      const char byte = 's';
      [[maybe_unused]] const auto written = write(pipe_[1], &byte, 1);
    }
    thread_ = std::thread([this]() {watch();});
  }
  StopSignals(const StopSignals &) = delete;
  StopSignals & operator=(const StopSignals &) = delete;
  ~StopSignals()
  {
    finished_ = true;
    if (thread_.joinable()) {
      const char byte = 'q';
      [[maybe_unused]] const auto written = write(pipe_[1], &byte, 1);
      thread_.join();
    }
  }

  /// From now on a stop shuts ROS down. False when a stop signal came first, whether or not the
  /// stop thread has seen it yet: the start is then to end as a stop.
  bool rosInitialised()
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ros_initialised_ = true;
    return !stopRequested();
  }

  static bool stopRequested() {return g_stop_signal.load() != 0;}

  void setNode(RosTwoWrapper * node)
  {
    std::lock_guard<std::mutex> lock(mutex_);
    node_ = node;
  }

private:
  void watch()
  {
    char byte = 0;
    while (read(pipe_[0], &byte, 1) < 0 && errno == EINTR) {
    }
    if (finished_) {
      return;
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!ros_initialised_) {
        return;
      }
      if (node_ != nullptr) {
        node_->requestStop();
        if (!node_->waitForTaskEnd(kTaskStopWait)) {
          velmarinLogError("the running task did not end in time, ROS shuts down under it");
        }
      }
    }
    rclcpp::shutdown();
  }

  int pipe_[2] = {-1, -1};
  std::thread thread_;
  std::mutex mutex_;
  RosTwoWrapper * node_ = nullptr;  // guarded by mutex_
  bool ros_initialised_ = false;  // guarded by mutex_
  std::atomic<bool> finished_{false};
};

/// The end of a start that a stop signal cut short: a stop, not a failure.
int startStopped(const char * when)
{
  velmarinLogInfo("the start was stopped by a signal {}, the node ends", when);
  rclcpp::shutdown();
  return 0;
}
}  // namespace

int main(int argc, char ** argv)
{
  StopSignals stop_signals;
  velmarinLogInfo("start robot avoid obstacle node");

  std::vector<std::string> config_files;
  std::vector<std::string> ros_arguments;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if ((argument == "--robot-para-file" || argument == "--robot-description-file") &&
      i + 1 < argc)
    {
      ++i;
      config_files.emplace_back(argv[i]);
    } else {
      ros_arguments.push_back(argument);
    }
  }

  std::vector<const char *> ros_argv;
  ros_argv.push_back(argv[0]);
  for (const auto & argument : ros_arguments) {
    ros_argv.push_back(argument.c_str());
    std::cout << argument << std::endl;
  }
  std::cout << "custom_arguments:" << std::endl;
  for (const auto & file : config_files) {
    std::cout << file << std::endl;
  }

  RosTwoWrapper::holdStart("before-ros-init", []() {return StopSignals::stopRequested();});
  // Everything that can refuse to start is caught here, so that the process always says why it
  // stops and ends with code 1 instead of terminating without a word.
  try {
    rclcpp::InitOptions init_options(rcutils_get_default_allocator());
    rclcpp::init(
      static_cast<int>(ros_argv.size()), ros_argv.data(), init_options,
      rclcpp::SignalHandlerOptions::None);
  } catch (const std::exception & e) {
    velmarinLogError("rclcpp init failed: {}", e.what());
    return 1;
  }
  if (!stop_signals.rosInitialised()) {
    return startStopped("before ROS was initialised");
  }

  std::cout << "main threadid ============================> " << std::this_thread::get_id() <<
    std::endl;

  RosTwoWrapper::holdStart("after-ros-init", []() {return !rclcpp::ok();});
  std::unique_ptr<RosTwoWrapper> node;
  try {
    node = std::make_unique<RosTwoWrapper>(config_files);
  } catch (const RosTwoWrapper::StartupFailure & failure) {
    // A stop while the node waits for the arm's DH table ends here too, with the DH query's
    // failure and its exit code.
    rclcpp::shutdown();
    return failure.exit_code;
  } catch (const std::exception & e) {
    // After a stop, ROS is shut down under the construction, and whatever it makes next fails:
    // that is the stop, not a failed start.
    if (StopSignals::stopRequested()) {
      velmarinLogInfo("node construction ended by the stop: {}", e.what());
      return startStopped("while the node was being built");
    }
    velmarinLogError("node start-up failed: {}", e.what());
    rclcpp::shutdown();
    return 1;
  }
  RosTwoWrapper::holdStart("before-run", []() {return !rclcpp::ok();});
  if (StopSignals::stopRequested()) {
    node.reset();
    return startStopped("before the node ran");
  }

  stop_signals.setNode(node.get());
  // run() keeps every error of the node's threads inside their own boundaries; it returns once
  // ROS has shut down and every thread of the node has been joined.
  node->run();
  stop_signals.setNode(nullptr);
  node.reset();
  rclcpp::shutdown();
  return 0;
}
