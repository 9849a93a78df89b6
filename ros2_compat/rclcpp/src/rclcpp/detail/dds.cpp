// Fast DDS participant, endpoints and graph cache, following the ROS 2 Humble wire conventions.
#include "rclcpp/detail/dds.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <unordered_map>

#include <fastdds/dds/domain/DomainParticipant.hpp>
#include <fastdds/dds/domain/DomainParticipantFactory.hpp>
#include <fastdds/dds/domain/DomainParticipantListener.hpp>
#include <fastdds/dds/domain/qos/DomainParticipantQos.hpp>
#include <fastdds/dds/publisher/DataWriter.hpp>
#include <fastdds/dds/publisher/DataWriterListener.hpp>
#include <fastdds/dds/publisher/Publisher.hpp>
#include <fastdds/dds/publisher/qos/DataWriterQos.hpp>
#include <fastdds/dds/subscriber/DataReader.hpp>
#include <fastdds/dds/subscriber/DataReaderListener.hpp>
#include <fastdds/dds/subscriber/SampleInfo.hpp>
#include <fastdds/dds/subscriber/Subscriber.hpp>
#include <fastdds/dds/subscriber/qos/DataReaderQos.hpp>
#include <fastdds/dds/topic/Topic.hpp>
#include <fastdds/dds/topic/TopicDataType.hpp>
#include <fastdds/dds/topic/TypeSupport.hpp>
#include <fastdds/rtps/common/WriteParams.h>
#include <fastrtps/utils/IPLocator.h>
#include <fastdds/rtps/transport/TransportInterface.h>
#include <fastdds/rtps/transport/UDPv4TransportDescriptor.h>
#include <fastdds/rtps/transport/shared_mem/SharedMemTransportDescriptor.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "rcutils/logging_macros.h"
#include "rmw_dds_common/msg/participant_entities_info.hpp"
#include "rosidl_typesupport_introspection_cpp/message_type_support_decl.hpp"
#include "watched_shared_memory.hpp"

namespace fdds = eprosima::fastdds::dds;
namespace frtps = eprosima::fastrtps::rtps;

namespace rclcpp
{
namespace detail
{
namespace dds
{

// ------------------------------------------------------------------ helpers

bool SampleIdentity::known() const
{
  for (auto b : writer_guid) {
    if (b != 0) {
      return true;
    }
  }
  return false;
}

MessageFactory MessageFactory::from_members(const cdr::MessageMembers * members)
{
  return {
    [members]() {return cdr::create_message(members);},
    [members](void * p) {cdr::destroy_message(members, p);}};
}

namespace
{

Guid to_guid(const frtps::GUID_t & g)
{
  Guid out{};
  std::memcpy(out.data(), g.guidPrefix.value, 12);
  std::memcpy(out.data() + 12, g.entityId.value, 4);
  return out;
}

Gid to_gid(const frtps::GUID_t & g)
{
  Gid out{};
  std::memcpy(out.data(), g.guidPrefix.value, 12);
  std::memcpy(out.data() + 12, g.entityId.value, 4);
  return out;
}

frtps::GUID_t from_guid(const Guid & g)
{
  frtps::GUID_t out;
  std::memcpy(out.guidPrefix.value, g.data(), 12);
  std::memcpy(out.entityId.value, g.data() + 12, 4);
  return out;
}

SampleIdentity to_identity(const frtps::SampleIdentity & id)
{
  SampleIdentity out;
  if (id == frtps::SampleIdentity::unknown()) {
    return out;
  }
  out.writer_guid = to_guid(id.writer_guid());
  if (id.sequence_number() != frtps::SequenceNumber_t::unknown()) {
    out.sequence_number = static_cast<int64_t>(id.sequence_number().to64long());
  }
  return out;
}

frtps::SampleIdentity from_identity(const SampleIdentity & id)
{
  frtps::SampleIdentity out;
  out.writer_guid(from_guid(id.writer_guid));
  if (id.sequence_number <= 0) {
    // A request names only the reply reader; its sequence number stays "unknown", as a Humble
    // client leaves it.
    out.sequence_number(frtps::SequenceNumber_t::unknown());
    return out;
  }
  frtps::SequenceNumber_t sn;
  sn.high = static_cast<int32_t>(id.sequence_number >> 32);
  sn.low = static_cast<uint32_t>(id.sequence_number & 0xFFFFFFFF);
  out.sequence_number(sn);
  return out;
}

int64_t to_ns(const frtps::Time_t & t)
{
  return static_cast<int64_t>(t.seconds()) * 1000000000LL + static_cast<int64_t>(t.nanosec());
}

/// What the type's serialize/deserialize hooks receive instead of a plain data pointer.
struct SampleHolder
{
  // writing
  const cdr::MessageMembers * members = nullptr;
  const void * message = nullptr;
  const uint8_t * raw = nullptr;
  size_t raw_size = 0;
  size_t cached_size = 0;
  // reading
  const MessageFactory * factory = nullptr;  // null: keep the raw payload
  MessageHandle out{nullptr, [](void *) {}};
  std::vector<uint8_t> out_raw;
  bool ok = true;
  std::string error;
};

/// One registered DDS type name. The type object knows nothing of the layout: each sample carries
/// its own introspection data in its SampleHolder, so typed and raw endpoints share it.
class ErasedType : public fdds::TopicDataType
{
public:
  ErasedType(const std::string & name, uint32_t initial_size)
  {
    setName(name.c_str());
    m_typeSize = initial_size;
    m_isGetKeyDefined = false;  // ROS topics are unkeyed
    // Humble peers send neither type objects nor type information.
    auto_fill_type_object(false);
    auto_fill_type_information(false);
  }

  bool serialize(void * data, frtps::SerializedPayload_t * payload) override
  {
    auto * h = static_cast<SampleHolder *>(data);
    if (h->raw) {
      if (payload->max_size < h->raw_size) {
        payload->reserve(static_cast<uint32_t>(h->raw_size));
        if (payload->max_size < h->raw_size) {
          return false;
        }
      }
      std::memcpy(payload->data, h->raw, h->raw_size);
      payload->length = static_cast<uint32_t>(h->raw_size);
      payload->encapsulation = (h->raw_size > 1 && h->raw[1] == 0) ? CDR_BE : CDR_LE;
      return true;
    }
    size_t size = h->cached_size ? h->cached_size : cdr::serialized_size(h->members, h->message);
    if (payload->max_size < size) {
      payload->reserve(static_cast<uint32_t>(size));
      if (payload->max_size < size) {
        return false;
      }
    }
    if (!cdr::serialize(h->members, h->message, payload->data, payload->max_size, &h->error)) {
      h->ok = false;
      return false;
    }
    payload->length = static_cast<uint32_t>(size);
    payload->encapsulation = CDR_LE;
    return true;
  }

