#ifndef RCLCPP__CLOCK_HPP_
#define RCLCPP__CLOCK_HPP_

#include <functional>
#include <memory>
#include <mutex>

#include "rcl/time.h"
#include "rclcpp/contexts/default_context.hpp"
#include "rclcpp/duration.hpp"
#include "rclcpp/macros.hpp"
#include "rclcpp/time.hpp"
#include "rclcpp/visibility_control.hpp"

namespace rclcpp
{

/// What a time jump callback is told (time jumps never happen here: there is no simulated time).
struct TimeJump
{
  enum class ClockChange { ROS_TIME_NO_CHANGE, ROS_TIME_ACTIVATED, ROS_TIME_DEACTIVATED, SYSTEM_TIME_NO_CHANGE };
  ClockChange clock_change;
  rcl_duration_t delta;
};

struct JumpThreshold
{
  bool on_clock_change = true;
  rcl_duration_t min_forward{0};
  rcl_duration_t min_backward{0};
};

class JumpHandler
{
public:
  RCLCPP_SMART_PTR_DEFINITIONS(JumpHandler)

  using pre_callback_t = std::function<void ()>;
  using post_callback_t = std::function<void (const TimeJump &)>;

  JumpHandler(pre_callback_t pre_callback, post_callback_t post_callback,
    const JumpThreshold & threshold)
  : pre_callback(pre_callback), post_callback(post_callback), notice_threshold(threshold) {}

  pre_callback_t pre_callback;
  post_callback_t post_callback;
  JumpThreshold notice_threshold;
};

/// A clock of one type. RCL_ROS_TIME follows the system clock (simulated time is not supported).
/// Thread safe.
class Clock
{
public:
  RCLCPP_SMART_PTR_DEFINITIONS(Clock)

  RCLCPP_PUBLIC
  explicit Clock(rcl_clock_type_t clock_type = RCL_SYSTEM_TIME);

  RCLCPP_PUBLIC
  virtual ~Clock();

  RCLCPP_PUBLIC
  Time now() const;

  /// Sleeps until `until` on this clock; false when the context shut down first or the clock
  /// types differ (throws std::runtime_error in that case, as Humble does).
  RCLCPP_PUBLIC
  bool sleep_until(
    Time until, Context::SharedPtr context = contexts::get_global_default_context());

  RCLCPP_PUBLIC
  bool sleep_for(
    Duration rel_time, Context::SharedPtr context = contexts::get_global_default_context());

  RCLCPP_PUBLIC
  bool started() {return true;}

  RCLCPP_PUBLIC
  bool ros_time_is_active() {return false;}

  RCLCPP_PUBLIC
  rcl_clock_type_t get_clock_type() const noexcept {return clock_type_;}

  RCLCPP_PUBLIC
  std::mutex & get_clock_mutex() noexcept {return mutex_;}

  /// Registers jump callbacks. The system and ROS clocks here never jump, so they are kept but
  /// never called.
  RCLCPP_PUBLIC
  JumpHandler::SharedPtr
  create_jump_callback(
    JumpHandler::pre_callback_t pre_callback,
    JumpHandler::post_callback_t post_callback,
    const JumpThreshold & threshold);

private:
  rcl_clock_type_t clock_type_;
  std::mutex mutex_;
};

}  // namespace rclcpp

#endif  // RCLCPP__CLOCK_HPP_
