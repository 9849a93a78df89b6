#include "tf2_ros/transform_broadcaster.h"

#include <vector>

namespace tf2_ros
{

void TransformBroadcaster::sendTransform(const geometry_msgs::msg::TransformStamped & msgtf)
{
  sendTransform(std::vector<geometry_msgs::msg::TransformStamped>{msgtf});
}

void TransformBroadcaster::sendTransform(
  const std::vector<geometry_msgs::msg::TransformStamped> & msgtf)
{
  tf2_msgs::msg::TFMessage message;
  message.transforms = msgtf;
  publisher_->publish(message);
}

}  // namespace tf2_ros