  bool deserialize(frtps::SerializedPayload_t * payload, void * data) override
  {
    auto * h = static_cast<SampleHolder *>(data);
    if (!h->factory) {
      h->out_raw.assign(payload->data, payload->data + payload->length);
      return true;
    }
    void * msg = h->factory->create();
    MessageHandle handle(msg, h->factory->destroy);
    if (!cdr::deserialize(h->members, payload->data, payload->length, msg, &h->error)) {
      h->ok = false;
      // Report success to Fast DDS so the sample leaves the history; the holder says it is bad.
      return true;
    }
    h->out = std::move(handle);
    return true;
  }

  std::function<uint32_t()> getSerializedSizeProvider(void * data) override
  {
    auto * h = static_cast<SampleHolder *>(data);
    return [h]() -> uint32_t {
             if (h->raw) {
               return static_cast<uint32_t>(h->raw_size);
             }
             if (!h->cached_size) {
               h->cached_size = cdr::serialized_size(h->members, h->message);
             }
             return static_cast<uint32_t>(h->cached_size);
           };
  }

  void * createData() override {return new SampleHolder();}
  void deleteData(void * data) override {delete static_cast<SampleHolder *>(data);}
  bool getKey(void *, frtps::InstanceHandle_t *, bool) override {return false;}
};

void fill_qos_common(
  const rmw_qos_profile_t & q, fdds::ReliabilityQosPolicy & rel,
  fdds::DurabilityQosPolicy & dur, fdds::HistoryQosPolicy & hist,
  fdds::ResourceLimitsQosPolicy & limits, bool is_writer)
{
  switch (q.reliability) {
    case RMW_QOS_POLICY_RELIABILITY_BEST_EFFORT:
      rel.kind = fdds::BEST_EFFORT_RELIABILITY_QOS;
      break;
    case RMW_QOS_POLICY_RELIABILITY_RELIABLE:
      rel.kind = fdds::RELIABLE_RELIABILITY_QOS;
      break;
    default:
      // system default: writers reliable, readers best effort would not be what Humble does;
      // rmw_fastrtps keeps Fast DDS defaults (writer reliable, reader best effort).
      rel.kind = is_writer ? fdds::RELIABLE_RELIABILITY_QOS : fdds::BEST_EFFORT_RELIABILITY_QOS;
      break;
  }
  switch (q.durability) {
    case RMW_QOS_POLICY_DURABILITY_TRANSIENT_LOCAL:
      dur.kind = fdds::TRANSIENT_LOCAL_DURABILITY_QOS;
      break;
    default:
      dur.kind = fdds::VOLATILE_DURABILITY_QOS;
      break;
  }
  if (q.history == RMW_QOS_POLICY_HISTORY_KEEP_ALL) {
    hist.kind = fdds::KEEP_ALL_HISTORY_QOS;
  } else {
    hist.kind = fdds::KEEP_LAST_HISTORY_QOS;
    // Fast DDS defaults to a depth of 1; ROS asks for the profile's depth.
    int32_t depth = q.depth == 0 ? 1 : static_cast<int32_t>(std::min<size_t>(q.depth, 100000));
    hist.depth = depth;
    if (limits.max_samples_per_instance > 0 && limits.max_samples_per_instance < depth) {
      limits.max_samples_per_instance = depth;
    }
    if (limits.max_samples > 0 && limits.max_samples < depth) {
      limits.max_samples = depth;
    }
  }
}

rmw_qos_profile_t profile_from(
  const fdds::ReliabilityQosPolicy & rel, const fdds::DurabilityQosPolicy & dur)
{
  rmw_qos_profile_t q{};
  q.history = RMW_QOS_POLICY_HISTORY_UNKNOWN;
  q.reliability = rel.kind == fdds::RELIABLE_RELIABILITY_QOS ?
    RMW_QOS_POLICY_RELIABILITY_RELIABLE : RMW_QOS_POLICY_RELIABILITY_BEST_EFFORT;
  q.durability = dur.kind == fdds::VOLATILE_DURABILITY_QOS ?
    RMW_QOS_POLICY_DURABILITY_VOLATILE : RMW_QOS_POLICY_DURABILITY_TRANSIENT_LOCAL;
  q.liveliness = RMW_QOS_POLICY_LIVELINESS_AUTOMATIC;
  return q;
}

const char * kDiscoveryTopic = "ros_discovery_info";
constexpr uint32_t kSharedMemorySegmentSize = 16u * 1024u * 1024u;
constexpr uint32_t kLocalhostParticipantRange = 32u;
const char * kDiscoveryType = "rmw_dds_common::msg::dds_::ParticipantEntitiesInfo_";

// Shared-memory port numbers from here on are never derived from a participant id: derived ones
// are UDP port numbers, below 65536.
constexpr uint32_t kFirstPrivateShmPort = 1u << 20;
constexpr uint32_t kLastPrivateShmPort = 0x7FFFFFFFu;

bool shm_file_exists(const std::string & name)
{
  struct stat st{};
  return ::stat(("/dev/shm/" + name).c_str(), &st) == 0;
}

/// A shared-memory port number that no other participant on this host has used.
uint32_t unused_shm_port(std::mt19937 & rng, uint32_t taken)
{
  std::uniform_int_distribution<uint32_t> pick(kFirstPrivateShmPort, kLastPrivateShmPort);
  uint32_t port = pick(rng);
  for (int attempt = 0; attempt < 64; ++attempt, port = pick(rng)) {
    const std::string name = "fastrtps_port" + std::to_string(port);
    if (port != taken && !shm_file_exists(name) && !shm_file_exists(name + "_el")) {
      break;
    }
  }
  return port;
}

bool is_private_port_name(const std::string & base)
{
  const std::string prefix = "fastrtps_port";
  if (base.compare(0, prefix.size(), prefix) != 0 || base.size() == prefix.size() ||
    base.size() > prefix.size() + 10)
  {
    return false;
  }
  uint64_t port = 0;
  for (size_t i = prefix.size(); i < base.size(); ++i) {
    if (base[i] < '0' || base[i] > '9') {
      return false;
    }
    port = port * 10 + static_cast<uint64_t>(base[i] - '0');
  }
  return port >= kFirstPrivateShmPort && port <= kLastPrivateShmPort;
}

bool is_data_segment_name(const std::string & base)
{
  const std::string prefix = "fastrtps_";
  if (base.size() != prefix.size() + 16 || base.compare(0, prefix.size(), prefix) != 0) {
    return false;
  }
  return std::all_of(
    base.begin() + static_cast<std::ptrdiff_t>(prefix.size()), base.end(), [](char c) {
      return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
    });
}

std::once_flag g_dead_files_removed;

/// Listens on shared-memory unicast ports of its own instead of the ones Fast DDS derives from the
/// participant id.
///
/// Fast DDS (2.9) keeps every shared-memory port it has written to open for the life of the
/// process. When a participant is killed while one of its receive threads is handling a message,
/// nothing marks its ports as broken: a later participant that gets the same participant id finds
/// the port abandoned, removes it and creates a new one under the same name, while everyone who
/// talked to the dead participant keeps writing into the removed one. The newcomer then never
/// hears from them (its discovery still works over UDP, so both sides see each other). Ports
/// that are never reused cannot be confused that way.
///
/// Everything else stays as Fast DDS would set it up: UDP on the well-known ports (the initial
/// peers rely on them), the shared-memory multicast port for discovery.
void use_private_shm_ports(
  fdds::DomainParticipantQos & pqos,
  const eprosima::fastdds::rtps::SharedMemTransportDescriptor & shm)
{
  namespace rtps = eprosima::fastdds::rtps;
  // The plain transport is enough to make locators; a watched one would start its watch.
  std::unique_ptr<rtps::TransportInterface> transport(
    shm.SharedMemTransportDescriptor::create_transport());
  if (!transport) {
    return;
  }
  std::random_device seed;
  std::mt19937 rng(seed());
  const uint32_t meta_port = unused_shm_port(rng, 0);
  const uint32_t user_port = unused_shm_port(rng, meta_port);

  rtps::LocatorList meta_unicast;
  rtps::LocatorList meta_multicast;
  rtps::LocatorList user_unicast;
  // A shared-memory locator carries this host's id, which only the transport knows.
  if (!transport->getDefaultMetatrafficUnicastLocators(meta_unicast, meta_port) ||
    !transport->getDefaultMetatrafficMulticastLocators(meta_multicast, 0) ||
    !transport->getDefaultUnicastLocators(user_unicast, user_port) ||
    meta_unicast.empty() || user_unicast.empty())
  {
    return;
  }
  // UDP on any interface (narrowed by the transport's white list) with port 0: Fast DDS fills in
  // the participant's well-known ports.
  frtps::Locator_t udp_any;
  udp_any.kind = LOCATOR_KIND_UDPv4;
  udp_any.port = 0;
  frtps::Locator_t udp_multicast;
  udp_multicast.kind = LOCATOR_KIND_UDPv4;
  udp_multicast.port = 0;
  frtps::IPLocator::setIPv4(udp_multicast, 239, 255, 0, 1);

  auto & builtin = pqos.wire_protocol().builtin;
  builtin.metatrafficUnicastLocatorList.clear();
  builtin.metatrafficUnicastLocatorList.push_back(udp_any);
  for (const auto & l : meta_unicast) {
    builtin.metatrafficUnicastLocatorList.push_back(l);
  }
  builtin.metatrafficMulticastLocatorList.clear();
  builtin.metatrafficMulticastLocatorList.push_back(udp_multicast);
  for (const auto & l : meta_multicast) {
    builtin.metatrafficMulticastLocatorList.push_back(l);
  }
  auto & user = pqos.wire_protocol().default_unicast_locator_list;
  user.clear();
  user.push_back(udp_any);
  for (const auto & l : user_unicast) {
    user.push_back(l);
  }
}

}  // namespace

// ------------------------------------------------------------------ domain

class DomainImpl : public fdds::DomainParticipantListener
{
public:
  DomainImpl(size_t domain_id, bool localhost_only, std::function<void()> on_graph_change)
  : domain_id_(domain_id), on_graph_change_(std::move(on_graph_change))
  {
    fdds::DomainParticipantQos pqos = fdds::PARTICIPANT_QOS_DEFAULT;
    const std::string enclave = "enclave=/;";
    pqos.user_data().data_vec(std::vector<frtps::octet>(enclave.begin(), enclave.end()));
    pqos.name("/");
    // The same transports as Fast DDS' built-in set (UDPv4 plus shared memory on the host), but
    // with a shared-memory segment that holds whole point clouds: with the default 512 KB a
    // several-MB sample overruns the segment, fragments are lost and recovered only by
    // retransmission, and a 4 MB cloud takes ~150 ms instead of a few ms. Nothing of this is
    // visible on the wire.
    pqos.transport().use_builtin_transports = false;
    auto udp = std::make_shared<eprosima::fastdds::rtps::UDPv4TransportDescriptor>();
    if (localhost_only) {
      udp->interfaceWhiteList.emplace_back("127.0.0.1");
      // Loopback often has no multicast, which would leave discovery to the shared-memory
      // multicast port alone; a process killed outright leaves that port clogged and later
      // participants could not find each other. Announce over unicast loopback as well, to the
      // well-known ports of the first participants of the domain.
      udp->maxInitialPeersRange = kLocalhostParticipantRange;
      eprosima::fastrtps::rtps::Locator_t peer;
      eprosima::fastrtps::rtps::IPLocator::setIPv4(peer, 127, 0, 0, 1);
      pqos.wire_protocol().builtin.initialPeersList.push_back(peer);
    }
    pqos.transport().user_transports.push_back(udp);
    // Private ports are never taken over by a later participant, so what a killed one left
    // behind is removed here, together with its data segment.
    std::call_once(
      g_dead_files_removed, []() {
        remove_dead_shared_memory_files("/dev/shm", std::chrono::seconds(10));
      });
    // Fast DDS' shared-memory transport, with its receive threads watched: see
    // WatchedSharedMemTransport for the fault this recovers from.
    auto shm = make_shared_memory_descriptor();
    shm->segment_size(kSharedMemorySegmentSize);
    pqos.transport().user_transports.push_back(shm);
    use_private_shm_ports(pqos, *shm);
    auto * factory = fdds::DomainParticipantFactory::get_instance();
    participant_ = factory->create_participant(
      static_cast<fdds::DomainId_t>(domain_id), pqos, this, fdds::StatusMask::none());
    if (!participant_) {
      throw std::runtime_error(
              "failed to create the DDS participant on domain " + std::to_string(domain_id));
    }
    publisher_ = participant_->create_publisher(fdds::PUBLISHER_QOS_DEFAULT);
    subscriber_ = participant_->create_subscriber(fdds::SUBSCRIBER_QOS_DEFAULT);
    if (!publisher_ || !subscriber_) {
      throw std::runtime_error("failed to create the DDS publisher/subscriber");
    }
    participant_gid_ = to_gid(participant_->guid());
  }

