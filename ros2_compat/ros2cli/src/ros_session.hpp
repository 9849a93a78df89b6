#ifndef ROS_SESSION_HPP_
#define ROS_SESSION_HPP_

// The tool's one participant on the ROS graph, over rclcpp's type-erased DDS layer, with the
// graph queries and bounded waits the commands share. Every wait also ends on SIGINT/SIGTERM.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "rclcpp/detail/dds.hpp"
#include "ros2cli/type_support.hpp"

namespace ros2cli
{

namespace dds = rclcpp::detail::dds;

/// QoS profiles as Humble names them.
rmw_qos_profile_t qos_default();
rmw_qos_profile_t qos_services();
rmw_qos_profile_t qos_parameters();
rmw_qos_profile_t qos_sensor_data();
rmw_qos_profile_t qos_action_status();
/// "system_default", "sensor_data", "services_default", "parameters", "action_status_default";
/// throws UsageError for another name.
rmw_qos_profile_t qos_by_name(const std::string & name);

class ParsedArguments;

/// The --spin-time of a command line, if one was given.
std::optional<std::chrono::nanoseconds> spin_time_option(const ParsedArguments & p);

/// "/a/b" from "a/b"; names without a leading slash are taken as absolute (the tool's node lives
/// in the root namespace).
std::string absolute_name(const std::string & name);

class RosSession
{
public:
  /// Joins ROS_DOMAIN_ID (default 0), loopback only with ROS_LOCALHOST_ONLY=1, and announces a
  /// node named `node_name` in the root namespace.
  explicit RosSession(const std::string & node_name);
  ~RosSession();

  RosSession(const RosSession &) = delete;
  RosSession & operator=(const RosSession &) = delete;

  const std::shared_ptr<dds::Domain> & domain() const {return domain_;}

  /// Waits until `done()` holds, `timeout` passes or shutdown is requested; true if done() held.
  /// Graph changes and notify() re-check the predicate.
  /// With `interruptible` false, a shutdown request does not end the wait (clean-up after one).
  bool wait_until(
    const std::function<bool()> & done, std::chrono::nanoseconds timeout,
    bool interruptible = true);
  /// Wakes wait_until (call after changing what its predicate reads).
  void notify();

  /// Waits until discovery has settled, so that graph queries give the whole graph: at least
  /// kDiscoveryFloor since the session started, then no new or removed participant, endpoint
  /// or node for kDiscoveryQuietPeriod, and every remote participant that announces ROS nodes
  /// has told us which. Ends after kDiscoveryMaxWait at the latest, or on shutdown. A given
  /// `spin_time` (the tool's --spin-time) replaces all this with a plain wait of that length.
  /// Without one, the wait also ends as soon as `enough` (when given) holds: a command looking
  /// for one topic need not wait for the rest of the graph.
  void wait_for_discovery(
    std::optional<std::chrono::nanoseconds> spin_time = std::nullopt,
    const std::function<bool()> & enough = {});

  /// ROS topic names (services' and actions' hidden topics excluded) and their ROS types.
  std::map<std::string, std::set<std::string>> topics() const;
  /// ROS service names (actions' hidden services excluded) and their ROS types.
  std::map<std::string, std::set<std::string>> services() const;
  /// ROS action names and their ROS types.
  std::map<std::string, std::set<std::string>> actions() const;
  /// "/ns/name" of every node on the graph, ours excluded.
  std::vector<std::string> node_names() const;
  /// Remote (and local) endpoints on one ROS topic.
  std::vector<dds::EndpointInfo> topic_endpoints(const std::string & ros_topic, bool readers) const;
  /// The DDS type name of a topic that topics() lists, as one of its endpoints announces it: a
  /// publisher's if it has any, else a subscription's. A topic is typed from its first endpoint
  /// on, and one that only has subscriptions may get publishers later. Empty while the topic
  /// has no endpoint with a ROS type.
  std::string topic_dds_type(const std::string & ros_topic) const;

  /// Records a reader or writer as an entity of the tool's node on ros_discovery_info.
  void announce(const dds::Gid & gid, bool is_reader);

  const std::string & node_name() const {return node_name_;}

private:
  /// Called by the domain on every discovery or matching change.
  void graph_changed();
  /// Whether every remote participant with a ros_discovery_info writer has sent its nodes.
  bool node_info_complete() const;

  std::string node_name_;
  std::shared_ptr<dds::Domain> domain_;
  std::mutex mutex_;
  std::condition_variable cv_;
  uint64_t generation_ = 0;
  /// When the participant began to announce itself.
  std::chrono::steady_clock::time_point started_;
  std::chrono::steady_clock::time_point last_graph_change_;  // guarded by mutex_
};

/// A service client over a request writer and a reply reader, pairing replies to requests by the
/// sample identity as Humble's middleware does.
class GenericClient
{
public:
  GenericClient(RosSession & session, const std::string & service, const ServiceType & type);

  /// True once a server is seen and both of our endpoints are matched to it.
  bool server_ready() const;
  /// Writes `request`; returns its sequence number, or -1 with a reason in `error`.
  int64_t send(const void * request, std::string & error);
  /// The reply to request `sequence` if it has arrived (a response object), else null.
  dds::MessageHandle take_reply(int64_t sequence);
  /// send() and wait for the reply. Null on timeout, shutdown or a failed write (then `error`
  /// says why).
  dds::MessageHandle call(
    const void * request, std::chrono::nanoseconds timeout, std::string & error,
    bool interruptible = true);

private:
  RosSession & session_;
  std::string service_;
  ServiceType type_;
  // Declared before the endpoints: the reader's callback uses these until the reader is gone.
  std::mutex mutex_;
  std::map<int64_t, dds::MessageHandle> replies_;
  /// Our endpoints' GUIDs, the ones a reply to us names; guarded by mutex_.
  dds::Guid writer_guid_{};
  dds::Guid reader_guid_{};
  std::unique_ptr<dds::Writer> writer_;
  std::unique_ptr<dds::Reader> reader_;
};

/// The shortest wait for discovery before a graph query answers (Humble's default --spin-time).
constexpr std::chrono::milliseconds kDefaultSpinTime{500};
/// Discovery counts as settled once nothing changed on the graph for this long. Participants
/// on one host exchange their announcements and endpoints within a few milliseconds of each
/// other, so a gap this long means the exchange is over.
constexpr std::chrono::milliseconds kDiscoveryQuietPeriod{300};
/// The shortest wait before a graph query without --spin-time answers. A participant that
/// joins does not always hear from every other one in the first exchange: some answer only
/// with their next periodic announcement, which Fast DDS (and so every Humble node on its
/// default middleware) sends every 3 s. Without a daemon that remembers the graph, only a wait
/// through one whole period, with a margin for a busy machine's late timers, makes sure that
/// every participant was heard.
constexpr std::chrono::milliseconds kDiscoveryFloor{3500};
/// The longest wait for discovery to settle (a graph that keeps changing).
constexpr std::chrono::seconds kDiscoveryMaxWait{5};

}  // namespace ros2cli

#endif  // ROS_SESSION_HPP_
