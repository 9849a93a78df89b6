#include "ros_session.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "ros2cli/arguments.hpp"
#include "ros2cli/shutdown.hpp"

namespace ros2cli
{

namespace
{

rmw_qos_profile_t make_qos(
  rmw_qos_history_policy_t history, size_t depth, rmw_qos_reliability_policy_t reliability,
  rmw_qos_durability_policy_t durability)
{
  rmw_qos_profile_t q{};
  q.history = history;
  q.depth = depth;
  q.reliability = reliability;
  q.durability = durability;
  q.liveliness = RMW_QOS_POLICY_LIVELINESS_SYSTEM_DEFAULT;
  return q;
}

bool starts_with(const std::string & s, const std::string & prefix)
{
  return s.compare(0, prefix.size(), prefix) == 0;
}

bool ends_with(const std::string & s, const std::string & suffix)
{
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// "pkg::msg::dds_::Name_" -> "pkg/msg/Name"; empty when it is not a ROS type name.
std::string ros_type_of(const std::string & dds_type)
{
  const std::string marker = "::dds_::";
  const auto pos = dds_type.find(marker);
  if (pos == std::string::npos || !ends_with(dds_type, "_")) {
    return "";
  }
  std::string ns = dds_type.substr(0, pos);
  std::string out;
  for (size_t i = 0; i < ns.size(); ++i) {
    if (ns[i] == ':' && i + 1 < ns.size() && ns[i + 1] == ':') {
      out += '/';
      ++i;
    } else {
      out += ns[i];
    }
  }
  const std::string name = dds_type.substr(pos + marker.size());
  return out + "/" + name.substr(0, name.size() - 1);
}

// A ROS topic as topics() lists it: not a service's, nor one of an action's hidden topics.
bool is_listed_topic(const std::string & dds_topic)
{
  return starts_with(dds_topic, "rt/") && dds_topic.find("/_action/") == std::string::npos;
}

std::string strip_suffix(const std::string & s, const std::string & suffix)
{
  return ends_with(s, suffix) ? s.substr(0, s.size() - suffix.size()) : s;
}

size_t env_domain_id()
{
  const char * v = std::getenv("ROS_DOMAIN_ID");
  if (!v || !*v) {
    return 0;
  }
  char * end = nullptr;
  const unsigned long id = std::strtoul(v, &end, 10);
  if (*end != '\0' || id > 232) {
    throw std::runtime_error(std::string("ROS_DOMAIN_ID '") + v + "' is not a valid domain id");
  }
  return id;
}

bool env_localhost_only()
{
  const char * v = std::getenv("ROS_LOCALHOST_ONLY");
  return v && std::string(v) == "1";
}

}  // namespace

rmw_qos_profile_t qos_default()
{
  return make_qos(RMW_QOS_POLICY_HISTORY_KEEP_LAST, 10, RMW_QOS_POLICY_RELIABILITY_RELIABLE,
           RMW_QOS_POLICY_DURABILITY_VOLATILE);
}

rmw_qos_profile_t qos_services()
{
  return qos_default();
}

rmw_qos_profile_t qos_parameters()
{
  return make_qos(RMW_QOS_POLICY_HISTORY_KEEP_LAST, 1000, RMW_QOS_POLICY_RELIABILITY_RELIABLE,
           RMW_QOS_POLICY_DURABILITY_VOLATILE);
}

rmw_qos_profile_t qos_sensor_data()
{
  return make_qos(RMW_QOS_POLICY_HISTORY_KEEP_LAST, 5, RMW_QOS_POLICY_RELIABILITY_BEST_EFFORT,
           RMW_QOS_POLICY_DURABILITY_VOLATILE);
}

rmw_qos_profile_t qos_action_status()
{
  return make_qos(RMW_QOS_POLICY_HISTORY_KEEP_LAST, 1, RMW_QOS_POLICY_RELIABILITY_RELIABLE,
           RMW_QOS_POLICY_DURABILITY_TRANSIENT_LOCAL);
}

rmw_qos_profile_t qos_by_name(const std::string & name)
{
  if (name == "system_default" || name == "services_default") {
    return qos_default();
  }
  if (name == "sensor_data") {
    return qos_sensor_data();
  }
  if (name == "parameters" || name == "parameter_events") {
    return qos_parameters();
  }
  if (name == "action_status_default") {
    return qos_action_status();
  }
  throw UsageError("argument --qos-profile: invalid choice: '" + name + "' (choose from "
          "'action_status_default', 'parameter_events', 'parameters', 'sensor_data', "
          "'services_default', 'system_default')");
}

std::optional<std::chrono::nanoseconds> spin_time_option(const ParsedArguments & p)
{
  if (!p.has("--spin-time")) {
    return std::nullopt;
  }
  return std::chrono::nanoseconds(static_cast<int64_t>(p.number("--spin-time", 0.5) * 1e9));
}

std::string absolute_name(const std::string & name)
{
  if (name.empty() || name[0] != '/') {
    return "/" + name;
  }
  return name;
}

// ---------------------------------------------------------------- session

RosSession::RosSession(const std::string & node_name)
: node_name_(node_name)
{
  domain_ = std::make_shared<dds::Domain>(
    env_domain_id(), env_localhost_only(), [this]() {graph_changed();});
  // Discovery is timed from here: making the participant can take a good part of a second on a
  // loaded machine (its shared-memory segment is written through), which must not shorten the
  // wait for the others' answers. Nothing else runs yet.
  started_ = last_graph_change_ = std::chrono::steady_clock::now();
  domain_->start(domain_);
  domain_->add_node("/", node_name_);
}

RosSession::~RosSession()
{
  domain_->destroy();
}

void RosSession::notify()
{
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++generation_;
  }
  cv_.notify_all();
}

void RosSession::graph_changed()
{
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++generation_;
    last_graph_change_ = std::chrono::steady_clock::now();
  }
  cv_.notify_all();
}

