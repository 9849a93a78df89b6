#include "rclcpp/node.hpp"

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "node_parameters.hpp"
#include "rosout.hpp"
#include "rclcpp/detail/dds.hpp"
#include "rclcpp/detail/wake.hpp"

namespace rclcpp
{

namespace
{

std::string logger_name(const std::string & ns, const std::string & name)
{
  std::string out;
  for (size_t i = 1; i < ns.size(); ++i) {
    out += ns[i] == '/' ? '.' : ns[i];
  }
  return out.empty() ? name : out + "." + name;
}

}  // namespace

Node::Node(const std::string & node_name, const NodeOptions & options)
: Node(node_name, "", options)
{}

Node::Node(
  const std::string & node_name, const std::string & namespace_, const NodeOptions & options)
: node_base_(std::make_shared<rclcpp::node_interfaces::NodeBaseInterface>(
      node_name, namespace_, options.context(), options.arguments(),
      options.use_global_arguments())),
  node_options_(options),
  logger_(rclcpp::get_logger(logger_name(node_base_->get_namespace(), node_base_->get_name()))),
  clock_(std::make_shared<rclcpp::Clock>(options.clock_type()))
{
  if (options.enable_rosout()) {
    auto rosout = create_publisher<rcl_interfaces::msg::Log>("/rosout", options.rosout_qos());
    detail::register_rosout(logger_.get_name(), rosout);
    rosout_publisher_ = rosout;
    detail::install_rosout_output_handler();
  }
  parameters_ = std::make_unique<detail::NodeParameters>(*this, options);
  parameters_->start_interfaces();
  // Every Humble node has it; simulated time itself is not supported here.
  if (!has_parameter("use_sim_time")) {
    declare_parameter("use_sim_time", rclcpp::ParameterValue(false));
  }
}

Node::~Node()
{
  // Parameter services and publishers go before the node base.
  parameters_.reset();
  if (rosout_publisher_) {
    detail::unregister_rosout(logger_.get_name());
  }
}

const char * Node::get_name() const {return node_base_->get_name();}
const char * Node::get_namespace() const {return node_base_->get_namespace();}
const char * Node::get_fully_qualified_name() const
{
  return node_base_->get_fully_qualified_name();
}
rclcpp::Logger Node::get_logger() const {return logger_;}

rclcpp::CallbackGroup::SharedPtr
Node::create_callback_group(
  rclcpp::CallbackGroupType group_type, bool automatically_add_to_executor_with_node)
{
  return node_base_->create_callback_group(group_type, automatically_add_to_executor_with_node);
}

const std::vector<rclcpp::CallbackGroup::WeakPtr> Node::get_callback_groups() const
{
  return node_base_->get_callback_groups();
}

void Node::add_entity(
  const std::shared_ptr<detail::ExecutableEntity> & entity, rclcpp::CallbackGroup::SharedPtr group)
{
  if (!group) {
    group = node_base_->get_default_callback_group();
  } else if (!node_base_->callback_group_in_node(group)) {
    throw rclcpp::exceptions::MissingGroupNodeException("entity");
  }
  group->add_entity(entity);
}

std::shared_ptr<rclcpp::GenericPublisher>
Node::create_generic_publisher(
  const std::string & topic_name, const std::string & topic_type, const rclcpp::QoS & qos,
  const rclcpp::PublisherOptions &)
{
  return std::make_shared<rclcpp::GenericPublisher>(
    node_base_.get(), topic_name, topic_type, qos);
}

std::shared_ptr<rclcpp::GenericSubscription>
Node::create_generic_subscription(
  const std::string & topic_name, const std::string & topic_type, const rclcpp::QoS & qos,
  std::function<void(std::shared_ptr<rclcpp::SerializedMessage>)> callback,
  const rclcpp::SubscriptionOptions & options)
{
  auto sub = std::make_shared<rclcpp::GenericSubscription>(
    node_base_.get(), topic_name, topic_type, qos, std::move(callback));
  add_entity(sub, options.callback_group);
  return sub;
}

// ------------------------------------------------------------------ parameters

const rclcpp::ParameterValue &
Node::declare_parameter(
  const std::string & name, const rclcpp::ParameterValue & default_value,
  const rcl_interfaces::msg::ParameterDescriptor & parameter_descriptor, bool ignore_override)
{
  return parameters_->declare_parameter(
    name, default_value, parameter_descriptor, ignore_override, false,
    rclcpp::PARAMETER_NOT_SET);
}

const rclcpp::ParameterValue &
Node::declare_parameter(
  const std::string & name, rclcpp::ParameterType type,
  const rcl_interfaces::msg::ParameterDescriptor & parameter_descriptor, bool ignore_override)
{
  if (type == rclcpp::PARAMETER_NOT_SET) {
    throw std::invalid_argument(
            "declare_parameter(): the provided parameter type cannot be rclcpp::PARAMETER_NOT_SET");
  }
  if (parameter_descriptor.dynamic_typing) {
    throw std::invalid_argument(
            "declare_parameter(): cannot declare parameter of specific type and pass descriptor"
            "with `dynamic_typing=true`");
  }
  return parameters_->declare_parameter(
    name, rclcpp::ParameterValue(), parameter_descriptor, ignore_override, true, type);
}

void Node::undeclare_parameter(const std::string & name)
{
  parameters_->undeclare_parameter(name);
}

bool Node::has_parameter(const std::string & name) const
{
  return parameters_->has_parameter(name);
}

rcl_interfaces::msg::SetParametersResult Node::set_parameter(const rclcpp::Parameter & parameter)
{
  return parameters_->set_parameters_atomically({parameter});
}

std::vector<rcl_interfaces::msg::SetParametersResult>
Node::set_parameters(const std::vector<rclcpp::Parameter> & parameters)
{
  return parameters_->set_parameters(parameters);
}

rcl_interfaces::msg::SetParametersResult
Node::set_parameters_atomically(const std::vector<rclcpp::Parameter> & parameters)
{
  return parameters_->set_parameters_atomically(parameters);
}

rclcpp::Parameter Node::get_parameter(const std::string & name) const
{
  return parameters_->get_parameter(name);
}

bool Node::get_parameter(const std::string & name, rclcpp::Parameter & parameter) const
{
  return parameters_->get_parameter(name, parameter);
}

std::vector<rclcpp::Parameter>
Node::get_parameters(const std::vector<std::string> & names) const
{
  return parameters_->get_parameters(names);
}

rcl_interfaces::msg::ParameterDescriptor Node::describe_parameter(const std::string & name) const
{
  auto result = parameters_->describe_parameters({name});
  if (result.empty()) {
    throw rclcpp::exceptions::ParameterNotDeclaredException(name);
  }
  return result.front();
}

std::vector<rcl_interfaces::msg::ParameterDescriptor>
Node::describe_parameters(const std::vector<std::string> & names) const
{
  return parameters_->describe_parameters(names);
}

std::vector<uint8_t> Node::get_parameter_types(const std::vector<std::string> & names) const
{
  return parameters_->get_parameter_types(names);
}

rcl_interfaces::msg::ListParametersResult
Node::list_parameters(const std::vector<std::string> & prefixes, uint64_t depth) const
{
  return parameters_->list_parameters(prefixes, depth);
}

Node::OnSetParametersCallbackHandle::SharedPtr
Node::add_on_set_parameters_callback(OnParametersSetCallbackType callback)
{
  return parameters_->add_on_set_parameters_callback(std::move(callback));
}

void Node::remove_on_set_parameters_callback(const OnSetParametersCallbackHandle * const handler)
{
  parameters_->remove_on_set_parameters_callback(handler);
}

// ------------------------------------------------------------------ graph

std::vector<std::string> Node::get_node_names() const
{
  std::vector<std::string> out;
  for (const auto & n : node_base_->get_domain()->nodes()) {
    out.push_back(n.name_space == "/" ? "/" + n.name : n.name_space + "/" + n.name);
  }
  return out;
}

std::map<std::string, std::vector<std::string>> Node::get_topic_names_and_types() const
{
  std::map<std::string, std::set<std::string>> acc;
  for (const auto & e : node_base_->get_domain()->endpoints()) {
    if (e.dds_topic.compare(0, 3, "rt/") != 0) {
      continue;
    }
    std::string type = detail::dds::dds_type_to_ros(e.dds_type);
    if (type.empty()) {
      continue;
    }
    acc[e.dds_topic.substr(2)].insert(type);
  }
  std::map<std::string, std::vector<std::string>> out;
  for (auto & kv : acc) {
    out[kv.first] = std::vector<std::string>(kv.second.begin(), kv.second.end());
  }
  return out;
}

std::map<std::string, std::vector<std::string>> Node::get_service_names_and_types() const
{
  std::map<std::string, std::set<std::string>> acc;
  const std::string suffix = "Request";
  const std::string type_suffix = "_Request";
  for (const auto & e : node_base_->get_domain()->endpoints()) {
    const std::string & t = e.dds_topic;
    if (t.compare(0, 3, "rq/") != 0 || t.size() <= 3 + suffix.size() ||
      t.compare(t.size() - suffix.size(), suffix.size(), suffix) != 0)
    {
      continue;
    }
    std::string type = detail::dds::dds_type_to_ros(e.dds_type);
    if (type.size() <= type_suffix.size() ||
      type.compare(type.size() - type_suffix.size(), type_suffix.size(), type_suffix) != 0)
    {
      continue;
    }
    acc[t.substr(2, t.size() - 2 - suffix.size())].insert(
      type.substr(0, type.size() - type_suffix.size()));
  }
  std::map<std::string, std::vector<std::string>> out;
  for (auto & kv : acc) {
    out[kv.first] = std::vector<std::string>(kv.second.begin(), kv.second.end());
  }
  return out;
}

size_t Node::count_publishers(const std::string & topic_name) const
{
  auto name = node_base_->resolve_topic_or_service_name(topic_name, false);
  return node_base_->get_domain()->count_writers(detail::dds::topic_to_dds(name));
}

size_t Node::count_subscribers(const std::string & topic_name) const
{
  auto name = node_base_->resolve_topic_or_service_name(topic_name, false);
  return node_base_->get_domain()->count_readers(detail::dds::topic_to_dds(name));
}

// ------------------------------------------------------------------ time and interfaces

rclcpp::Clock::SharedPtr Node::get_clock() {return clock_;}
rclcpp::Clock::ConstSharedPtr Node::get_clock() const {return clock_;}
Time Node::now() const {return clock_->now();}

rclcpp::node_interfaces::NodeBaseInterface::SharedPtr Node::get_node_base_interface()
{
  return node_base_;
}

const rclcpp::NodeOptions & Node::get_node_options() const {return node_options_;}

std::string Node::resolve_topic_or_service_name(
  const std::string & name, bool is_service, bool only_expand) const
{
  return node_base_->resolve_topic_or_service_name(name, is_service, only_expand);
}

}  // namespace rclcpp