  ~DomainImpl() override
  {
    destroy();
  }

  /// Creates the ros_discovery_info endpoints; needs the Domain facade for Writer/Reader.
  void start_discovery_info(const std::shared_ptr<Domain> & self);

  void destroy();

  fdds::Topic * acquire_topic(const std::string & topic, const std::string & type,
    uint32_t initial_size)
  {
    std::lock_guard<std::mutex> lock(topics_mutex_);
    if (!participant_) {
      return nullptr;
    }
    if (types_.find(type) == types_.end()) {
      fdds::TypeSupport ts(new ErasedType(type, initial_size));
      if (ts.register_type(participant_) != ReturnCode_OK()) {
        return nullptr;
      }
      types_.insert(type);
    }
    auto it = topics_.find(topic);
    if (it != topics_.end()) {
      if (it->second.first->get_type_name() != type) {
        throw std::runtime_error(
                "topic '" + topic + "' already exists with type '" +
                it->second.first->get_type_name() + "', not '" + type + "'");
      }
      ++it->second.second;
      return it->second.first;
    }
    fdds::Topic * t = participant_->create_topic(topic, type, fdds::TOPIC_QOS_DEFAULT);
    if (!t) {
      return nullptr;
    }
    topics_[topic] = {t, 1};
    return t;
  }

