// The watch over shared-memory receive threads: when a thread counts as stuck or detached, the
// thread figures it is judged on, and ports that would stay deaf after a peer exited while its
// messages still waited there, or after their name was given to another segment (peers are
// separate processes on an isolated domain).
#include <gtest/gtest.h>
#include <fcntl.h>
#include <pthread.h>
#include <semaphore.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <condition_variable>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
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

struct DetachedCase
{
  const char * name;
  /// Each step takes `times` samples 500 ms apart, the thread seen `wait` and having woken
  /// `wakes` more times before each.
  struct Step
  {
    int times;
    dds::PortWait wait;
    uint64_t wakes;
  };
  std::vector<Step> steps;
  /// Number of the first sample judged detached (1-based), or 0 for none.
  int first_detached;
};

TEST(DetachedWaitDetector, JudgesAThreadThatKeepsWaitingWhereItsPortsNameNoLongerLeads)
{
  using dds::PortWait;
  const std::vector<DetachedCase> cases = {
    // A waiting receive thread wakes about three times a second to show it is alive.
    {"waiting on its port for ten minutes", {{1200, PortWait::NAMED, 1}}, 0},
    {"busy delivering", {{1200, PortWait::ELSEWHERE, 5}}, 0},
    {"left on a replaced port", {{20, PortWait::DETACHED, 1}}, 7},
    // Starved: it has not woken since, so it has not had its chance to move.
    {"on a replaced port, starved", {{100, PortWait::DETACHED, 0}, {4, PortWait::DETACHED, 1}},
      103},
    {"moves to the new segment at its first wake-up",
      {{2, PortWait::DETACHED, 0}, {1, PortWait::ELSEWHERE, 1}, {100, PortWait::NAMED, 1}}, 0},
    // Once it has left the old segment it is never seen there again.
    {"seen there once, then only running", {{1, PortWait::DETACHED, 0}, {100, PortWait::ELSEWHERE, 3}},
      0},
    {"left there, seen running between waits",
      {{1, PortWait::DETACHED, 0}, {5, PortWait::ELSEWHERE, 1}, {1, PortWait::DETACHED, 0}}, 7},
  };
  for (const auto & c : cases) {
    SCOPED_TRACE(c.name);
    dds::DetachedWaitDetector detector(3s, 3);
    auto now = dds::DetachedWaitDetector::Clock::time_point{} + 1h;
    uint64_t wakes = 100;
    int sample = 0;
    int first_detached = 0;
    for (const auto & step : c.steps) {
      for (int i = 0; i < step.times; ++i) {
        ++sample;
        now += 500ms;
        wakes += step.wakes;
        if (detector.sample(now, step.wait, wakes) && first_detached == 0) {
          first_detached = sample;
        }
      }
    }
    EXPECT_EQ(first_detached, c.first_detached);
  }
}

TEST(PortMappings, ReadsThePortSegmentsOfAMapsListing)
{
  std::istringstream maps(
    "55d0c8a4e000-55d0c8a6f000 rw-p 00000000 00:00 0                          [heap]\n"
    "7f15524e1000-7f15524ee000 rw-s 00000000 00:1a 200                        "
    "/dev/shm/fastrtps_port12400\n"
    "7f154c52b000-7f154c538000 rw-s 00000000 00:1a 1786                       "
    "/dev/shm/fastrtps_port849567074 (deleted)\n"
    "7f1551000000-7f1552000000 rw-s 00000000 00:1a 5521                       "
    "/dev/shm/fastrtps_15788ffca45d9b7d\n"
    "7f1553000000-7f1553001000 rw-s 00000000 00:1a 77                         "
    "/dev/shm/sem.fastrtps_port12400_mutex\n"
    "7f1554000000-7f1554001000 r--p 00000000 fd:01 123                        "
    "/usr/lib/x86_64-linux-gnu/libfastrtps.so.2.9.1\n");
  const auto found = dds::parse_port_mappings(maps);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].begin, 0x7f15524e1000u);
  EXPECT_EQ(found[0].end, 0x7f15524ee000u);
  EXPECT_EQ(found[0].device, makedev(0, 0x1a));
  EXPECT_EQ(found[0].inode, 200u);
  EXPECT_EQ(found[0].port, 12400u);
  EXPECT_EQ(found[0].path, "/dev/shm/fastrtps_port12400");
  EXPECT_EQ(found[1].port, 849567074u);
  EXPECT_EQ(found[1].inode, 1786u);
  EXPECT_EQ(found[1].path, "/dev/shm/fastrtps_port849567074");
}

