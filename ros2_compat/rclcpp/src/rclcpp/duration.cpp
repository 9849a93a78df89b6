#include "rclcpp/duration.hpp"

#include <cmath>
#include <cstdlib>
#include <limits>
#include <stdexcept>
#include <string>

#include "rclcpp/utilities.hpp"

namespace rclcpp
{

Duration::Duration(int32_t seconds, uint32_t nanoseconds)
{
  rcl_duration_.nanoseconds = RCL_S_TO_NS(static_cast<int64_t>(seconds));
  rcl_duration_.nanoseconds += nanoseconds;
}

Duration::Duration(std::chrono::nanoseconds nanoseconds)
{
  rcl_duration_.nanoseconds = nanoseconds.count();
}

Duration::Duration(const Duration & rhs) = default;

Duration::Duration(const builtin_interfaces::msg::Duration & duration_msg)
{
  rcl_duration_.nanoseconds = RCL_S_TO_NS(static_cast<rcl_duration_value_t>(duration_msg.sec));
  rcl_duration_.nanoseconds += static_cast<rcl_duration_value_t>(duration_msg.nanosec);
}

Duration::Duration(const rcl_duration_t & duration)
: rcl_duration_(duration)
{}

Duration::operator builtin_interfaces::msg::Duration() const
{
  // Beyond the message's int32 seconds the conversion saturates: above, at the largest seconds
  // with nanosec at its largest too; below, at the smallest seconds with nanosec 0.
  builtin_interfaces::msg::Duration msg_duration;
  constexpr rcl_duration_value_t kDivisor = RCL_S_TO_NS(1);
  constexpr int32_t kMaxSec = std::numeric_limits<int32_t>::max();
  constexpr int32_t kMinSec = std::numeric_limits<int32_t>::min();
  const auto result = std::div(rcl_duration_.nanoseconds, kDivisor);
  if (result.rem >= 0) {
    if (result.quot > kMaxSec) {
      msg_duration.sec = kMaxSec;
      msg_duration.nanosec = std::numeric_limits<uint32_t>::max();
    } else {
      msg_duration.sec = static_cast<std::int32_t>(result.quot);
      msg_duration.nanosec = static_cast<std::uint32_t>(result.rem);
    }
  } else if (result.quot <= kMinSec) {
    msg_duration.sec = kMinSec;
    msg_duration.nanosec = 0u;
  } else {
    msg_duration.sec = static_cast<std::int32_t>(result.quot - 1);
    msg_duration.nanosec = static_cast<std::uint32_t>(kDivisor + result.rem);
  }
  return msg_duration;
}

Duration & Duration::operator=(const Duration & rhs) = default;

Duration & Duration::operator=(const builtin_interfaces::msg::Duration & duration_msg)
{
  *this = Duration(duration_msg);
  return *this;
}

bool Duration::operator==(const rclcpp::Duration & rhs) const
{
  return rcl_duration_.nanoseconds == rhs.rcl_duration_.nanoseconds;
}
bool Duration::operator!=(const rclcpp::Duration & rhs) const {return !(*this == rhs);}
bool Duration::operator<(const rclcpp::Duration & rhs) const
{
  return rcl_duration_.nanoseconds < rhs.rcl_duration_.nanoseconds;
}
bool Duration::operator<=(const rclcpp::Duration & rhs) const
{
  return rcl_duration_.nanoseconds <= rhs.rcl_duration_.nanoseconds;
}
bool Duration::operator>=(const rclcpp::Duration & rhs) const
{
  return rcl_duration_.nanoseconds >= rhs.rcl_duration_.nanoseconds;
}
bool Duration::operator>(const rclcpp::Duration & rhs) const
{
  return rcl_duration_.nanoseconds > rhs.rcl_duration_.nanoseconds;
}

namespace
{
uint64_t magnitude(int64_t ns)
{
  return ns < 0 ? 0u - static_cast<uint64_t>(ns) : static_cast<uint64_t>(ns);
}

/// Throws when lhs + rhs (or lhs - rhs for a difference) leaves the int64 nanoseconds.
void bounds_check_duration_sum(int64_t lhsns, int64_t rhsns, bool difference)
{
  const std::string what = difference ? "duration subtraction" : "addition";
  const uint64_t max = static_cast<uint64_t>(std::numeric_limits<rcl_duration_value_t>::max());
  const uint64_t abs_lhs = magnitude(lhsns);
  const uint64_t abs_rhs = magnitude(rhsns);
  const bool too_far = abs_lhs > max || abs_rhs > max - abs_lhs;
  const bool rhs_adds = difference ? rhsns < 0 : rhsns > 0;
  const bool rhs_takes = difference ? rhsns > 0 : rhsns < 0;
  if (lhsns > 0 && rhs_adds && too_far) {
    throw std::overflow_error(what + " leads to int64_t overflow");
  }
  if (lhsns < 0 && rhs_takes && too_far) {
    throw std::underflow_error(what + " leads to int64_t underflow");
  }
}

void bounds_check_duration_scale(int64_t dns, double scale, uint64_t max)
{
  auto abs_dns = static_cast<uint64_t>(std::abs(dns));
  auto abs_scale = std::abs(scale);
  if (abs_scale > 1.0 && abs_dns > static_cast<uint64_t>(static_cast<long double>(max) / abs_scale)) {
    if ((dns > 0 && scale > 0) || (dns < 0 && scale < 0)) {
      throw std::overflow_error("duration scaling leads to int64_t overflow");
    } else {
      throw std::underflow_error("duration scaling leads to int64_t underflow");
    }
  }
}
}  // namespace

Duration Duration::operator+(const rclcpp::Duration & rhs) const
{
  bounds_check_duration_sum(rcl_duration_.nanoseconds, rhs.rcl_duration_.nanoseconds, false);
  return Duration::from_nanoseconds(rcl_duration_.nanoseconds + rhs.rcl_duration_.nanoseconds);
}

Duration & Duration::operator+=(const rclcpp::Duration & rhs)
{
  *this = *this + rhs;
  return *this;
}

Duration Duration::operator-(const rclcpp::Duration & rhs) const
{
  bounds_check_duration_sum(rcl_duration_.nanoseconds, rhs.rcl_duration_.nanoseconds, true);
  return Duration::from_nanoseconds(rcl_duration_.nanoseconds - rhs.rcl_duration_.nanoseconds);
}

Duration & Duration::operator-=(const rclcpp::Duration & rhs)
{
  *this = *this - rhs;
  return *this;
}

Duration Duration::operator*(double scale) const
{
  if (!std::isfinite(scale)) {
    throw std::runtime_error("abnormal scale in rclcpp::Duration");
  }
  bounds_check_duration_scale(
    this->rcl_duration_.nanoseconds, scale, std::numeric_limits<rcl_duration_value_t>::max());
  long double scale_ld = static_cast<long double>(scale);
  return Duration::from_nanoseconds(
    static_cast<rcl_duration_value_t>(
      static_cast<long double>(rcl_duration_.nanoseconds) * scale_ld));
}

Duration & Duration::operator*=(double scale)
{
  *this = *this * scale;
  return *this;
}

Duration Duration::max()
{
  return Duration(std::numeric_limits<int32_t>::max(), 999999999);
}

rcl_duration_value_t Duration::nanoseconds() const {return rcl_duration_.nanoseconds;}

double Duration::seconds() const
{
  return std::chrono::duration<double>(std::chrono::nanoseconds(rcl_duration_.nanoseconds)).count();
}

Duration Duration::from_seconds(double seconds)
{
  Duration ret;
  ret.rcl_duration_.nanoseconds = static_cast<int64_t>(RCL_S_TO_NS(static_cast<long double>(seconds)));
  return ret;
}

Duration Duration::from_nanoseconds(rcl_duration_value_t nanoseconds)
{
  Duration ret;
  ret.rcl_duration_.nanoseconds = nanoseconds;
  return ret;
}

Duration Duration::from_rmw_time(rmw_time_t duration)
{
  Duration ret;
  constexpr rcl_duration_value_t limit_ns = std::numeric_limits<rcl_duration_value_t>::max();
  constexpr rcl_duration_value_t limit_sec = RCL_NS_TO_S(limit_ns);
  if (duration.sec > static_cast<uint64_t>(limit_sec) ||
    duration.nsec > static_cast<uint64_t>(limit_ns))
  {
    ret.rcl_duration_.nanoseconds = limit_ns;
  } else {
    uint64_t total_ns = RCL_S_TO_NS(duration.sec) + duration.nsec;
    ret.rcl_duration_.nanoseconds = total_ns > static_cast<uint64_t>(limit_ns) ?
      limit_ns : static_cast<rcl_duration_value_t>(total_ns);
  }
  return ret;
}

rmw_time_t Duration::to_rmw_time() const
{
  if (rcl_duration_.nanoseconds < 0) {
    throw std::runtime_error("rmw_time_t cannot be negative");
  }
  rmw_time_t result;
  constexpr rcl_duration_value_t kDivisor = RCL_S_TO_NS(1);
  const auto div_result = std::div(rcl_duration_.nanoseconds, kDivisor);
  result.sec = static_cast<uint64_t>(div_result.quot);
  result.nsec = static_cast<uint64_t>(div_result.rem);
  return result;
}

}  // namespace rclcpp
