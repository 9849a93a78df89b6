#ifndef RCLCPP__NODE_INTERFACES__NODE_BASE_INTERFACE_HPP_
#define RCLCPP__NODE_INTERFACES__NODE_BASE_INTERFACE_HPP_

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "rclcpp/callback_group.hpp"
#include "rclcpp/context.hpp"
#include "rclcpp/macros.hpp"
#include "rclcpp/parameter_value.hpp"
#include "rclcpp/visibility_control.hpp"

namespace rclcpp
{
namespace detail
{
namespace dds
{
class Domain;
}  // namespace dds
}  // namespace detail

namespace node_interfaces
{

/// Identity of a node (name, namespace, context, DDS participant), its callback groups and
/// name resolution. Executors work on this. Thread safe.
class NodeBaseInterface : public std::enable_shared_from_this<NodeBaseInterface>
{
public:
  RCLCPP_SMART_PTR_ALIASES_ONLY(NodeBaseInterface)

  /// Validates and registers the node; throws InvalidNodeNameError / InvalidNamespaceError.
  RCLCPP_PUBLIC
  NodeBaseInterface(
    const std::string & node_name, const std::string & name_space,
    rclcpp::Context::SharedPtr context, const std::vector<std::string> & arguments,
    bool use_global_arguments);

  RCLCPP_PUBLIC
  virtual ~NodeBaseInterface();

  RCLCPP_PUBLIC const char * get_name() const;
  RCLCPP_PUBLIC const char * get_namespace() const;
  RCLCPP_PUBLIC const char * get_fully_qualified_name() const;
  RCLCPP_PUBLIC rclcpp::Context::SharedPtr get_context();

  RCLCPP_PUBLIC
  rclcpp::CallbackGroup::SharedPtr
  create_callback_group(
    rclcpp::CallbackGroupType group_type,
    bool automatically_add_to_executor_with_node = true);

  RCLCPP_PUBLIC rclcpp::CallbackGroup::SharedPtr get_default_callback_group();

  RCLCPP_PUBLIC bool callback_group_in_node(rclcpp::CallbackGroup::SharedPtr group);

  RCLCPP_PUBLIC std::vector<rclcpp::CallbackGroup::WeakPtr> get_callback_groups() const;

  using CallbackGroupFunction = std::function<void (rclcpp::CallbackGroup::SharedPtr)>;
  RCLCPP_PUBLIC void for_each_callback_group(const CallbackGroupFunction & func);

  RCLCPP_PUBLIC std::atomic_bool & get_associated_with_executor_atomic();

  RCLCPP_PUBLIC bool get_use_intra_process_default() const {return false;}
  RCLCPP_PUBLIC bool get_enable_topic_statistics_default() const {return false;}

  /// Expands (relative, "~", absolute), applies remapping unless only_expand, and validates;
  /// throws InvalidTopicNameError / InvalidServiceNameError.
  RCLCPP_PUBLIC
  std::string
  resolve_topic_or_service_name(
    const std::string & name, bool is_service, bool only_expand = false) const;

  // -- implementation --
  RCLCPP_PUBLIC std::shared_ptr<detail::dds::Domain> get_domain() const {return domain_;}
  /// Announces an endpoint of this node on ros_discovery_info.
  RCLCPP_PUBLIC void register_endpoint(const detail::dds::Gid & gid, bool is_reader);
  RCLCPP_PUBLIC void unregister_endpoint(const detail::dds::Gid & gid, bool is_reader);
  /// Remap rules that apply to this node.
  RCLCPP_PUBLIC const std::vector<detail::RemapRule> & remap_rules() const {return remaps_;}
  /// Parameter values the command line ("-p", "--params-file") gives this node: the global
  /// arguments' first, the node's own arguments' over them.
  RCLCPP_PUBLIC const std::map<std::string, rclcpp::ParameterValue> & parameter_overrides() const
  {
    return parameter_overrides_;
  }

private:
  RCLCPP_DISABLE_COPY(NodeBaseInterface)

  rclcpp::Context::SharedPtr context_;
  std::shared_ptr<detail::dds::Domain> domain_;
  std::string name_;
  std::string namespace_;
  std::string fqn_;
  std::vector<detail::RemapRule> remaps_;
  std::map<std::string, rclcpp::ParameterValue> parameter_overrides_;
  mutable std::mutex groups_mutex_;  // guards groups_
  std::vector<rclcpp::CallbackGroup::WeakPtr> groups_;
  rclcpp::CallbackGroup::SharedPtr default_group_;
  std::atomic_bool associated_with_executor_{false};
};

using NodeBase = NodeBaseInterface;

}  // namespace node_interfaces
}  // namespace rclcpp

#endif  // RCLCPP__NODE_INTERFACES__NODE_BASE_INTERFACE_HPP_
