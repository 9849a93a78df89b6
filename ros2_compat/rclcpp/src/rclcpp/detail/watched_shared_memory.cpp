#include "watched_shared_memory.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <semaphore.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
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

namespace
{

std::string task_file(pid_t tid, const char * name)
{
  return "/proc/self/task/" + std::to_string(tid) + "/" + name;
}

}  // namespace

std::optional<std::chrono::nanoseconds> thread_cpu_time(pid_t tid)
{
  std::ifstream in(task_file(tid, "stat"));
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

std::string thread_name(pid_t tid)
{
  std::ifstream in(task_file(tid, "comm"));
  std::string name;
  std::getline(in, name);
  return name;
}

void set_thread_name(pid_t tid, const std::string & name)
{
  std::ofstream out(task_file(tid, "comm"));
  out << name;
}

}  // namespace

std::vector<pid_t> threads_started_during(const std::function<void()> & start)
{
  static std::atomic<unsigned> calls{0};
  // At most 15 characters; the number tells this call from others running at the same moment.
  const std::string tag = "rclcpp-open" + std::to_string(calls.fetch_add(1) % 10000);
  char original[16] = {};
  const bool tagged = ::pthread_getname_np(::pthread_self(), original, sizeof(original)) == 0 &&
    ::pthread_setname_np(::pthread_self(), tag.c_str()) == 0;
  struct Restore
  {
    bool tagged;
    const char * name;
    ~Restore()
    {
      if (tagged) {
        ::pthread_setname_np(::pthread_self(), name);
      }
    }
  } restore{tagged, original};
  const auto before = tagged ? thread_ids() : std::set<pid_t>{};
  start();
  std::vector<pid_t> started;
  if (!tagged) {
    return started;
  }
  // Only threads that appeared meanwhile can carry the tag. Thread ids grow with each new thread
  // (until they wrap around, far beyond a few opens).
  for (pid_t tid : thread_ids()) {
    if (before.count(tid) == 0 && thread_name(tid) == tag) {
      started.push_back(tid);
      set_thread_name(tid, original);
    }
  }
  return started;
}

std::optional<uintptr_t> thread_futex_wait(pid_t tid)
{
  // "NR ARG1 ... ARG6 SP PC" while blocked in a system call, "running" otherwise.
  std::ifstream in(task_file(tid, "syscall"));
  long number = -1;  // NOLINT(runtime/int): the kernel's own width
  std::string first_argument;
  if (!(in >> number >> first_argument)) {
    return std::nullopt;
  }
  bool futex = number == SYS_futex;
#ifdef SYS_futex_time64
  futex = futex || number == SYS_futex_time64;
#endif
  if (!futex) {
    return std::nullopt;
  }
  char * end = nullptr;
  const unsigned long long address = std::strtoull(first_argument.c_str(), &end, 16);  // NOLINT
  if (end == first_argument.c_str()) {
    return std::nullopt;
  }
  return static_cast<uintptr_t>(address);
}

std::optional<uint64_t> thread_wait_count(pid_t tid)
{
  std::ifstream in(task_file(tid, "status"));
  const std::string key = "voluntary_ctxt_switches:";
  std::string line;
  while (std::getline(in, line)) {
    if (line.compare(0, key.size(), key) == 0) {
      return std::strtoull(line.c_str() + key.size(), nullptr, 10);
    }
  }
  return std::nullopt;
}

