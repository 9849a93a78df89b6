#include "rclcpp/subscription_base.hpp"

#include <cstring>
#include <string>
#include <utility>

namespace rclcpp
{

SubscriptionBase::SubscriptionBase(
  rclcpp::node_interfaces::NodeBaseInterface * node_base, const std::string & topic,
  const std::string & dds_type, const detail::cdr::MessageMembers * members,
  detail::dds::MessageFactory factory, const rclcpp::QoS & qos)
: node_base_keepalive_(node_base->shared_from_this()), node_base_(node_base),
  topic_(node_base->resolve_topic_or_service_name(topic, false)), qos_(qos), members_(members),
  queue_(detail::queue_depth_for(qos.get_rmw_qos_profile()))
{
  const auto & profile = qos.get_rmw_qos_profile();
  std::string dds_topic = profile.avoid_ros_namespace_conventions ?
    topic_ : detail::dds::topic_to_dds(topic_);
  reader_ = std::make_unique<detail::dds::Reader>(
    node_base->get_domain(), dds_topic, dds_type, members, std::move(factory), profile,
    [this](detail::dds::ReceivedSample && s) {queue_.push(std::move(s));});
  node_base_->register_endpoint(reader_->gid(), true);
}

SubscriptionBase::~SubscriptionBase()
{
  node_base_->unregister_endpoint(reader_->gid(), true);
  reader_.reset();
}

const char * SubscriptionBase::get_topic_name() const {return topic_.c_str();}

size_t SubscriptionBase::get_publisher_count() const {return reader_->matched_count();}

rclcpp::QoS SubscriptionBase::get_actual_qos() const {return qos_;}

bool SubscriptionBase::is_ready() {return !queue_.empty();}

bool SubscriptionBase::take_sample(detail::dds::ReceivedSample & out)
{
  return queue_.pop(out);
}

std::function<void()> SubscriptionBase::take_work()
{
  auto sample = std::make_shared<detail::dds::ReceivedSample>();
  if (!queue_.pop(*sample)) {
    return {};
  }
  return [this, sample]() {handle_sample(std::move(*sample));};
}

rclcpp::MessageInfo SubscriptionBase::make_message_info(const detail::dds::ReceivedSample & s)
{
  rmw_message_info_t info{};
  info.source_timestamp = s.source_timestamp;
  info.received_timestamp = s.received_timestamp;
  info.publication_sequence_number = static_cast<uint64_t>(s.identity.sequence_number);
  info.publisher_gid.implementation_identifier = "rmw_fastrtps_cpp";
  std::memcpy(info.publisher_gid.data, s.identity.writer_guid.data(), 16);
  info.from_intra_process = false;
  return rclcpp::MessageInfo(info);
}

}  // namespace rclcpp
