#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <exception>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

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

/// Write end of the pipe on which the signal handler reports SIGINT and SIGTERM.
int g_stop_pipe_write = -1;

void onStopSignal(int)
{
  const char byte = 's';
  // Only async-signal-safe work here: the stop thread does the rest.
  [[maybe_unused]] const auto written = write(g_stop_pipe_write, &byte, 1);
}

/// SIGINT and SIGTERM are taken by a thread of the node instead of rclcpp's handler: a task must
/// still reach the arm driver after the signal (cancel the controller goal, switch force control
/// off), which it cannot once ROS has shut down. The thread asks the node to stop, waits a
/// bounded time for the task, then shuts ROS down. The signals are caught, not blocked, so that
/// programs the node starts (the bag recorder) get their default handling back.
class StopSignals
{
public:
  StopSignals()
  {
    if (pipe(pipe_) != 0) {
      pipe_[0] = pipe_[1] = -1;
      return;
    }
    g_stop_pipe_write = pipe_[1];
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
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
  std::atomic<bool> finished_{false};
};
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

  std::cout << "main threadid ============================> " << std::this_thread::get_id() <<
    std::endl;

  std::unique_ptr<RosTwoWrapper> node;
  try {
    node = std::make_unique<RosTwoWrapper>(config_files);
  } catch (const RosTwoWrapper::StartupFailure & failure) {
    rclcpp::shutdown();
    return failure.exit_code;
  } catch (const std::exception & e) {
    velmarinLogError("node start-up failed: {}", e.what());
    rclcpp::shutdown();
    return 1;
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