  void release_topic(fdds::Topic * t)
  {
    std::lock_guard<std::mutex> lock(topics_mutex_);
    if (!participant_) {
      return;
    }
    for (auto it = topics_.begin(); it != topics_.end(); ++it) {
      if (it->second.first == t) {
        if (--it->second.second == 0) {
          participant_->delete_topic(t);
          topics_.erase(it);
        }
        return;
      }
    }
  }

  static eprosima::fastrtps::types::ReturnCode_t ReturnCode_OK()
  {
    return eprosima::fastrtps::types::ReturnCode_t::RETCODE_OK;
  }

  // graph
  void add_local_endpoint(const EndpointInfo & info)
  {
    {
      std::lock_guard<std::mutex> lock(graph_mutex_);
      endpoints_[info.gid] = info;
    }
    notify();
  }
  void remove_endpoint(const Gid & gid)
  {
    {
      std::lock_guard<std::mutex> lock(graph_mutex_);
      endpoints_.erase(gid);
    }
    notify();
  }

  void notify()
  {
    if (on_graph_change_) {
      on_graph_change_();
    }
  }

  void publish_discovery_info();
  void on_discovery_sample(ReceivedSample && s);

  // DomainParticipantListener
  void on_participant_discovery(
    fdds::DomainParticipant *, frtps::ParticipantDiscoveryInfo && info) override
  {
    if (info.status == frtps::ParticipantDiscoveryInfo::REMOVED_PARTICIPANT ||
      info.status == frtps::ParticipantDiscoveryInfo::DROPPED_PARTICIPANT)
    {
      Gid pgid = to_gid(info.info.m_guid);
      std::lock_guard<std::mutex> lock(graph_mutex_);
      remote_participants_.erase(pgid);
      remote_nodes_.erase(pgid);
      for (auto it = endpoints_.begin(); it != endpoints_.end(); ) {
        if (std::memcmp(it->first.data(), pgid.data(), 12) == 0) {
          it = endpoints_.erase(it);
        } else {
          ++it;
        }
      }
    } else if (info.status == frtps::ParticipantDiscoveryInfo::DISCOVERED_PARTICIPANT) {
      std::lock_guard<std::mutex> lock(graph_mutex_);
      remote_participants_.insert(to_gid(info.info.m_guid));
    }
    notify();
  }

  void on_subscriber_discovery(
    fdds::DomainParticipant *, frtps::ReaderDiscoveryInfo && info) override
  {
    Gid gid = to_gid(info.info.guid());
    if (info.status == frtps::ReaderDiscoveryInfo::REMOVED_READER) {
      remove_endpoint(gid);
      return;
    }
    EndpointInfo e;
    e.dds_topic = info.info.topicName().to_string();
    e.dds_type = info.info.typeName().to_string();
    e.gid = gid;
    e.participant_gid = gid;
    std::memset(e.participant_gid.data() + 12, 0, 12);
    e.participant_gid[15] = 0xc1;
    e.participant_gid[14] = 0x01;
    e.is_reader = true;
    e.qos = profile_from(info.info.m_qos.m_reliability, info.info.m_qos.m_durability);
    add_local_endpoint(e);
  }

  void on_publisher_discovery(
    fdds::DomainParticipant *, frtps::WriterDiscoveryInfo && info) override
  {
    Gid gid = to_gid(info.info.guid());
    if (info.status == frtps::WriterDiscoveryInfo::REMOVED_WRITER) {
      remove_endpoint(gid);
      return;
    }
    EndpointInfo e;
    e.dds_topic = info.info.topicName().to_string();
    e.dds_type = info.info.typeName().to_string();
    e.gid = gid;
    e.participant_gid = gid;
    std::memset(e.participant_gid.data() + 12, 0, 12);
    e.participant_gid[15] = 0xc1;
    e.participant_gid[14] = 0x01;
    e.is_reader = false;
    e.qos = profile_from(info.info.m_qos.m_reliability, info.info.m_qos.m_durability);
    add_local_endpoint(e);
  }

  size_t domain_id_;
  std::function<void()> on_graph_change_;

  fdds::DomainParticipant * participant_ = nullptr;
  fdds::Publisher * publisher_ = nullptr;
  fdds::Subscriber * subscriber_ = nullptr;
  Gid participant_gid_{};

  std::mutex topics_mutex_;  // guards topics_, types_
  std::map<std::string, std::pair<fdds::Topic *, size_t>> topics_;
  std::set<std::string> types_;

  // Endpoints that must be torn down before the participant (guarded by endpoints_mutex_).
  std::mutex endpoints_mutex_;
  // Weak, so that a writer or reader destroyed on another thread during destroy() stays valid
  // for as long as destroy() uses it.
  std::map<WriterImpl *, std::weak_ptr<WriterImpl>> writers_;
  std::map<ReaderImpl *, std::weak_ptr<ReaderImpl>> readers_;