/// A file named like a port segment, in a folder of its own, mapped here with a semaphore in it.
class MappedPortFile
{
public:
  explicit MappedPortFile(uint32_t port)
  {
    char templ[] = "/tmp/port_wait_XXXXXX";
    const char * made = ::mkdtemp(templ);
    dir_ = made ? made : "";
    path_ = dir_ + "/fastrtps_port" + std::to_string(port);
    const int fd = ::open(path_.c_str(), O_CREAT | O_RDWR, 0600);
    if (fd < 0 || ::ftruncate(fd, 4096) != 0) {
      return;
    }
    void * mapped = ::mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ::close(fd);
    if (mapped != MAP_FAILED) {
      // Not at the start: an address inside the mapping, as a port's wait is.
      sem_ = reinterpret_cast<sem_t *>(static_cast<char *>(mapped) + 256);
      ::sem_init(sem_, 1, 0);
      base_ = mapped;
    }
  }

  ~MappedPortFile()
  {
    if (base_) {
      ::sem_destroy(sem_);
      ::munmap(base_, 4096);
    }
    ::unlink(path_.c_str());
    ::rmdir(dir_.c_str());
  }

  bool ok() const {return base_ != nullptr;}
  sem_t * sem() const {return sem_;}
  const std::string & path() const {return path_;}

private:
  std::string dir_;
  std::string path_;
  void * base_ = nullptr;
  sem_t * sem_ = nullptr;
};

std::vector<dds::PortMapping> own_port_mappings()
{
  std::ifstream maps("/proc/self/maps");
  return dds::parse_port_mappings(maps);
}

TEST(PortWait, TellsWhetherAThreadWaitsOnTheSegmentItsPortsNameLeadsTo)
{
  enum class Name {KEPT, REMOVED, GIVEN_TO_ANOTHER_FILE};
  struct Case
  {
    const char * what;
    Name name;
    dds::PortWait expected;
  };
  const std::vector<Case> cases = {
    {"name kept", Name::KEPT, dds::PortWait::NAMED},
    {"name removed", Name::REMOVED, dds::PortWait::DETACHED},
    {"name given to another file", Name::GIVEN_TO_ANOTHER_FILE, dds::PortWait::DETACHED},
  };
  constexpr uint32_t port = 1234567;
  for (const auto & c : cases) {
    SCOPED_TRACE(c.what);
    MappedPortFile file(port);
    ASSERT_TRUE(file.ok());
    std::promise<pid_t> waiter_id;
    std::thread waiter([&]() {
        waiter_id.set_value(::gettid());
        ::sem_wait(file.sem());
      });
    const pid_t tid = waiter_id.get_future().get();
    std::optional<uintptr_t> address;
    // Nothing signals that the thread has reached its wait.
    ASSERT_TRUE(poll_until([&]() {return (address = dds::thread_futex_wait(tid)).has_value();}, 10s));
    if (c.name != Name::KEPT) {
      ASSERT_EQ(::unlink(file.path().c_str()), 0);
    }
    if (c.name == Name::GIVEN_TO_ANOTHER_FILE) {
      std::ofstream(file.path()) << "another port";
    }
    const auto mappings = own_port_mappings();
    EXPECT_EQ(dds::port_wait_of(*address, port, mappings), c.expected);
    // The segment of another port, and an address in no port segment, are somewhere else.
    EXPECT_EQ(dds::port_wait_of(*address, port + 1, mappings), dds::PortWait::ELSEWHERE);
    EXPECT_EQ(
      dds::port_wait_of(reinterpret_cast<uintptr_t>(&address), port, mappings),
      dds::PortWait::ELSEWHERE);
    ::sem_post(file.sem());
    waiter.join();
  }
}

TEST(ThreadWaits, ReadsTheFutexAThreadWaitsOnAndHowOftenItWaited)
{
  std::mutex mutex;
  std::condition_variable cv;
  bool go = false;
  std::promise<pid_t> waiter_id;
  std::thread waiter([&]() {
      waiter_id.set_value(::gettid());
      std::unique_lock<std::mutex> lock(mutex);
      cv.wait(lock, [&]() {return go;});
    });
  const pid_t tid = waiter_id.get_future().get();
  ASSERT_TRUE(poll_until([&]() {return dds::thread_futex_wait(tid).has_value();}, 10s));
  const auto waits = dds::thread_wait_count(tid);
  ASSERT_TRUE(waits.has_value());
  EXPECT_GE(*waits, 1u);
  // Running, this thread waits on nothing.
  EXPECT_FALSE(dds::thread_futex_wait(::gettid()).has_value());
  {
    std::lock_guard<std::mutex> lock(mutex);
    go = true;
  }
  cv.notify_all();
  waiter.join();
  EXPECT_FALSE(dds::thread_futex_wait(tid).has_value());
  EXPECT_FALSE(dds::thread_wait_count(tid).has_value());
}

