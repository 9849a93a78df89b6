#include "rclcpp/executors/multi_threaded_executor.hpp"

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

namespace rclcpp
{
namespace executors
{

MultiThreadedExecutor::MultiThreadedExecutor(
  const rclcpp::ExecutorOptions & options, size_t number_of_threads, bool, std::chrono::nanoseconds)
: rclcpp::Executor(options),
  number_of_threads_(
    number_of_threads > 0 ? number_of_threads :
    std::max<size_t>(std::thread::hardware_concurrency(), 2))
{}

MultiThreadedExecutor::~MultiThreadedExecutor() = default;

void MultiThreadedExecutor::spin()
{
  SpinGuard guard(spinning);
  std::vector<std::thread> threads;
  for (size_t i = 1; i < number_of_threads_; ++i) {
    threads.emplace_back([this]() {run();});
  }
  run();
  for (auto & t : threads) {
    t.join();
  }
}

void MultiThreadedExecutor::run()
{
  while (keep_spinning()) {
    AnyExecutable e;
    if (get_next_ready_executable(e)) {
      execute_any_executable(e);
      continue;
    }
    wait_for_work(std::chrono::steady_clock::time_point::max());
  }
}

}  // namespace executors
}  // namespace rclcpp
