#include "rclcpp/clock.hpp"

#include <chrono>
#include <stdexcept>

#include "rclcpp/detail/wake.hpp"

namespace rclcpp
{

Clock::Clock(rcl_clock_type_t clock_type)
: clock_type_(clock_type == RCL_CLOCK_UNINITIALIZED ? RCL_SYSTEM_TIME : clock_type)
{}

Clock::~Clock() = default;

Time Clock::now() const
{
  int64_t ns = 0;
  if (clock_type_ == RCL_STEADY_TIME) {
    ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::steady_clock::now().time_since_epoch()).count();
  } else {
    ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::system_clock::now().time_since_epoch()).count();
  }
  return Time(ns, clock_type_);
}

bool Clock::sleep_until(Time until, Context::SharedPtr context)
{
  if (until.get_clock_type() != clock_type_) {
    throw std::runtime_error("until's clock type does not match this clock's type");
  }
  if (!context || !context->is_valid()) {
    throw std::runtime_error("context cannot be slept with because it's invalid");
  }
  auto & wake = detail::wake_condition();
  while (context->is_valid()) {
    Time now_time = now();
    if (now_time >= until) {
      return true;
    }
    // Convert the remaining time on this clock into a steady deadline; re-check after waking
    // in case the system clock moved.
    auto remaining = std::chrono::nanoseconds((until - now_time).nanoseconds());
    auto deadline = std::chrono::steady_clock::now() + remaining;
    uint64_t seen = wake.generation();
    if (!context->is_valid()) {
      break;
    }
    wake.wait_for_change(seen, deadline);
  }
  return now() >= until;
}

bool Clock::sleep_for(Duration rel_time, Context::SharedPtr context)
{
  return sleep_until(now() + rel_time, context);
}

JumpHandler::SharedPtr
Clock::create_jump_callback(
  JumpHandler::pre_callback_t pre_callback,
  JumpHandler::post_callback_t post_callback,
  const JumpThreshold & threshold)
{
  return std::make_shared<JumpHandler>(pre_callback, post_callback, threshold);
}

}  // namespace rclcpp
