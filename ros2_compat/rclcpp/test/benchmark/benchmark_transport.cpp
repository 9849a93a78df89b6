// Publish-to-callback round trips between two processes, rclcpp against raw Fast DDS with a
// plain byte-sequence type, for 1 KB and 4 MB payloads. Raw Fast DDS runs twice: over Fast DDS'
// own shared-memory transport (the baseline) and over the watched one rclcpp's participants use.
// The same binary is the echo peer ("--echo-rclcpp" / "--echo-raw" / "--echo-raw-watched").
// Run with ROS_LOCALHOST_ONLY=1 and a free ROS_DOMAIN_ID.
#include <benchmark/benchmark.h>

#include <pthread.h>
#include <sys/prctl.h>
#include <signal.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fastdds/dds/domain/DomainParticipant.hpp>
#include <fastdds/dds/domain/DomainParticipantFactory.hpp>
#include <fastdds/dds/publisher/DataWriter.hpp>
#include <fastdds/dds/publisher/Publisher.hpp>
#include <fastdds/dds/subscriber/DataReader.hpp>
#include <fastdds/dds/subscriber/DataReaderListener.hpp>
#include <fastdds/dds/subscriber/SampleInfo.hpp>
#include <fastdds/dds/subscriber/Subscriber.hpp>
#include <fastdds/dds/topic/TopicDataType.hpp>
#include <fastdds/dds/topic/TypeSupport.hpp>
#include <fastdds/rtps/transport/UDPv4TransportDescriptor.h>
#include <fastdds/rtps/transport/shared_mem/SharedMemTransportDescriptor.h>

#include "../rclcpp/process.hpp"
#include "rclcpp/rclcpp.hpp"
#include "watched_shared_memory.hpp"
#include "sensor_msgs/msg/point_cloud2.hpp"

namespace fdds = eprosima::fastdds::dds;
namespace frtps = eprosima::fastrtps::rtps;
using namespace std::chrono_literals;

