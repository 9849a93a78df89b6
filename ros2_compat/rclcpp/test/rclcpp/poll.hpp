// Waiting in the tests for a condition nothing signals.
#ifndef RCLCPP__TEST__POLL_HPP_
#define RCLCPP__TEST__POLL_HPP_

#include <chrono>
#include <thread>

/// Checks `pred` every 5 ms until it holds (true) or `timeout` has passed (false).
template<typename Pred>
bool poll_until(Pred pred, std::chrono::milliseconds timeout)
{
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!pred()) {
    if (std::chrono::steady_clock::now() >= deadline) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

#endif  // RCLCPP__TEST__POLL_HPP_
