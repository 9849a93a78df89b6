// Parameter store of a node and its six parameter services (private to the library).
#ifndef RCLCPP__NODE_PARAMETERS_HPP_
#define RCLCPP__NODE_PARAMETERS_HPP_

#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "rcl_interfaces/msg/parameter_event.hpp"
#include "rcl_interfaces/srv/describe_parameters.hpp"
#include "rcl_interfaces/srv/get_parameter_types.hpp"
#include "rcl_interfaces/srv/get_parameters.hpp"
#include "rcl_interfaces/srv/list_parameters.hpp"
#include "rcl_interfaces/srv/set_parameters.hpp"
#include "rcl_interfaces/srv/set_parameters_atomically.hpp"
#include "rclcpp/node.hpp"

namespace rclcpp
{
namespace detail
{

/// Parameters of one node. Thread safe; on-set callbacks run with the store locked (a callback
/// that sets parameters itself gets ParameterModifiedInCallbackException, as in Humble).
class NodeParameters
{
public:
  NodeParameters(rclcpp::Node & node, const rclcpp::NodeOptions & options);
  ~NodeParameters();

  /// Creates the parameter services and the event publisher (needs the node fully built).
  void start_interfaces();

  const rclcpp::ParameterValue & declare_parameter(
    const std::string & name, const rclcpp::ParameterValue & default_value,
    const rcl_interfaces::msg::ParameterDescriptor & descriptor, bool ignore_override,
    bool statically_typed_without_default, rclcpp::ParameterType static_type);

  void undeclare_parameter(const std::string & name);
  bool has_parameter(const std::string & name) const;
  rcl_interfaces::msg::SetParametersResult set_parameters_atomically(
    const std::vector<rclcpp::Parameter> & parameters);
  std::vector<rcl_interfaces::msg::SetParametersResult> set_parameters(
    const std::vector<rclcpp::Parameter> & parameters);
  std::vector<rclcpp::Parameter> get_parameters(const std::vector<std::string> & names) const;
  rclcpp::Parameter get_parameter(const std::string & name) const;
  bool get_parameter(const std::string & name, rclcpp::Parameter & parameter) const;
  std::vector<rcl_interfaces::msg::ParameterDescriptor> describe_parameters(
    const std::vector<std::string> & names) const;
  std::vector<uint8_t> get_parameter_types(const std::vector<std::string> & names) const;
  rcl_interfaces::msg::ListParametersResult list_parameters(
    const std::vector<std::string> & prefixes, uint64_t depth) const;

  rclcpp::Node::OnSetParametersCallbackHandle::SharedPtr add_on_set_parameters_callback(
    rclcpp::Node::OnParametersSetCallbackType callback);
  void remove_on_set_parameters_callback(
    const rclcpp::Node::OnSetParametersCallbackHandle * handler);

private:
  rcl_interfaces::msg::SetParametersResult call_callbacks(
    const std::vector<rclcpp::Parameter> & parameters);
  void publish_event(const rcl_interfaces::msg::ParameterEvent & event);

  rclcpp::Node & node_;
  bool allow_undeclared_;
  bool start_services_;
  bool start_publisher_;
  rclcpp::QoS event_qos_;
  mutable std::recursive_mutex mutex_;  // guards parameters_, callbacks_, in_callback_
  std::map<std::string, rclcpp::node_interfaces::ParameterInfo> parameters_;
  std::map<std::string, rclcpp::ParameterValue> overrides_;
  std::list<rclcpp::Node::OnSetParametersCallbackHandle::WeakPtr> callbacks_;
  bool in_callback_ = false;

  rclcpp::Publisher<rcl_interfaces::msg::ParameterEvent>::SharedPtr events_publisher_;
  rclcpp::Service<rcl_interfaces::srv::GetParameters>::SharedPtr get_parameters_service_;
  rclcpp::Service<rcl_interfaces::srv::GetParameterTypes>::SharedPtr get_types_service_;
  rclcpp::Service<rcl_interfaces::srv::SetParameters>::SharedPtr set_parameters_service_;
  rclcpp::Service<rcl_interfaces::srv::SetParametersAtomically>::SharedPtr set_atomically_service_;
  rclcpp::Service<rcl_interfaces::srv::DescribeParameters>::SharedPtr describe_service_;
  rclcpp::Service<rcl_interfaces::srv::ListParameters>::SharedPtr list_service_;
};

}  // namespace detail
}  // namespace rclcpp

#endif  // RCLCPP__NODE_PARAMETERS_HPP_
