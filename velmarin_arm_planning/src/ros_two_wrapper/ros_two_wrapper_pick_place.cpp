// Grab and move-joints services. Until they are built into this node each one refuses with
// kNotAvailableCode: the default 0 would read as success to some callers.
#include <chrono>
#include <thread>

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

void RosTwoWrapper::armMoveJointsCmdSrvCallback(
  const std::shared_ptr<velmarin_protocol::srv::ArmMoveJoints::Request>,
  std::shared_ptr<velmarin_protocol::srv::ArmMoveJoints::Response> response)
{
  refuse("armMoveJointsCmdSrvCallback", *response);
}

void RosTwoWrapper::armGrabCmdSrvCallback(
  const std::shared_ptr<velmarin_protocol::srv::ArmGrab::Request>,
  std::shared_ptr<velmarin_protocol::srv::ArmGrab::Response> response)
{
  refuse("armGrabCmdSrvCallback", *response);
}

void RosTwoWrapper::refreshCameraCloud(std::atomic<bool> & update_flag, bool sliced_wait)
{
  if (async_update_camera_topic_flag_) {
    update_flag = true;
    if (sliced_wait) {
      const auto slice =
        std::chrono::microseconds(static_cast<std::int64_t>(camera3_sleep_time_ / 20));
      for (int i = 0; i < 20 && update_flag; ++i) {
        std::this_thread::sleep_for(slice);
      }
    } else {
      std::this_thread::sleep_for(
        std::chrono::microseconds(static_cast<std::int64_t>(camera3_sleep_time_)));
    }
    update_flag = false;
    return;
  }
  not_update_obstacle_info_flag_ = false;
  std::this_thread::sleep_for(
    std::chrono::microseconds(static_cast<std::int64_t>(camera3_sleep_time_)));
  not_update_obstacle_info_flag_ = true;
}