namespace
{

std::string g_self;   // path of this binary

// ------------------------------------------------------------------ raw Fast DDS baseline

/// uint32 length + bytes, after the CDR header: the simplest sequence<octet> type.
class BytesType : public fdds::TopicDataType
{
public:
  BytesType()
  {
    setName("bench::Bytes_");
    m_typeSize = 512;
    m_isGetKeyDefined = false;
    auto_fill_type_object(false);
    auto_fill_type_information(false);
  }
  bool serialize(void * data, frtps::SerializedPayload_t * payload) override
  {
    auto * v = static_cast<std::vector<uint8_t> *>(data);
    uint32_t size = static_cast<uint32_t>(8 + v->size());
    if (payload->max_size < size) {
      payload->reserve(size);
    }
    payload->data[0] = 0;
    payload->data[1] = 1;
    payload->data[2] = 0;
    payload->data[3] = 0;
    uint32_t n = static_cast<uint32_t>(v->size());
    std::memcpy(payload->data + 4, &n, 4);
    std::memcpy(payload->data + 8, v->data(), v->size());
    payload->length = size;
    payload->encapsulation = CDR_LE;
    return true;
  }
  bool deserialize(frtps::SerializedPayload_t * payload, void * data) override
  {
    auto * v = static_cast<std::vector<uint8_t> *>(data);
    if (payload->length < 8) {
      return false;
    }
    uint32_t n = 0;
    std::memcpy(&n, payload->data + 4, 4);
    if (n > payload->length - 8) {
      return false;
    }
    v->assign(payload->data + 8, payload->data + 8 + n);
    return true;
  }
  std::function<uint32_t()> getSerializedSizeProvider(void * data) override
  {
    auto * v = static_cast<std::vector<uint8_t> *>(data);
    return [v]() {return static_cast<uint32_t>(8 + v->size());};
  }
  void * createData() override {return new std::vector<uint8_t>();}
  void deleteData(void * d) override {delete static_cast<std::vector<uint8_t> *>(d);}
  bool getKey(void *, frtps::InstanceHandle_t *, bool) override {return false;}
};

/// Which shared-memory transport a raw participant uses.
enum class Shm {Plain, Watched};

/// A participant with one writer and one reader, QoS and transports as rclcpp uses them.
class RawEndpoint : public fdds::DataReaderListener
{
public:
  RawEndpoint(const std::string & out_topic, const std::string & in_topic, bool echo, Shm kind)
  : echo_(echo)
  {
    fdds::DomainParticipantQos pqos = fdds::PARTICIPANT_QOS_DEFAULT;
    pqos.transport().use_builtin_transports = false;
    auto udp = std::make_shared<eprosima::fastdds::rtps::UDPv4TransportDescriptor>();
    udp->interfaceWhiteList.emplace_back("127.0.0.1");
    pqos.transport().user_transports.push_back(udp);
    // The same 16 MB shared-memory segment as rclcpp's participants.
    auto shm = kind == Shm::Watched ?
      std::make_shared<rclcpp::detail::dds::WatchedSharedMemTransportDescriptor>() :
      std::make_shared<eprosima::fastdds::rtps::SharedMemTransportDescriptor>();
    shm->segment_size(16u * 1024u * 1024u);
    pqos.transport().user_transports.push_back(shm);
    const char * dom = std::getenv("ROS_DOMAIN_ID");
    participant_ = fdds::DomainParticipantFactory::get_instance()->create_participant(
      dom ? std::atoi(dom) : 0, pqos);
    fdds::TypeSupport ts(new BytesType());
    ts.register_type(participant_);
    auto * out_t = participant_->create_topic(out_topic, "bench::Bytes_", fdds::TOPIC_QOS_DEFAULT);
    auto * in_t = participant_->create_topic(in_topic, "bench::Bytes_", fdds::TOPIC_QOS_DEFAULT);
    auto * pub = participant_->create_publisher(fdds::PUBLISHER_QOS_DEFAULT);
    auto * sub = participant_->create_subscriber(fdds::SUBSCRIBER_QOS_DEFAULT);
    fdds::DataWriterQos wq = pub->get_default_datawriter_qos();
    wq.reliability().kind = fdds::RELIABLE_RELIABILITY_QOS;
    wq.history().kind = fdds::KEEP_LAST_HISTORY_QOS;
    wq.history().depth = 5;
    wq.endpoint().history_memory_policy = frtps::PREALLOCATED_WITH_REALLOC_MEMORY_MODE;
    wq.data_sharing().off();
    writer_ = pub->create_datawriter(out_t, wq);
    fdds::DataReaderQos rq = sub->get_default_datareader_qos();
    rq.reliability().kind = fdds::RELIABLE_RELIABILITY_QOS;
    rq.history().kind = fdds::KEEP_LAST_HISTORY_QOS;
    rq.history().depth = 5;
    rq.endpoint().history_memory_policy = frtps::PREALLOCATED_WITH_REALLOC_MEMORY_MODE;
    rq.data_sharing().off();
    reader_ = sub->create_datareader(in_t, rq, this);
  }

  ~RawEndpoint() override
  {
    participant_->delete_contained_entities();
    fdds::DomainParticipantFactory::get_instance()->delete_participant(participant_);
  }

  void on_data_available(fdds::DataReader * reader) override
  {
    std::vector<uint8_t> data;
    fdds::SampleInfo info;
    while (reader->take_next_sample(&data, &info) == eprosima::fastrtps::types::ReturnCode_t::RETCODE_OK) {
      if (!info.valid_data) {
        continue;
      }
      if (echo_) {
        writer_->write(&data);
      } else {
        std::lock_guard<std::mutex> lock(mutex_);
        ++received_;
        cv_.notify_all();
      }
    }
  }

  bool matched()
  {
    fdds::PublicationMatchedStatus s;
    writer_->get_publication_matched_status(s);
    return s.current_count > 0;
  }

  void send(std::vector<uint8_t> & data) {writer_->write(&data);}

  size_t received()
  {
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
  }

