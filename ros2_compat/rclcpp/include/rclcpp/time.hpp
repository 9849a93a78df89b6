#ifndef RCLCPP__TIME_HPP_
#define RCLCPP__TIME_HPP_

#include "builtin_interfaces/msg/time.hpp"
#include "rcl/time.h"
#include "rclcpp/duration.hpp"
#include "rclcpp/visibility_control.hpp"

namespace rclcpp
{

class Clock;

class Time
{
public:
  /// Time point of `seconds` + `nanoseconds` since the epoch; throws std::runtime_error when
  /// `seconds` is negative.
  RCLCPP_PUBLIC
  Time(int32_t seconds, uint32_t nanoseconds, rcl_clock_type_t clock_type = RCL_SYSTEM_TIME);

  /// Time point of `nanoseconds` since the epoch, which may be negative.
  RCLCPP_PUBLIC
  explicit Time(int64_t nanoseconds = 0, rcl_clock_type_t clock = RCL_SYSTEM_TIME);

  RCLCPP_PUBLIC
  Time(const Time & rhs);

  RCLCPP_PUBLIC
  Time(Time && rhs) noexcept;

  /// Throws std::runtime_error when `time_msg.sec` is negative.
  RCLCPP_PUBLIC
  Time(  // NOLINT(runtime/explicit)
    const builtin_interfaces::msg::Time & time_msg,
    rcl_clock_type_t clock_type = RCL_ROS_TIME);

  RCLCPP_PUBLIC
  explicit Time(const rcl_time_point_t & time_point);

  RCLCPP_PUBLIC
  virtual ~Time() = default;

  RCLCPP_PUBLIC
  operator builtin_interfaces::msg::Time() const;

  RCLCPP_PUBLIC
  Time & operator=(const Time & rhs);

  RCLCPP_PUBLIC
  Time & operator=(Time && rhs) noexcept;

  /// Takes the message's time on the ROS clock.
  RCLCPP_PUBLIC
  Time & operator=(const builtin_interfaces::msg::Time & time_msg);

  /// Comparisons throw std::runtime_error when the clock types differ.
  RCLCPP_PUBLIC bool operator==(const rclcpp::Time & rhs) const;
  RCLCPP_PUBLIC bool operator!=(const rclcpp::Time & rhs) const;
  RCLCPP_PUBLIC bool operator<(const rclcpp::Time & rhs) const;
  RCLCPP_PUBLIC bool operator<=(const rclcpp::Time & rhs) const;
  RCLCPP_PUBLIC bool operator>=(const rclcpp::Time & rhs) const;
  RCLCPP_PUBLIC bool operator>(const rclcpp::Time & rhs) const;

  /// Sums and differences throw std::overflow_error / std::underflow_error when they leave the
  /// int64 nanoseconds; below zero is fine.
  RCLCPP_PUBLIC Time operator+(const rclcpp::Duration & rhs) const;
  RCLCPP_PUBLIC Duration operator-(const rclcpp::Time & rhs) const;
  RCLCPP_PUBLIC Time operator-(const rclcpp::Duration & rhs) const;
  RCLCPP_PUBLIC Time & operator+=(const rclcpp::Duration & rhs);
  RCLCPP_PUBLIC Time & operator-=(const rclcpp::Duration & rhs);

  RCLCPP_PUBLIC rcl_time_point_value_t nanoseconds() const;

  RCLCPP_PUBLIC static Time max(rcl_clock_type_t clock_type = RCL_SYSTEM_TIME);

  /// Seconds as a double; may lose precision.
  RCLCPP_PUBLIC double seconds() const;

  RCLCPP_PUBLIC rcl_clock_type_t get_clock_type() const;

private:
  rcl_time_point_t rcl_time_;
  friend Clock;
};

RCLCPP_PUBLIC
Time
operator+(const rclcpp::Duration & lhs, const rclcpp::Time & rhs);

}  // namespace rclcpp

#endif  // RCLCPP__TIME_HPP_
