#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include "rclcpp/generic_publisher.hpp"
#include "rclcpp/generic_subscription.hpp"

namespace rclcpp
{

std::string ros_type_to_dds(const std::string & ros_type)
{
  auto first = ros_type.find('/');
  auto last = ros_type.rfind('/');
  if (first == std::string::npos || first == 0 || last == ros_type.size() - 1) {
    throw std::invalid_argument("type name '" + ros_type + "' is not of the form pkg/msg/Name");
  }
  std::string ns = ros_type.substr(0, last);
  std::string name = ros_type.substr(last + 1);
  if (first == last) {
    // "pkg/Name" is shorthand for "pkg/msg/Name".
    ns += "/msg";
  }
  std::string out;
  for (char c : ns) {
    if (c == '/') {
      out += "::";
    } else {
      out += c;
    }
  }
  return out + "::dds_::" + name + "_";
}

GenericPublisher::GenericPublisher(
  rclcpp::node_interfaces::NodeBaseInterface * node_base, const std::string & topic_name,
  const std::string & topic_type, const rclcpp::QoS & qos)
: PublisherBase(node_base, topic_name, ros_type_to_dds(topic_type), nullptr, qos)
{}

GenericSubscription::GenericSubscription(
  rclcpp::node_interfaces::NodeBaseInterface * node_base, const std::string & topic_name,
  const std::string & topic_type, const rclcpp::QoS & qos,
  std::function<void(std::shared_ptr<rclcpp::SerializedMessage>)> callback)
: SubscriptionBase(
    node_base, topic_name, ros_type_to_dds(topic_type), nullptr, detail::dds::MessageFactory{},
    qos),
  callback_(std::move(callback))
{}

void GenericSubscription::handle_sample(detail::dds::ReceivedSample && sample)
{
  auto msg = std::make_shared<rclcpp::SerializedMessage>(sample.serialized.size());
  auto & raw = msg->get_rcl_serialized_message();
  if (!sample.serialized.empty()) {
    std::copy(sample.serialized.begin(), sample.serialized.end(), raw.buffer);
  }
  raw.buffer_length = sample.serialized.size();
  if (callback_) {
    callback_(msg);
  }
}

}  // namespace rclcpp
