#ifndef RCLCPP__DETAIL__WAKE_HPP_
#define RCLCPP__DETAIL__WAKE_HPP_

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "rclcpp/visibility_control.hpp"

namespace rclcpp
{
namespace detail
{

/// The one process-wide wake-up: every event that can end a wait (a sample queued, a match or
/// discovery change, a timer reset, a shutdown, an executor cancel) bumps the generation and wakes
/// all waiters, who then re-check their own condition. Waiters never miss an event that happens
/// after they read the generation.
class WakeCondition
{
public:
  /// Wakes every waiter.
  RCLCPP_PUBLIC void notify();

  RCLCPP_PUBLIC uint64_t generation() const;

  /// Waits until `pred()` holds or `deadline` passes; `pred` is checked with the lock held, so it
  /// must not call back into this object. Returns pred().
  template<typename Pred>
  bool wait_until(std::chrono::steady_clock::time_point deadline, Pred pred)
  {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_until(lock, deadline, pred);
  }

  /// Waits until the generation differs from `seen` or `deadline` passes.
  RCLCPP_PUBLIC
  void wait_for_change(uint64_t seen, std::chrono::steady_clock::time_point deadline);

private:
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  uint64_t generation_ = 0;  // guarded by mutex_
};

/// The process-wide instance (never destroyed, so threads still waiting at exit stay safe).
RCLCPP_PUBLIC
WakeCondition & wake_condition();

/// A far future for waits without a deadline.
inline std::chrono::steady_clock::time_point deadline_after(std::chrono::nanoseconds timeout)
{
  auto now = std::chrono::steady_clock::now();
  if (timeout < std::chrono::nanoseconds::zero() ||
    timeout > std::chrono::hours(24 * 365 * 100))
  {
    return now + std::chrono::hours(24 * 365 * 100);
  }
  return now + timeout;
}

}  // namespace detail
}  // namespace rclcpp

#endif  // RCLCPP__DETAIL__WAKE_HPP_
