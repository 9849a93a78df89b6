// Release, place and return services. Until they are built into this node each one refuses with
// kNotAvailableCode: the default 0 would read as success to some callers.
#include "velmarin_arm_planning/logger.hpp"
#include "velmarin_arm_planning/ros_two_wrapper.hpp"

namespace
{
template<typename ResponseT>
void refuse(const char * service, ResponseT & response)
{
  velmarinLogError("{} {}", service, kNotAvailableMessage);
  response.success = kNotAvailableCode;
  response.message = kNotAvailableMessage;
}
}  // namespace

void RosTwoWrapper::armReleaseCmdSrvCallback(
  const std::shared_ptr<velmarin_protocol::srv::ArmRelease::Request>,
  std::shared_ptr<velmarin_protocol::srv::ArmRelease::Response> response)
{
  refuse("armReleaseCmdSrvCallback", *response);
}

void RosTwoWrapper::armPlaceCmdSrvCallback(
  const std::shared_ptr<velmarin_protocol::srv::ArmGrab::Request>,
  std::shared_ptr<velmarin_protocol::srv::ArmGrab::Response> response)
{
  refuse("armPlaceCmdSrvCallback", *response);
}

void RosTwoWrapper::armReturnCmdSrvCallback(
  const std::shared_ptr<velmarin_protocol::srv::ArmRelease::Request>,
  std::shared_ptr<velmarin_protocol::srv::ArmRelease::Response> response)
{
  refuse("armReturnCmdSrvCallback", *response);
}