  bool wait_received(size_t n, std::chrono::milliseconds timeout)
  {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, timeout, [&]() {return received_ >= n;});
  }

private:
  bool echo_;
  fdds::DomainParticipant * participant_ = nullptr;
  fdds::DataWriter * writer_ = nullptr;
  fdds::DataReader * reader_ = nullptr;
  std::mutex mutex_;
  std::condition_variable cv_;
  size_t received_ = 0;   // guarded by mutex_
};

int run_raw_echo(Shm kind)
{
  // Wait for SIGTERM synchronously so that the participant is deleted cleanly.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  {
    RawEndpoint echo("bench_pong", "bench_ping", true, kind);
    std::cout << "ready" << std::endl;
    int sig = 0;
    sigwait(&set, &sig);
  }
  return 0;
}

// ------------------------------------------------------------------ rclcpp

int run_rclcpp_echo(int argc, char ** argv)
{
  rclcpp::init(argc, argv);
  auto node = std::make_shared<rclcpp::Node>("bench_echo");
  auto pub = node->create_publisher<sensor_msgs::msg::PointCloud2>("/bench_pong", 5);
  auto sub = node->create_subscription<sensor_msgs::msg::PointCloud2>(
    "/bench_ping", 5, [pub](std::unique_ptr<sensor_msgs::msg::PointCloud2> msg) {
      pub->publish(std::move(msg));
    });
  std::cout << "ready" << std::endl;
  rclcpp::spin(node);
  rclcpp::shutdown();
  return 0;
}


/// The rclcpp side: an echo process and a client node spun on its own thread, made once for all
/// runs (re-spawning peers between runs would measure discovery, not transport).
struct RclcppSide
{
  RclcppSide()
  : echo({g_self, "--echo-rclcpp"})
  {
    ready = echo.wait_for_line("ready", 20s);
    rclcpp::init(0, nullptr, rclcpp::InitOptions(), rclcpp::SignalHandlerOptions::None);
    node = std::make_shared<rclcpp::Node>("bench_client");
    sub = node->create_subscription<sensor_msgs::msg::PointCloud2>(
      "/bench_pong", 5, [this](sensor_msgs::msg::PointCloud2::ConstSharedPtr) {
        std::lock_guard<std::mutex> lock(mutex);
        ++received;
        cv.notify_all();
      });
    pub = node->create_publisher<sensor_msgs::msg::PointCloud2>("/bench_ping", 5);
    // An executor needs an initialised context, as in Humble: made here, after init.
    exec = std::make_unique<rclcpp::executors::SingleThreadedExecutor>();
    exec->add_node(node);
    spinner = std::thread([this]() {exec->spin();});
  }
  ~RclcppSide()
  {
    exec->cancel();
    spinner.join();
    exec.reset();
    sub.reset();
    pub.reset();
    node.reset();
    rclcpp::shutdown();
  }

  /// Pings until an echo comes back, so that both directions are matched on both sides.
  bool warm_up(const sensor_msgs::msg::PointCloud2 & msg)
  {
    auto deadline = std::chrono::steady_clock::now() + 20s;
    std::unique_lock<std::mutex> lock(mutex);
    size_t start = received;
    while (std::chrono::steady_clock::now() < deadline) {
      lock.unlock();
      pub->publish(msg);
      lock.lock();
      if (cv.wait_for(lock, 200ms, [&]() {return received > start;})) {
        // Let stragglers of the warm-up arrive before timing starts.
        cv.wait_for(lock, 300ms, [&]() {return false;});
        return true;
      }
    }
    return false;
  }

  ChildProcess echo;
  bool ready = false;
  rclcpp::Node::SharedPtr node;
  rclcpp::Subscription<sensor_msgs::msg::PointCloud2>::SharedPtr sub;
  rclcpp::Publisher<sensor_msgs::msg::PointCloud2>::SharedPtr pub;
  std::unique_ptr<rclcpp::executors::SingleThreadedExecutor> exec;
  std::thread spinner;
  std::mutex mutex;
  std::condition_variable cv;
  size_t received = 0;   // guarded by mutex
};

struct RawSide
{
  explicit RawSide(Shm kind)
  : echo({g_self, kind == Shm::Watched ? "--echo-raw-watched" : "--echo-raw"})
  {
    ready = echo.wait_for_line("ready", 20s);
    client = std::make_unique<RawEndpoint>("bench_ping", "bench_pong", false, kind);
  }

