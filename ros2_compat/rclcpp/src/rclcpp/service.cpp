#include "rclcpp/service.hpp"

#include <chrono>
#include <string>
#include <utility>

#include "rclcpp/logging.hpp"

namespace rclcpp
{

ServiceBase::ServiceBase(
  rclcpp::node_interfaces::NodeBaseInterface * node_base, const std::string & service_name,
  const detail::cdr::MessageMembers * request_members,
  const detail::cdr::MessageMembers * response_members,
  detail::dds::MessageFactory request_factory, const rmw_qos_profile_t & qos,
  const std::string & request_dds_type, const std::string & response_dds_type)
: node_base_keepalive_(node_base->shared_from_this()), node_base_(node_base),
  service_name_(node_base->resolve_topic_or_service_name(service_name, true)),
  queue_(detail::queue_depth_for(qos))
{
  std::string req_type = request_members ?
    detail::cdr::dds_type_name(request_members) : request_dds_type;
  std::string res_type = response_members ?
    detail::cdr::dds_type_name(response_members) : response_dds_type;
  auto domain = node_base->get_domain();
  reply_writer_ = std::make_unique<detail::dds::Writer>(
    domain, detail::dds::service_reply_to_dds(service_name_), res_type, response_members, qos);
  request_reader_ = std::make_unique<detail::dds::Reader>(
    domain, detail::dds::service_request_to_dds(service_name_), req_type, request_members,
    std::move(request_factory), qos,
    [this](detail::dds::ReceivedSample && s) {queue_.push(std::move(s));});
  node_base_->register_endpoint(request_reader_->gid(), true);
  node_base_->register_endpoint(reply_writer_->gid(), false);
}

ServiceBase::~ServiceBase()
{
  node_base_->unregister_endpoint(request_reader_->gid(), true);
  node_base_->unregister_endpoint(reply_writer_->gid(), false);
  request_reader_.reset();
}

const char * ServiceBase::get_service_name() {return service_name_.c_str();}

bool ServiceBase::is_ready() {return !queue_.empty();}

std::function<void()> ServiceBase::take_work()
{
  auto sample = std::make_shared<detail::dds::ReceivedSample>();
  if (!queue_.pop(*sample)) {
    return {};
  }
  return [this, sample]() {handle_request(std::move(*sample));};
}

rmw_request_id_t ServiceBase::request_id_of(const detail::dds::ReceivedSample & s)
{
  // The reply is addressed to the client's reply reader when the request names it.
  detail::dds::SampleIdentity id = s.identity;
  if (s.related.known()) {
    id.writer_guid = s.related.writer_guid;
  }
  return detail::dds::to_request_id(id);
}

void ServiceBase::wait_for_reply_reader(const detail::dds::SampleIdentity & related)
{
  // A client that has only just found this service may not be matched with our reply writer
  // yet; its reply reader is named in the request. Waiting is bounded so that a client that has
  // gone away cannot hold the executor.
  // Only a reader GUID can be waited for (RTPS entity kinds 0x04 and 0x07, user or built-in);
  // a request without a related identity names its request writer instead.
  const uint8_t kind = related.writer_guid[15] & 0x0F;
  if (kind != 0x04 && kind != 0x07) {
    return;
  }
  if (!reply_writer_->wait_for_matched_reader(related.writer_guid, std::chrono::seconds(1))) {
    RCLCPP_WARN(
      rclcpp::get_logger("rclcpp"),
      "reply on '%s' sent before the client's reply reader was matched; it may be lost",
      service_name_.c_str());
  }
}

bool ServiceBase::send_response_erased(rmw_request_id_t & request_id, const void * response)
{
  auto related = detail::dds::from_request_id(request_id);
  wait_for_reply_reader(related);
  std::string error;
  if (!reply_writer_->write(response, &related, nullptr, &error)) {
    RCLCPP_ERROR(
      rclcpp::get_logger("rclcpp"), "failed to send response to '%s': %s",
      service_name_.c_str(), error.c_str());
    return false;
  }
  return true;
}

bool ServiceBase::send_serialized_response(
  rmw_request_id_t & request_id, const uint8_t * data, size_t size)
{
  auto related = detail::dds::from_request_id(request_id);
  wait_for_reply_reader(related);
  return reply_writer_->write_serialized(data, size, &related, nullptr);
}

}  // namespace rclcpp