std::vector<PortMapping> parse_port_mappings(std::istream & maps)
{
  // "BEGIN-END PERMS OFFSET MAJOR:MINOR INODE PATH", numbers in hex but the inode.
  static const std::string prefix = "fastrtps_port";
  static const std::string deleted = " (deleted)";
  std::vector<PortMapping> out;
  std::string line;
  while (std::getline(maps, line)) {
    const auto slash = line.find('/');
    if (slash == std::string::npos || line.find(prefix, slash) == std::string::npos) {
      continue;
    }
    PortMapping m;
    m.path = line.substr(slash);
    if (m.path.size() > deleted.size() &&
      m.path.compare(m.path.size() - deleted.size(), deleted.size(), deleted) == 0)
    {
      m.path.resize(m.path.size() - deleted.size());
    }
    const std::string file = m.path.substr(m.path.rfind('/') + 1);
    if (file.compare(0, prefix.size(), prefix) != 0 || file.size() == prefix.size() ||
      file.size() > prefix.size() + 10 ||
      file.find_first_not_of("0123456789", prefix.size()) != std::string::npos)
    {
      continue;  // a lock, a named mutex, or another program's file
    }
    const uint64_t port = std::strtoull(file.c_str() + prefix.size(), nullptr, 10);
    unsigned long long begin = 0, end = 0, offset = 0, inode = 0;  // NOLINT(runtime/int)
    unsigned int major_number = 0, minor_number = 0;
    char perms[8] = {};
    if (port > UINT32_MAX ||
      std::sscanf(
        line.c_str(), "%llx-%llx %7s %llx %x:%x %llu", &begin, &end, perms, &offset,
        &major_number, &minor_number, &inode) != 7)
    {
      continue;
    }
    m.begin = static_cast<uintptr_t>(begin);
    m.end = static_cast<uintptr_t>(end);
    m.device = makedev(major_number, minor_number);
    m.inode = inode;
    m.port = static_cast<uint32_t>(port);
    out.push_back(std::move(m));
  }
  return out;
}

namespace
{

/// The port mapping holding `address`, or null.
const PortMapping * mapping_at(uintptr_t address, const std::vector<PortMapping> & mappings)
{
  for (const auto & m : mappings) {
    if (address >= m.begin && address < m.end) {
      return &m;
    }
  }
  return nullptr;
}

/// Where a thread waits in `mapping` (null: in none), for a channel on `port`.
PortWait port_wait_in(const PortMapping * mapping, uint32_t port)
{
  if (!mapping || mapping->port != port) {
    return PortWait::ELSEWHERE;
  }
  struct stat st{};
  if (::stat(mapping->path.c_str(), &st) != 0) {
    return PortWait::DETACHED;
  }
  return st.st_ino == mapping->inode && st.st_dev == mapping->device ?
         PortWait::NAMED : PortWait::DETACHED;
}

}  // namespace

PortWait port_wait_of(uintptr_t address, uint32_t port, const std::vector<PortMapping> & mappings)
{
  return port_wait_in(mapping_at(address, mappings), port);
}

// ------------------------------------------------------------------ PortLock

