// Time, Duration and their message conversions.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>

#include "rclcpp/clock.hpp"
#include "rclcpp/duration.hpp"
#include "rclcpp/time.hpp"

using namespace std::chrono_literals;

namespace
{

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

/// "overflow: <what>", "underflow: <what>", "runtime_error: <what>" or "none".
std::string thrown_by(const std::function<void()> & f)
{
  try {
    f();
  } catch (const std::overflow_error & e) {
    return std::string("overflow: ") + e.what();
  } catch (const std::underflow_error & e) {
    return std::string("underflow: ") + e.what();
  } catch (const std::runtime_error & e) {
    return std::string("runtime_error: ") + e.what();
  }
  return "none";
}

}  // namespace

TEST(Time, MessageConversionsRoundTrip)
{
  struct Case
  {
    int64_t ns;
    int32_t sec;
    uint32_t nanosec;
  };
  const Case cases[] = {
    {0, 0, 0},
    {1500000000, 1, 500000000},
    {-1, -1, 999999999},   // durations below zero borrow a second
    {-1500000000, -2, 500000000},
  };
  for (const auto & c : cases) {
    SCOPED_TRACE(c.ns);
    builtin_interfaces::msg::Duration d = rclcpp::Duration::from_nanoseconds(c.ns);
    EXPECT_EQ(d.sec, c.sec);
    EXPECT_EQ(d.nanosec, c.nanosec);
    EXPECT_EQ(rclcpp::Duration(d).nanoseconds(), c.ns);
    if (c.ns >= 0) {
      builtin_interfaces::msg::Time t = rclcpp::Time(c.ns);
      EXPECT_EQ(t.sec, c.sec);
      EXPECT_EQ(t.nanosec, c.nanosec);
      EXPECT_EQ(rclcpp::Time(t).nanoseconds(), c.ns);
      EXPECT_EQ(rclcpp::Time(t).get_clock_type(), RCL_ROS_TIME);
    }
  }
}

TEST(Time, ArithmeticComparisonAndClockTypes)
{
  rclcpp::Time a(10, 0, RCL_ROS_TIME);
  rclcpp::Time b = a + rclcpp::Duration::from_seconds(1.5);
  EXPECT_DOUBLE_EQ(b.seconds(), 11.5);
  EXPECT_EQ((b - a).nanoseconds(), 1500000000);
  EXPECT_TRUE(a < b);
  EXPECT_EQ(b - rclcpp::Duration(1, 500000000), a);
  EXPECT_EQ(rclcpp::Duration(5s).seconds(), 5.0);
  EXPECT_EQ(rclcpp::Duration(2, 0).to_chrono<std::chrono::milliseconds>(), 2000ms);

  rclcpp::Time system(10, 0, RCL_SYSTEM_TIME);
  EXPECT_THROW((void)(a < system), std::runtime_error);
  EXPECT_THROW((void)(a - system), std::runtime_error);

  rclcpp::Clock steady(RCL_STEADY_TIME);
  auto t0 = steady.now();
  EXPECT_EQ(t0.get_clock_type(), RCL_STEADY_TIME);
  EXPECT_LE(t0, steady.now());
}

TEST(Time, TimePointsMayBeNegativeExceptFromSecondsOrMessages)
{
  struct Case
  {
    int64_t ns;
    int32_t sec;
    uint32_t nanosec;
  };
  const Case cases[] = {
    {-500000000, -1, 500000000},
    {-1000000000, -1, 0},
    {-1500000000, -2, 500000000},
  };
  for (const auto & c : cases) {
    SCOPED_TRACE(c.ns);
    rclcpp::Time time(c.ns);
    EXPECT_EQ(time.nanoseconds(), c.ns);
    builtin_interfaces::msg::Time msg = time;
    EXPECT_EQ(msg.sec, c.sec);
    EXPECT_EQ(msg.nanosec, c.nanosec);
    // A message with negative seconds is refused, as are negative seconds.
    EXPECT_EQ(thrown_by([&]() {rclcpp::Time back(msg);}),
      "runtime_error: cannot store a negative time point in rclcpp::Time");
    rclcpp::Time assigned(1, 2);
    EXPECT_THROW(assigned = msg, std::runtime_error);
  }
  EXPECT_EQ(thrown_by([]() {rclcpp::Time(-1, 1);}),
    "runtime_error: cannot store a negative time point in rclcpp::Time");

  // Arithmetic crosses zero in both directions.
  const rclcpp::Duration two(2ns);
  EXPECT_EQ((rclcpp::Time(1) - two).nanoseconds(), -1);
  EXPECT_EQ((rclcpp::Time(1) -= two).nanoseconds(), -1);
  EXPECT_EQ((rclcpp::Time(-1) + two).nanoseconds(), 1);
  EXPECT_EQ((rclcpp::Time(-1) += two).nanoseconds(), 1);
  EXPECT_EQ((rclcpp::Time(1) - rclcpp::Time(-1)).nanoseconds(), 2);
  EXPECT_EQ((rclcpp::Time(-1) - rclcpp::Time(1)).nanoseconds(), -2);
}

