#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>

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

}  // namespace
