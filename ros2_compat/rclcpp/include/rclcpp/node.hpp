#ifndef RCLCPP__NODE_HPP_
#define RCLCPP__NODE_HPP_

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "rcl_interfaces/msg/list_parameters_result.hpp"
#include "rcl_interfaces/msg/parameter_descriptor.hpp"
#include "rcl_interfaces/msg/parameter_event.hpp"
#include "rcl_interfaces/msg/set_parameters_result.hpp"
#include "rclcpp/callback_group.hpp"
#include "rclcpp/client.hpp"
#include "rclcpp/clock.hpp"
#include "rclcpp/context.hpp"
#include "rclcpp/generic_publisher.hpp"
#include "rclcpp/generic_subscription.hpp"
#include "rclcpp/logger.hpp"
#include "rclcpp/macros.hpp"
#include "rclcpp/node_interfaces/node_base_interface.hpp"
#include "rclcpp/node_interfaces/node_parameters_interface.hpp"
#include "rclcpp/node_options.hpp"
#include "rclcpp/parameter.hpp"
#include "rclcpp/publisher.hpp"
#include "rclcpp/qos.hpp"
#include "rclcpp/service.hpp"
#include "rclcpp/subscription.hpp"
#include "rclcpp/time.hpp"
#include "rclcpp/timer.hpp"
#include "rclcpp/visibility_control.hpp"

namespace rclcpp
{

namespace detail
{
class NodeParameters;
}  // namespace detail

/// A ROS node: names, entities, parameters, graph queries. Entities are created on the calling
/// thread; their callbacks run in the executor that spins the node. Thread safe.
class Node : public std::enable_shared_from_this<Node>
{
public:
  RCLCPP_SMART_PTR_DEFINITIONS(Node)

  /// Throws InvalidNodeNameError / InvalidNamespaceError for bad names, and std::runtime_error
  /// when the context is not initialised.
  RCLCPP_PUBLIC
  explicit Node(const std::string & node_name, const NodeOptions & options = NodeOptions());

  RCLCPP_PUBLIC
  explicit Node(
    const std::string & node_name, const std::string & namespace_,
    const NodeOptions & options = NodeOptions());

  RCLCPP_PUBLIC
  virtual ~Node();

  RCLCPP_PUBLIC const char * get_name() const;
  RCLCPP_PUBLIC const char * get_namespace() const;
  RCLCPP_PUBLIC const char * get_fully_qualified_name() const;
  RCLCPP_PUBLIC rclcpp::Logger get_logger() const;

  RCLCPP_PUBLIC
  rclcpp::CallbackGroup::SharedPtr
  create_callback_group(
    rclcpp::CallbackGroupType group_type,
    bool automatically_add_to_executor_with_node = true);

  RCLCPP_PUBLIC
  const std::vector<rclcpp::CallbackGroup::WeakPtr> get_callback_groups() const;

  template<
    typename MessageT,
    typename AllocatorT = std::allocator<void>,
    typename PublisherT = rclcpp::Publisher<MessageT, AllocatorT>>
  std::shared_ptr<PublisherT>
  create_publisher(
    const std::string & topic_name,
    const rclcpp::QoS & qos,
    const PublisherOptionsWithAllocator<AllocatorT> & options =
    PublisherOptionsWithAllocator<AllocatorT>());

  template<
    typename MessageT,
    typename CallbackT,
    typename AllocatorT = std::allocator<void>,
    typename SubscriptionT = rclcpp::Subscription<MessageT, AllocatorT>>
  std::shared_ptr<SubscriptionT>
  create_subscription(
    const std::string & topic_name,
    const rclcpp::QoS & qos,
    CallbackT && callback,
    const SubscriptionOptionsWithAllocator<AllocatorT> & options =
    SubscriptionOptionsWithAllocator<AllocatorT>());

  template<typename DurationRepT = int64_t, typename DurationT = std::milli, typename CallbackT>
  typename rclcpp::WallTimer<CallbackT>::SharedPtr
  create_wall_timer(
    std::chrono::duration<DurationRepT, DurationT> period,
    CallbackT callback,
    rclcpp::CallbackGroup::SharedPtr group = nullptr);

  /// Timer on the node's (ROS) clock.
  template<typename DurationRepT = int64_t, typename DurationT = std::milli, typename CallbackT>
  typename rclcpp::GenericTimer<CallbackT>::SharedPtr
  create_timer(
    std::chrono::duration<DurationRepT, DurationT> period,
    CallbackT callback,
    rclcpp::CallbackGroup::SharedPtr group = nullptr);

  template<typename ServiceT>
  typename rclcpp::Client<ServiceT>::SharedPtr
  create_client(
    const std::string & service_name,
    const rmw_qos_profile_t & qos_profile = rmw_qos_profile_services_default,
    rclcpp::CallbackGroup::SharedPtr group = nullptr);

