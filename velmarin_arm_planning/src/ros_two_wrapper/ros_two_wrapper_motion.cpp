// Motion planning and execution. Until it is built into this node a joint goal is refused.
#include "velmarin_arm_planning/logger.hpp"
#include "velmarin_arm_planning/ros_two_wrapper.hpp"

int RosTwoWrapper::moveToGoalCallback(const std_msgs::msg::Float64MultiArray &)
{
  velmarinLogError("moveToGoalCallback {}", kNotAvailableMessage);
  return kNotAvailableCode;
}
