#ifndef RCLCPP__GENERIC_PUBLISHER_HPP_
#define RCLCPP__GENERIC_PUBLISHER_HPP_

#include <memory>
#include <string>

#include "rclcpp/publisher_base.hpp"
#include "rclcpp/serialized_message.hpp"
#include "rclcpp/visibility_control.hpp"

namespace rclcpp
{

/// Publisher of serialized messages of a type named at run time ("pkg/msg/Name").
class GenericPublisher : public rclcpp::PublisherBase
{
public:
  RCLCPP_SMART_PTR_DEFINITIONS(GenericPublisher)

  RCLCPP_PUBLIC
  GenericPublisher(
    rclcpp::node_interfaces::NodeBaseInterface * node_base, const std::string & topic_name,
    const std::string & topic_type, const rclcpp::QoS & qos);

  RCLCPP_PUBLIC ~GenericPublisher() override = default;

  using PublisherBase::publish;
};

}  // namespace rclcpp

#endif  // RCLCPP__GENERIC_PUBLISHER_HPP_
