#ifndef VELMARIN_ARM_SIM__NODES__SPIN_UNTIL_STOPPED_HPP_
#define VELMARIN_ARM_SIM__NODES__SPIN_UNTIL_STOPPED_HPP_

#include <cstdio>
#include <exception>

#include <rclcpp/rclcpp.hpp>

namespace velmarin_arm_sim
{

/// Builds the process's node with `make_node` and spins it until ROS shuts down, then shuts ROS
/// down; returns the process's exit code. A stop signal that comes while the node is still being
/// built (a launcher or a test may stop the process as soon as it has logged its first lines)
/// shuts ROS down under the construction, and whatever is made after that throws, as the
/// executor itself would: that is a stop, code 0, not a crash. Any other error is reported
/// under `program` with code 1.
template<typename MakeNode>
int spinUntilStopped(const char * program, MakeNode make_node)
{
  int code = 0;
  try {
    rclcpp::executors::SingleThreadedExecutor executor;
    auto node = make_node();
    executor.add_node(node);
    executor.spin();
  } catch (const std::exception & e) {
    if (rclcpp::ok()) {
      std::fprintf(stderr, "%s: %s\n", program, e.what());
      code = 1;
    }
  }
  rclcpp::shutdown();
  return code;
}

}  // namespace velmarin_arm_sim

#endif  // VELMARIN_ARM_SIM__NODES__SPIN_UNTIL_STOPPED_HPP_
