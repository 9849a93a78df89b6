// The watch over shared-memory receive threads: when a thread counts as stuck, the thread
// figures it is judged on, and a port that would stay deaf after a peer exited while its messages
// still waited there (peers are separate processes on an isolated domain).
#include <gtest/gtest.h>
#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "../poll.hpp"
#include "../process.hpp"
#include "rclcpp/detail/dds.hpp"
#include "rclcpp/detail/typesupport.hpp"
#include "rclcpp/rclcpp.hpp"
#include "std_msgs/msg/string.hpp"
#include "std_srvs/srv/set_bool.hpp"
#include "watched_shared_memory.hpp"

using namespace std::chrono_literals;
namespace dds = rclcpp::detail::dds;

namespace
{

struct DetectorCase
{
  const char * name;
  /// Each step takes `times` samples 500 ms apart, each after the thread spent `cpu` and began
  /// `deliveries` more (the first sample of all is taken before any step).
  struct Step
  {
    int times;
    std::chrono::microseconds cpu;
    uint64_t deliveries;
  };
  std::vector<Step> steps;
  /// Number of the first sample judged stuck (1-based), or 0 for none.
  int first_stuck;
};

TEST(StuckReceiveDetector, JudgesCpuSpentWithoutDeliveringWithinTheWindow)
{
  const std::vector<DetectorCase> cases = {
    // A thread waiting for messages wakes a few times a second for microseconds.
    {"idle for ten minutes", {{1200, 20us, 0}}, 0},
    {"spinning", {{5, 500ms, 0}}, 1},
    {"busy delivering", {{100, 500ms, 3}}, 0},
    // Under load a spinning thread gets little CPU, but it adds up within the window.
    {"spinning while starved", {{100, 5ms, 0}}, 40},
    {"spinning too little for the window", {{200, 3ms, 0}}, 0},
    {"a delivery starts the count again", {{3, 50ms, 0}, {1, 0us, 1}, {3, 50ms, 0}, {2, 50ms, 0}},
      8},
  };
  for (const auto & c : cases) {
    SCOPED_TRACE(c.name);
    dds::StuckReceiveDetector detector(200ms, 30s);
    auto now = dds::StuckReceiveDetector::Clock::time_point{} + 1h;
    std::chrono::nanoseconds cpu{0};
    uint64_t deliveries = 0;
    EXPECT_FALSE(detector.sample(now, cpu, deliveries));
    int sample = 0;
    int first_stuck = 0;
    for (const auto & step : c.steps) {
      for (int i = 0; i < step.times; ++i) {
        ++sample;
        now += 500ms;
        cpu += step.cpu;
        deliveries += step.deliveries;
        if (detector.sample(now, cpu, deliveries) && first_stuck == 0) {
          first_stuck = sample;
        }
      }
    }
    EXPECT_EQ(first_stuck, c.first_stuck);
  }
}

TEST(StuckReceiveDetector, AnotherThreadIsJudgedAfresh)
{
  dds::StuckReceiveDetector detector(200ms, 30s);
  const auto t0 = dds::StuckReceiveDetector::Clock::now();
  EXPECT_FALSE(detector.sample(t0, 10s, 0));
  EXPECT_FALSE(detector.sample(t0 + 500ms, 10s + 150ms, 0));
  // Less CPU than before: a new thread (after a reopen) whose count starts at its own zero.
  EXPECT_FALSE(detector.sample(t0 + 1s, 100ms, 0));
  EXPECT_FALSE(detector.sample(t0 + 1500ms, 250ms, 0));
  EXPECT_TRUE(detector.sample(t0 + 2s, 350ms, 0));
  detector.reset();
  EXPECT_FALSE(detector.sample(t0 + 2500ms, 10s, 0));
}

TEST(ThreadCpuTime, ReadsWhatAThreadOfThisProcessSpent)
{
  std::promise<pid_t> spun;
  std::promise<void> done;
  std::thread spinner([&]() {
      clockid_t clock;
      pthread_getcpuclockid(pthread_self(), &clock);
      timespec ts{};
      do {
        clock_gettime(clock, &ts);
      } while (ts.tv_sec == 0 && ts.tv_nsec < 100000000);
      spun.set_value(::gettid());
      done.get_future().wait();
    });
  const pid_t tid = spun.get_future().get();
  EXPECT_EQ(dds::thread_ids().count(tid), 1u);
  const auto cpu = dds::thread_cpu_time(tid);
  ASSERT_TRUE(cpu.has_value());
  // Kernel accounting is in clock ticks (10 ms).
  EXPECT_GE(*cpu, 80ms);
  EXPECT_LT(*cpu, 1s);
  done.set_value();
  spinner.join();
  EXPECT_EQ(dds::thread_ids().count(tid), 0u);
  EXPECT_FALSE(dds::thread_cpu_time(tid).has_value());
  EXPECT_FALSE(dds::thread_cpu_time(::getppid()).has_value());
}

/// Names of the Fast DDS data segments (/dev/shm/fastrtps_<16 hex digits>) a process maps.
std::set<std::string> mapped_data_segments(pid_t pid)
{
  std::set<std::string> names;
  const std::string dir = "/dev/shm/";
  for (const auto & file : mapped_fastdds_files(pid)) {
    const std::string name = file.substr(dir.size(), file.find(' ') - dir.size());
    const std::string id = name.substr(std::string("fastrtps_").size());
    if (id.size() == 16 && id.find_first_not_of("0123456789abcdef") == std::string::npos) {
      names.insert(name);
    }
  }
  return names;
}

std::set<std::string> minus(std::set<std::string> a, const std::set<std::string> & b)
{
  for (const auto & x : b) {
    a.erase(x);
  }
  return a;
}

bool shm_file_exists(const std::string & name)
{
  return ::access(("/dev/shm/" + name).c_str(), F_OK) == 0;
}

const char kHoldMark[] = "HOLD-THE-RECEIVE-THREAD";

/// Where a receive thread waits, outside every lock of Fast DDS, when a message carries kHoldMark.
struct Hold
{
  std::mutex mutex;
  std::condition_variable cv;
  bool holding = false;
  bool released = false;