  template<typename ServiceT, typename CallbackT>
  typename rclcpp::Service<ServiceT>::SharedPtr
  create_service(
    const std::string & service_name,
    CallbackT && callback,
    const rmw_qos_profile_t & qos_profile = rmw_qos_profile_services_default,
    rclcpp::CallbackGroup::SharedPtr group = nullptr);

  RCLCPP_PUBLIC
  std::shared_ptr<rclcpp::GenericPublisher>
  create_generic_publisher(
    const std::string & topic_name, const std::string & topic_type, const rclcpp::QoS & qos,
    const rclcpp::PublisherOptions & options = rclcpp::PublisherOptions());

  RCLCPP_PUBLIC
  std::shared_ptr<rclcpp::GenericSubscription>
  create_generic_subscription(
    const std::string & topic_name, const std::string & topic_type, const rclcpp::QoS & qos,
    std::function<void(std::shared_ptr<rclcpp::SerializedMessage>)> callback,
    const rclcpp::SubscriptionOptions & options = rclcpp::SubscriptionOptions());

  // ---------------------------------------------------------------- parameters

  /// Declares a parameter with a default (overridden by "-p name:=value" or the node options
  /// unless ignore_override); returns its value. Throws ParameterAlreadyDeclaredException,
  /// InvalidParametersException (empty name), InvalidParameterValueException (refused by an
  /// on-set callback) or InvalidParameterTypeException (override of another type).
  RCLCPP_PUBLIC
  const rclcpp::ParameterValue &
  declare_parameter(
    const std::string & name,
    const rclcpp::ParameterValue & default_value,
    const rcl_interfaces::msg::ParameterDescriptor & parameter_descriptor =
    rcl_interfaces::msg::ParameterDescriptor(),
    bool ignore_override = false);

  /// Declares a statically typed parameter without a default; its value stays unset unless an
  /// override gives one.
  RCLCPP_PUBLIC
  const rclcpp::ParameterValue &
  declare_parameter(
    const std::string & name,
    rclcpp::ParameterType type,
    const rcl_interfaces::msg::ParameterDescriptor & parameter_descriptor =
    rcl_interfaces::msg::ParameterDescriptor{},
    bool ignore_override = false);

  template<typename ParameterT>
  auto
  declare_parameter(
    const std::string & name,
    const ParameterT & default_value,
    const rcl_interfaces::msg::ParameterDescriptor & parameter_descriptor =
    rcl_interfaces::msg::ParameterDescriptor(),
    bool ignore_override = false)
  {
    try {
      return this->declare_parameter(
        name, rclcpp::ParameterValue(default_value), parameter_descriptor, ignore_override
      ).get<ParameterT>();
    } catch (const ParameterTypeException & ex) {
      throw exceptions::InvalidParameterTypeException(name, ex.what());
    }
  }

  /// Declares a parameter of type ParameterT without a default.
  template<typename ParameterT>
  auto
  declare_parameter(
    const std::string & name,
    const rcl_interfaces::msg::ParameterDescriptor & parameter_descriptor =
    rcl_interfaces::msg::ParameterDescriptor(),
    bool ignore_override = false)
  {
    rclcpp::ParameterValue value{ParameterT{}};
    try {
      return this->declare_parameter(
        name, value.get_type(), parameter_descriptor, ignore_override).get<ParameterT>();
    } catch (const ParameterTypeException &) {
      throw exceptions::UninitializedStaticallyTypedParameterException(name);
    }
  }

  RCLCPP_PUBLIC void undeclare_parameter(const std::string & name);
  RCLCPP_PUBLIC bool has_parameter(const std::string & name) const;

  RCLCPP_PUBLIC
  rcl_interfaces::msg::SetParametersResult
  set_parameter(const rclcpp::Parameter & parameter);

  /// Sets each parameter on its own; one result per parameter.
  RCLCPP_PUBLIC
  std::vector<rcl_interfaces::msg::SetParametersResult>
  set_parameters(const std::vector<rclcpp::Parameter> & parameters);

  /// Sets all parameters or none.
  RCLCPP_PUBLIC
  rcl_interfaces::msg::SetParametersResult
  set_parameters_atomically(const std::vector<rclcpp::Parameter> & parameters);

  /// Throws ParameterNotDeclaredException (unless undeclared parameters are allowed) and
  /// ParameterUninitializedException for a statically typed parameter without a value.
  RCLCPP_PUBLIC rclcpp::Parameter get_parameter(const std::string & name) const;

  RCLCPP_PUBLIC bool get_parameter(const std::string & name, rclcpp::Parameter & parameter) const;

  template<typename ParameterT>
  bool get_parameter(const std::string & name, ParameterT & parameter) const
  {
    rclcpp::Parameter p;
    if (!get_parameter(name, p)) {
      return false;
    }
    parameter = p.get_value<ParameterT>();
    return true;
  }

