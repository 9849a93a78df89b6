// Peer process of test_transform_listener: publishes a small tree of static and dynamic frames
// and prints "READY" once every static frame has been handed to the static broadcaster.
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "rclcpp/rclcpp.hpp"
#include "tf2_ros/static_transform_broadcaster.h"
#include "tf2_ros/transform_broadcaster.h"

using namespace std::chrono_literals;

namespace
{

geometry_msgs::msg::TransformStamped makeTf(
  const std::string & parent, const std::string & child, int32_t sec,
  double x, double y, double z)
{
  geometry_msgs::msg::TransformStamped t;
  t.header.frame_id = parent;
  t.header.stamp.sec = sec;
  t.child_frame_id = child;
  t.transform.translation.x = x;
  t.transform.translation.y = y;
  t.transform.translation.z = z;
  t.transform.rotation.w = 1.0;
  return t;
}

}  // namespace

int main(int argc, char ** argv)
{
  rclcpp::init(argc, argv);
  auto node = std::make_shared<rclcpp::Node>("tf_test_broadcaster");
  tf2_ros::StaticTransformBroadcaster static_broadcaster(node);
  tf2_ros::TransformBroadcaster broadcaster(node);

  // Three separate calls; the topic keeps one message, so the last one must carry them all.
  static_broadcaster.sendTransform(makeTf("world", "base", 0, 1.0, 0, 0));
  static_broadcaster.sendTransform(
    std::vector<geometry_msgs::msg::TransformStamped>{
      makeTf("base", "camera", 0, 0, 0, 1.0), makeTf("world", "table", 0, 0, 2.0, 0)});
  static_broadcaster.sendTransform(makeTf("world", "base", 0, 1.5, 0, 0));  // replaces
  std::printf("READY\n");
  std::fflush(stdout);

  // "/tf" is volatile: repeat until the listener has certainly heard it.
  auto timer = node->create_wall_timer(
    50ms, [&broadcaster]() {
      broadcaster.sendTransform(
        std::vector<geometry_msgs::msg::TransformStamped>{
          makeTf("base", "arm", 10, 0, 0, 0), makeTf("base", "arm", 12, 0, 2.0, 0)});
      broadcaster.sendTransform(makeTf("arm", "tool", 11, 0, 0, 0.1));
    });
  rclcpp::spin(node);
  rclcpp::shutdown();
  return 0;
}
