#include "rclcpp/client.hpp"

#include <memory>
#include <string>
#include <utility>

#include "rclcpp/detail/wake.hpp"
#include "rclcpp/logging.hpp"

namespace rclcpp
{

namespace
{

/// The GUIDs a reply to one client names, copied once both of its endpoints exist.
struct OwnGuids
{
  detail::dds::Guid reply_reader{};
  detail::dds::Guid request_writer{};
};

}  // namespace

ClientBase::ClientBase(
  rclcpp::node_interfaces::NodeBaseInterface * node_base, const std::string & service_name,
  const detail::cdr::MessageMembers * request_members,
  const detail::cdr::MessageMembers * response_members,
  detail::dds::MessageFactory response_factory, const rmw_qos_profile_t & qos,
  const std::string & request_dds_type, const std::string & response_dds_type)
: node_base_keepalive_(node_base->shared_from_this()), node_base_(node_base),
  context_(node_base->get_context()),
  service_name_(node_base->resolve_topic_or_service_name(service_name, true)),
  request_topic_(detail::dds::service_request_to_dds(service_name_)),
  reply_topic_(detail::dds::service_reply_to_dds(service_name_)),
  queue_(detail::queue_depth_for(qos))
{
  std::string req_type = request_members ?
    detail::cdr::dds_type_name(request_members) : request_dds_type;
  std::string res_type = response_members ?
    detail::cdr::dds_type_name(response_members) : response_dds_type;
  auto domain = node_base->get_domain();
  request_writer_ = std::make_unique<detail::dds::Writer>(
    domain, request_topic_, req_type, request_members, qos);
  // The reply callback compares with copies of the GUIDs, not through the endpoints: the
  // destructor empties reply_reader_ before the reader is gone, while a callback may still run.
  auto own = std::make_shared<OwnGuids>();
  reply_reader_ = std::make_unique<detail::dds::Reader>(
    domain, reply_topic_, res_type, response_members, std::move(response_factory), qos,
    [this, own](detail::dds::ReceivedSample && s) {
      // Replies to other clients of the same service are dropped here, not queued.
      const auto & g = s.related.writer_guid;
      if (!endpoints_ready_.load() || g == own->reply_reader || g == own->request_writer) {
        queue_.push(std::move(s));
      }
    });
  own->reply_reader = reply_reader_->guid();
  own->request_writer = request_writer_->guid();
  endpoints_ready_.store(true);
  node_base_->register_endpoint(request_writer_->gid(), false);
  node_base_->register_endpoint(reply_reader_->gid(), true);
}

ClientBase::~ClientBase()
{
  node_base_->unregister_endpoint(request_writer_->gid(), false);
  node_base_->unregister_endpoint(reply_reader_->gid(), true);
  reply_reader_.reset();
}

const char * ClientBase::get_service_name() const {return service_name_.c_str();}

bool ClientBase::service_is_ready() const
{
  auto domain = node_base_->get_domain();
  size_t servers = domain->count_readers(request_topic_);
  if (servers == 0) {
    return false;
  }
  if (domain->count_writers(reply_topic_) != servers) {
    return false;
  }
  return request_writer_->matched_count() > 0 && reply_reader_->matched_count() > 0;
}

bool ClientBase::wait_for_service_nanoseconds(std::chrono::nanoseconds timeout)
{
  auto deadline = detail::deadline_after(timeout);
  auto & wake = detail::wake_condition();
  while (true) {
    uint64_t seen = wake.generation();
    if (!context_->is_valid()) {
      return false;
    }
    if (service_is_ready()) {
      return true;
    }
    if (timeout == std::chrono::nanoseconds::zero() ||
      std::chrono::steady_clock::now() >= deadline)
    {
      return false;
    }
    wake.wait_for_change(seen, deadline);
  }
}

bool ClientBase::is_ready() {return !queue_.empty();}

std::function<void()> ClientBase::take_work()
{
  auto sample = std::make_shared<detail::dds::ReceivedSample>();
  if (!queue_.pop(*sample)) {
    return {};
  }
  if (!is_own_reply(*sample)) {
    return [] {};
  }
  return [this, sample]() {
           int64_t seq = sample->related.sequence_number;
           handle_response(seq, std::move(*sample));
         };
}

int64_t ClientBase::send_request_erased(const void * request)
{
  detail::dds::SampleIdentity related;
  related.writer_guid = reply_reader_->guid();
  detail::dds::SampleIdentity assigned;
  std::string error;
  if (!request_writer_->write(request, &related, &assigned, &error)) {
    RCLCPP_ERROR(
      rclcpp::get_logger("rclcpp"), "failed to send request to '%s': %s",
      service_name_.c_str(), error.c_str());
    return -1;
  }
  return assigned.sequence_number;
}

int64_t ClientBase::send_serialized_request(const uint8_t * data, size_t size)
{
  detail::dds::SampleIdentity related;
  related.writer_guid = reply_reader_->guid();
  detail::dds::SampleIdentity assigned;
  if (!request_writer_->write_serialized(data, size, &related, &assigned)) {
    return -1;
  }
  return assigned.sequence_number;
}

bool ClientBase::is_own_reply(const detail::dds::ReceivedSample & reply) const
{
  const auto & g = reply.related.writer_guid;
  return g == reply_reader_->guid() || g == request_writer_->guid();
}

}  // namespace rclcpp