TEST(Time, ArithmeticBeyondInt64ThrowsOverflowOrUnderflow)
{
  using rclcpp::Duration;
  using rclcpp::Time;
  const Duration one(1ns);
  const Duration minus_one(-1ns);
  struct Case
  {
    const char * what;
    std::function<void()> run;
    const char * thrown;
  };
  const Case cases[] = {
    {"max + 1", [&]() {(void)(Time(kMax) + one);}, "overflow: addition leads to int64_t overflow"},
    {"1 + max", [&]() {(void)(one + Time(kMax));}, "overflow: addition leads to int64_t overflow"},
    {"min + -1", [&]() {(void)(Time(kMin) + minus_one);},
      "underflow: addition leads to int64_t underflow"},
    {"max - -1", [&]() {(void)(Time(kMax) - minus_one);},
      "overflow: time subtraction leads to int64_t overflow"},
    {"min - 1", [&]() {(void)(Time(kMin) - one);},
      "underflow: time subtraction leads to int64_t underflow"},
    {"max += 1", [&]() {Time t(kMax); t += one;}, "overflow: addition leads to int64_t overflow"},
    {"min += -1", [&]() {Time t(kMin); t += minus_one;},
      "underflow: addition leads to int64_t underflow"},
    {"max -= -1", [&]() {Time t(kMax); t -= minus_one;},
      "overflow: time subtraction leads to int64_t overflow"},
    {"min -= 1", [&]() {Time t(kMin); t -= one;},
      "underflow: time subtraction leads to int64_t underflow"},
    {"max - min", [&]() {(void)(Time(kMax) - Time(kMin));},
      "overflow: time subtraction leads to int64_t overflow"},
    {"min - max", [&]() {(void)(Time(kMin) - Time(kMax));},
      "underflow: time subtraction leads to int64_t underflow"},
    {"max - max", [&]() {(void)(Time(kMax) - Time(kMax));}, "none"},
    {"min - min", [&]() {(void)(Time(kMin) - Time(kMin));}, "none"},
    {"min + 1", [&]() {(void)(Time(kMin) + one);}, "none"},
  };
  for (const auto & c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(thrown_by(c.run), c.thrown);
  }
}

TEST(Duration, MessageSaturatesBeyondTheInt32Seconds)
{
  constexpr int32_t kMaxSec = std::numeric_limits<int32_t>::max();
  constexpr int32_t kMinSec = std::numeric_limits<int32_t>::min();
  constexpr uint32_t kMaxNanosec = std::numeric_limits<uint32_t>::max();
  struct Case
  {
    int64_t ns;
    int32_t sec;
    uint32_t nanosec;
  };
  const Case cases[] = {
    {kMax, kMaxSec, kMaxNanosec},
    {-kMax, kMinSec, 0u},
    {(int64_t{kMaxSec} + 1) * 1000000000, kMaxSec, kMaxNanosec},
    {int64_t{kMaxSec} * 1000000000 + 999999999, kMaxSec, 999999999u},   // the largest exact one
    {int64_t{kMinSec} * 1000000000, kMinSec, 0u},                      // the smallest exact one
    {int64_t{kMinSec} * 1000000000 - 1, kMinSec, 0u},
  };
  for (const auto & c : cases) {
    SCOPED_TRACE(c.ns);
    builtin_interfaces::msg::Duration msg = rclcpp::Duration::from_nanoseconds(c.ns);
    EXPECT_EQ(msg.sec, c.sec);
    EXPECT_EQ(msg.nanosec, c.nanosec);
  }
}

TEST(Duration, ArithmeticBeyondInt64ThrowsOverflowOrUnderflow)
{
  using rclcpp::Duration;
  const Duration max = Duration::from_nanoseconds(kMax);
  const Duration min = Duration::from_nanoseconds(kMin + 1);
  struct Case
  {
    const char * what;
    std::function<void()> run;
    const char * thrown;
  };
  const Case cases[] = {
    {"max + 1", [&]() {(void)(max + Duration(1ns));},
      "overflow: addition leads to int64_t overflow"},
    {"min + -1", [&]() {(void)(min + Duration(-1ns));},
      "underflow: addition leads to int64_t underflow"},
    {"max - -1", [&]() {(void)(max - Duration(-1ns));},
      "overflow: duration subtraction leads to int64_t overflow"},
    {"min - 1", [&]() {(void)(min - Duration(1ns));},
      "underflow: duration subtraction leads to int64_t underflow"},
    {"max - 1", [&]() {(void)(max - Duration(1ns));}, "none"},
    {"min - -1", [&]() {(void)(min - Duration(-1ns));}, "none"},
  };
  for (const auto & c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(thrown_by(c.run), c.thrown);
  }
}
