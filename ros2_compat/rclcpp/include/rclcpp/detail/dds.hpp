#ifndef RCLCPP__DETAIL__DDS_HPP_
#define RCLCPP__DETAIL__DDS_HPP_

// Thin, type-erased layer over one Fast DDS participant. It is what rclcpp's typed entities are
// built on, and what rclcpp_action, tf2_ros and the ros2 tool may use when the message type is only
// known at run time. It follows the ROS 2 Humble wire conventions (topic prefixes, DDS type names,
// unkeyed topics, QoS mapping, related-sample-identity correlation, ros_discovery_info).
//
// Threading: every class here is thread safe. Reader callbacks run on Fast DDS threads and must
// only queue work and wake waiters.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "rmw/types.h"
#include "rclcpp/detail/cdr.hpp"
#include "rclcpp/visibility_control.hpp"

namespace rclcpp
{
namespace detail
{
namespace dds
{

/// ROS graph id of an entity: GUID prefix (12 bytes), entity id (4 bytes), zero padding.
using Gid = std::array<uint8_t, RMW_GID_STORAGE_SIZE>;
using Guid = std::array<uint8_t, 16>;

/// Sample identity as DDS assigns it (writer GUID + sequence number). An all-zero GUID with
/// sequence number 0 means "unknown".
struct SampleIdentity
{
  Guid writer_guid{};
  int64_t sequence_number = 0;
  bool known() const;
};

/// A message object whose type is known only through its deleter.
using MessageHandle = std::unique_ptr<void, std::function<void(void *)>>;

/// Makes empty message objects of one type for a reader.
struct MessageFactory
{
  std::function<void *()> create;
  std::function<void(void *)> destroy;
  /// Factory that uses the introspection init/fini functions (type known at run time).
  RCLCPP_PUBLIC static MessageFactory from_members(const cdr::MessageMembers * members);
  /// Factory for a compile-time type.
  template<typename T>
  static MessageFactory of()
  {
    return {[]() -> void * {return new T();}, [](void * p) {delete static_cast<T *>(p);}};
  }
};

/// One received sample, handed over on a middleware thread.
struct ReceivedSample
{
  MessageHandle message{nullptr, [](void *) {}};  ///< decoded message (typed readers)
  std::vector<uint8_t> serialized;                ///< full CDR payload incl. header (raw readers)
  SampleIdentity identity;                        ///< as written
  SampleIdentity related;                         ///< related sample identity (services)
  int64_t source_timestamp = 0;                   ///< ns since epoch
  int64_t received_timestamp = 0;                 ///< ns since epoch
};

/// Endpoint seen on the graph (local or remote).
struct EndpointInfo
{
  std::string dds_topic;
  std::string dds_type;
  Gid gid{};
  Gid participant_gid{};
  bool is_reader = false;
  rmw_qos_profile_t qos{};
};

/// A node as announced on ros_discovery_info.
struct NodeInfo
{
  std::string name_space;
  std::string name;
  std::vector<Gid> readers;
  std::vector<Gid> writers;
};

class DomainImpl;
class WriterImpl;
class ReaderImpl;

/// One DDS participant, its graph cache and its ros_discovery_info announcements.
class Domain
{
public:
  /// Creates the participant on `domain_id` (loopback and shared memory only when
  /// localhost_only). `on_graph_change` is called (on any thread) whenever matching or discovery
  /// changes; it must only wake waiters.
  RCLCPP_PUBLIC
  Domain(size_t domain_id, bool localhost_only, std::function<void()> on_graph_change);
  RCLCPP_PUBLIC ~Domain();

  Domain(const Domain &) = delete;
  Domain & operator=(const Domain &) = delete;

  /// Starts the ros_discovery_info announcements; call once with the owning pointer.
  RCLCPP_PUBLIC void start(const std::shared_ptr<Domain> & self);

  RCLCPP_PUBLIC size_t domain_id() const;
  RCLCPP_PUBLIC Gid participant_gid() const;

  /// Deletes every DDS entity and the participant. Writers and readers stay as empty shells:
  /// writes fail, nothing more is received. Idempotent.
  RCLCPP_PUBLIC void destroy();
  RCLCPP_PUBLIC bool destroyed() const;

  // -- graph queries (local and remote endpoints) --
  RCLCPP_PUBLIC std::vector<EndpointInfo> endpoints() const;
  RCLCPP_PUBLIC size_t count_writers(const std::string & dds_topic) const;
  RCLCPP_PUBLIC size_t count_readers(const std::string & dds_topic) const;
  /// Every node known on the domain, ours included: (namespace, name, participant gid, info).
  RCLCPP_PUBLIC std::vector<NodeInfo> nodes() const;
  /// Remote participants discovered and not gone.
  RCLCPP_PUBLIC std::vector<Gid> remote_participants() const;
  /// Remote participants whose ros_discovery_info has arrived (also those with no nodes).
  RCLCPP_PUBLIC std::vector<Gid> participants_with_node_info() const;

  // -- our nodes as announced on ros_discovery_info --
  RCLCPP_PUBLIC void add_node(const std::string & name_space, const std::string & name);
  RCLCPP_PUBLIC void remove_node(const std::string & name_space, const std::string & name);
  RCLCPP_PUBLIC void add_node_entity(
    const std::string & name_space, const std::string & name, const Gid & gid, bool is_reader);
  RCLCPP_PUBLIC void remove_node_entity(
    const std::string & name_space, const std::string & name, const Gid & gid, bool is_reader);

