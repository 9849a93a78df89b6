// Fast DDS' shared-memory transport with a watch over its receive threads.
#ifndef RCLCPP__DETAIL__WATCHED_SHARED_MEMORY_HPP_
#define RCLCPP__DETAIL__WATCHED_SHARED_MEMORY_HPP_

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <istream>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fastdds/rtps/transport/TransportInterface.h>
#include <fastdds/rtps/transport/TransportReceiverInterface.h>
#include <fastdds/rtps/transport/shared_mem/SharedMemTransportDescriptor.h>

#include "rclcpp/visibility_control.hpp"

namespace rclcpp
{
namespace detail
{
namespace dds
{

/// Tells a receive thread that spins without delivering anything from one that waits or works.
///
/// Fed with periodic samples of the thread's CPU time and of the number of messages it has begun
/// to deliver. A thread counts as stuck once it has spent `cpu_limit` on the CPU, within the last
/// `window`, without beginning a single delivery. A waiting receive thread wakes for microseconds
/// a few times a second, so it needs hours to spend that much; a thread that spins needs as long
/// as the scheduler gives it that much time, however long a load keeps it from running.
class RCLCPP_PUBLIC StuckReceiveDetector
{
public:
  using Clock = std::chrono::steady_clock;

  StuckReceiveDetector(std::chrono::nanoseconds cpu_limit, Clock::duration window);

  /// Records one sample and says whether the thread is stuck.
  bool sample(Clock::time_point now, std::chrono::nanoseconds cpu_time, uint64_t deliveries);

  /// Forgets every sample (for a new thread).
  void reset();

private:
  std::chrono::nanoseconds cpu_limit_;
  Clock::duration window_;
  std::optional<uint64_t> deliveries_;
  std::chrono::nanoseconds last_cpu_{0};
  /// CPU time spent without a delivery, per sample interval, newest last.
  std::deque<std::pair<Clock::time_point, std::chrono::nanoseconds>> idle_spent_;
};

/// CPU time a thread of this process has used so far, nullopt when there is no such thread.
RCLCPP_PUBLIC std::optional<std::chrono::nanoseconds> thread_cpu_time(pid_t tid);

/// The ids of this process' threads.
RCLCPP_PUBLIC std::set<pid_t> thread_ids();

/// Runs `start` with the calling thread under a name of its own and returns the ids of the threads
/// that the calling thread started meanwhile, oldest first (a new thread takes its creator's name;
/// threads other threads start at the same moment do not). Their names are put back to the
/// caller's, which they would have had anyway.
RCLCPP_PUBLIC std::vector<pid_t> threads_started_during(const std::function<void()> & start);

/// The address of the futex a thread of this process is blocked on, nullopt when it is running or
/// blocked in anything else.
RCLCPP_PUBLIC std::optional<uintptr_t> thread_futex_wait(pid_t tid);

/// How many times a thread of this process has given up the CPU to wait (its voluntary context
/// switches), nullopt when there is no such thread.
RCLCPP_PUBLIC std::optional<uint64_t> thread_wait_count(pid_t tid);

/// A Fast DDS shared-memory port segment (".../fastrtps_port<N>") mapped into this process.
struct PortMapping
{
  uintptr_t begin = 0;
  uintptr_t end = 0;
  uint64_t device = 0;  ///< makedev(major, minor) of the file system holding the file
  uint64_t inode = 0;
  uint32_t port = 0;
  /// The file's path, without the " (deleted)" the kernel adds once the name is gone.
  std::string path;
};

/// The port segments among the lines of a /proc/PID/maps listing.
RCLCPP_PUBLIC std::vector<PortMapping> parse_port_mappings(std::istream & maps);

/// Where a receive thread blocked on a futex at some address waits, as far as its port goes.
enum class PortWait
{
  ELSEWHERE,  ///< not in a segment of its port: running, delivering, or waiting on anything else
  NAMED,  ///< in the segment that the port's name leads to: where new peers write
  DETACHED,  ///< in a segment of its port that the port's name no longer leads to
};

/// Where a thread blocked on `address` waits, for a channel on `port`; the port's name is looked
/// up in the file system.
RCLCPP_PUBLIC PortWait port_wait_of(
  uintptr_t address, uint32_t port, const std::vector<PortMapping> & mappings);

/// Fast DDS' lock over a port's opening, replacement and removal: a POSIX named semaphore,
/// which glibc keeps as the file "sem.NAME" beside the segments ("sem.fastrtps_port<N>_mutex").
/// Held here as sem_open would hold it, for as long as the object lives.
class RCLCPP_PUBLIC PortLock
{
public:
  /// Waits at most `timeout` for the lock at `path`; held() tells whether it was taken (not when
  /// the file is missing or busy for that long).
  PortLock(const std::string & path, std::chrono::milliseconds timeout);
  ~PortLock();
  PortLock(const PortLock &) = delete;
  PortLock & operator=(const PortLock &) = delete;

