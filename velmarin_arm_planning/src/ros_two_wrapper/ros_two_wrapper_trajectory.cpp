// Trajectory-following and force-control services. Until they are built into this node each one
// refuses with kNotAvailableCode (0 means success to the water-button caller).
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

void RosTwoWrapper::fixedTrajectorycmdCallback(
  const std::shared_ptr<velmarin_protocol::srv::FixTrajectory::Request>,
  std::shared_ptr<velmarin_protocol::srv::FixTrajectory::Response> response)
{
  refuse("fixedTrajectorycmdCallback", *response);
}

void RosTwoWrapper::FirstPointCallback(
  const std::shared_ptr<velmarin_protocol::srv::FirstPoint::Request>,
  std::shared_ptr<velmarin_protocol::srv::FirstPoint::Response> response)
{
  refuse("FirstPointCallback", *response);
}

void RosTwoWrapper::WaterButtonCallback(
  const std::shared_ptr<velmarin_protocol::srv::WaterButton::Request>,
  std::shared_ptr<velmarin_protocol::srv::WaterButton::Response> response)
{
  refuse("WaterButtonCallback", *response);
}