// ------------------------------------------------------------------ generic client

#include "rclcpp/detail/generic_client.hpp"
#include "rclcpp/generic_subscription.hpp"

namespace rclcpp
{
namespace detail
{

namespace
{
std::string service_part_type(const std::string & service_type, const char * part)
{
  // "pkg/srv/Name" -> "pkg::srv::dds_::Name_Request_"
  std::string dds = rclcpp::ros_type_to_dds(service_type);
  return dds.substr(0, dds.size() - 1) + "_" + part + "_";
}
}  // namespace

GenericClient::GenericClient(
  rclcpp::node_interfaces::NodeBaseInterface * node_base, const std::string & service_name,
  const std::string & service_type, const rmw_qos_profile_t & qos)
: ClientBase(
    node_base, service_name, nullptr, nullptr, dds::MessageFactory{}, qos,
    service_part_type(service_type, "Request"), service_part_type(service_type, "Response"))
{}

std::pair<GenericClient::Future, int64_t>
GenericClient::async_send_request(const std::vector<uint8_t> & request)
{
  auto promise = std::make_shared<std::promise<SharedResponse>>();
  Future future = promise->get_future().share();
  std::lock_guard<std::mutex> lock(mutex_);
  int64_t id = send_serialized_request(request.data(), request.size());
  if (id >= 0) {
    pending_[id] = promise;
  }
  return {future, id};
}

bool GenericClient::remove_pending_request(int64_t request_id)
{
  std::lock_guard<std::mutex> lock(mutex_);
  return pending_.erase(request_id) != 0u;
}

GenericClient::SharedPtr GenericClient::make(
  rclcpp::Node & node, const std::string & service_name, const std::string & service_type,
  const rmw_qos_profile_t & qos)
{
  auto base = node.get_node_base_interface();
  auto client = std::make_shared<GenericClient>(base.get(), service_name, service_type, qos);
  base->get_default_callback_group()->add_entity(client);
  return client;
}

void GenericClient::handle_response(int64_t sequence_number, dds::ReceivedSample && sample)
{
  std::shared_ptr<std::promise<SharedResponse>> p;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = pending_.find(sequence_number);
    if (it == pending_.end()) {
      return;
    }
    p = it->second;
    pending_.erase(it);
  }
  p->set_value(std::make_shared<std::vector<uint8_t>>(std::move(sample.serialized)));
}

}  // namespace detail
}  // namespace rclcpp