std::string name_of(pid_t tid)
{
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/comm");
  std::string name;
  std::getline(in, name);
  return name;
}

// A thread that another thread starts at the same moment is not taken for one the call started.
TEST(ThreadsStartedDuring, FindsTheThreadsTheCallingThreadStarts)
{
  char original[16] = {};
  ASSERT_EQ(::pthread_getname_np(::pthread_self(), original, sizeof(original)), 0);
  ASSERT_EQ(::pthread_setname_np(::pthread_self(), "opener"), 0);
  std::promise<void> start_other;
  std::promise<void> release;
  auto released = release.get_future().share();
  std::promise<pid_t> others_id;
  std::thread others;
  std::thread starter([&]() {
      ::pthread_setname_np(::pthread_self(), "starter");
      start_other.get_future().wait();
      others = std::thread([&]() {others_id.set_value(::gettid()); released.wait();});
    });
  std::promise<pid_t> ours_id;
  std::thread ours;
  auto others_started = others_id.get_future();
  const auto started = dds::threads_started_during(
    [&]() {
      start_other.set_value();
      others_started.wait();
      ours = std::thread([&]() {ours_id.set_value(::gettid()); released.wait();});
    });
  const pid_t ours_tid = ours_id.get_future().get();
  EXPECT_EQ(started, std::vector<pid_t>{ours_tid});
  EXPECT_EQ(name_of(::gettid()), "opener");
  EXPECT_EQ(name_of(ours_tid), "opener");
  EXPECT_EQ(name_of(others_started.get()), "starter");
  EXPECT_TRUE(dds::threads_started_during([]() {}).empty());
  release.set_value();
  starter.join();
  ours.join();
  others.join();
  ::pthread_setname_np(::pthread_self(), original);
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

/// Starts threads from a thread of its own, on request, each living until this goes: another
/// thread of the process starting a thread at the very moment a channel opens.
class ThreadStarter
{
public:
  ThreadStarter()
  : starter_([this]() {run();}) {}

  ~ThreadStarter()
  {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    cv_.notify_all();
    starter_.join();
    for (auto & t : started_) {
      t.join();
    }
  }

  /// Has one more thread started and returns once it runs.
  void start_one()
  {
    std::unique_lock<std::mutex> lock(mutex_);
    const size_t wanted = ++requested_;
    cv_.notify_all();
    cv_.wait(lock, [&]() {return running_ >= wanted;});
  }

private:
  void run()
  {
    std::unique_lock<std::mutex> lock(mutex_);
    while (true) {
      cv_.wait(lock, [this]() {return stopping_ || started_.size() < requested_;});
      if (stopping_) {
        return;
      }
      started_.emplace_back(
        [this]() {
          std::unique_lock<std::mutex> l(mutex_);
          ++running_;
          cv_.notify_all();
          cv_.wait(l, [this]() {return stopping_;});
        });
    }
  }

  std::mutex mutex_;
  std::condition_variable cv_;
  size_t requested_ = 0;
  size_t running_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> started_;
  std::thread starter_;
};

/// Where a receive thread waits, outside every lock of Fast DDS, until released.
struct Gate
{
  bool holding = false;
  bool released = false;
};

/// What the tests' transport layer does and has seen.
struct Hold
{
  std::mutex mutex;
  std::condition_variable cv;
  /// Holds the first message that carries kHoldMark, then delivers it.
  Gate marked;
  /// With `stall_reopened`, a channel opened a second time on its port holds its first message,
  /// whatever it is, here, and passes nothing on to the watch: a thread that takes a message it
  /// cannot read before it has delivered anything.
  Gate first_after_reopen;
  bool stall_reopened = false;
  std::vector<uint32_t> unicast_ports;
  bool reopened = false;
  /// When set, a thread starts elsewhere in the process during each channel's open.
  std::shared_ptr<ThreadStarter> starter;

  void release(Gate & gate)
  {
    std::lock_guard<std::mutex> lock(mutex);
    gate.released = true;
    cv.notify_all();
  }

  /// Whether `gate` holds a thread within `timeout`.
  bool wait_holding(const Gate & gate, std::chrono::seconds timeout)
  {
    std::unique_lock<std::mutex> lock(mutex);
    return cv.wait_for(lock, timeout, [&]() {return gate.holding;});
  }
};

class HoldingReceiver : public eprosima::fastdds::rtps::TransportReceiverInterface
{
public:
  HoldingReceiver(
    eprosima::fastdds::rtps::TransportReceiverInterface * target, std::shared_ptr<Hold> hold,
    bool stall)
  : target_(target), hold_(std::move(hold)), stall_(stall) {}

  void OnDataReceived(
    const eprosima::fastrtps::rtps::octet * data, const uint32_t size,
    const eprosima::fastdds::rtps::Locator & local,
    const eprosima::fastdds::rtps::Locator & remote) override
  {
    // Before the watch's receiver: a held delivery has not begun as far as the watch can tell.
    if (stall_) {
      hold(hold_->first_after_reopen);
      return;
    }
    if (::memmem(data, size, kHoldMark, sizeof(kHoldMark) - 1) != nullptr) {
      hold(hold_->marked);
    }
    target_->OnDataReceived(data, size, local, remote);
  }

private:
  /// Waits at `gate` if nobody has yet; says whether it did.
  bool hold(Gate & gate)
  {
    std::unique_lock<std::mutex> lock(hold_->mutex);
    if (gate.holding) {
      return false;
    }
    gate.holding = true;
    hold_->cv.notify_all();
    hold_->cv.wait_for(lock, 120s, [&]() {return gate.released;});
    return true;
  }

  eprosima::fastdds::rtps::TransportReceiverInterface * target_;
  std::shared_ptr<Hold> hold_;
  bool stall_;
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
    if (hold_->starter) {
      hold_->starter->start_one();
    }
    const bool reopened = ++opens_[locator.port] > 1;
    const bool stall = hold_->stall_reopened && opens_[locator.port] == 2;
    {
      std::lock_guard<std::mutex> hold_lock(hold_->mutex);
      if (locator.address[0] != 'M') {
        hold_->unicast_ports.push_back(locator.port);
      }
      hold_->reopened = hold_->reopened || reopened;
      hold_->cv.notify_all();
    }
    // Kept for the transport's life: a closed channel's thread has been joined, but a reopened
    // channel gets a new receiver.
    receivers_.push_back(std::make_unique<HoldingReceiver>(receiver, hold_, stall));
    return inner_->OpenInputChannel(locator, receivers_.back().get(), max_message_size);
  }

private:
  std::shared_ptr<Hold> hold_;
  std::mutex mutex_;
  std::map<uint32_t, int> opens_;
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
  /// Starts ROS with the tests' transport layer; with `threads_start_elsewhere`, another thread of
  /// the process starts a thread while each channel opens.
  void start(bool threads_start_elsewhere)
  {
    if (threads_start_elsewhere) {
      hold_->starter = std::make_shared<ThreadStarter>();
    }
    dds::set_shared_memory_descriptor_factory(
      [hold = hold_]() {return std::make_shared<HoldingDescriptor>(hold);});
    rclcpp::init(0, nullptr, rclcpp::InitOptions(), rclcpp::SignalHandlerOptions::None);
    node_ = std::make_shared<rclcpp::Node>("recovering");
  }

  void TearDown() override
  {
    hold_->release(hold_->marked);
    hold_->release(hold_->first_after_reopen);
    node_.reset();
    rclcpp::shutdown();
    dds::set_shared_memory_descriptor_factory(nullptr);
  }

  /// A server and publisher started now must be heard: a service reply and a message, each
  /// within 30 s.
  void expect_to_hear_a_new_peer()
  {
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
    ASSERT_TRUE(client->wait_for_service(30s)) << "a server started now is not discovered";
    // Ask again until answered: a request may meet a reply writer not yet matched to us.
    std::optional<std::string> reply;
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!reply && std::chrono::steady_clock::now() < deadline) {
      auto future = client->async_send_request(std::make_shared<SetBool::Request>());
      if (rclcpp::spin_until_future_complete(node_, future, 1s) ==
        rclcpp::FutureReturnCode::SUCCESS)
      {
        reply = future.get()->message;
      } else {
        client->remove_pending_request(future);
      }
    }
    ASSERT_TRUE(reply.has_value()) << "no reply from a server started now";
    EXPECT_EQ(*reply, "next");
    auto message_future = message.get_future();
    ASSERT_EQ(
      rclcpp::spin_until_future_complete(node_, message_future, 30s),
      rclcpp::FutureReturnCode::SUCCESS) << "no message from a peer started now";
    EXPECT_EQ(message_future.get(), "next");
  }

  std::shared_ptr<Hold> hold_ = std::make_shared<Hold>();
  rclcpp::Node::SharedPtr node_;
};

