#include "rclcpp/node_interfaces/node_base_interface.hpp"

#include <cctype>
#include <string>
#include <utility>
#include <vector>

#include "rclcpp/detail/dds.hpp"
#include "rclcpp/detail/wake.hpp"
#include "rclcpp/exceptions.hpp"

namespace rclcpp
{
namespace node_interfaces
{

namespace
{

bool is_alnum_(char c)
{
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

void validate_node_name(const std::string & name)
{
  using rclcpp::exceptions::InvalidNodeNameError;
  if (name.empty()) {
    throw InvalidNodeNameError(name.c_str(), "node name must not be empty", 0);
  }
  for (size_t i = 0; i < name.size(); ++i) {
    if (!is_alnum_(name[i])) {
      throw InvalidNodeNameError(
              name.c_str(),
              "node name must not contain characters other than alphanumerics or '_'", i);
    }
  }
  if (std::isdigit(static_cast<unsigned char>(name[0]))) {
    throw InvalidNodeNameError(name.c_str(), "node name must not start with a number", 0);
  }
  if (name.size() > 255) {
    throw InvalidNodeNameError(name.c_str(), "node name length should not exceed '255'", 254);
  }
}

void validate_namespace(const std::string & ns)
{
  using rclcpp::exceptions::InvalidNamespaceError;
  if (ns.empty()) {
    throw InvalidNamespaceError(ns.c_str(), "namespace must not be empty", 0);
  }
  if (ns[0] != '/') {
    throw InvalidNamespaceError(ns.c_str(), "namespace must be absolute, it must lead with a '/'", 0);
  }
  if (ns == "/") {
    return;
  }
  for (size_t i = 0; i < ns.size(); ++i) {
    if (!is_alnum_(ns[i]) && ns[i] != '/') {
      throw InvalidNamespaceError(
              ns.c_str(),
              "namespace must not contain characters other than alphanumerics, '_', or '/'", i);
    }
  }
  if (ns.back() == '/') {
    throw InvalidNamespaceError(ns.c_str(), "namespace must not end with a forward slash",
            ns.size() - 1);
  }
  for (size_t i = 1; i < ns.size(); ++i) {
    if (ns[i] == '/' && ns[i - 1] == '/') {
      throw InvalidNamespaceError(
              ns.c_str(), "namespace must not contain repeated forward slashes", i);
    }
    if (ns[i - 1] == '/' && std::isdigit(static_cast<unsigned char>(ns[i]))) {
      throw InvalidNamespaceError(
              ns.c_str(), "namespace must not have a token that starts with a number", i);
    }
  }
}

[[noreturn]] void name_error(
  bool is_service, const std::string & name, const char * msg, size_t index)
{
  if (is_service) {
    throw rclcpp::exceptions::InvalidServiceNameError(name.c_str(), msg, index);
  }
  throw rclcpp::exceptions::InvalidTopicNameError(name.c_str(), msg, index);
}

/// Checks of the name as written (before expansion).
void validate_topic_name(const std::string & name, bool is_service)
{
  if (name.empty()) {
    name_error(is_service, name, "topic name must not be empty", 0);
  }
  bool in_braces = false;
  for (size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    if (c == '{') {
      if (in_braces) {
        name_error(is_service, name, "topic name must not contain nested '{'", i);
      }
      in_braces = true;
      continue;
    }
    if (c == '}') {
      if (!in_braces) {
        name_error(is_service, name, "topic name must not have an unmatched '}'", i);
      }
      in_braces = false;
      continue;
    }
    if (!is_alnum_(c) && c != '/' && c != '~') {
      name_error(
        is_service, name,
        "topic name must not contain characters other than alphanumerics, '_', '~', '{', or '}'",
        i);
    }
    if (c == '~' && i != 0) {
      name_error(is_service, name, "topic name must not have a '~' except as the first character", i);
    }
  }
  if (in_braces) {
    name_error(is_service, name, "topic name must not have an unmatched '{'", name.size() - 1);
  }
  if (name.size() > 1 && name[0] == '~' && name[1] != '/') {
    name_error(is_service, name, "topic name must not have a '~' not followed by a forward slash", 1);
  }
  if (name.back() == '/') {
    name_error(is_service, name, "topic name must not end with a forward slash", name.size() - 1);
  }
  if (std::isdigit(static_cast<unsigned char>(name[0]))) {
    name_error(is_service, name, "topic name must not start with a number", 0);
  }
  for (size_t i = 1; i < name.size(); ++i) {
    if (name[i] == '/' && name[i - 1] == '/') {
      name_error(is_service, name, "topic name must not contain repeated forward slashes", i);
    }
    if (name[i - 1] == '/' && std::isdigit(static_cast<unsigned char>(name[i]))) {
      name_error(is_service, name, "topic name must not have a token that starts with a number", i);
    }
  }
}

std::string replace_all(std::string s, const std::string & from, const std::string & to)
{
  size_t pos = 0;
  while ((pos = s.find(from, pos)) != std::string::npos) {
    s.replace(pos, from.size(), to);
    pos += to.size();
  }
  return s;
}

std::string expand(const std::string & name, const std::string & node, const std::string & ns)
{
  std::string n = replace_all(name, "{node}", node);
  n = replace_all(n, "{ns}", ns);
  n = replace_all(n, "{namespace}", ns);
  std::string fqn = ns == "/" ? "/" + node : ns + "/" + node;
  if (!n.empty() && n[0] == '~') {
    return fqn + n.substr(1);
  }
  if (!n.empty() && n[0] == '/') {
    return n;
  }
  return ns == "/" ? "/" + n : ns + "/" + n;
}

}  // namespace

NodeBaseInterface::NodeBaseInterface(
  const std::string & node_name, const std::string & name_space,
  rclcpp::Context::SharedPtr context, const std::vector<std::string> & arguments,
  bool use_global_arguments)
: context_(context)
{
  if (!context_ || !context_->is_valid()) {
    throw std::runtime_error("the context is not initialized (call rclcpp::init first)");
  }
  // Remap rules: the local ones first, as the first matching rule wins.
  detail::ParsedArguments local;
  if (!arguments.empty()) {
    std::vector<std::string> args{"node"};
    args.insert(args.end(), arguments.begin(), arguments.end());
    local = detail::parse_arguments(args);
    remaps_ = local.remaps;
  }
  if (use_global_arguments) {
    const auto & global = context_->get_parsed_arguments();
    remaps_.insert(remaps_.end(), global.remaps.begin(), global.remaps.end());
  }
  validate_node_name(node_name);
  std::string ns = name_space;
  if (ns.empty()) {
    ns = "/";
  } else if (ns[0] != '/') {
    ns = "/" + ns;
  }
  validate_namespace(ns);
  name_ = node_name;
  namespace_ = ns;
  detail::apply_node_remaps(remaps_, node_name, name_, namespace_);
  if (namespace_.empty()) {
    namespace_ = "/";
  } else if (namespace_[0] != '/') {
    namespace_ = "/" + namespace_;
  }
  validate_node_name(name_);
  validate_namespace(namespace_);
  fqn_ = namespace_ == "/" ? "/" + name_ : namespace_ + "/" + name_;
  // Parameter values go by the remapped name.
  if (use_global_arguments) {
    parameter_overrides_ = detail::parameter_overrides_for(
      context_->get_parsed_arguments().parameter_rules, fqn_);
  }
  for (auto & value : detail::parameter_overrides_for(local.parameter_rules, fqn_)) {
    parameter_overrides_[value.first] = std::move(value.second);
  }
  domain_ = context_->get_domain();
  domain_->add_node(namespace_, name_);
  default_group_ = create_callback_group(rclcpp::CallbackGroupType::MutuallyExclusive, true);
}

NodeBaseInterface::~NodeBaseInterface()
{
  if (domain_) {
    domain_->remove_node(namespace_, name_);
  }
}

const char * NodeBaseInterface::get_name() const {return name_.c_str();}
const char * NodeBaseInterface::get_namespace() const {return namespace_.c_str();}
const char * NodeBaseInterface::get_fully_qualified_name() const {return fqn_.c_str();}
rclcpp::Context::SharedPtr NodeBaseInterface::get_context() {return context_;}

rclcpp::CallbackGroup::SharedPtr
NodeBaseInterface::create_callback_group(
  rclcpp::CallbackGroupType group_type, bool automatically_add_to_executor_with_node)
{
  auto group = std::make_shared<rclcpp::CallbackGroup>(
    group_type, automatically_add_to_executor_with_node);
  {
    std::lock_guard<std::mutex> lock(groups_mutex_);
    groups_.push_back(group);
  }
  detail::wake_condition().notify();
  return group;
}

rclcpp::CallbackGroup::SharedPtr NodeBaseInterface::get_default_callback_group()
{
  return default_group_;
}

bool NodeBaseInterface::callback_group_in_node(rclcpp::CallbackGroup::SharedPtr group)
{
  std::lock_guard<std::mutex> lock(groups_mutex_);
  for (auto & w : groups_) {
    if (w.lock() == group) {
      return true;
    }
  }
  return false;
}

std::vector<rclcpp::CallbackGroup::WeakPtr> NodeBaseInterface::get_callback_groups() const
{
  std::lock_guard<std::mutex> lock(groups_mutex_);
  return groups_;
}

void NodeBaseInterface::for_each_callback_group(const CallbackGroupFunction & func)
{
  for (auto & w : get_callback_groups()) {
    if (auto g = w.lock()) {
      func(g);
    }
  }
}

std::atomic_bool & NodeBaseInterface::get_associated_with_executor_atomic()
{
  return associated_with_executor_;
}

std::string
NodeBaseInterface::resolve_topic_or_service_name(
  const std::string & name, bool is_service, bool only_expand) const
{
  validate_topic_name(name, is_service);
  std::string expanded = expand(name, name_, namespace_);
  validate_topic_name(expanded, is_service);
  if (!only_expand) {
    for (const auto & r : remaps_) {
      if (!r.node.empty() && r.node != name_) {
        continue;
      }
      if (r.from == "__node" || r.from == "__name" || r.from == "__ns") {
        continue;
      }
      std::string from;
      try {
        from = expand(r.from, name_, namespace_);
      } catch (...) {
        continue;
      }
      if (from == expanded) {
        expanded = expand(r.to, name_, namespace_);
        validate_topic_name(expanded, is_service);
        break;
      }
    }
  }
  return expanded;
}

void NodeBaseInterface::register_endpoint(const detail::dds::Gid & gid, bool is_reader)
{
  domain_->add_node_entity(namespace_, name_, gid, is_reader);
}

void NodeBaseInterface::unregister_endpoint(const detail::dds::Gid & gid, bool is_reader)
{
  domain_->remove_node_entity(namespace_, name_, gid, is_reader);
}

}  // namespace node_interfaces
}  // namespace rclcpp
