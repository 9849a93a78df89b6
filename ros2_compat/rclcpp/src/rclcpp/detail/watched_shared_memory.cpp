#include "watched_shared_memory.hpp"

#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "rcutils/logging_macros.h"

namespace rclcpp
{
namespace detail
{
namespace dds
{

namespace rtps = eprosima::fastdds::rtps;

// ------------------------------------------------------------------ StuckReceiveDetector

StuckReceiveDetector::StuckReceiveDetector(
  std::chrono::nanoseconds cpu_limit, Clock::duration window)
: cpu_limit_(cpu_limit), window_(window)
{
}

bool StuckReceiveDetector::sample(
  Clock::time_point now, std::chrono::nanoseconds cpu_time, uint64_t deliveries)
{
  if (!deliveries_ || deliveries != *deliveries_ || cpu_time < last_cpu_) {
    // First sample, a delivery since the last one, or another thread: start over from here.
    idle_spent_.clear();
  } else {
    idle_spent_.emplace_back(now, cpu_time - last_cpu_);
  }
  deliveries_ = deliveries;
  last_cpu_ = cpu_time;
  while (!idle_spent_.empty() && now - idle_spent_.front().first > window_) {
    idle_spent_.pop_front();
  }
  std::chrono::nanoseconds spent{0};
  for (const auto & s : idle_spent_) {
    spent += s.second;
  }
  return spent >= cpu_limit_;
}

void StuckReceiveDetector::reset()
{
  deliveries_.reset();
  last_cpu_ = std::chrono::nanoseconds{0};
  idle_spent_.clear();
}

// ------------------------------------------------------------------ threads of this process

std::optional<std::chrono::nanoseconds> thread_cpu_time(pid_t tid)
{
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string line;
  if (!in || !std::getline(in, line)) {
    return std::nullopt;
  }
  // The command name (field 2) may hold spaces and parentheses: count from the last ')'.
  const auto close = line.rfind(')');
  if (close == std::string::npos) {
    return std::nullopt;
  }
  std::istringstream fields(line.substr(close + 1));
  std::string field;
  unsigned long long utime = 0, stime = 0;  // NOLINT(runtime/int): the kernel's own width
  // Fields 3 to 13 come before utime (14) and stime (15).
  for (int i = 3; i <= 13 && (fields >> field); ++i) {
  }
  if (!(fields >> utime >> stime)) {
    return std::nullopt;
  }
  static const int64_t ns_per_tick = []() {
      const long ticks_per_second = ::sysconf(_SC_CLK_TCK);  // NOLINT(runtime/int)
      return 1000000000LL / (ticks_per_second > 0 ? ticks_per_second : 100);
    }();
  return std::chrono::nanoseconds(static_cast<int64_t>(utime + stime) * ns_per_tick);
}

std::set<pid_t> thread_ids()
{
  std::set<pid_t> ids;
  if (DIR * d = ::opendir("/proc/self/task")) {
    while (const dirent * e = ::readdir(d)) {
      char * end = nullptr;
      const long id = std::strtol(e->d_name, &end, 10);  // NOLINT(runtime/int)
      if (end != e->d_name && *end == '\0' && id > 0) {
        ids.insert(static_cast<pid_t>(id));
      }
    }
    ::closedir(d);
  }
  return ids;
}

namespace
{

/// Our channels are opened one at a time in the whole process, so that the thread that appears
/// during an open is that channel's.
std::mutex & channel_open_mutex()
{
  static std::mutex m;
  return m;
}

std::string describe(const rtps::Locator & locator)
{
  return std::string(locator.address[0] == 'M' ? "multicast" : "unicast") + " port " +
         std::to_string(locator.port);
}

}  // namespace

// ------------------------------------------------------------------ ForwardingTransport

ForwardingTransport::ForwardingTransport(std::unique_ptr<rtps::TransportInterface> inner)
: rtps::TransportInterface(inner->kind()), inner_(std::move(inner))
{
}

bool ForwardingTransport::init(const eprosima::fastrtps::rtps::PropertyPolicy * properties)
{
  return inner_->init(properties);
}

bool ForwardingTransport::IsInputChannelOpen(const Locator & locator) const
{
  return inner_->IsInputChannelOpen(locator);
}

bool ForwardingTransport::IsLocatorSupported(const Locator & locator) const
{
  return inner_->IsLocatorSupported(locator);
}

bool ForwardingTransport::is_locator_allowed(const Locator & locator) const
{
  return inner_->is_locator_allowed(locator);
}

ForwardingTransport::Locator ForwardingTransport::RemoteToMainLocal(
  const Locator & remote) const
{
  return inner_->RemoteToMainLocal(remote);
}

bool ForwardingTransport::transform_remote_locator(
  const Locator & remote, Locator & result) const
{
  return inner_->transform_remote_locator(remote, result);
}

bool ForwardingTransport::OpenInputChannel(
  const Locator & locator, rtps::TransportReceiverInterface * receiver, uint32_t max_message_size)
{
  return inner_->OpenInputChannel(locator, receiver, max_message_size);
}

bool ForwardingTransport::CloseInputChannel(const Locator & locator)
{
  return inner_->CloseInputChannel(locator);
}

bool ForwardingTransport::OpenOutputChannel(
  rtps::SendResourceList & sender_resource_list, const Locator & locator)
{
  return inner_->OpenOutputChannel(sender_resource_list, locator);
}

bool ForwardingTransport::DoInputLocatorsMatch(
  const Locator & left, const Locator & right) const
{
  return inner_->DoInputLocatorsMatch(left, right);
}

rtps::LocatorList ForwardingTransport::NormalizeLocator(const Locator & locator)
{
  return inner_->NormalizeLocator(locator);
}

void ForwardingTransport::select_locators(
  eprosima::fastrtps::rtps::LocatorSelector & selector) const
{
  inner_->select_locators(selector);
}

bool ForwardingTransport::is_local_locator(const Locator & locator) const
{
  return inner_->is_local_locator(locator);
}

rtps::TransportDescriptorInterface * ForwardingTransport::get_configuration()
{
  return inner_->get_configuration();
}

void ForwardingTransport::AddDefaultOutputLocator(rtps::LocatorList & default_list)
{
  inner_->AddDefaultOutputLocator(default_list);
}

bool ForwardingTransport::getDefaultMetatrafficMulticastLocators(
  rtps::LocatorList & locators, uint32_t port) const
{
  return inner_->getDefaultMetatrafficMulticastLocators(locators, port);
}

bool ForwardingTransport::getDefaultMetatrafficUnicastLocators(
  rtps::LocatorList & locators, uint32_t port) const
{
  return inner_->getDefaultMetatrafficUnicastLocators(locators, port);
}

bool ForwardingTransport::getDefaultUnicastLocators(
  rtps::LocatorList & locators, uint32_t port) const
{
  return inner_->getDefaultUnicastLocators(locators, port);
}

bool ForwardingTransport::fillMetatrafficMulticastLocator(
  Locator & locator, uint32_t port) const
{
  return inner_->fillMetatrafficMulticastLocator(locator, port);
}

bool ForwardingTransport::fillMetatrafficUnicastLocator(
  Locator & locator, uint32_t port) const
{
  return inner_->fillMetatrafficUnicastLocator(locator, port);
}

bool ForwardingTransport::configureInitialPeerLocator(
  Locator & locator, const eprosima::fastrtps::rtps::PortParameters & port_params,
  uint32_t domain_id, rtps::LocatorList & list) const
{
  return inner_->configureInitialPeerLocator(locator, port_params, domain_id, list);
}

bool ForwardingTransport::fillUnicastLocator(Locator & locator, uint32_t well_known_port) const
{
  return inner_->fillUnicastLocator(locator, well_known_port);
}

uint32_t ForwardingTransport::max_recv_buffer_size() const
{
  return inner_->max_recv_buffer_size();
}

void ForwardingTransport::shutdown()
{
  inner_->shutdown();
}

void ForwardingTransport::update_network_interfaces()
{
  inner_->update_network_interfaces();
}

// ------------------------------------------------------------------ WatchedSharedMemTransport

void WatchedSharedMemTransport::CountingReceiver::OnDataReceived(
  const eprosima::fastrtps::rtps::octet * data, const uint32_t size,
  const Locator & local_locator, const Locator & remote_locator)
{
  if (delivering_thread_.load(std::memory_order_relaxed) == 0) {
    delivering_thread_.store(::gettid(), std::memory_order_relaxed);
  }
  deliveries_.fetch_add(1, std::memory_order_relaxed);
  target_->OnDataReceived(data, size, local_locator, remote_locator);
}

WatchedSharedMemTransport::WatchedSharedMemTransport(
  std::unique_ptr<rtps::TransportInterface> inner, const ReceiveWatchOptions & options)
: ForwardingTransport(std::move(inner)), options_(options)
{
  watcher_ = std::thread([this]() {watch();});
}

WatchedSharedMemTransport::~WatchedSharedMemTransport()
{
  {
    std::lock_guard<std::mutex> lock(watch_mutex_);
    stopping_ = true;
  }
  watch_cv_.notify_all();
  watcher_.join();
  // The inner transport closes what is still open.
  inner_.reset();
}

bool WatchedSharedMemTransport::open_inner(Channel & channel)
{
  std::lock_guard<std::mutex> order(channel_open_mutex());
  const auto before = thread_ids();
  channel.open = inner_->OpenInputChannel(
    channel.locator, channel.receiver.get(), channel.max_message_size);
  channel.thread = 0;
  channel.receiver->forget_thread();
  channel.detector.reset();
  if (!channel.open) {
    return false;
  }
  // The receive thread starts inside the open. Another thread of the process may have started
  // meanwhile: then the channel's own is learnt from its first delivery.
  std::set<pid_t> started;
  for (pid_t id : thread_ids()) {
    if (before.count(id) == 0) {
      started.insert(id);
    }
  }
  if (started.size() == 1) {
    channel.thread = *started.begin();
  }
  return true;
}

bool WatchedSharedMemTransport::OpenInputChannel(
  const Locator & locator, rtps::TransportReceiverInterface * receiver, uint32_t max_message_size)
{
  std::lock_guard<std::mutex> lock(channels_mutex_);
  for (auto & c : channels_) {
    if (c.locator == locator) {
      // As Fast DDS' own transport: a second open of a locator keeps the first receiver.
      return c.open || open_inner(c);
    }
  }
  channels_.push_back(
    Channel{locator, max_message_size, std::make_unique<CountingReceiver>(receiver), 0, false,
      StuckReceiveDetector(options_.cpu_limit, options_.window)});
  if (!open_inner(channels_.back())) {
    channels_.pop_back();
    return false;
  }
  return true;
}

bool WatchedSharedMemTransport::CloseInputChannel(const Locator & locator)
{
  std::lock_guard<std::mutex> lock(channels_mutex_);
  for (auto it = channels_.begin(); it != channels_.end(); ++it) {
    if (it->locator == locator) {
      const bool closed = !it->open || inner_->CloseInputChannel(locator);
      // The receive thread has been joined: nobody calls the receiver any more.
      channels_.erase(it);
      return closed;
    }
  }
  return inner_->CloseInputChannel(locator);
}

void WatchedSharedMemTransport::watch()
{
  std::unique_lock<std::mutex> lock(watch_mutex_);
  while (!watch_cv_.wait_for(lock, options_.period, [this]() {return stopping_;})) {
    lock.unlock();
    {
      std::lock_guard<std::mutex> channels(channels_mutex_);
      for (auto & c : channels_) {
        check(c);
      }
    }
    lock.lock();
  }
}

void WatchedSharedMemTransport::check(Channel & channel)
{
  if (!channel.open) {
    // A reopen that failed: try again.
    if (open_inner(channel)) {
      RCUTILS_LOG_WARN_NAMED(
        "rclcpp", "shared-memory %s: receiving again", describe(channel.locator).c_str());
    }
    return;
  }
  if (channel.thread == 0) {
    channel.thread = channel.receiver->delivering_thread();
    if (channel.thread == 0) {
      return;
    }
  }
  const auto cpu = thread_cpu_time(channel.thread);
  if (!cpu) {
    return;
  }
  if (!channel.detector.sample(
      StuckReceiveDetector::Clock::now(), *cpu, channel.receiver->deliveries()))
  {
    return;
  }
  RCUTILS_LOG_WARN_NAMED(
    "rclcpp",
    "shared-memory %s: the receive thread spins without delivering (a message queued by a peer "
    "that has exited since cannot be read); reopening the port, what was queued in it is dropped",
    describe(channel.locator).c_str());
  inner_->CloseInputChannel(channel.locator);
  channel.open = false;
  if (!open_inner(channel)) {
    RCUTILS_LOG_ERROR_NAMED(
      "rclcpp", "shared-memory %s could not be opened again; retrying",
      describe(channel.locator).c_str());
  }
}

// ------------------------------------------------------------------ descriptor

rtps::TransportInterface * WatchedSharedMemTransportDescriptor::create_transport() const
{
  auto watched = create_watched();
  if (!watched) {
    return nullptr;
  }
  return new WatchedSharedMemTransport(std::move(watched), options_);
}

std::unique_ptr<rtps::TransportInterface> WatchedSharedMemTransportDescriptor::create_watched()
const
{
  return std::unique_ptr<rtps::TransportInterface>(
    SharedMemTransportDescriptor::create_transport());
}

namespace
{

std::mutex g_factory_mutex;
SharedMemDescriptorFactory g_factory;

}  // namespace

std::shared_ptr<WatchedSharedMemTransportDescriptor> make_shared_memory_descriptor()
{
  std::lock_guard<std::mutex> lock(g_factory_mutex);
  return g_factory ? g_factory() : std::make_shared<WatchedSharedMemTransportDescriptor>();
}

void set_shared_memory_descriptor_factory(SharedMemDescriptorFactory factory)
{
  std::lock_guard<std::mutex> lock(g_factory_mutex);
  g_factory = std::move(factory);
}

}  // namespace dds
}  // namespace detail
}  // namespace rclcpp
