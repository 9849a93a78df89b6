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
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <utility>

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

/// How the watch runs; the defaults are what participants use.
struct ReceiveWatchOptions
{
  std::chrono::milliseconds period{500};
  std::chrono::nanoseconds cpu_limit{std::chrono::milliseconds(200)};
  std::chrono::seconds window{30};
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
/// channels are reopened when their thread is stuck.
///
/// Fast DDS 2.9's shared-memory receive thread takes the next message of its port and maps the
/// sender's data segment by name if it has not mapped it yet. When the sender has exited since it
/// queued the message, the segment is gone and the mapping fails; the thread then retries the same
/// message forever, spinning, and the port's owner never hears anybody on that port again. A
/// receiver that falls behind while its peers restart gets there: a process short of CPU that is
/// still reading the messages of a peer which has already stopped (or whose segment its own
/// clean-up has already let go of after the peer's exit). Nothing in Fast DDS notices, since the
/// port itself stays healthy.
///
/// The watch samples each receive thread's CPU time; a thread that spends `cpu_limit` without
/// beginning one delivery has its channel closed and opened again on the same locator. Closing
/// drops what was queued in the port (reliable peers send it again); the new listener starts
/// with the next message.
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
    /// The receive thread, once known (0 before; the channel is not judged until then).
    pid_t thread = 0;
    bool open = false;
    StuckReceiveDetector detector;
  };

  /// Opens the channel's receive resource in the inner transport and finds its thread.
  /// Called with channels_mutex_ held.
  bool open_inner(Channel & channel);
  void watch();
  void check(Channel & channel);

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
