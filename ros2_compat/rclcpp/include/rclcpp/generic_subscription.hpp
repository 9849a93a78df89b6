#ifndef RCLCPP__GENERIC_SUBSCRIPTION_HPP_
#define RCLCPP__GENERIC_SUBSCRIPTION_HPP_

#include <functional>
#include <memory>
#include <string>

#include "rclcpp/serialized_message.hpp"
#include "rclcpp/subscription_base.hpp"
#include "rclcpp/visibility_control.hpp"

namespace rclcpp
{

/// Subscription that hands over serialized messages of a type named at run time.
class GenericSubscription : public rclcpp::SubscriptionBase
{
public:
  RCLCPP_SMART_PTR_DEFINITIONS(GenericSubscription)

  RCLCPP_PUBLIC
  GenericSubscription(
    rclcpp::node_interfaces::NodeBaseInterface * node_base, const std::string & topic_name,
    const std::string & topic_type, const rclcpp::QoS & qos,
    std::function<void(std::shared_ptr<rclcpp::SerializedMessage>)> callback);

  RCLCPP_PUBLIC ~GenericSubscription() override = default;

protected:
  RCLCPP_PUBLIC void handle_sample(detail::dds::ReceivedSample && sample) override;

private:
  std::function<void(std::shared_ptr<rclcpp::SerializedMessage>)> callback_;
};

/// "pkg/msg/Name" -> "pkg::msg::dds_::Name_"; throws std::invalid_argument for another shape.
RCLCPP_PUBLIC
std::string
ros_type_to_dds(const std::string & ros_type);

}  // namespace rclcpp

#endif  // RCLCPP__GENERIC_SUBSCRIPTION_HPP_