  void release()
  {
    std::lock_guard<std::mutex> lock(mutex);
    released = true;
    cv.notify_all();
  }
};

class HoldingReceiver : public eprosima::fastdds::rtps::TransportReceiverInterface
{
public:
  HoldingReceiver(
    eprosima::fastdds::rtps::TransportReceiverInterface * target, std::shared_ptr<Hold> hold)
  : target_(target), hold_(std::move(hold)) {}

  void OnDataReceived(
    const eprosima::fastrtps::rtps::octet * data, const uint32_t size,
    const eprosima::fastdds::rtps::Locator & local,
    const eprosima::fastdds::rtps::Locator & remote) override
  {
    if (::memmem(data, size, kHoldMark, sizeof(kHoldMark) - 1) != nullptr) {
      std::unique_lock<std::mutex> lock(hold_->mutex);
      if (!hold_->holding) {
        hold_->holding = true;
        hold_->cv.notify_all();
        hold_->cv.wait_for(lock, 120s, [this]() {return hold_->released;});
      }
    }
    target_->OnDataReceived(data, size, local, remote);
  }

private:
  eprosima::fastdds::rtps::TransportReceiverInterface * target_;
  std::shared_ptr<Hold> hold_;
};

/// Fast DDS' shared-memory transport with HoldingReceivers in front of its receivers.
class HoldingTransport : public dds::ForwardingTransport
{
public:
  HoldingTransport(
    std::unique_ptr<eprosima::fastdds::rtps::TransportInterface> inner, std::shared_ptr<Hold> hold)
  : ForwardingTransport(std::move(inner)), hold_(std::move(hold)) {}

  bool OpenInputChannel(
    const Locator & locator, eprosima::fastdds::rtps::TransportReceiverInterface * receiver,
    uint32_t max_message_size) override
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Kept for the transport's life: a closed channel's thread has been joined, but a reopened
    // channel gets a new receiver.
    receivers_.push_back(std::make_unique<HoldingReceiver>(receiver, hold_));
    return inner_->OpenInputChannel(locator, receivers_.back().get(), max_message_size);
  }

private:
  std::shared_ptr<Hold> hold_;
  std::mutex mutex_;
  std::vector<std::unique_ptr<HoldingReceiver>> receivers_;
};

class HoldingDescriptor : public dds::WatchedSharedMemTransportDescriptor
{
public:
  explicit HoldingDescriptor(std::shared_ptr<Hold> hold)
  : hold_(std::move(hold)) {}

protected:
  std::unique_ptr<eprosima::fastdds::rtps::TransportInterface> create_watched() const override
  {
    return std::make_unique<HoldingTransport>(
      WatchedSharedMemTransportDescriptor::create_watched(), hold_);
  }

private:
  std::shared_ptr<Hold> hold_;
};