// A peer queues messages into a port whose receive thread is held at `gate` and exits, taking
// its data segment with it, and Fast DDS here lets go of that segment too; then the thread is
// released. Each of those messages points to a segment that cannot be opened: Fast DDS' thread
// retries the first of them forever, and the port stays deaf to every later peer unless the
// watch reopens it.
void stall_on_an_exited_peer(Hold & hold, Gate & gate)
{
  ASSERT_TRUE(hold.wait_holding(gate, 30s));
  const auto known = mapped_data_segments(::getpid());
  auto doomed = start_peer({"burst", "/hold", "5", "doomed"});
  EXPECT_TRUE(doomed->wait_for_line("sent", 30s));
  const auto candidates = minus(mapped_data_segments(doomed->pid()), known);
  doomed->signal(SIGTERM);
  EXPECT_EQ(doomed->wait_exit(20s), 0);
  // The doomed peer's own data segment is the one it mapped that this process had not, and that
  // went with it (it may also map the segment of a peer this process has not heard yet).
  std::set<std::string> doomeds;
  for (const auto & name : candidates) {
    if (!shm_file_exists(name)) {
      doomeds.insert(name);
    }
  }
  ASSERT_EQ(doomeds.size(), 1u);
  const std::string doomed_segment = *doomeds.begin();
  // Our discovery has read from that segment, so it is mapped here; Fast DDS lets go of a segment
  // whose owner has died within seconds.
  ASSERT_TRUE(
    poll_until(
      [&]() {return mapped_data_segments(::getpid()).count(doomed_segment) == 0;}, 60s));
  hold.release(gate);
}