bool RosSession::node_info_complete() const
{
  // A participant's endpoints, its ros_discovery_info writer among them, can arrive well after
  // the participant itself (a lost endpoint announcement is repeated only with the next
  // heartbeat), so every participant counts until it has told us its nodes.
  std::set<dds::Gid> pending;
  for (const auto & gid : domain_->remote_participants()) {
    pending.insert(gid);
  }
  for (const auto & gid : domain_->participants_with_node_info()) {
    pending.erase(gid);
  }
  return pending.empty();
}

void RosSession::wait_for_discovery(
  std::optional<std::chrono::nanoseconds> spin_time, const std::function<bool()> & enough)
{
  if (spin_time) {
    wait_until([]() {return false;}, *spin_time);
    return;
  }
  // wait_until re-checks at least every 50 ms, so the time-based conditions are seen in time.
  auto settled = [this, &enough]() {
      if (enough && enough()) {
        return true;
      }
      const auto now = std::chrono::steady_clock::now();
      std::chrono::steady_clock::time_point last_change;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        last_change = last_graph_change_;
      }
      return now - started_ >= kDiscoveryFloor && now - last_change >= kDiscoveryQuietPeriod &&
             node_info_complete();
    };
  wait_until(settled, started_ + kDiscoveryMaxWait - std::chrono::steady_clock::now());
}

bool RosSession::wait_until(
  const std::function<bool()> & done, std::chrono::nanoseconds timeout, bool interruptible)
{
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::unique_lock<std::mutex> lock(mutex_);
  while (true) {
    const uint64_t seen = generation_;
    lock.unlock();
    if (done()) {
      return true;
    }
    if (interruptible && shutdown_requested()) {
      return false;
    }
    lock.lock();
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) {
      return false;
    }
    // Signals cannot wake a condition variable; a short slice bounds how late they are noticed.
    const auto slice = std::min<std::chrono::steady_clock::duration>(
      deadline - now, std::chrono::milliseconds(50));
    cv_.wait_for(lock, slice, [&]() {return generation_ != seen;});
  }
}

std::map<std::string, std::set<std::string>> RosSession::topics() const
{
  std::map<std::string, std::set<std::string>> out;
  for (const auto & e : domain_->endpoints()) {
    if (!is_listed_topic(e.dds_topic)) {
      continue;
    }
    const std::string type = ros_type_of(e.dds_type);
    if (!type.empty()) {
      out[e.dds_topic.substr(2)].insert(type);
    }
  }
  return out;
}

std::map<std::string, std::set<std::string>> RosSession::services() const
{
  std::map<std::string, std::set<std::string>> out;
  for (const auto & e : domain_->endpoints()) {
    if (e.dds_topic.find("/_action/") != std::string::npos) {
      continue;
    }
    std::string name;
    std::string type = ros_type_of(e.dds_type);
    if (starts_with(e.dds_topic, "rq/") && ends_with(e.dds_topic, "Request")) {
      name = strip_suffix(e.dds_topic.substr(2), "Request");
      type = strip_suffix(type, "_Request");
    } else if (starts_with(e.dds_topic, "rr/") && ends_with(e.dds_topic, "Reply")) {
      name = strip_suffix(e.dds_topic.substr(2), "Reply");
      type = strip_suffix(type, "_Response");
    } else {
      continue;
    }
    if (!type.empty()) {
      out[name].insert(type);
    }
  }
  return out;
}