  mutable std::mutex graph_mutex_;  // guards endpoints_, remote_nodes_, local_nodes_
  std::map<Gid, EndpointInfo> endpoints_;
  std::map<Gid, std::vector<NodeInfo>> remote_nodes_;
  std::set<Gid> remote_participants_;  // discovered and not gone
  std::vector<NodeInfo> local_nodes_;

  std::unique_ptr<Writer> discovery_writer_;
  std::unique_ptr<Reader> discovery_reader_;
  std::atomic<bool> destroyed_{false};
};

// ------------------------------------------------------------------ writer

class WriterImpl : public fdds::DataWriterListener
{
public:
  WriterImpl(
    DomainImpl * domain, const std::string & topic, const std::string & type,
    const cdr::MessageMembers * members, const rmw_qos_profile_t & qos)
  : domain_(domain), topic_name_(topic), members_(members), qos_(qos)
  {
    uint32_t initial = 512;
    topic_ = domain->acquire_topic(topic, type, initial);
    if (!topic_) {
      throw std::runtime_error("failed to create DDS topic '" + topic + "'");
    }
    fdds::DataWriterQos wqos = domain->publisher_->get_default_datawriter_qos();
    fill_qos_common(
      qos, wqos.reliability(), wqos.durability(), wqos.history(), wqos.resource_limits(), true);
    wqos.endpoint().history_memory_policy =
      eprosima::fastrtps::rtps::PREALLOCATED_WITH_REALLOC_MEMORY_MODE;
    wqos.publish_mode().kind = fdds::SYNCHRONOUS_PUBLISH_MODE;
    wqos.data_sharing().off();
    writer_ = domain->publisher_->create_datawriter(
      topic_, wqos, this, fdds::StatusMask::publication_matched());
    if (!writer_) {
      domain->release_topic(topic_);
      throw std::runtime_error("failed to create DDS writer on '" + topic + "'");
    }
    guid_ = writer_->guid();
    EndpointInfo e;
    e.dds_topic = topic;
    e.dds_type = type;
    e.gid = to_gid(guid_);
    e.participant_gid = domain->participant_gid_;
    e.is_reader = false;
    e.qos = qos;
    domain->add_local_endpoint(e);
  }

  void destroy()
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!writer_) {
      return;
    }
    writer_->set_listener(nullptr);
    domain_->publisher_->delete_datawriter(writer_);
    writer_ = nullptr;
    domain_->release_topic(topic_);
    domain_->remove_endpoint(to_gid(guid_));
  }

  bool write(SampleHolder & h, const SampleIdentity * related, SampleIdentity * assigned)
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!writer_) {
      return false;
    }
    frtps::WriteParams params;
    if (related) {
      params.related_sample_identity(from_identity(*related));
    }
    bool ok = writer_->write(&h, params);
    if (ok && assigned) {
      *assigned = to_identity(params.sample_identity());
    }
    return ok && h.ok;
  }

  void on_publication_matched(fdds::DataWriter *, const fdds::PublicationMatchedStatus & s) override
  {
    {
      std::lock_guard<std::mutex> lock(readers_mutex_);
      const frtps::GUID_t reader = frtps::iHandle2GUID(s.last_subscription_handle);
      if (s.current_count_change > 0) {
        matched_readers_.insert(to_guid(reader));
      } else if (s.current_count_change < 0) {
        matched_readers_.erase(to_guid(reader));
      }
    }
    readers_cv_.notify_all();
    matched_.store(static_cast<size_t>(std::max(0, s.current_count)));
    domain_->notify();
  }

  bool wait_for_reader(const Guid & reader, std::chrono::milliseconds timeout)
  {
    std::unique_lock<std::mutex> lock(readers_mutex_);
    return readers_cv_.wait_for(
      lock, timeout, [&]() {return matched_readers_.count(reader) != 0u;});
  }

  DomainImpl * domain_;
  std::string topic_name_;
  const cdr::MessageMembers * members_;
  rmw_qos_profile_t qos_;
  fdds::Topic * topic_ = nullptr;
  std::mutex mutex_;  // guards writer_ (deleted under it)
  fdds::DataWriter * writer_ = nullptr;
  frtps::GUID_t guid_;
  std::atomic<size_t> matched_{0};
  std::mutex readers_mutex_;
  std::condition_variable readers_cv_;
  std::set<Guid> matched_readers_;  // guarded by readers_mutex_
};

// ------------------------------------------------------------------ reader

class ReaderImpl : public fdds::DataReaderListener
{
public:
  ReaderImpl(
    DomainImpl * domain, const std::string & topic, const std::string & type,
    const cdr::MessageMembers * members, MessageFactory factory, const rmw_qos_profile_t & qos,
    Reader::OnSample on_sample)
  : domain_(domain), topic_name_(topic), members_(members), factory_(std::move(factory)),
    qos_(qos), on_sample_(std::move(on_sample))
  {
    topic_ = domain->acquire_topic(topic, type, 512);
    if (!topic_) {
      throw std::runtime_error("failed to create DDS topic '" + topic + "'");
    }
    fdds::DataReaderQos rqos = domain->subscriber_->get_default_datareader_qos();
    fill_qos_common(
      qos, rqos.reliability(), rqos.durability(), rqos.history(), rqos.resource_limits(), false);
    rqos.endpoint().history_memory_policy =
      eprosima::fastrtps::rtps::PREALLOCATED_WITH_REALLOC_MEMORY_MODE;
    rqos.data_sharing().off();
    reader_ = domain->subscriber_->create_datareader(
      topic_, rqos, this,
      fdds::StatusMask::data_available() << fdds::StatusMask::subscription_matched());
    if (!reader_) {
      domain->release_topic(topic_);
      throw std::runtime_error("failed to create DDS reader on '" + topic + "'");
    }
    guid_ = reader_->guid();
    EndpointInfo e;
    e.dds_topic = topic;
    e.dds_type = type;
    e.gid = to_gid(guid_);
    e.participant_gid = domain->participant_gid_;
    e.is_reader = true;
    e.qos = qos;
    domain->add_local_endpoint(e);
  }