TEST_F(SharedMemoryRecovery, PortStalledOnAnExitedPeersMessageHearsTheNextPeers)
{
  start(false);
  auto hold_sub = node_->create_subscription<std_msgs::msg::String>(
    "/hold", 10, [](std_msgs::msg::String::ConstSharedPtr) {});
  auto holder = start_peer({"burst", "/hold", "1", kHoldMark});
  stall_on_an_exited_peer(*hold_, hold_->marked);

  expect_to_hear_a_new_peer();
}

// The port's thread is known from the channel's open, not only from what it delivers: here the
// channel is opened again while another thread of the process starts, and the first message it
// takes is one it cannot read, so it never delivers anything.
TEST_F(SharedMemoryRecovery, PortReopenedWhileAnotherThreadStartsAndStalledAtOnceHearsTheNextPeers)
{
  hold_->stall_reopened = true;
  start(true);
  auto hold_sub = node_->create_subscription<std_msgs::msg::String>(
    "/hold", 10, [](std_msgs::msg::String::ConstSharedPtr) {});
  auto holder = start_peer({"burst", "/hold", "1", kHoldMark});
  stall_on_an_exited_peer(*hold_, hold_->marked);
  {
    std::unique_lock<std::mutex> lock(hold_->mutex);
    ASSERT_TRUE(hold_->cv.wait_for(lock, 60s, [this]() {return hold_->reopened;}))
      << "the stalled port was not reopened";
  }
  // A peer that stays: whoever writes first to the reopened port, it is not the doomed one.
  auto second_holder = start_peer({"burst", "/hold", "1", "second holder"});
  stall_on_an_exited_peer(*hold_, hold_->first_after_reopen);

  expect_to_hear_a_new_peer();
}

// Under CPU starvation two processes can replace a port at once, and the listener can be left on
// a segment whose name leads elsewhere or nowhere: new peers open the port by its name and write
// where nobody listens. Here the names of our unicast ports are taken away from the segments we
// listen on, which is where those races end.
TEST_F(SharedMemoryRecovery, ListenerLeftOnAPortWhoseNameLeadsElsewhereHearsTheNextPeers)
{
  start(false);
  std::vector<uint32_t> ports;
  {
    std::lock_guard<std::mutex> lock(hold_->mutex);
    ports = hold_->unicast_ports;
  }
  ASSERT_FALSE(ports.empty());
  for (uint32_t port : ports) {
    const std::string name = "fastrtps_port" + std::to_string(port);
    ASSERT_TRUE(shm_file_exists(name)) << name;
    ASSERT_EQ(::unlink(("/dev/shm/" + name).c_str()), 0) << name;
  }

  expect_to_hear_a_new_peer();
}

}  // namespace
