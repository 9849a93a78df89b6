#include "node_parameters.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "rclcpp/logging.hpp"

namespace rclcpp
{
namespace detail
{

namespace
{

std::string wrong_type_reason(
  const std::string & name, rclcpp::ParameterType declared, rclcpp::ParameterType wanted)
{
  return "Wrong parameter type, parameter {" + name + "} is of type {" +
         rclcpp::to_string(declared) + "}, setting it to {" + rclcpp::to_string(wanted) +
         "} is not allowed.";
}

/// Range and read-only checks of one new value against its descriptor; empty when fine.
std::string check_descriptor(
  const rcl_interfaces::msg::ParameterDescriptor & d, const rclcpp::Parameter & p)
{
  if (d.read_only) {
    return "parameter '" + p.get_name() + "' cannot be set because it is read-only";
  }
  if (!d.dynamic_typing && d.type != rclcpp::PARAMETER_NOT_SET &&
    p.get_type() != d.type)
  {
    if (p.get_type() == rclcpp::PARAMETER_NOT_SET) {
      return "cannot undeclare a statically typed parameter";
    }
    return wrong_type_reason(p.get_name(), static_cast<rclcpp::ParameterType>(d.type),
             p.get_type());
  }
  if (p.get_type() == rclcpp::PARAMETER_INTEGER && !d.integer_range.empty()) {
    const auto & r = d.integer_range[0];
    int64_t v = p.as_int();
    bool ok = v >= r.from_value && v <= r.to_value;
    if (ok && r.step != 0 && v != r.to_value) {
      ok = ((v - r.from_value) % static_cast<int64_t>(r.step)) == 0;
    }
    if (!ok) {
      return "Parameter {" + p.get_name() + "} doesn't comply with integer range.";
    }
  }
  if (p.get_type() == rclcpp::PARAMETER_DOUBLE && !d.floating_point_range.empty()) {
    const auto & r = d.floating_point_range[0];
    double v = p.as_double();
    bool ok = v >= r.from_value - 1e-9 && v <= r.to_value + 1e-9;
    if (ok && r.step != 0.0 && std::fabs(v - r.to_value) > 1e-9) {
      double q = (v - r.from_value) / r.step;
      ok = std::fabs(q - std::round(q)) < 1e-9;
    }
    if (!ok) {
      return "Parameter {" + p.get_name() + "} doesn't comply with floating point range.";
    }
  }
  return "";
}

}  // namespace

NodeParameters::NodeParameters(rclcpp::Node & node, const rclcpp::NodeOptions & options)
: node_(node),
  allow_undeclared_(options.allow_undeclared_parameters()),
  start_services_(options.start_parameter_services()),
  start_publisher_(options.start_parameter_event_publisher()),
  event_qos_(options.parameter_event_qos())
{
  // The command line's values, then the node options' over them.
  overrides_ = node.get_node_base_interface()->parameter_overrides();
  for (const auto & p : options.parameter_overrides()) {
    overrides_[p.get_name()] = p.get_parameter_value();
  }
  if (options.automatically_declare_parameters_from_overrides()) {
    for (const auto & kv : overrides_) {
      rcl_interfaces::msg::ParameterDescriptor d;
      d.dynamic_typing = true;
      declare_parameter(kv.first, kv.second, d, false, false, rclcpp::PARAMETER_NOT_SET);
    }
  }
}

NodeParameters::~NodeParameters() = default;

void NodeParameters::start_interfaces()
{
  if (start_publisher_) {
    events_publisher_ = node_.create_publisher<rcl_interfaces::msg::ParameterEvent>(
      "/parameter_events", event_qos_);
  }
  if (!start_services_) {
    return;
  }
  const std::string prefix = node_.get_fully_qualified_name();
  const auto qos = rmw_qos_profile_parameters;
  using namespace rcl_interfaces::srv;  // NOLINT
  get_parameters_service_ = node_.create_service<GetParameters>(
    prefix + "/get_parameters",
    [this](const std::shared_ptr<GetParameters::Request> req,
    std::shared_ptr<GetParameters::Response> res) {
      try {
        for (const auto & p : get_parameters(req->names)) {
          res->values.push_back(p.get_value_message());
        }
      } catch (const std::exception & ex) {
        res->values.clear();
        RCLCPP_DEBUG(node_.get_logger(), "Failed to get parameters: %s", ex.what());
      }
    }, qos);
  get_types_service_ = node_.create_service<GetParameterTypes>(
    prefix + "/get_parameter_types",
    [this](const std::shared_ptr<GetParameterTypes::Request> req,
    std::shared_ptr<GetParameterTypes::Response> res) {
      try {
        res->types = get_parameter_types(req->names);
      } catch (const std::exception & ex) {
        res->types.clear();
        RCLCPP_DEBUG(node_.get_logger(), "Failed to get parameter types: %s", ex.what());
      }
    }, qos);
  set_parameters_service_ = node_.create_service<SetParameters>(
    prefix + "/set_parameters",
    [this](const std::shared_ptr<SetParameters::Request> req,
    std::shared_ptr<SetParameters::Response> res) {
      for (const auto & msg : req->parameters) {
        rcl_interfaces::msg::SetParametersResult result;
        try {
          result = set_parameters_atomically({rclcpp::Parameter::from_parameter_msg(msg)});
        } catch (const std::exception & ex) {
          result.successful = false;
          result.reason = ex.what();
        }
        res->results.push_back(result);
      }
    }, qos);
  set_atomically_service_ = node_.create_service<SetParametersAtomically>(
    prefix + "/set_parameters_atomically",
    [this](const std::shared_ptr<SetParametersAtomically::Request> req,
    std::shared_ptr<SetParametersAtomically::Response> res) {
      std::vector<rclcpp::Parameter> params;
      for (const auto & msg : req->parameters) {
        params.push_back(rclcpp::Parameter::from_parameter_msg(msg));
      }
      try {
        res->result = set_parameters_atomically(params);
      } catch (const std::exception & ex) {
        res->result.successful = false;
        res->result.reason = ex.what();
      }
    }, qos);
  describe_service_ = node_.create_service<DescribeParameters>(
    prefix + "/describe_parameters",
    [this](const std::shared_ptr<DescribeParameters::Request> req,
    std::shared_ptr<DescribeParameters::Response> res) {
      try {
        res->descriptors = describe_parameters(req->names);
      } catch (const std::exception & ex) {
        res->descriptors.clear();
        RCLCPP_DEBUG(node_.get_logger(), "Failed to describe parameters: %s", ex.what());
      }
    }, qos);
  list_service_ = node_.create_service<ListParameters>(
    prefix + "/list_parameters",
    [this](const std::shared_ptr<ListParameters::Request> req,
    std::shared_ptr<ListParameters::Response> res) {
      res->result = list_parameters(req->prefixes, req->depth);
    }, qos);
}

rcl_interfaces::msg::SetParametersResult
NodeParameters::call_callbacks(const std::vector<rclcpp::Parameter> & parameters)
{
  rcl_interfaces::msg::SetParametersResult result;
  result.successful = true;
  in_callback_ = true;
  try {
    for (auto it = callbacks_.begin(); it != callbacks_.end(); ) {
      auto handle = it->lock();
      if (!handle) {
        it = callbacks_.erase(it);
        continue;
      }
      result = handle->callback(parameters);
      if (!result.successful) {
        break;
      }
      ++it;
    }
  } catch (...) {
    in_callback_ = false;
    throw;
  }
  in_callback_ = false;
  return result;
}

void NodeParameters::publish_event(const rcl_interfaces::msg::ParameterEvent & event)
{
  if (events_publisher_) {
    try {
      events_publisher_->publish(event);
    } catch (const std::exception & ex) {
      RCLCPP_WARN(node_.get_logger(), "failed to publish a parameter event: %s", ex.what());
    }
  }
}

const rclcpp::ParameterValue & NodeParameters::declare_parameter(
  const std::string & name, const rclcpp::ParameterValue & default_value,
  const rcl_interfaces::msg::ParameterDescriptor & descriptor, bool ignore_override,
  bool statically_typed_without_default, rclcpp::ParameterType static_type)
{
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (in_callback_) {
    throw rclcpp::exceptions::ParameterModifiedInCallbackException(
            "cannot declare a parameter from within set callback");
  }
  if (name.empty()) {
    throw rclcpp::exceptions::InvalidParametersException("parameter name must not be empty");
  }
  if (parameters_.count(name) != 0u) {
    throw rclcpp::exceptions::ParameterAlreadyDeclaredException(
            "parameter '" + name + "' has already been declared");
  }
  rclcpp::node_interfaces::ParameterInfo info;
  info.descriptor = descriptor;
  info.descriptor.name = name;
  info.value = default_value;
  if (statically_typed_without_default) {
    info.descriptor.type = static_type;
    info.descriptor.dynamic_typing = false;
  } else if (!info.descriptor.dynamic_typing) {
    // A statically typed parameter takes its type from the default, so it needs one.
    if (default_value.get_type() == rclcpp::PARAMETER_NOT_SET) {
      throw rclcpp::exceptions::InvalidParameterTypeException(
              name, "cannot declare a statically typed parameter with an uninitialized value");
    }
    info.descriptor.type = default_value.get_type();
  }
  auto ov = overrides_.find(name);
  if (!ignore_override && ov != overrides_.end()) {
    info.value = ov->second;
  }
  if (info.descriptor.dynamic_typing) {
    info.descriptor.type = info.value.get_type();
  }
  if (!info.descriptor.dynamic_typing && info.value.get_type() != rclcpp::PARAMETER_NOT_SET &&
    info.value.get_type() != info.descriptor.type)
  {
    throw rclcpp::exceptions::InvalidParameterTypeException(
            name, wrong_type_reason(
              name, static_cast<rclcpp::ParameterType>(info.descriptor.type),
              info.value.get_type()));
  }
  if (info.value.get_type() != rclcpp::PARAMETER_NOT_SET) {
    auto result = call_callbacks({rclcpp::Parameter(name, info.value)});
    if (!result.successful) {
      throw rclcpp::exceptions::InvalidParameterValueException(
              "parameter '" + name + "' could not be set: " + result.reason);
    }
  }
  auto & stored = parameters_[name] = info;
  rcl_interfaces::msg::ParameterEvent event;
  event.stamp = node_.now();
  event.node = node_.get_fully_qualified_name();
  event.new_parameters.push_back(rclcpp::Parameter(name, info.value).to_parameter_msg());
  publish_event(event);
  return stored.value;
}

void NodeParameters::undeclare_parameter(const std::string & name)
{
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (in_callback_) {
    throw rclcpp::exceptions::ParameterModifiedInCallbackException(
            "cannot undeclare a parameter from within set callback");
  }
  auto it = parameters_.find(name);
  if (it == parameters_.end()) {
    throw rclcpp::exceptions::ParameterNotDeclaredException(
            "cannot undeclare parameter '" + name + "' which has not yet been declared");
  }
  if (it->second.descriptor.read_only) {
    throw rclcpp::exceptions::ParameterImmutableException(
            "cannot undeclare parameter '" + name + "' because it is read-only");
  }
  if (!it->second.descriptor.dynamic_typing) {
    throw rclcpp::exceptions::InvalidParameterTypeException(
            name, "cannot undeclare a statically typed parameter");
  }
  parameters_.erase(it);
  rcl_interfaces::msg::ParameterEvent event;
  event.stamp = node_.now();
  event.node = node_.get_fully_qualified_name();
  rcl_interfaces::msg::Parameter p;
  p.name = name;
  event.deleted_parameters.push_back(p);
  publish_event(event);
}

bool NodeParameters::has_parameter(const std::string & name) const
{
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return parameters_.count(name) != 0u;
}

rcl_interfaces::msg::SetParametersResult
NodeParameters::set_parameters_atomically(const std::vector<rclcpp::Parameter> & parameters)
{
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (in_callback_) {
    throw rclcpp::exceptions::ParameterModifiedInCallbackException(
            "cannot set parameter from within set callback");
  }
  rcl_interfaces::msg::SetParametersResult result;
  result.successful = true;
  // Later entries for the same name win.
  std::map<std::string, rclcpp::Parameter> wanted;
  std::vector<std::string> order;
  for (const auto & p : parameters) {
    if (p.get_name().empty()) {
      throw rclcpp::exceptions::InvalidParametersException("parameter name must not be empty");
    }
    if (!wanted.count(p.get_name())) {
      order.push_back(p.get_name());
    }
    wanted[p.get_name()] = p;
  }
  std::vector<rclcpp::Parameter> to_check;
  for (const auto & name : order) {
    const auto & p = wanted[name];
    auto it = parameters_.find(name);
    if (it == parameters_.end()) {
      if (!allow_undeclared_) {
        throw rclcpp::exceptions::ParameterNotDeclaredException(name);
      }
    } else {
      std::string why = check_descriptor(it->second.descriptor, p);
      if (!why.empty()) {
        result.successful = false;
        result.reason = why;
        return result;
      }
    }
    to_check.push_back(p);
  }
  result = call_callbacks(to_check);
  if (!result.successful) {
    return result;
  }
  rcl_interfaces::msg::ParameterEvent event;
  event.stamp = node_.now();
  event.node = node_.get_fully_qualified_name();
  for (const auto & p : to_check) {
    auto it = parameters_.find(p.get_name());
    if (it == parameters_.end()) {
      rclcpp::node_interfaces::ParameterInfo info;
      info.descriptor.name = p.get_name();
      info.descriptor.type = p.get_type();
      info.descriptor.dynamic_typing = true;
      info.value = p.get_parameter_value();
      parameters_[p.get_name()] = info;
      event.new_parameters.push_back(p.to_parameter_msg());
    } else if (p.get_type() == rclcpp::PARAMETER_NOT_SET) {
      parameters_.erase(it);
      event.deleted_parameters.push_back(p.to_parameter_msg());
    } else {
      it->second.value = p.get_parameter_value();
      if (it->second.descriptor.dynamic_typing) {
        it->second.descriptor.type = p.get_type();
      }
      event.changed_parameters.push_back(p.to_parameter_msg());
    }
  }
  publish_event(event);
  return result;
}

std::vector<rcl_interfaces::msg::SetParametersResult>
NodeParameters::set_parameters(const std::vector<rclcpp::Parameter> & parameters)
{
  std::vector<rcl_interfaces::msg::SetParametersResult> results;
  results.reserve(parameters.size());
  for (const auto & p : parameters) {
    results.push_back(set_parameters_atomically({p}));
  }
  return results;
}

std::vector<rclcpp::Parameter>
NodeParameters::get_parameters(const std::vector<std::string> & names) const
{
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  std::vector<rclcpp::Parameter> out;
  for (const auto & name : names) {
    auto it = parameters_.find(name);
    if (it != parameters_.end()) {
      out.emplace_back(name, it->second.value);
    } else if (allow_undeclared_) {
      out.emplace_back(name);
    } else {
      throw rclcpp::exceptions::ParameterNotDeclaredException(name);
    }
  }
  return out;
}

rclcpp::Parameter NodeParameters::get_parameter(const std::string & name) const
{
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  auto it = parameters_.find(name);
  if (it != parameters_.end()) {
    if (it->second.value.get_type() == rclcpp::PARAMETER_NOT_SET &&
      !it->second.descriptor.dynamic_typing)
    {
      throw rclcpp::exceptions::ParameterUninitializedException(name);
    }
    return rclcpp::Parameter(name, it->second.value);
  }
  if (allow_undeclared_) {
    return rclcpp::Parameter(name);
  }
  throw rclcpp::exceptions::ParameterNotDeclaredException(name);
}

bool NodeParameters::get_parameter(const std::string & name, rclcpp::Parameter & parameter) const
{
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  auto it = parameters_.find(name);
  if (it == parameters_.end() || it->second.value.get_type() == rclcpp::PARAMETER_NOT_SET) {
    return false;
  }
  parameter = rclcpp::Parameter(name, it->second.value);
  return true;
}

std::vector<rcl_interfaces::msg::ParameterDescriptor>
NodeParameters::describe_parameters(const std::vector<std::string> & names) const
{
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  std::vector<rcl_interfaces::msg::ParameterDescriptor> out;
  for (const auto & name : names) {
    auto it = parameters_.find(name);
    if (it != parameters_.end()) {
      out.push_back(it->second.descriptor);
    } else if (allow_undeclared_) {
      rcl_interfaces::msg::ParameterDescriptor d;
      d.name = name;
      out.push_back(d);
    } else {
      throw rclcpp::exceptions::ParameterNotDeclaredException(name);
    }
  }
  return out;
}

std::vector<uint8_t>
NodeParameters::get_parameter_types(const std::vector<std::string> & names) const
{
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  std::vector<uint8_t> out;
  for (const auto & name : names) {
    auto it = parameters_.find(name);
    if (it != parameters_.end()) {
      out.push_back(static_cast<uint8_t>(it->second.value.get_type()));
    } else if (allow_undeclared_) {
      out.push_back(rclcpp::PARAMETER_NOT_SET);
    } else {
      throw rclcpp::exceptions::ParameterNotDeclaredException(name);
    }
  }
  return out;
}

rcl_interfaces::msg::ListParametersResult
NodeParameters::list_parameters(const std::vector<std::string> & prefixes, uint64_t depth) const
{
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  rcl_interfaces::msg::ListParametersResult result;
  const char separator = '.';
  const uint64_t recursive = rcl_interfaces::srv::ListParameters::Request::DEPTH_RECURSIVE;
  for (const auto & kv : parameters_) {
    const std::string & name = kv.first;
    bool get_all = prefixes.empty() &&
      (depth == recursive ||
      static_cast<uint64_t>(std::count(name.begin(), name.end(), separator)) < depth);
    bool prefix_matches = std::any_of(
      prefixes.cbegin(), prefixes.cend(), [&](const std::string & prefix) {
        if (name == prefix) {
          return true;
        }
        if (name.find(prefix + separator) == 0) {
          std::string rest = name.substr(prefix.length());
          return depth == recursive ||
          static_cast<uint64_t>(std::count(rest.begin(), rest.end(), separator)) < depth;
        }
        return false;
      });
    if (get_all || prefix_matches) {
      result.names.push_back(name);
      size_t last = name.find_last_of(separator);
      if (last != std::string::npos) {
        std::string prefix = name.substr(0, last);
        if (std::find(result.prefixes.cbegin(), result.prefixes.cend(), prefix) ==
          result.prefixes.cend())
        {
          result.prefixes.push_back(prefix);
        }
      }
    }
  }
  return result;
}

rclcpp::Node::OnSetParametersCallbackHandle::SharedPtr
NodeParameters::add_on_set_parameters_callback(rclcpp::Node::OnParametersSetCallbackType callback)
{
  auto handle = std::make_shared<rclcpp::Node::OnSetParametersCallbackHandle>();
  handle->callback = std::move(callback);
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (in_callback_) {
    throw rclcpp::exceptions::ParameterModifiedInCallbackException(
            "cannot add a parameter callback from within set callback");
  }
  callbacks_.emplace_front(handle);
  return handle;
}

void NodeParameters::remove_on_set_parameters_callback(
  const rclcpp::Node::OnSetParametersCallbackHandle * handler)
{
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  auto it = std::find_if(
    callbacks_.begin(), callbacks_.end(),
    [handler](const auto & w) {return w.lock().get() == handler;});
  if (it == callbacks_.end()) {
    throw std::runtime_error("Callback doesn't exist");
  }
  callbacks_.erase(it);
}

}  // namespace detail
}  // namespace rclcpp