PortLock::PortLock(const std::string & path, std::chrono::milliseconds timeout)
{
  fd_ = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  struct stat st{};
  if (fd_ < 0 || ::fstat(fd_, &st) != 0 || st.st_size < static_cast<off_t>(sizeof(sem_t))) {
    return;
  }
  void * mapped = ::mmap(nullptr, sizeof(sem_t), PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
  if (mapped == MAP_FAILED) {
    return;
  }
  sem_ = mapped;
  timespec deadline{};
  ::clock_gettime(CLOCK_REALTIME, &deadline);
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(timeout).count() +
    deadline.tv_nsec;
  deadline.tv_sec += static_cast<time_t>(ns / 1000000000);
  deadline.tv_nsec = static_cast<long>(ns % 1000000000);  // NOLINT(runtime/int): timespec's
  int r = 0;
  do {
    r = ::sem_timedwait(static_cast<sem_t *>(sem_), &deadline);
  } while (r != 0 && errno == EINTR);
  held_ = r == 0;
}

PortLock::~PortLock()
{
  if (held_) {
    ::sem_post(static_cast<sem_t *>(sem_));
  }
  if (sem_) {
    ::munmap(sem_, sizeof(sem_t));
  }
  if (fd_ >= 0) {
    ::close(fd_);
  }
}

std::string port_lock_path(const std::string & port_path)
{
  // The directory part, up to and with its last '/', stays as it is (none for a bare name).
  const auto file = port_path.rfind('/') + 1;  // 0 without a '/'
  return port_path.substr(0, file) + "sem." + port_path.substr(file) + "_mutex";
}

// ------------------------------------------------------------------ DetachedWaitDetector

DetachedWaitDetector::DetachedWaitDetector(Clock::duration grace, uint64_t min_wakes)
: grace_(grace), min_wakes_(min_wakes)
{
}

bool DetachedWaitDetector::sample(Clock::time_point now, PortWait wait, uint64_t wakes)
{
  switch (wait) {
    case PortWait::NAMED:
      detached_since_.reset();
      return false;
    case PortWait::ELSEWHERE:
      // Running or delivering says nothing either way. Judged only while seen detached: a thread
      // once seen there that has moved on since is never seen there again.
      return false;
    case PortWait::DETACHED:
      break;
  }
  if (!detached_since_) {
    detached_since_ = std::make_pair(now, wakes);
  }
  return now - detached_since_->first >= grace_ &&
         wakes - detached_since_->second >= min_wakes_;
}

void DetachedWaitDetector::reset()
{
  detached_since_.reset();
}

namespace
{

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
  channel.thread = 0;
  channel.receiver->forget_thread();
  channel.stuck.reset();
  channel.detached.reset();
  // The receive thread starts inside the open, on this thread. Other threads of the process may
  // start threads meanwhile; those do not count.
  const auto started = threads_started_during(
    [&]() {
      channel.open = inner_->OpenInputChannel(
        channel.locator, channel.receiver.get(), channel.max_message_size);
    });
  if (!channel.open) {
    return false;
  }
  // The channel's thread is the last one its open starts (Fast DDS may start its logging thread
  // before it, when it has something to log).
  if (!started.empty()) {
    channel.thread = started.back();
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
      StuckReceiveDetector(options_.cpu_limit, options_.window),
      DetachedWaitDetector(options_.detached_grace, options_.detached_wakes)});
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

const std::vector<PortMapping> & WatchedSharedMemTransport::MappingsOnce::get()
{
  if (!mappings_) {
    std::ifstream maps("/proc/self/maps");
    mappings_ = parse_port_mappings(maps);
  }
  return *mappings_;
}

void WatchedSharedMemTransport::watch()
{
  std::unique_lock<std::mutex> lock(watch_mutex_);
  while (!watch_cv_.wait_for(lock, options_.period, [this]() {return stopping_;})) {
    lock.unlock();
    {
      std::lock_guard<std::mutex> channels(channels_mutex_);
      MappingsOnce mappings;
      for (auto & c : channels_) {
        check(c, mappings);
      }
    }
    lock.lock();
  }
}

void WatchedSharedMemTransport::reopen(Channel & channel, const std::string & detached_from)
{
  {
    // Fast DDS removes a port by its name when the port's last user on the host closes it, taking
    // the port lock first. Closing a segment the name no longer leads to would remove the name of
    // the segment our peers now write to, and strand them there. With the lock held here, that
    // removal gives up (after two seconds) and marks the old segment broken instead; nobody else
    // uses it.
    std::optional<PortLock> lock;
    if (!detached_from.empty()) {
      lock.emplace(port_lock_path(detached_from), std::chrono::seconds(2));
    }
    inner_->CloseInputChannel(channel.locator);
  }
  channel.open = false;
  if (!open_inner(channel)) {
    RCUTILS_LOG_ERROR_NAMED(
      "rclcpp", "shared-memory %s could not be opened again; retrying",
      describe(channel.locator).c_str());
  }
}

void WatchedSharedMemTransport::check(Channel & channel, MappingsOnce & mappings)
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
  const auto now = StuckReceiveDetector::Clock::now();
  if (channel.stuck.sample(now, *cpu, channel.receiver->deliveries())) {
    RCUTILS_LOG_WARN_NAMED(
      "rclcpp",
      "shared-memory %s: the receive thread spins without delivering (a message queued by a peer "
      "that has exited since cannot be read); reopening the port, what was queued in it is "
      "dropped", describe(channel.locator).c_str());
    reopen(channel);
    return;
  }
  const auto wakes = thread_wait_count(channel.thread);
  const auto address = thread_futex_wait(channel.thread);
  const PortMapping * waited_in = address ? mapping_at(*address, mappings.get()) : nullptr;
  const PortWait wait = port_wait_in(waited_in, channel.locator.port);
  if (wakes && channel.detached.sample(now, wait, *wakes)) {
    RCUTILS_LOG_WARN_NAMED(
      "rclcpp",
      "shared-memory %s: the receive thread waits on a port that its name no longer leads to "
      "(peers that open the port now write elsewhere); reopening the port, what was queued in it "
      "is dropped", describe(channel.locator).c_str());
    // Detached means it waits in a mapping of its port.
    reopen(channel, waited_in->path);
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