class SharedMemoryRecovery : public ::testing::Test
{
protected:
  void SetUp() override
  {
    dds::set_shared_memory_descriptor_factory(
      [hold = hold_]() {return std::make_shared<HoldingDescriptor>(hold);});
    rclcpp::init(0, nullptr, rclcpp::InitOptions(), rclcpp::SignalHandlerOptions::None);
    node_ = std::make_shared<rclcpp::Node>("recovering");
  }

  void TearDown() override
  {
    hold_->release();
    node_.reset();
    rclcpp::shutdown();
    dds::set_shared_memory_descriptor_factory(nullptr);
  }

  std::shared_ptr<Hold> hold_ = std::make_shared<Hold>();
  rclcpp::Node::SharedPtr node_;
};

// A peer queues messages into our port while the port's receive thread is busy, then exits and
// takes its data segment with it, and Fast DDS here lets go of that segment too. Without the
// watch the thread then retries the first of those messages forever, and the port stays deaf to
// every later peer.
TEST_F(SharedMemoryRecovery, PortStalledOnAnExitedPeersMessageHearsTheNextPeers)
{
  auto hold_sub = node_->create_subscription<std_msgs::msg::String>(
    "/hold", 10, [](std_msgs::msg::String::ConstSharedPtr) {});
  const auto ours = mapped_data_segments(::getpid());

  auto holder = start_peer({"burst", "/hold", "1", kHoldMark});
  {
    std::unique_lock<std::mutex> lock(hold_->mutex);
    ASSERT_TRUE(hold_->cv.wait_for(lock, 30s, [this]() {return hold_->holding;}));
  }
  const auto holders = minus(mapped_data_segments(::getpid()), ours);
  auto doomed = start_peer({"burst", "/hold", "5", "doomed"});
  EXPECT_TRUE(doomed->wait_for_line("sent", 30s));
  // The doomed peer's own data segment is the one it maps that is neither ours nor the holder's.
  const auto doomeds = minus(minus(mapped_data_segments(doomed->pid()), ours), holders);
  ASSERT_EQ(doomeds.size(), 1u);
  const std::string doomed_segment = *doomeds.begin();
  doomed->signal(SIGTERM);
  EXPECT_EQ(doomed->wait_exit(20s), 0);
  EXPECT_FALSE(shm_file_exists(doomed_segment));
  // Our discovery has read from that segment, so it is mapped here; Fast DDS lets go of a segment
  // whose owner has died within seconds. From then on the messages the doomed peer left in our
  // port point to a segment that cannot be opened.
  ASSERT_TRUE(
    poll_until(
      [&]() {return mapped_data_segments(::getpid()).count(doomed_segment) == 0;}, 60s));
  hold_->release();

  using SetBool = std_srvs::srv::SetBool;
  auto server = start_peer({"labelled", "/after_srv", "/after_topic", "next"});
  std::promise<std::string> message;
  bool got_message = false;
  auto sub = node_->create_subscription<std_msgs::msg::String>(
    "/after_topic", 10, [&](std_msgs::msg::String::ConstSharedPtr m) {
      if (!got_message) {
        got_message = true;
        message.set_value(m->data);
      }
    });
  auto client = node_->create_client<SetBool>("/after_srv");
  ASSERT_TRUE(client->wait_for_service(30s));
  // Ask again until answered: a request may meet a reply writer not yet matched to us.
  std::optional<std::string> reply;
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (!reply && std::chrono::steady_clock::now() < deadline) {
    auto future = client->async_send_request(std::make_shared<SetBool::Request>());
    if (rclcpp::spin_until_future_complete(node_, future, 1s) == rclcpp::FutureReturnCode::SUCCESS) {
      reply = future.get()->message;
    } else {
      client->remove_pending_request(future);
    }
  }
  ASSERT_TRUE(reply.has_value()) << "no reply from a server started after the stall";
  EXPECT_EQ(*reply, "next");
  auto message_future = message.get_future();
  ASSERT_EQ(
    rclcpp::spin_until_future_complete(node_, message_future, 30s),
    rclcpp::FutureReturnCode::SUCCESS) << "no message from a peer started after the stall";
  EXPECT_EQ(message_future.get(), "next");
}

}  // namespace