  bool held() const {return held_;}

private:
  int fd_ = -1;
  void * sem_ = nullptr;
  bool held_ = false;
};

/// The path of the lock over the port segment at `port_path`, in the same directory (for a
/// bare name, the lock's bare name).
RCLCPP_PUBLIC std::string port_lock_path(const std::string & port_path);

/// Tells a receive thread left waiting on a port that peers can no longer reach from one that is
/// about to move to the port's new segment.
///
/// Fast DDS replaces a port segment under its name when a health check or its zombie test fails;
/// a listener whose port was marked broken that way moves to the new segment at its next wake-up.
/// Under CPU starvation two processes can replace the same port at once (the port's named lock
/// gives way after two seconds): the listener can then end up on a segment whose name leads
/// elsewhere and that nobody marks broken. It waits there for ever, hearing only the peers that
/// opened the port before. It is judged detached once it has been seen waiting on such a segment,
/// and never on the named one, for `grace`, and has woken `min_wakes` times meanwhile (a listener
/// on a replaced port leaves at its first wake-up; a starved one is not judged until it runs).
class RCLCPP_PUBLIC DetachedWaitDetector
{
public:
  using Clock = std::chrono::steady_clock;

  DetachedWaitDetector(Clock::duration grace, uint64_t min_wakes);

  /// Records one sample (`wakes`: the thread's wait count) and says whether the thread is detached.
  bool sample(Clock::time_point now, PortWait wait, uint64_t wakes);

  /// Forgets every sample (for a new thread).
  void reset();

private:
  Clock::duration grace_;
  uint64_t min_wakes_;
  /// When, and at which wait count, it was first seen detached since it was last seen well.
  std::optional<std::pair<Clock::time_point, uint64_t>> detached_since_;
};

/// How the watch runs; the defaults are what participants use.
struct ReceiveWatchOptions
{
  std::chrono::milliseconds period{500};
  std::chrono::nanoseconds cpu_limit{std::chrono::milliseconds(200)};
  std::chrono::seconds window{30};
  std::chrono::seconds detached_grace{3};
  uint64_t detached_wakes = 6;
};

/// A transport that hands every call to another one; a base for transports that change a few.
class RCLCPP_PUBLIC ForwardingTransport : public eprosima::fastdds::rtps::TransportInterface
{
public:
  using Locator = eprosima::fastdds::rtps::Locator;

  explicit ForwardingTransport(std::unique_ptr<eprosima::fastdds::rtps::TransportInterface> inner);