  void destroy()
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!reader_) {
      return;
    }
    reader_->set_listener(nullptr);
    domain_->subscriber_->delete_datareader(reader_);
    reader_ = nullptr;
    domain_->release_topic(topic_);
    domain_->remove_endpoint(to_gid(guid_));
  }

  void on_data_available(fdds::DataReader * reader) override
  {
    // Take everything now; the executor works from our queue, not from the DDS history.
    for (int guard = 0; guard < 100000; ++guard) {
      SampleHolder h;
      h.members = members_;
      h.factory = members_ ? &factory_ : nullptr;
      fdds::SampleInfo info;
      auto rc = reader->take_next_sample(&h, &info);
      if (rc != eprosima::fastrtps::types::ReturnCode_t::RETCODE_OK) {
        break;
      }
      if (!info.valid_data) {
        continue;
      }
      if (!h.ok) {
        report_bad_sample(h.error);
        continue;
      }
      ReceivedSample s;
      s.message = std::move(h.out);
      s.serialized = std::move(h.out_raw);
      s.identity = to_identity(info.sample_identity);
      s.related = to_identity(info.related_sample_identity);
      s.source_timestamp = to_ns(info.source_timestamp);
      s.received_timestamp = to_ns(info.reception_timestamp);
      if (on_sample_) {
        on_sample_(std::move(s));
      }
    }
  }

  void on_subscription_matched(fdds::DataReader *, const fdds::SubscriptionMatchedStatus & s)
  override
  {
    matched_.store(static_cast<size_t>(std::max(0, s.current_count)));
    domain_->notify();
  }

  void report_bad_sample(const std::string & why)
  {
    size_t n = ++dropped_;
    // At most one line per second per reader; the count says how many were dropped in between.
    auto now = std::chrono::steady_clock::now();
    std::lock_guard<std::mutex> lock(log_mutex_);
    if (now - last_log_ < std::chrono::seconds(1) && n > 1) {
      ++suppressed_;
      return;
    }
    last_log_ = now;
    RCUTILS_LOG_ERROR_NAMED(
      "rclcpp", "dropped a malformed sample on '%s': %s (%zu dropped so far)",
      topic_name_.c_str(), why.c_str(), n);
    suppressed_ = 0;
  }

  DomainImpl * domain_;
  std::string topic_name_;
  const cdr::MessageMembers * members_;
  MessageFactory factory_;
  rmw_qos_profile_t qos_;
  Reader::OnSample on_sample_;
  fdds::Topic * topic_ = nullptr;
  std::mutex mutex_;  // guards reader_ (deleted under it)
  fdds::DataReader * reader_ = nullptr;
  frtps::GUID_t guid_;
  std::atomic<size_t> matched_{0};
  std::atomic<size_t> dropped_{0};
  std::mutex log_mutex_;  // guards last_log_, suppressed_
  std::chrono::steady_clock::time_point last_log_{};
  size_t suppressed_ = 0;
};

// ------------------------------------------------------------------ domain implementation

void DomainImpl::destroy()
{
  if (destroyed_.exchange(true)) {
    return;
  }
  discovery_writer_.reset();
  discovery_reader_.reset();
  std::vector<std::shared_ptr<WriterImpl>> writers;
  std::vector<std::shared_ptr<ReaderImpl>> readers;
  {
    std::lock_guard<std::mutex> lock(endpoints_mutex_);
    for (auto & kv : writers_) {
      if (auto w = kv.second.lock()) {
        writers.push_back(w);
      }
    }
    for (auto & kv : readers_) {
      if (auto r = kv.second.lock()) {
        readers.push_back(r);
      }
    }
  }
  for (auto & r : readers) {
    r->destroy();
  }
  for (auto & w : writers) {
    w->destroy();
  }
  std::lock_guard<std::mutex> lock(topics_mutex_);
  if (participant_) {
    participant_->set_listener(nullptr);
    participant_->delete_contained_entities();
    fdds::DomainParticipantFactory::get_instance()->delete_participant(participant_);
    participant_ = nullptr;
    publisher_ = nullptr;
    subscriber_ = nullptr;
    topics_.clear();
  }
}

void DomainImpl::start_discovery_info(const std::shared_ptr<Domain> & self)
{
  namespace ti = rosidl_typesupport_introspection_cpp;
  const auto * members = cdr::get_members(
    ti::get_message_type_support_handle<rmw_dds_common::msg::ParticipantEntitiesInfo>());
  rmw_qos_profile_t qos{};
  qos.history = RMW_QOS_POLICY_HISTORY_KEEP_LAST;
  qos.depth = 1;
  qos.reliability = RMW_QOS_POLICY_RELIABILITY_RELIABLE;
  qos.durability = RMW_QOS_POLICY_DURABILITY_TRANSIENT_LOCAL;
  discovery_writer_ = std::make_unique<Writer>(self, kDiscoveryTopic, kDiscoveryType, members, qos);
  rmw_qos_profile_t rqos = qos;
  rqos.depth = 100;
  discovery_reader_ = std::make_unique<Reader>(
    self, kDiscoveryTopic, kDiscoveryType, members,
    MessageFactory::of<rmw_dds_common::msg::ParticipantEntitiesInfo>(), rqos,
    [this](ReceivedSample && s) {on_discovery_sample(std::move(s));});
  publish_discovery_info();
}

void DomainImpl::publish_discovery_info()
{
  rmw_dds_common::msg::ParticipantEntitiesInfo msg;
  {
    std::lock_guard<std::mutex> lock(graph_mutex_);
    std::copy(participant_gid_.begin(), participant_gid_.end(), msg.gid.data.begin());
    for (const auto & n : local_nodes_) {
      rmw_dds_common::msg::NodeEntitiesInfo ni;
      ni.node_namespace = n.name_space;
      ni.node_name = n.name;
      for (const auto & g : n.readers) {
        rmw_dds_common::msg::Gid x;
        std::copy(g.begin(), g.end(), x.data.begin());
        ni.reader_gid_seq.push_back(x);
      }
      for (const auto & g : n.writers) {
        rmw_dds_common::msg::Gid x;
        std::copy(g.begin(), g.end(), x.data.begin());
        ni.writer_gid_seq.push_back(x);
      }
      msg.node_entities_info_seq.push_back(std::move(ni));
    }
  }
  if (discovery_writer_) {
    discovery_writer_->write(&msg);
  }
}

