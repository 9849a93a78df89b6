// Perception and planning-scene updates. Until the camera processing is built into this node the
// sensor callbacks take nothing in and the scene-update services refuse.
#include "velmarin_arm_planning/logger.hpp"
#include "velmarin_arm_planning/ros_two_wrapper.hpp"

void RosTwoWrapper::simulationPointCloudCallback(const sensor_msgs::msg::PointCloud2 &) {}

void RosTwoWrapper::singlePointCloudCallback(const sensor_msgs::msg::PointCloud2 &) {}

void RosTwoWrapper::twoPointCloudsCallback(
  const sensor_msgs::msg::PointCloud2::ConstSharedPtr &,
  const sensor_msgs::msg::PointCloud2::ConstSharedPtr &) {}

void RosTwoWrapper::threePointCloudsCallback(
  const sensor_msgs::msg::PointCloud2::ConstSharedPtr &,
  const sensor_msgs::msg::PointCloud2::ConstSharedPtr &,
  const sensor_msgs::msg::PointCloud2::ConstSharedPtr &) {}

void RosTwoWrapper::singleDepthMapCallback(const sensor_msgs::msg::Image::ConstSharedPtr &) {}

void RosTwoWrapper::twoDepthMapCallback(
  const sensor_msgs::msg::Image::ConstSharedPtr &,
  const sensor_msgs::msg::Image::ConstSharedPtr &) {}

void RosTwoWrapper::threeDepthMapCallback(
  const sensor_msgs::msg::Image::ConstSharedPtr &,
  const sensor_msgs::msg::Image::ConstSharedPtr &,
  const sensor_msgs::msg::Image::ConstSharedPtr &) {}

void RosTwoWrapper::depthMapCallback1(const sensor_msgs::msg::Image &) {}

void RosTwoWrapper::depthMapCallback3(const sensor_msgs::msg::Image &) {}

void RosTwoWrapper::simulationJointStatesCallback(const sensor_msgs::msg::JointState &) {}

void RosTwoWrapper::jointStatesCallback(const sensor_msgs::msg::JointState &) {}

void RosTwoWrapper::armUpdateMapCallback(
  const std::shared_ptr<velmarin_protocol::srv::ArmUpdatePlanSceneMap::Request>,
  std::shared_ptr<velmarin_protocol::srv::ArmUpdatePlanSceneMap::Response> response)
{
  velmarinLogError("armUpdateMapCallback {}", kNotAvailableMessage);
  response->success = kNotAvailableCode;
  response->message = kNotAvailableMessage;
}

void RosTwoWrapper::armUpdateEndEffectorCallback(
  const std::shared_ptr<velmarin_protocol::srv::ArmUpdatePlanSceneEndEffector::Request>,
  std::shared_ptr<velmarin_protocol::srv::ArmUpdatePlanSceneEndEffector::Response> response)
{
  velmarinLogError("armUpdateEndEffectorCallback {}", kNotAvailableMessage);
  response->success = kNotAvailableCode;
  response->message = kNotAvailableMessage;
}
