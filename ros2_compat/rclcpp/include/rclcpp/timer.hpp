#ifndef RCLCPP__TIMER_HPP_
#define RCLCPP__TIMER_HPP_

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <type_traits>
#include <utility>

#include "rclcpp/clock.hpp"
#include "rclcpp/context.hpp"
#include "rclcpp/detail/executable.hpp"
#include "rclcpp/macros.hpp"
#include "rclcpp/time.hpp"
#include "rclcpp/visibility_control.hpp"

namespace rclcpp
{

/// A periodic callback, run by the executor of its node. A tick that is late by more than a
/// period runs once; the schedule then continues from the next future multiple of the period.
class TimerBase : public detail::ExecutableEntity, public std::enable_shared_from_this<TimerBase>
{
public:
  RCLCPP_SMART_PTR_DEFINITIONS_NOT_COPYABLE(TimerBase)

  RCLCPP_PUBLIC
  explicit TimerBase(
    Clock::SharedPtr clock, std::chrono::nanoseconds period, rclcpp::Context::SharedPtr context);

  RCLCPP_PUBLIC
  ~TimerBase() override;

  /// Stops the timer until reset().
  RCLCPP_PUBLIC void cancel();
  RCLCPP_PUBLIC bool is_canceled();
  /// Restarts the period from now (and un-cancels).
  RCLCPP_PUBLIC void reset();

  RCLCPP_PUBLIC virtual void execute_callback() = 0;

  RCLCPP_PUBLIC Clock::SharedPtr get_clock() {return clock_;}

  /// Time left until the next tick (negative when overdue; nanoseconds::max() when canceled).
  RCLCPP_PUBLIC std::chrono::nanoseconds time_until_trigger();

  RCLCPP_PUBLIC virtual bool is_steady() = 0;

  /// True when the period has elapsed and the timer is not canceled.
  RCLCPP_PUBLIC bool is_ready() override;

  RCLCPP_PUBLIC bool exchange_in_use_by_wait_set_state(bool in_use_state);

  // ExecutableEntity
  Kind kind() const override {return Kind::Timer;}
  RCLCPP_PUBLIC std::function<void()> take_work() override;
  RCLCPP_PUBLIC std::chrono::steady_clock::time_point next_deadline() const override;

protected:
  int64_t clock_now_ns() const;

  Clock::SharedPtr clock_;
  std::chrono::nanoseconds period_;
  rclcpp::Context::SharedPtr context_;
  mutable std::mutex mutex_;  // guards next_call_ns_ and canceled_
  int64_t next_call_ns_;
  bool canceled_ = false;
  std::atomic<bool> in_use_by_wait_set_{false};
};

using VoidCallbackType = std::function<void ()>;
using TimerCallbackType = std::function<void (TimerBase &)>;

/// Timer on any clock whose callback takes nothing or the timer.
template<typename FunctorT>
class GenericTimer : public TimerBase
{
public:
  RCLCPP_SMART_PTR_DEFINITIONS(GenericTimer)

  explicit GenericTimer(
    Clock::SharedPtr clock, std::chrono::nanoseconds period, FunctorT && callback,
    rclcpp::Context::SharedPtr context)
  : TimerBase(clock, period, context), callback_(std::forward<FunctorT>(callback))
  {}

  void execute_callback() override
  {
    if constexpr (std::is_invocable_v<FunctorT &>) {
      callback_();
    } else {
      callback_(*this);
    }
  }

  bool is_steady() override
  {
    return clock_->get_clock_type() == RCL_STEADY_TIME;
  }

protected:
  RCLCPP_DISABLE_COPY(GenericTimer)

  FunctorT callback_;
};

/// Timer on the steady clock.
template<typename FunctorT>
class WallTimer : public GenericTimer<FunctorT>
{
public:
  RCLCPP_SMART_PTR_DEFINITIONS(WallTimer)

  WallTimer(
    std::chrono::nanoseconds period, FunctorT && callback, rclcpp::Context::SharedPtr context)
  : GenericTimer<FunctorT>(
      std::make_shared<Clock>(RCL_STEADY_TIME), period, std::move(callback), context)
  {}

protected:
  RCLCPP_DISABLE_COPY(WallTimer)
};

}  // namespace rclcpp

#endif  // RCLCPP__TIMER_HPP_