std::map<std::string, std::set<std::string>> RosSession::actions() const
{
  std::map<std::string, std::set<std::string>> out;
  const std::string suffix = "/_action/feedback";
  for (const auto & e : domain_->endpoints()) {
    if (!starts_with(e.dds_topic, "rt/") || !ends_with(e.dds_topic, suffix)) {
      continue;
    }
    const std::string type = strip_suffix(ros_type_of(e.dds_type), "_FeedbackMessage");
    if (!type.empty()) {
      out[strip_suffix(e.dds_topic.substr(2), suffix)].insert(type);
    }
  }
  return out;
}

std::vector<std::string> RosSession::node_names() const
{
  std::vector<std::string> out;
  for (const auto & n : domain_->nodes()) {
    if (n.name == node_name_ && n.name_space == "/") {
      continue;
    }
    out.push_back((n.name_space == "/" ? "" : n.name_space) + "/" + n.name);
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

std::vector<dds::EndpointInfo> RosSession::topic_endpoints(
  const std::string & ros_topic, bool readers) const
{
  std::vector<dds::EndpointInfo> out;
  const std::string dds_topic = dds::topic_to_dds(ros_topic);
  for (const auto & e : domain_->endpoints()) {
    if (e.dds_topic == dds_topic && e.is_reader == readers) {
      out.push_back(e);
    }
  }
  return out;
}

std::string RosSession::topic_dds_type(const std::string & ros_topic) const
{
  const std::string dds_topic = dds::topic_to_dds(ros_topic);
  if (!is_listed_topic(dds_topic)) {
    return "";
  }
  std::string subscriptions_type;
  for (const auto & e : domain_->endpoints()) {
    if (e.dds_topic != dds_topic || ros_type_of(e.dds_type).empty()) {
      continue;
    }
    if (!e.is_reader) {
      return e.dds_type;
    }
    if (subscriptions_type.empty()) {
      subscriptions_type = e.dds_type;
    }
  }
  return subscriptions_type;
}

void RosSession::announce(const dds::Gid & gid, bool is_reader)
{
  domain_->add_node_entity("/", node_name_, gid, is_reader);
}

// ---------------------------------------------------------------- service client

GenericClient::GenericClient(
  RosSession & session, const std::string & service, const ServiceType & type)
: session_(session), service_(absolute_name(service)), type_(type)
{
  const auto * req = type_.request.members;
  const auto * rep = type_.response.members;
  writer_ = std::make_unique<dds::Writer>(
    session_.domain(), dds::service_request_to_dds(service_),
    rclcpp::detail::cdr::dds_type_name(req), req, qos_services());
  reader_ = std::make_unique<dds::Reader>(
    session_.domain(), dds::service_reply_to_dds(service_),
    rclcpp::detail::cdr::dds_type_name(rep), rep, dds::MessageFactory::from_members(rep),
    qos_services(),
    [this](dds::ReceivedSample && s) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        // Replies to other clients of the same service arrive here too.
        if (s.related.writer_guid != reader_guid_ && s.related.writer_guid != writer_guid_) {
          return;
        }
        replies_[s.related.sequence_number] = std::move(s.message);
      }
      session_.notify();
    });
  {
    std::lock_guard<std::mutex> lock(mutex_);
    writer_guid_ = writer_->guid();
    reader_guid_ = reader_->guid();
  }
  session_.announce(writer_->gid(), false);
  session_.announce(reader_->gid(), true);
}

bool GenericClient::server_ready() const
{
  const auto & d = session_.domain();
  return d->count_readers(dds::service_request_to_dds(service_)) > 0 &&
         d->count_writers(dds::service_reply_to_dds(service_)) > 0 &&
         writer_->matched_count() > 0 && reader_->matched_count() > 0;
}

int64_t GenericClient::send(const void * request, std::string & error)
{
  dds::SampleIdentity related;
  related.writer_guid = reader_->guid();
  dds::SampleIdentity assigned;
  if (!writer_->write(request, &related, &assigned, &error)) {
    return -1;
  }
  return assigned.sequence_number;
}

dds::MessageHandle GenericClient::take_reply(int64_t sequence)
{
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = replies_.find(sequence);
  if (it == replies_.end()) {
    return dds::MessageHandle(nullptr, [](void *) {});
  }
  dds::MessageHandle h = std::move(it->second);
  replies_.erase(it);
  return h;
}

dds::MessageHandle GenericClient::call(
  const void * request, std::chrono::nanoseconds timeout, std::string & error, bool interruptible)
{
  const int64_t seq = send(request, error);
  dds::MessageHandle reply(nullptr, [](void *) {});
  if (seq < 0) {
    return reply;
  }
  session_.wait_until([&]() {
      reply = take_reply(seq);
      return reply != nullptr;
    }, timeout, interruptible);
  if (!reply) {
    error = shutdown_requested() ? "interrupted" : "no reply from '" + service_ + "' in time";
  }
  return reply;
}

}  // namespace ros2cli
