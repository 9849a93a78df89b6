// Bag recording and arm-camera snapshots. Until they are built into this node the inputs are
// ignored.
#include "velmarin_arm_planning/logger.hpp"
#include "velmarin_arm_planning/ros_two_wrapper.hpp"

void RosTwoWrapper::armCamColorCallback(const sensor_msgs::msg::Image &) {}

void RosTwoWrapper::enableRecordBagCallback(const std_msgs::msg::Bool &) {}
