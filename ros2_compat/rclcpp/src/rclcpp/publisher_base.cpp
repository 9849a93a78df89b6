#include "rclcpp/publisher_base.hpp"

#include <cstring>
#include <string>

#include "rclcpp/exceptions.hpp"

namespace rclcpp
{

PublisherBase::PublisherBase(
  rclcpp::node_interfaces::NodeBaseInterface * node_base, const std::string & topic,
  const std::string & dds_type, const detail::cdr::MessageMembers * members,
  const rclcpp::QoS & qos)
: node_base_keepalive_(node_base->shared_from_this()), node_base_(node_base),
  context_(node_base->get_context()),
  topic_(node_base->resolve_topic_or_service_name(topic, false)), qos_(qos), gid_{}
{
  const auto & profile = qos.get_rmw_qos_profile();
  std::string dds_topic = profile.avoid_ros_namespace_conventions ?
    topic_ : detail::dds::topic_to_dds(topic_);
  writer_ = std::make_unique<detail::dds::Writer>(
    node_base->get_domain(), dds_topic, dds_type, members, profile);
  auto gid = writer_->gid();
  gid_.implementation_identifier = "rmw_fastrtps_cpp";
  std::memcpy(gid_.data, gid.data(), gid.size());
  node_base_->register_endpoint(gid, false);
}

PublisherBase::~PublisherBase()
{
  node_base_->unregister_endpoint(writer_->gid(), false);
}

const char * PublisherBase::get_topic_name() const {return topic_.c_str();}

size_t PublisherBase::get_queue_size() const {return qos_.depth();}

const rmw_gid_t & PublisherBase::get_gid() const {return gid_;}

size_t PublisherBase::get_subscription_count() const {return writer_->matched_count();}

rclcpp::QoS PublisherBase::get_actual_qos() const {return qos_;}

void PublisherBase::do_publish(const void * ros_message)
{
  std::string error;
  if (!writer_->write(ros_message, nullptr, nullptr, &error)) {
    if (!context_->is_valid()) {
      // Publishing after shutdown is silently ignored.
      return;
    }
    throw rclcpp::exceptions::RCLError(1, error, "failed to publish message");
  }
}

void PublisherBase::publish(const rclcpp::SerializedMessage & serialized_msg)
{
  const auto & m = serialized_msg.get_rcl_serialized_message();
  if (!writer_->write_serialized(m.buffer, m.buffer_length)) {
    if (!context_->is_valid()) {
      return;
    }
    throw rclcpp::exceptions::RCLError(1, "the DDS write failed", "failed to publish serialized message");
  }
}

}  // namespace rclcpp