  /// For the implementation.
  DomainImpl * impl() const {return impl_.get();}

private:
  std::unique_ptr<DomainImpl> impl_;
};

/// A DataWriter on one topic. Writes typed messages (through the CDR codec) or ready payloads.
class Writer
{
public:
  /// `members` may be null for a writer that only writes serialized payloads.
  RCLCPP_PUBLIC
  Writer(
    std::shared_ptr<Domain> domain, const std::string & dds_topic, const std::string & dds_type,
    const cdr::MessageMembers * members, const rmw_qos_profile_t & qos);
  RCLCPP_PUBLIC ~Writer();

  Writer(const Writer &) = delete;
  Writer & operator=(const Writer &) = delete;

  /// Serializes and writes `message`. `related` sets the related sample identity (service replies
  /// and requests); `assigned` receives the identity the middleware gave the sample.
  /// Returns false when the message cannot be encoded (reason in `error`) or the writer is gone.
  RCLCPP_PUBLIC
  bool write(
    const void * message, const SampleIdentity * related = nullptr,
    SampleIdentity * assigned = nullptr, std::string * error = nullptr);
  /// Writes a ready CDR payload (encapsulation header included).
  RCLCPP_PUBLIC
  bool write_serialized(
    const uint8_t * data, size_t size, const SampleIdentity * related = nullptr,
    SampleIdentity * assigned = nullptr);

  RCLCPP_PUBLIC size_t matched_count() const;
  /// Waits until the reader with GUID `reader` is matched, at most `timeout`. A service reply
  /// written before the client's reply reader is matched would be lost, and the client would
  /// wait for it forever.
  RCLCPP_PUBLIC bool wait_for_matched_reader(const Guid & reader, std::chrono::milliseconds timeout);
  RCLCPP_PUBLIC Gid gid() const;
  RCLCPP_PUBLIC Guid guid() const;
  RCLCPP_PUBLIC const std::string & topic() const;
  RCLCPP_PUBLIC rmw_qos_profile_t qos() const;

private:
  std::shared_ptr<Domain> domain_;
  std::shared_ptr<WriterImpl> impl_;
};

/// A DataReader on one topic. Every sample is taken on the middleware thread and handed to
/// `on_sample`, decoded into a new message (members given) or as its raw payload (no members).
/// Samples that cannot be decoded are dropped with a rate-limited error line.
class Reader
{
public:
  using OnSample = std::function<void(ReceivedSample &&)>;

  RCLCPP_PUBLIC
  Reader(
    std::shared_ptr<Domain> domain, const std::string & dds_topic, const std::string & dds_type,
    const cdr::MessageMembers * members, MessageFactory factory, const rmw_qos_profile_t & qos,
    OnSample on_sample);
  RCLCPP_PUBLIC ~Reader();

  Reader(const Reader &) = delete;
  Reader & operator=(const Reader &) = delete;

  RCLCPP_PUBLIC size_t matched_count() const;
  RCLCPP_PUBLIC Gid gid() const;
  RCLCPP_PUBLIC Guid guid() const;
  RCLCPP_PUBLIC const std::string & topic() const;
  RCLCPP_PUBLIC rmw_qos_profile_t qos() const;
  /// Number of samples dropped because they could not be decoded.
  RCLCPP_PUBLIC size_t dropped_count() const;

private:
  std::shared_ptr<Domain> domain_;
  std::shared_ptr<ReaderImpl> impl_;
};

/// "rt" + topic, "rq" + service + "Request", "rr" + service + "Reply".
RCLCPP_PUBLIC std::string topic_to_dds(const std::string & ros_topic);
RCLCPP_PUBLIC std::string service_request_to_dds(const std::string & ros_service);
RCLCPP_PUBLIC std::string service_reply_to_dds(const std::string & ros_service);
/// "sensor_msgs::msg::dds_::PointCloud2_" -> "sensor_msgs/msg/PointCloud2"; empty if not a ROS type.
RCLCPP_PUBLIC std::string dds_type_to_ros(const std::string & dds_type);
/// Writer GUID bytes of a request id in rmw form.
RCLCPP_PUBLIC rmw_request_id_t to_request_id(const SampleIdentity & id);
RCLCPP_PUBLIC SampleIdentity from_request_id(const rmw_request_id_t & id);

/// Removes from `dir` (Fast DDS keeps them in /dev/shm) the shared-memory files of participants
/// that died without closing them: data segments and the private unicast ports our participants
/// listen on, each found by its "_el" lock file that its owner holds for as long as it lives.
/// Lock files younger than `min_age` are left alone (their owner may be starting), and so are the
/// ports derived from participant ids, which Fast DDS takes over itself. A private port is checked
/// and removed holding Fast DDS' own lock over the port (its "sem.<port>_mutex" semaphore), and
/// left alone when that lock is busy or missing: a listener replacing its port holds that lock
/// while it lets go of the owner lock for a moment. Returns the names removed.
RCLCPP_PUBLIC std::vector<std::string> remove_dead_shared_memory_files(
  const std::string & dir, std::chrono::seconds min_age);

}  // namespace dds
}  // namespace detail
}  // namespace rclcpp

#endif  // RCLCPP__DETAIL__DDS_HPP_