  bool warm_up(std::vector<uint8_t> & data)
  {
    auto deadline = std::chrono::steady_clock::now() + 20s;
    size_t start = client->received();
    while (std::chrono::steady_clock::now() < deadline) {
      client->send(data);
      if (client->wait_received(start + 1, 200ms)) {
        client->wait_received(static_cast<size_t>(-1), 300ms);
        return true;
      }
    }
    return false;
  }

  ChildProcess echo;
  bool ready = false;
  std::unique_ptr<RawEndpoint> client;
};

std::unique_ptr<RclcppSide> g_rclcpp;
std::unique_ptr<RawSide> g_raw;
std::unique_ptr<RawSide> g_raw_watched;

void BM_RclcppRoundTrip(benchmark::State & state)
{
  auto & side = *g_rclcpp;
  sensor_msgs::msg::PointCloud2 msg;
  msg.data.assign(static_cast<size_t>(state.range(0)), 7);
  if (!side.ready || !side.warm_up(msg)) {
    state.SkipWithError("no echo from the rclcpp peer");
    return;
  }
  std::unique_lock<std::mutex> lock(side.mutex);
  size_t expected = side.received;
  for (auto _ : state) {
    lock.unlock();
    side.pub->publish(msg);
    lock.lock();
    ++expected;
    if (!side.cv.wait_for(lock, 10s, [&]() {return side.received >= expected;})) {
      state.SkipWithError("echo lost");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0) * 2);
}

void raw_round_trip(benchmark::State & state, RawSide & side)
{
  std::vector<uint8_t> data(static_cast<size_t>(state.range(0)), 7);
  if (!side.ready || !side.warm_up(data)) {
    state.SkipWithError("no echo from the raw DDS peer");
    return;
  }
  size_t expected = side.client->received();
  for (auto _ : state) {
    side.client->send(data);
    ++expected;
    if (!side.client->wait_received(expected, 10s)) {
      state.SkipWithError("echo lost");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0) * 2);
}

void BM_RawDdsRoundTrip(benchmark::State & state)
{
  raw_round_trip(state, *g_raw);
}

void BM_RawDdsWatchedShmRoundTrip(benchmark::State & state)
{
  raw_round_trip(state, *g_raw_watched);
}

}  // namespace

BENCHMARK(BM_RawDdsRoundTrip)->Arg(1024)->Arg(4 * 1024 * 1024)->Unit(benchmark::kMicrosecond)
->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_RawDdsWatchedShmRoundTrip)->Arg(1024)->Arg(4 * 1024 * 1024)
->Unit(benchmark::kMicrosecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_RclcppRoundTrip)->Arg(1024)->Arg(4 * 1024 * 1024)->Unit(benchmark::kMicrosecond)
->UseRealTime()->MinTime(2.0);

int main(int argc, char ** argv)
{
  g_self = argv[0];
  if (argc > 1 && std::string(argv[1]).rfind("--echo-", 0) == 0) {
    // An echo peer ends with the benchmark that started it.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
  }
  if (argc > 1 && std::string(argv[1]) == "--echo-rclcpp") {
    return run_rclcpp_echo(argc, argv);
  }
  if (argc > 1 && std::string(argv[1]) == "--echo-raw") {
    return run_raw_echo(Shm::Plain);
  }
  if (argc > 1 && std::string(argv[1]) == "--echo-raw-watched") {
    return run_raw_echo(Shm::Watched);
  }
  benchmark::Initialize(&argc, argv);
  // Every side exists before any is timed: a round trip is faster while more participants are
  // awake on the machine, so sides made one after another would favour the later ones.
  g_raw = std::make_unique<RawSide>(Shm::Plain);
  g_raw_watched = std::make_unique<RawSide>(Shm::Watched);
  g_rclcpp = std::make_unique<RclcppSide>();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  g_rclcpp.reset();
  g_raw.reset();
  g_raw_watched.reset();
  return 0;
}
