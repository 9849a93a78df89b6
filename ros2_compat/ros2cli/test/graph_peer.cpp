// One node of a test graph, in a process (and DDS participant) of its own, as the simulator's
// and the planning node's are: it publishes its name once on the latched topic
// "/<name>/latched", subscribes to "/<name>/in", prints "ready" and spins until SIGINT or
// SIGTERM.

#include <cstdio>
#include <memory>
#include <string>

#include "rclcpp/rclcpp.hpp"
#include "std_msgs/msg/string.hpp"

int main(int argc, char ** argv)
{
  rclcpp::init(argc, argv);
  const std::string name = argc > 1 ? argv[1] : "graph_peer";
  auto node = std::make_shared<rclcpp::Node>(name);
  auto latched = node->create_publisher<std_msgs::msg::String>(
    "/" + name + "/latched", rclcpp::QoS(1).reliable().transient_local());
  std_msgs::msg::String message;
  message.data = name;
  latched->publish(message);
  auto in = node->create_subscription<std_msgs::msg::String>(
    "/" + name + "/in", 10, [](std_msgs::msg::String::ConstSharedPtr) {});
  std::printf("ready\n");
  std::fflush(stdout);
  rclcpp::spin(node);
  rclcpp::shutdown();
  return 0;
}
