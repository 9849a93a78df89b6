#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "rclcpp/rclcpp.hpp"
#include "tf2_geometry_msgs/tf2_geometry_msgs.hpp"
#include "tf2_ros/buffer.h"

using namespace std::chrono_literals;

namespace
{

geometry_msgs::msg::TransformStamped makeTf(
  const std::string & parent, const std::string & child, int32_t sec, double x)
{
  geometry_msgs::msg::TransformStamped t;
  t.header.frame_id = parent;
  t.header.stamp.sec = sec;
  t.child_frame_id = child;
  t.transform.translation.x = x;
  t.transform.rotation.w = 1.0;
  return t;
}

class BufferTest : public ::testing::Test
{
protected:
  static void SetUpTestSuite() {rclcpp::init(0, nullptr);}
  static void TearDownTestSuite() {rclcpp::shutdown();}

  // As a TransformListener with its own spin thread leaves it: look-ups may wait.
  void SetUp() override {buffer_.setUsingDedicatedThread(true);}

  tf2_ros::Buffer buffer_{std::make_shared<rclcpp::Clock>(RCL_ROS_TIME)};
};

TEST_F(BufferTest, LookupWaitsForATransformThatArrivesLater)
{
  EXPECT_EQ(buffer_.getCacheLength(), std::chrono::seconds(10));
  auto pending = std::async(
    std::launch::async, [this]() {
      return buffer_.lookupTransform("map", "base", tf2::TimePointZero, tf2::durationFromSec(30));
    });
  buffer_.setTransform(makeTf("map", "base", 5, 2.0), "test");
  ASSERT_EQ(pending.wait_for(30s), std::future_status::ready);
  EXPECT_EQ(pending.get().transform.translation.x, 2.0);

  // The rclcpp-typed overloads address the same data.
  auto t = buffer_.lookupTransform("map", "base", rclcpp::Time(5, 0, RCL_ROS_TIME));
  EXPECT_EQ(t.header.stamp.sec, 5);
  EXPECT_TRUE(buffer_.canTransform("map", "base", rclcpp::Time(5, 0, RCL_ROS_TIME)));
}

TEST_F(BufferTest, TimedOutLookupsThrowTheUnderlyingError)
{
  buffer_.setTransform(makeTf("map", "base", 5, 2.0), "test");
  buffer_.setTransform(makeTf("map", "base", 6, 3.0), "test");
  std::string error;
  EXPECT_FALSE(
    buffer_.canTransform("map", "nowhere", tf2::TimePointZero, tf2::durationFromSec(0.05),
    &error));
  EXPECT_NE(error.find("nowhere"), std::string::npos);
  EXPECT_THROW(
    buffer_.lookupTransform("map", "nowhere", tf2::TimePointZero, tf2::durationFromSec(0.05)),
    tf2::LookupException);
  EXPECT_THROW(
    buffer_.lookupTransform("map", "base", tf2::timeFromSec(9), tf2::durationFromSec(0.05)),
    tf2::ExtrapolationException);
  // Zero timeout: no wait at all; the interpolated value at 5.5 s.
  auto t = buffer_.lookupTransform("map", "base", tf2::timeFromSec(5.5), tf2::Duration(0));
  EXPECT_DOUBLE_EQ(t.transform.translation.x, 2.5);
}

TEST_F(BufferTest, TransformsStampedData)
{
  buffer_.setTransform(makeTf("map", "base", 5, 2.0), "test", true);
  geometry_msgs::msg::PointStamped in;
  in.header.frame_id = "base";
  in.header.stamp.sec = 7;
  in.point.x = 1.0;
  auto out = buffer_.transform(in, "map", tf2::durationFromSec(1.0));
  EXPECT_EQ(out.header.frame_id, "map");
  EXPECT_DOUBLE_EQ(out.point.x, 3.0);
}

/// Without a thread of its own filling the buffer, a wait could only run out: every overload
/// that takes a timeout (the rclcpp-typed ones even with their default of zero) refuses with
/// threading_error, and a look-up answers from what the buffer holds without waiting.
TEST_F(BufferTest, TimeoutOverloadsNeedADedicatedThread)
{
  buffer_.setUsingDedicatedThread(false);
  buffer_.setTransform(makeTf("map", "base", 5, 2.0), "test");
  const rclcpp::Time five(5, 0, RCL_ROS_TIME);
  const tf2::TimePoint five_tf = tf2::timeFromSec(5);
  const tf2::Duration two_s = tf2::durationFromSec(2);
  const rclcpp::Duration one_s = rclcpp::Duration::from_seconds(1.0);

  struct Case
  {
    const char * name;
    std::function<bool(std::string *)> can_transform;
  };
  const std::vector<Case> refused = {
    {"tf2 time, 2 s", [&](std::string * e) {
        return buffer_.canTransform("map", "base", five_tf, two_s, e);
      }},
    {"tf2 time, no wait", [&](std::string * e) {
        return buffer_.canTransform("map", "base", five_tf, tf2::Duration(0), e);
      }},
    {"rclcpp time, 1 s", [&](std::string * e) {
        return buffer_.canTransform("map", "base", five, one_s, e);
      }},
    {"rclcpp time, default timeout", [&](std::string * e) {
        return buffer_.canTransform("map", "base", five, rclcpp::Duration(0, 0), e);
      }},
    {"fixed frame, tf2 time", [&](std::string * e) {
        return buffer_.canTransform("map", five_tf, "base", five_tf, "map", two_s, e);
      }},
    {"fixed frame, rclcpp time", [&](std::string * e) {
        return buffer_.canTransform("map", five, "base", five, "map", one_s, e);
      }},
  };
  for (const auto & c : refused) {
    SCOPED_TRACE(c.name);
    std::string error;
    EXPECT_FALSE(c.can_transform(&error));
    EXPECT_EQ(error, tf2_ros::threading_error);
    EXPECT_FALSE(c.can_transform(nullptr));
  }
  EXPECT_FALSE(buffer_.canTransform("map", "base", five));
  // The core's overload takes no timeout and answers.
  EXPECT_TRUE(buffer_.canTransform("map", "base", five_tf));

  // Look-ups answer from what is there, and throw the core's error for what is not, however
  // long the timeout: nothing could arrive while they waited.
  EXPECT_EQ(buffer_.lookupTransform("map", "base", five_tf, two_s).transform.translation.x, 2.0);
  EXPECT_EQ(buffer_.lookupTransform("map", "base", five, one_s).transform.translation.x, 2.0);
  EXPECT_THROW(
    buffer_.lookupTransform("map", "nowhere", five_tf, tf2::durationFromSec(3600)),
    tf2::LookupException);
  EXPECT_THROW(
    buffer_.lookupTransform(
      "map", five_tf, "nowhere", five_tf, "map", tf2::durationFromSec(3600)),
    tf2::LookupException);

  buffer_.setUsingDedicatedThread(true);
  std::string error;
  EXPECT_TRUE(buffer_.canTransform("map", "base", five_tf, two_s, &error)) << error;
  EXPECT_TRUE(buffer_.canTransform("map", "base", five));
}

}  // namespace