  bool init(const eprosima::fastrtps::rtps::PropertyPolicy * properties = nullptr) override;
  bool IsInputChannelOpen(const Locator & locator) const override;
  bool IsLocatorSupported(const Locator & locator) const override;
  bool is_locator_allowed(const Locator & locator) const override;
  Locator RemoteToMainLocal(const Locator & remote) const override;
  bool transform_remote_locator(const Locator & remote, Locator & result) const override;
  bool OpenOutputChannel(
    eprosima::fastdds::rtps::SendResourceList & sender_resource_list,
    const Locator & locator) override;
  bool OpenInputChannel(
    const Locator & locator, eprosima::fastdds::rtps::TransportReceiverInterface * receiver,
    uint32_t max_message_size) override;
  bool CloseInputChannel(const Locator & locator) override;
  bool DoInputLocatorsMatch(const Locator & left, const Locator & right) const override;
  eprosima::fastdds::rtps::LocatorList NormalizeLocator(const Locator & locator) override;
  void select_locators(eprosima::fastrtps::rtps::LocatorSelector & selector) const override;
  bool is_local_locator(const Locator & locator) const override;
  eprosima::fastdds::rtps::TransportDescriptorInterface * get_configuration() override;
  void AddDefaultOutputLocator(eprosima::fastdds::rtps::LocatorList & default_list) override;
  bool getDefaultMetatrafficMulticastLocators(
    eprosima::fastdds::rtps::LocatorList & locators, uint32_t port) const override;
  bool getDefaultMetatrafficUnicastLocators(
    eprosima::fastdds::rtps::LocatorList & locators, uint32_t port) const override;
  bool getDefaultUnicastLocators(
    eprosima::fastdds::rtps::LocatorList & locators, uint32_t port) const override;
  bool fillMetatrafficMulticastLocator(Locator & locator, uint32_t port) const override;
  bool fillMetatrafficUnicastLocator(Locator & locator, uint32_t port) const override;
  bool configureInitialPeerLocator(
    Locator & locator, const eprosima::fastrtps::rtps::PortParameters & port_params,
    uint32_t domain_id, eprosima::fastdds::rtps::LocatorList & list) const override;
  bool fillUnicastLocator(Locator & locator, uint32_t well_known_port) const override;
  uint32_t max_recv_buffer_size() const override;
  void shutdown() override;
  void update_network_interfaces() override;

protected:
  std::unique_ptr<eprosima::fastdds::rtps::TransportInterface> inner_;
};

/// Fast DDS' shared-memory transport (same ports, same wire, same settings) whose receive
/// channels are reopened when their thread is stuck or waits where peers no longer write.
///
/// Two faults of Fast DDS 2.9 leave a port deaf for good, both reached by a process short of CPU
/// while its peers come and go:
/// - Its receive thread takes the next message of its port and maps the sender's data segment by
///   name if it has not mapped it yet. When the sender has exited since it queued the message, the
///   segment is gone and the mapping fails; the thread then retries the same message forever,
///   spinning. Nothing in Fast DDS notices, since the port itself stays healthy.
/// - The thread waits on a port segment whose name now leads to another segment (see
///   DetachedWaitDetector): new peers write there, nobody marks the old one broken.
///
/// The receive thread of each channel is known from the moment the channel opens (the thread the
/// open starts). Every `period` the watch samples it: a thread that spends `cpu_limit` without
/// beginning one delivery, or that is judged detached, has its channel closed and opened again on
/// the same locator, which finds the port by its name as new peers do. Closing drops what was
/// queued in the port (reliable peers send it again); the new listener starts with the next
/// message.
class RCLCPP_PUBLIC WatchedSharedMemTransport : public ForwardingTransport
{
public:
  WatchedSharedMemTransport(
    std::unique_ptr<eprosima::fastdds::rtps::TransportInterface> inner,
    const ReceiveWatchOptions & options);
  ~WatchedSharedMemTransport() override;