void DomainImpl::on_discovery_sample(ReceivedSample && s)
{
  auto * msg = static_cast<rmw_dds_common::msg::ParticipantEntitiesInfo *>(s.message.get());
  if (!msg) {
    return;
  }
  Gid pgid{};
  std::copy(msg->gid.data.begin(), msg->gid.data.end(), pgid.begin());
  if (pgid == participant_gid_) {
    return;
  }
  std::vector<NodeInfo> nodes;
  for (const auto & ni : msg->node_entities_info_seq) {
    NodeInfo n;
    n.name_space = ni.node_namespace;
    n.name = ni.node_name;
    for (const auto & g : ni.reader_gid_seq) {
      Gid x{};
      std::copy(g.data.begin(), g.data.end(), x.begin());
      n.readers.push_back(x);
    }
    for (const auto & g : ni.writer_gid_seq) {
      Gid x{};
      std::copy(g.data.begin(), g.data.end(), x.begin());
      n.writers.push_back(x);
    }
    nodes.push_back(std::move(n));
  }
  {
    std::lock_guard<std::mutex> lock(graph_mutex_);
    remote_nodes_[pgid] = std::move(nodes);
  }
  notify();
}

// ------------------------------------------------------------------ facades

Domain::Domain(size_t domain_id, bool localhost_only, std::function<void()> on_graph_change)
: impl_(std::make_unique<DomainImpl>(domain_id, localhost_only, std::move(on_graph_change)))
{
}

Domain::~Domain()
{
  impl_->destroy();
}

void Domain::start(const std::shared_ptr<Domain> & self) {impl_->start_discovery_info(self);}
size_t Domain::domain_id() const {return impl_->domain_id_;}
Gid Domain::participant_gid() const {return impl_->participant_gid_;}
void Domain::destroy() {impl_->destroy();}
bool Domain::destroyed() const {return impl_->destroyed_.load();}

std::vector<EndpointInfo> Domain::endpoints() const
{
  std::lock_guard<std::mutex> lock(impl_->graph_mutex_);
  std::vector<EndpointInfo> out;
  out.reserve(impl_->endpoints_.size());
  for (const auto & kv : impl_->endpoints_) {
    out.push_back(kv.second);
  }
  return out;
}

size_t Domain::count_writers(const std::string & dds_topic) const
{
  std::lock_guard<std::mutex> lock(impl_->graph_mutex_);
  size_t n = 0;
  for (const auto & kv : impl_->endpoints_) {
    n += (!kv.second.is_reader && kv.second.dds_topic == dds_topic) ? 1 : 0;
  }
  return n;
}

size_t Domain::count_readers(const std::string & dds_topic) const
{
  std::lock_guard<std::mutex> lock(impl_->graph_mutex_);
  size_t n = 0;
  for (const auto & kv : impl_->endpoints_) {
    n += (kv.second.is_reader && kv.second.dds_topic == dds_topic) ? 1 : 0;
  }
  return n;
}

std::vector<NodeInfo> Domain::nodes() const
{
  std::lock_guard<std::mutex> lock(impl_->graph_mutex_);
  std::vector<NodeInfo> out = impl_->local_nodes_;
  for (const auto & kv : impl_->remote_nodes_) {
    out.insert(out.end(), kv.second.begin(), kv.second.end());
  }
  return out;
}

std::vector<Gid> Domain::remote_participants() const
{
  std::lock_guard<std::mutex> lock(impl_->graph_mutex_);
  return std::vector<Gid>(impl_->remote_participants_.begin(), impl_->remote_participants_.end());
}

std::vector<Gid> Domain::participants_with_node_info() const
{
  std::lock_guard<std::mutex> lock(impl_->graph_mutex_);
  std::vector<Gid> out;
  for (const auto & kv : impl_->remote_nodes_) {
    out.push_back(kv.first);
  }
  return out;
}

void Domain::add_node(const std::string & name_space, const std::string & name)
{
  {
    std::lock_guard<std::mutex> lock(impl_->graph_mutex_);
    NodeInfo n;
    n.name_space = name_space;
    n.name = name;
    impl_->local_nodes_.push_back(n);
  }
  impl_->publish_discovery_info();
  impl_->notify();
}

void Domain::remove_node(const std::string & name_space, const std::string & name)
{
  {
    std::lock_guard<std::mutex> lock(impl_->graph_mutex_);
    auto & v = impl_->local_nodes_;
    auto it = std::find_if(
      v.begin(), v.end(), [&](const NodeInfo & n) {
        return n.name_space == name_space && n.name == name;
      });
    if (it != v.end()) {
      v.erase(it);
    }
  }
  impl_->publish_discovery_info();
  impl_->notify();
}

void Domain::add_node_entity(
  const std::string & name_space, const std::string & name, const Gid & gid, bool is_reader)
{
  {
    std::lock_guard<std::mutex> lock(impl_->graph_mutex_);
    for (auto & n : impl_->local_nodes_) {
      if (n.name_space == name_space && n.name == name) {
        (is_reader ? n.readers : n.writers).push_back(gid);
        break;
      }
    }
  }
  impl_->publish_discovery_info();
}

void Domain::remove_node_entity(
  const std::string & name_space, const std::string & name, const Gid & gid, bool is_reader)
{
  {
    std::lock_guard<std::mutex> lock(impl_->graph_mutex_);
    for (auto & n : impl_->local_nodes_) {
      if (n.name_space == name_space && n.name == name) {
        auto & v = is_reader ? n.readers : n.writers;
        v.erase(std::remove(v.begin(), v.end(), gid), v.end());
        break;
      }
    }
  }
  impl_->publish_discovery_info();
}

Writer::Writer(
  std::shared_ptr<Domain> domain, const std::string & dds_topic, const std::string & dds_type,
  const cdr::MessageMembers * members, const rmw_qos_profile_t & qos)
: domain_(std::move(domain))
{
  if (domain_->destroyed()) {
    throw std::runtime_error("the DDS participant is already destroyed");
  }
  impl_ = std::make_shared<WriterImpl>(domain_->impl(), dds_topic, dds_type, members, qos);
  std::lock_guard<std::mutex> lock(domain_->impl()->endpoints_mutex_);
  domain_->impl()->writers_[impl_.get()] = impl_;
}

Writer::~Writer()
{
  {
    std::lock_guard<std::mutex> lock(domain_->impl()->endpoints_mutex_);
    domain_->impl()->writers_.erase(impl_.get());
  }
  impl_->destroy();
}

bool Writer::write(
  const void * message, const SampleIdentity * related, SampleIdentity * assigned,
  std::string * error)
{
  SampleHolder h;
  h.members = impl_->members_;
  h.message = message;
  if (!h.members) {
    if (error) {*error = "writer has no type information";}
    return false;
  }
  bool ok = impl_->write(h, related, assigned);
  if (!ok && error) {
    *error = h.error.empty() ? "the DDS write failed" : h.error;
  }
  return ok;
}