  template<typename ParameterT>
  bool get_parameter_or(
    const std::string & name, ParameterT & parameter, const ParameterT & alternative_value) const
  {
    bool got = get_parameter(name, parameter);
    if (!got) {
      parameter = alternative_value;
    }
    return got;
  }

  template<typename ParameterT>
  ParameterT get_parameter_or(const std::string & name, const ParameterT & alternative_value)
  const
  {
    ParameterT parameter;
    get_parameter_or(name, parameter, alternative_value);
    return parameter;
  }

  RCLCPP_PUBLIC
  std::vector<rclcpp::Parameter>
  get_parameters(const std::vector<std::string> & names) const;

  /// Parameters named "<prefix>.<key>" into `values` by key.
  template<typename ParameterT>
  bool get_parameters(
    const std::string & prefix, std::map<std::string, ParameterT> & values) const
  {
    auto result = list_parameters({prefix}, 0);
    bool found = false;
    std::string pre = prefix.empty() ? "" : prefix + ".";
    for (const auto & name : result.names) {
      if (name.compare(0, pre.size(), pre) != 0) {
        continue;
      }
      rclcpp::Parameter p;
      if (get_parameter(name, p)) {
        values[name.substr(pre.size())] = p.get_value<ParameterT>();
        found = true;
      }
    }
    return found;
  }

  RCLCPP_PUBLIC
  rcl_interfaces::msg::ParameterDescriptor
  describe_parameter(const std::string & name) const;

  RCLCPP_PUBLIC
  std::vector<rcl_interfaces::msg::ParameterDescriptor>
  describe_parameters(const std::vector<std::string> & names) const;

  RCLCPP_PUBLIC
  std::vector<uint8_t>
  get_parameter_types(const std::vector<std::string> & names) const;

  RCLCPP_PUBLIC
  rcl_interfaces::msg::ListParametersResult
  list_parameters(const std::vector<std::string> & prefixes, uint64_t depth) const;

  using OnSetParametersCallbackHandle =
    rclcpp::node_interfaces::OnSetParametersCallbackHandle;
  using OnParametersSetCallbackType =
    rclcpp::node_interfaces::OnSetParametersCallbackHandle::OnParametersSetCallbackType;

  /// Adds a callback that may refuse parameter changes; it runs before the change, on the
  /// thread that sets the parameters. The last one added runs first.
  RCLCPP_PUBLIC
  OnSetParametersCallbackHandle::SharedPtr
  add_on_set_parameters_callback(OnParametersSetCallbackType callback);

  RCLCPP_PUBLIC
  void
  remove_on_set_parameters_callback(const OnSetParametersCallbackHandle * const handler);

  // ---------------------------------------------------------------- graph

  /// Fully qualified names of every node on the domain (ours included).
  RCLCPP_PUBLIC std::vector<std::string> get_node_names() const;

  RCLCPP_PUBLIC
  std::map<std::string, std::vector<std::string>> get_topic_names_and_types() const;

  RCLCPP_PUBLIC
  std::map<std::string, std::vector<std::string>> get_service_names_and_types() const;

  RCLCPP_PUBLIC size_t count_publishers(const std::string & topic_name) const;
  RCLCPP_PUBLIC size_t count_subscribers(const std::string & topic_name) const;

  // ---------------------------------------------------------------- time

  RCLCPP_PUBLIC rclcpp::Clock::SharedPtr get_clock();
  RCLCPP_PUBLIC rclcpp::Clock::ConstSharedPtr get_clock() const;
  RCLCPP_PUBLIC Time now() const;

  // ---------------------------------------------------------------- interfaces

  RCLCPP_PUBLIC
  rclcpp::node_interfaces::NodeBaseInterface::SharedPtr get_node_base_interface();

  RCLCPP_PUBLIC const rclcpp::NodeOptions & get_node_options() const;

  /// Name resolution as the node's entities see it.
  RCLCPP_PUBLIC
  std::string resolve_topic_or_service_name(
    const std::string & name, bool is_service, bool only_expand = false) const;

protected:
  RCLCPP_DISABLE_COPY(Node)

  RCLCPP_PUBLIC
  void add_entity(
    const std::shared_ptr<detail::ExecutableEntity> & entity,
    rclcpp::CallbackGroup::SharedPtr group);

  rclcpp::node_interfaces::NodeBaseInterface::SharedPtr node_base_;
  rclcpp::NodeOptions node_options_;
  rclcpp::Logger logger_;
  rclcpp::Clock::SharedPtr clock_;
  std::unique_ptr<detail::NodeParameters> parameters_;
  /// Publisher of this node's log lines on /rosout (null when disabled in the options).
  std::shared_ptr<rclcpp::PublisherBase> rosout_publisher_;
};

}  // namespace rclcpp

#ifndef RCLCPP__NODE_IMPL_HPP_
// Template implementations
#include "node_impl.hpp"
#endif

#endif  // RCLCPP__NODE_HPP_
