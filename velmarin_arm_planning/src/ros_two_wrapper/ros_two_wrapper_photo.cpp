// Take-photo sweep, pose, image and TF files, and the test hook. Until they are built into this
// node the test hook is ignored and the photo service refuses.
#include "velmarin_arm_planning/logger.hpp"
#include "velmarin_arm_planning/ros_two_wrapper.hpp"

void RosTwoWrapper::testFunctionCallback(const std_msgs::msg::Int32 &) {}

void RosTwoWrapper::armTakePhotoSrvCallback(
  const std::shared_ptr<velmarin_protocol::srv::ArmTakePhoto::Request>,
  std::shared_ptr<velmarin_protocol::srv::ArmTakePhoto::Response> response)
{
  velmarinLogError("armTakePhotoSrvCallback {}", kNotAvailableMessage);
  response->success = kNotAvailableCode;
  response->message = kNotAvailableMessage;
}
