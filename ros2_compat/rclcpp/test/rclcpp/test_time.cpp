// Time, Duration and their message conversions.
#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>

#include "rclcpp/clock.hpp"
#include "rclcpp/duration.hpp"
#include "rclcpp/time.hpp"

using namespace std::chrono_literals;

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
  EXPECT_THROW(rclcpp::Time(-1, 0), std::runtime_error);

  rclcpp::Clock steady(RCL_STEADY_TIME);
  auto t0 = steady.now();
  EXPECT_EQ(t0.get_clock_type(), RCL_STEADY_TIME);
  EXPECT_LE(t0, steady.now());
}
