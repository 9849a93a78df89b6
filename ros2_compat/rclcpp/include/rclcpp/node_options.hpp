#ifndef RCLCPP__NODE_OPTIONS_HPP_
#define RCLCPP__NODE_OPTIONS_HPP_

#include <memory>
#include <string>
#include <vector>

#include "rcl/allocator.h"
#include "rcl/time.h"
#include "rclcpp/context.hpp"
#include "rclcpp/contexts/default_context.hpp"
#include "rclcpp/parameter.hpp"
#include "rclcpp/publisher_options.hpp"
#include "rclcpp/qos.hpp"
#include "rclcpp/visibility_control.hpp"

namespace rclcpp
{

/// Options of a node, with chaining setters.
class NodeOptions
{
public:
  RCLCPP_PUBLIC
  explicit NodeOptions(rcl_allocator_t allocator = rcl_get_default_allocator());

  RCLCPP_PUBLIC virtual ~NodeOptions() = default;

  RCLCPP_PUBLIC rclcpp::Context::SharedPtr context() const {return context_;}
  RCLCPP_PUBLIC NodeOptions & context(rclcpp::Context::SharedPtr context)
  {
    context_ = context;
    return *this;
  }

  /// Node-specific command line arguments ("--ros-args -r __ns:=/x ...").
  RCLCPP_PUBLIC const std::vector<std::string> & arguments() const {return arguments_;}
  RCLCPP_PUBLIC NodeOptions & arguments(const std::vector<std::string> & arguments)
  {
    arguments_ = arguments;
    return *this;
  }

  RCLCPP_PUBLIC std::vector<rclcpp::Parameter> & parameter_overrides() {return parameter_overrides_;}
  RCLCPP_PUBLIC const std::vector<rclcpp::Parameter> & parameter_overrides() const
  {
    return parameter_overrides_;
  }
  RCLCPP_PUBLIC NodeOptions & parameter_overrides(const std::vector<rclcpp::Parameter> & p)
  {
    parameter_overrides_ = p;
    return *this;
  }
  template<typename ParameterT>
  NodeOptions & append_parameter_override(const std::string & name, const ParameterT & value)
  {
    parameter_overrides_.emplace_back(name, rclcpp::ParameterValue(value));
    return *this;
  }

  RCLCPP_PUBLIC bool use_global_arguments() const {return use_global_arguments_;}
  RCLCPP_PUBLIC NodeOptions & use_global_arguments(bool v) {use_global_arguments_ = v; return *this;}

  RCLCPP_PUBLIC bool enable_rosout() const {return enable_rosout_;}
  RCLCPP_PUBLIC NodeOptions & enable_rosout(bool v) {enable_rosout_ = v; return *this;}

  RCLCPP_PUBLIC bool use_intra_process_comms() const {return use_intra_process_comms_;}
  RCLCPP_PUBLIC NodeOptions & use_intra_process_comms(bool v)
  {
    use_intra_process_comms_ = v;
    return *this;
  }

  RCLCPP_PUBLIC bool enable_topic_statistics() const {return false;}
  RCLCPP_PUBLIC NodeOptions & enable_topic_statistics(bool) {return *this;}

  RCLCPP_PUBLIC bool start_parameter_services() const {return start_parameter_services_;}
  RCLCPP_PUBLIC NodeOptions & start_parameter_services(bool v)
  {
    start_parameter_services_ = v;
    return *this;
  }

  RCLCPP_PUBLIC bool start_parameter_event_publisher() const
  {
    return start_parameter_event_publisher_;
  }
  RCLCPP_PUBLIC NodeOptions & start_parameter_event_publisher(bool v)
  {
    start_parameter_event_publisher_ = v;
    return *this;
  }

  RCLCPP_PUBLIC rcl_clock_type_t clock_type() const {return clock_type_;}
  RCLCPP_PUBLIC NodeOptions & clock_type(rcl_clock_type_t v) {clock_type_ = v; return *this;}

  RCLCPP_PUBLIC const rclcpp::QoS & clock_qos() const {return clock_qos_;}
  RCLCPP_PUBLIC NodeOptions & clock_qos(const rclcpp::QoS & v) {clock_qos_ = v; return *this;}

  RCLCPP_PUBLIC bool use_clock_thread() const {return use_clock_thread_;}
  RCLCPP_PUBLIC NodeOptions & use_clock_thread(bool v) {use_clock_thread_ = v; return *this;}

  RCLCPP_PUBLIC const rclcpp::QoS & parameter_event_qos() const {return parameter_event_qos_;}
  RCLCPP_PUBLIC NodeOptions & parameter_event_qos(const rclcpp::QoS & v)
  {
    parameter_event_qos_ = v;
    return *this;
  }

  RCLCPP_PUBLIC const rclcpp::QoS & rosout_qos() const {return rosout_qos_;}
  RCLCPP_PUBLIC NodeOptions & rosout_qos(const rclcpp::QoS & v) {rosout_qos_ = v; return *this;}

  RCLCPP_PUBLIC const rclcpp::PublisherOptionsBase & parameter_event_publisher_options() const
  {
    return parameter_event_publisher_options_;
  }
  RCLCPP_PUBLIC NodeOptions & parameter_event_publisher_options(
    const rclcpp::PublisherOptionsBase & v)
  {
    parameter_event_publisher_options_ = v;
    return *this;
  }

  RCLCPP_PUBLIC bool allow_undeclared_parameters() const {return allow_undeclared_parameters_;}
  RCLCPP_PUBLIC NodeOptions & allow_undeclared_parameters(bool v)
  {
    allow_undeclared_parameters_ = v;
    return *this;
  }

  RCLCPP_PUBLIC bool automatically_declare_parameters_from_overrides() const
  {
    return automatically_declare_parameters_from_overrides_;
  }
  RCLCPP_PUBLIC NodeOptions & automatically_declare_parameters_from_overrides(bool v)
  {
    automatically_declare_parameters_from_overrides_ = v;
    return *this;
  }

  RCLCPP_PUBLIC const rcl_allocator_t & allocator() const {return allocator_;}
  RCLCPP_PUBLIC NodeOptions & allocator(rcl_allocator_t v) {allocator_ = v; return *this;}

private:
  rclcpp::Context::SharedPtr context_ = rclcpp::contexts::get_global_default_context();
  std::vector<std::string> arguments_;
  std::vector<rclcpp::Parameter> parameter_overrides_;
  bool use_global_arguments_ = true;
  bool enable_rosout_ = true;
  bool use_intra_process_comms_ = false;
  bool start_parameter_services_ = true;
  bool start_parameter_event_publisher_ = true;
  rcl_clock_type_t clock_type_ = RCL_ROS_TIME;
  rclcpp::QoS clock_qos_ = rclcpp::ClockQoS();
  bool use_clock_thread_ = true;
  rclcpp::QoS parameter_event_qos_ = rclcpp::ParameterEventsQoS();
  rclcpp::QoS rosout_qos_ = rclcpp::RosoutQoS();
  rclcpp::PublisherOptionsBase parameter_event_publisher_options_;
  bool allow_undeclared_parameters_ = false;
  bool automatically_declare_parameters_from_overrides_ = false;
  rcl_allocator_t allocator_;
};

}  // namespace rclcpp

#endif  // RCLCPP__NODE_OPTIONS_HPP_
