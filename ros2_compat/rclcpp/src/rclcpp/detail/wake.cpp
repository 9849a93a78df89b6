#include "rclcpp/detail/wake.hpp"

namespace rclcpp
{
namespace detail
{

void WakeCondition::notify()
{
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++generation_;
  }
  cv_.notify_all();
}

uint64_t WakeCondition::generation() const
{
  std::lock_guard<std::mutex> lock(mutex_);
  return generation_;
}

void WakeCondition::wait_for_change(uint64_t seen, std::chrono::steady_clock::time_point deadline)
{
  std::unique_lock<std::mutex> lock(mutex_);
  cv_.wait_until(lock, deadline, [&]() {return generation_ != seen;});
}

WakeCondition & wake_condition()
{
  // Leaked on purpose: detached threads may still wait on it while the process exits.
  static WakeCondition * instance = new WakeCondition();
  return *instance;
}

}  // namespace detail
}  // namespace rclcpp