bool Writer::write_serialized(
  const uint8_t * data, size_t size, const SampleIdentity * related, SampleIdentity * assigned)
{
  if (size < cdr::kEncapsulationSize) {
    return false;
  }
  SampleHolder h;
  h.raw = data;
  h.raw_size = size;
  return impl_->write(h, related, assigned);
}

size_t Writer::matched_count() const {return impl_->matched_.load();}

bool Writer::wait_for_matched_reader(const Guid & reader, std::chrono::milliseconds timeout)
{
  return impl_->wait_for_reader(reader, timeout);
}
Gid Writer::gid() const {return to_gid(impl_->guid_);}
Guid Writer::guid() const {return to_guid(impl_->guid_);}
const std::string & Writer::topic() const {return impl_->topic_name_;}
rmw_qos_profile_t Writer::qos() const {return impl_->qos_;}

Reader::Reader(
  std::shared_ptr<Domain> domain, const std::string & dds_topic, const std::string & dds_type,
  const cdr::MessageMembers * members, MessageFactory factory, const rmw_qos_profile_t & qos,
  OnSample on_sample)
: domain_(std::move(domain))
{
  if (domain_->destroyed()) {
    throw std::runtime_error("the DDS participant is already destroyed");
  }
  if (members && !factory.create) {
    factory = MessageFactory::from_members(members);
  }
  impl_ = std::make_shared<ReaderImpl>(
    domain_->impl(), dds_topic, dds_type, members, std::move(factory), qos, std::move(on_sample));
  std::lock_guard<std::mutex> lock(domain_->impl()->endpoints_mutex_);
  domain_->impl()->readers_[impl_.get()] = impl_;
}

Reader::~Reader()
{
  {
    std::lock_guard<std::mutex> lock(domain_->impl()->endpoints_mutex_);
    domain_->impl()->readers_.erase(impl_.get());
  }
  impl_->destroy();
}

size_t Reader::matched_count() const {return impl_->matched_.load();}
Gid Reader::gid() const {return to_gid(impl_->guid_);}
Guid Reader::guid() const {return to_guid(impl_->guid_);}
const std::string & Reader::topic() const {return impl_->topic_name_;}
rmw_qos_profile_t Reader::qos() const {return impl_->qos_;}
size_t Reader::dropped_count() const {return impl_->dropped_.load();}

// ------------------------------------------------------------------ dead participants' files

namespace
{

/// Whether the owner of `lock_path` is gone: nobody holds the lock and the file is at least
/// `min_age` old (a younger one may belong to an owner that is starting). The age is the opened
/// file's own, and the name must still lead to it.
bool owner_is_gone(
  const std::string & lock_path, std::chrono::seconds min_age,
  std::chrono::system_clock::time_point now)
{
  const int fd = ::open(lock_path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return false;
  }
  struct stat opened{};
  bool gone = ::fstat(fd, &opened) == 0 &&
    now - std::chrono::system_clock::from_time_t(opened.st_mtime) >= min_age &&
    ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  if (gone) {
    struct stat named{};
    gone = ::stat(lock_path.c_str(), &named) == 0 && named.st_ino == opened.st_ino &&
      named.st_dev == opened.st_dev;
    ::flock(fd, LOCK_UN);
  }
  ::close(fd);
  return gone;
}

}  // namespace

std::vector<std::string> remove_dead_shared_memory_files(
  const std::string & dir, std::chrono::seconds min_age)
{
  std::vector<std::string> removed;
  std::vector<std::string> lock_files;
  if (DIR * d = ::opendir(dir.c_str())) {
    while (const dirent * e = ::readdir(d)) {
      const std::string name = e->d_name;
      if (name.size() > 3 && name.compare(name.size() - 3, 3, "_el") == 0) {
        lock_files.push_back(name);
      }
    }
    ::closedir(d);
  }
  const auto now = std::chrono::system_clock::now();
  for (const auto & lock_name : lock_files) {
    const std::string base = lock_name.substr(0, lock_name.size() - 3);
    const std::string lock_path = dir + "/" + lock_name;
    auto remove = [&](const std::string & name) {
        if (::unlink((dir + "/" + name).c_str()) == 0) {
          removed.push_back(name);
        }
      };
    if (is_data_segment_name(base)) {
      // A data segment's owner holds its lock from the segment's creation to its removal.
      if (owner_is_gone(lock_path, min_age, now)) {
        remove(base);
        remove(lock_name);
      }
    } else if (is_private_port_name(base)) {
      const std::string mutex_name = port_lock_path(base);
      // A listener that replaces its port lets go of the port's owner lock for a moment, holding
      // the port lock throughout: without it that moment could pass for a dead owner, and the
      // name of the port the listener is about to wait on be removed under it.
      PortLock port_lock(dir + "/" + mutex_name, std::chrono::milliseconds(100));
      if (port_lock.held() && owner_is_gone(lock_path, min_age, now)) {
        remove(base);
        remove(lock_name);
        remove(mutex_name);
      }
    }
  }
  return removed;
}

// ------------------------------------------------------------------ names

std::string topic_to_dds(const std::string & ros_topic) {return "rt" + ros_topic;}
std::string service_request_to_dds(const std::string & s) {return "rq" + s + "Request";}
std::string service_reply_to_dds(const std::string & s) {return "rr" + s + "Reply";}

std::string dds_type_to_ros(const std::string & dds_type)
{
  // pkg::msg::dds_::Name_  ->  pkg/msg/Name
  const std::string marker = "::dds_::";
  auto pos = dds_type.find(marker);
  if (pos == std::string::npos || dds_type.empty() || dds_type.back() != '_') {
    return "";
  }
  std::string ns = dds_type.substr(0, pos);
  std::string name = dds_type.substr(pos + marker.size());
  name.pop_back();
  std::string out;
  for (size_t i = 0; i < ns.size(); ++i) {
    if (ns.compare(i, 2, "::") == 0) {
      out += '/';
      ++i;
    } else {
      out += ns[i];
    }
  }
  return out + "/" + name;
}

rmw_request_id_t to_request_id(const SampleIdentity & id)
{
  rmw_request_id_t out{};
  std::memcpy(out.writer_guid, id.writer_guid.data(), 16);
  out.sequence_number = id.sequence_number;
  return out;
}

SampleIdentity from_request_id(const rmw_request_id_t & id)
{
  SampleIdentity out;
  std::memcpy(out.writer_guid.data(), id.writer_guid, 16);
  out.sequence_number = id.sequence_number;
  return out;
}

}  // namespace dds
}  // namespace detail
}  // namespace rclcpp
