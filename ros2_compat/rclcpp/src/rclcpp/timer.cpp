#include "rclcpp/timer.hpp"

#include <chrono>
#include <memory>

#include "rclcpp/detail/wake.hpp"

namespace rclcpp
{

TimerBase::TimerBase(
  Clock::SharedPtr clock, std::chrono::nanoseconds period, rclcpp::Context::SharedPtr context)
: clock_(clock), period_(period), context_(context)
{
  if (period_ < std::chrono::nanoseconds::zero()) {
    throw std::invalid_argument("timer period must be non-negative");
  }
  next_call_ns_ = clock_now_ns() + period_.count();
}

TimerBase::~TimerBase() = default;

int64_t TimerBase::clock_now_ns() const
{
  return clock_->now().nanoseconds();
}

void TimerBase::cancel()
{
  std::lock_guard<std::mutex> lock(mutex_);
  canceled_ = true;
}

bool TimerBase::is_canceled()
{
  std::lock_guard<std::mutex> lock(mutex_);
  return canceled_;
}

void TimerBase::reset()
{
  {
    std::lock_guard<std::mutex> lock(mutex_);
    canceled_ = false;
    next_call_ns_ = clock_now_ns() + period_.count();
  }
  detail::wake_condition().notify();
}

std::chrono::nanoseconds TimerBase::time_until_trigger()
{
  std::lock_guard<std::mutex> lock(mutex_);
  if (canceled_) {
    // A canceled timer never triggers.
    return std::chrono::nanoseconds::max();
  }
  return std::chrono::nanoseconds(next_call_ns_ - clock_now_ns());
}

bool TimerBase::is_ready()
{
  std::lock_guard<std::mutex> lock(mutex_);
  return !canceled_ && clock_now_ns() >= next_call_ns_;
}

bool TimerBase::exchange_in_use_by_wait_set_state(bool in_use_state)
{
  return in_use_by_wait_set_.exchange(in_use_state);
}

std::function<void()> TimerBase::take_work()
{
  {
    std::lock_guard<std::mutex> lock(mutex_);
    int64_t now = clock_now_ns();
    if (canceled_ || now < next_call_ns_) {
      return {};
    }
    int64_t period = period_.count();
    if (period <= 0) {
      next_call_ns_ = now;
    } else {
      next_call_ns_ += period;
      if (next_call_ns_ <= now) {
        // Late by more than a period: skip the missed ticks.
        next_call_ns_ += ((now - next_call_ns_) / period + 1) * period;
      }
    }
  }
  auto self = shared_from_this();
  return [self]() {self->execute_callback();};
}

std::chrono::steady_clock::time_point TimerBase::next_deadline() const
{
  std::lock_guard<std::mutex> lock(mutex_);
  if (canceled_) {
    return std::chrono::steady_clock::time_point::max();
  }
  auto left = std::chrono::nanoseconds(next_call_ns_ - clock_now_ns());
  return std::chrono::steady_clock::now() + left;
}

}  // namespace rclcpp