  bool OpenInputChannel(
    const Locator & locator, eprosima::fastdds::rtps::TransportReceiverInterface * receiver,
    uint32_t max_message_size) override;
  bool CloseInputChannel(const Locator & locator) override;

private:
  /// Stands between a channel and Fast DDS' receiver: counts the deliveries that begin and learns
  /// which thread makes them.
  class CountingReceiver : public eprosima::fastdds::rtps::TransportReceiverInterface
  {
public:
    explicit CountingReceiver(eprosima::fastdds::rtps::TransportReceiverInterface * target)
    : target_(target) {}
    void OnDataReceived(
      const eprosima::fastrtps::rtps::octet * data, const uint32_t size,
      const Locator & local_locator, const Locator & remote_locator) override;
    uint64_t deliveries() const {return deliveries_.load(std::memory_order_relaxed);}
    pid_t delivering_thread() const {return delivering_thread_.load(std::memory_order_relaxed);}
    void forget_thread() {delivering_thread_.store(0, std::memory_order_relaxed);}

private:
    eprosima::fastdds::rtps::TransportReceiverInterface * target_;
    std::atomic<uint64_t> deliveries_{0};
    std::atomic<pid_t> delivering_thread_{0};
  };

  struct Channel
  {
    Locator locator;
    uint32_t max_message_size = 0;
    std::unique_ptr<CountingReceiver> receiver;
    /// The receive thread (0 while unknown: then it is learnt from the first delivery).
    pid_t thread = 0;
    bool open = false;
    StuckReceiveDetector stuck;
    DetachedWaitDetector detached;
  };

  /// This process' port segment mappings, read at most once per round of the watch.
  class MappingsOnce
  {
public:
    const std::vector<PortMapping> & get();

private:
    std::optional<std::vector<PortMapping>> mappings_;
  };

  /// Opens the channel's receive resource in the inner transport and finds its thread.
  /// Called with channels_mutex_ held.
  bool open_inner(Channel & channel);
  /// Closes the channel and opens it again; `detached_from` is the path that named the segment
  /// it waited on, when that name now leads elsewhere. Called with channels_mutex_ held.
  void reopen(Channel & channel, const std::string & detached_from = "");
  void watch();
  void check(Channel & channel, MappingsOnce & mappings);

  ReceiveWatchOptions options_;

  /// Held across a channel's close and reopen. Never taken on a receive thread (closing a channel
  /// joins its thread), nor by the sending path.
  std::mutex channels_mutex_;
  std::list<Channel> channels_;

  std::mutex watch_mutex_;
  std::condition_variable watch_cv_;
  bool stopping_ = false;
  std::thread watcher_;
};

/// A shared-memory transport descriptor whose transports are watched (see
/// WatchedSharedMemTransport). Fast DDS tells a shared-memory transport by the type of its
/// descriptor, so this one is a SharedMemTransportDescriptor with all of its settings.
class RCLCPP_PUBLIC WatchedSharedMemTransportDescriptor
  : public eprosima::fastdds::rtps::SharedMemTransportDescriptor
{
public:
  explicit WatchedSharedMemTransportDescriptor(ReceiveWatchOptions options = {})
  : options_(options) {}

  eprosima::fastdds::rtps::TransportInterface * create_transport() const override;

protected:
  /// The watched transport: Fast DDS' own shared-memory transport.
  virtual std::unique_ptr<eprosima::fastdds::rtps::TransportInterface> create_watched() const;

private:
  ReceiveWatchOptions options_;
};

using SharedMemDescriptorFactory =
  std::function<std::shared_ptr<WatchedSharedMemTransportDescriptor>()>;

/// The shared-memory transport descriptor for a new participant of this process.
std::shared_ptr<WatchedSharedMemTransportDescriptor> make_shared_memory_descriptor();

/// Replaces what make_shared_memory_descriptor() makes (an empty function restores the default),
/// so that a test can put a transport of its own under the watch. Participants made before keep
/// theirs.
RCLCPP_PUBLIC void set_shared_memory_descriptor_factory(SharedMemDescriptorFactory factory);

}  // namespace dds
}  // namespace detail
}  // namespace rclcpp

#endif  // RCLCPP__DETAIL__WATCHED_SHARED_MEMORY_HPP_
