#include "rclcpp/context.hpp"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <fastdds/dds/domain/DomainParticipantFactory.hpp>

#include "rclcpp/contexts/default_context.hpp"
#include "rclcpp/detail/dds.hpp"
#include "rclcpp/detail/wake.hpp"
#include "rclcpp/exceptions.hpp"
#include "rcutils/logging.h"
#include "rcutils/logging_macros.h"

namespace rclcpp
{

namespace
{

/// Every context ever initialised (weak) and every participant made, for the exit hook.
/// Leaked on purpose so that they outlive static destruction.
struct Registry
{
  std::mutex mutex;
  std::vector<std::weak_ptr<Context>> contexts;
  std::vector<std::weak_ptr<detail::dds::Domain>> domains;
};

Registry & registry()
{
  static Registry * r = new Registry();
  return *r;
}

/// Deletes every participant before Fast DDS' own statics go away, so that a process that calls
/// exit() with live nodes ends at once and cleanly.
void destroy_domains_at_exit()
{
  std::vector<std::shared_ptr<detail::dds::Domain>> domains;
  {
    std::lock_guard<std::mutex> lock(registry().mutex);
    for (auto & w : registry().domains) {
      if (auto d = w.lock()) {
        domains.push_back(d);
      }
    }
  }
  for (auto & d : domains) {
    d->destroy();
  }
}

void register_exit_hook()
{
  static std::once_flag once;
  std::call_once(
    once, []() {
      // The factory singleton must exist before our hook is registered: hooks and static
      // destructors run in reverse order, so ours runs first.
      eprosima::fastdds::dds::DomainParticipantFactory::get_instance();
      std::atexit(destroy_domains_at_exit);
    });
}

size_t domain_id_from_env()
{
  const char * env = std::getenv("ROS_DOMAIN_ID");
  if (!env || !*env) {
    return 0;
  }
  char * end = nullptr;
  unsigned long v = std::strtoul(env, &end, 10);  // NOLINT(runtime/int)
  if (end == env || *end != '\0' || v > 232) {
    throw rclcpp::exceptions::RCLError(
            1, std::string("ROS_DOMAIN_ID is not a valid domain id: '") + env + "'",
            "failed to get domain id");
  }
  return static_cast<size_t>(v);
}

}  // namespace

InitOptions::InitOptions(rcl_allocator_t allocator)
: allocator_(allocator)
{}

void InitOptions::set_domain_id(size_t domain_id)
{
  domain_id_set_ = true;
  domain_id_ = domain_id;
}

size_t InitOptions::get_domain_id() const
{
  return domain_id_set_ ? domain_id_ : domain_id_from_env();
}

Context::Context() = default;

Context::~Context()
{
  // A context going away takes its participant along (the default context is never destroyed).
  std::shared_ptr<detail::dds::Domain> domain;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    domain = std::move(domain_);
  }
  if (domain) {
    domain->destroy();
  }
}

void Context::init(int argc, char const * const * argv, const rclcpp::InitOptions & init_options)
{
  std::shared_ptr<detail::dds::Domain> old_domain;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (valid_.load()) {
      throw ContextAlreadyInitialized();
    }
    std::vector<std::string> args;
    for (int i = 0; i < argc; ++i) {
      args.emplace_back(argv && argv[i] ? argv[i] : "");
    }
    parsed_ = detail::parse_arguments(args);
    arguments_ = std::move(args);
    init_options_ = init_options;
    // Validate the domain id now rather than at the first node.
    (void)init_options_.get_domain_id();
    shutdown_reason_.clear();
    old_domain = std::move(domain_);
    if (init_options.auto_initialize_logging()) {
      rcutils_ret_t ret = rcutils_logging_initialize();
      (void)ret;   // console logging then stays with rcutils' lazy initialisation
    }
    for (const auto & level : parsed_.log_levels) {
      // "--log-level debug" or "--log-level name:=debug".
      auto pos = level.find(":=");
      std::string name = pos == std::string::npos ? "" : level.substr(0, pos);
      std::string sev = pos == std::string::npos ? level : level.substr(pos + 2);
      int severity = 0;
      if (rcutils_logging_severity_level_from_string(
          sev.c_str(), rcutils_get_default_allocator(), &severity) == RCUTILS_RET_OK)
      {
        if (name.empty()) {
          rcutils_logging_set_default_logger_level(severity);
        } else {
          rcutils_ret_t ret = rcutils_logging_set_logger_level(name.c_str(), severity);
          (void)ret;
        }
      }
    }
    was_initialized_ = true;
    valid_.store(true);
  }
  if (old_domain) {
    old_domain->destroy();
  }
  std::lock_guard<std::mutex> lock(registry().mutex);
  auto & v = registry().contexts;
  v.erase(
    std::remove_if(
      v.begin(), v.end(), [this](const std::weak_ptr<Context> & w) {
        auto p = w.lock();
        return !p || p.get() == this;
      }), v.end());
  v.push_back(shared_from_this());
}

bool Context::is_valid() const {return valid_.load();}

bool Context::was_initialized() const
{
  std::lock_guard<std::mutex> lock(mutex_);
  return was_initialized_;
}

const rclcpp::InitOptions & Context::get_init_options() const {return init_options_;}

rclcpp::InitOptions Context::get_init_options()
{
  std::lock_guard<std::mutex> lock(mutex_);
  return init_options_;
}

size_t Context::get_domain_id() const
{
  std::lock_guard<std::mutex> lock(mutex_);
  return init_options_.get_domain_id();
}

std::string Context::shutdown_reason() const
{
  std::lock_guard<std::mutex> lock(mutex_);
  return shutdown_reason_;
}

bool Context::shutdown(const std::string & reason)
{
  std::vector<std::shared_ptr<OnShutdownCallback>> callbacks;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!valid_.load()) {
      return false;
    }
    valid_.store(false);
    shutdown_reason_ = reason;
    callbacks = on_shutdown_callbacks_;
  }
  // Wake every wait (spin, futures, services, rates, wait_for_message) so it sees the shutdown.
  detail::wake_condition().notify();
  for (auto & cb : callbacks) {
    if (cb && *cb) {
      (*cb)();
    }
  }
  return true;
}

Context::OnShutdownCallback Context::on_shutdown(OnShutdownCallback callback)
{
  add_on_shutdown_callback(callback);
  return callback;
}

OnShutdownCallbackHandle Context::add_on_shutdown_callback(OnShutdownCallback callback)
{
  auto p = std::make_shared<OnShutdownCallback>(std::move(callback));
  std::lock_guard<std::mutex> lock(mutex_);
  on_shutdown_callbacks_.push_back(p);
  OnShutdownCallbackHandle h;
  h.callback = p;
  return h;
}

bool Context::remove_on_shutdown_callback(const OnShutdownCallbackHandle & callback_handle)
{
  auto p = callback_handle.callback.lock();
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = std::find(on_shutdown_callbacks_.begin(), on_shutdown_callbacks_.end(), p);
  if (!p || it == on_shutdown_callbacks_.end()) {
    return false;
  }
  on_shutdown_callbacks_.erase(it);
  return true;
}

std::vector<Context::OnShutdownCallback> Context::get_on_shutdown_callbacks() const
{
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<OnShutdownCallback> out;
  for (const auto & p : on_shutdown_callbacks_) {
    out.push_back(*p);
  }
  return out;
}

bool Context::sleep_for(const std::chrono::nanoseconds & nanoseconds)
{
  auto deadline = std::chrono::steady_clock::now() + nanoseconds;
  auto & wake = detail::wake_condition();
  while (valid_.load() && std::chrono::steady_clock::now() < deadline) {
    uint64_t seen = wake.generation();
    if (!valid_.load()) {
      break;
    }
    wake.wait_for_change(seen, deadline);
  }
  return valid_.load();
}

void Context::interrupt_all_sleep_for()
{
  detail::wake_condition().notify();
}

const std::vector<std::string> & Context::get_arguments() const {return arguments_;}

const detail::ParsedArguments & Context::get_parsed_arguments() const {return parsed_;}

std::shared_ptr<detail::dds::Domain> Context::get_domain()
{
  std::lock_guard<std::mutex> lock(mutex_);
  if (!valid_.load() && !domain_) {
    throw std::runtime_error("the context is not initialized (call rclcpp::init first)");
  }
  if (!domain_) {
    register_exit_hook();
    const char * lo = std::getenv("ROS_LOCALHOST_ONLY");
    bool localhost_only = lo && std::string(lo) == "1";
    domain_ = std::make_shared<detail::dds::Domain>(
      init_options_.get_domain_id(), localhost_only,
      []() {detail::wake_condition().notify();});
    domain_->start(domain_);
    std::lock_guard<std::mutex> rlock(registry().mutex);
    registry().domains.push_back(domain_);
  }
  return domain_;
}

std::vector<Context::SharedPtr> get_contexts()
{
  std::lock_guard<std::mutex> lock(registry().mutex);
  std::vector<Context::SharedPtr> out;
  for (auto & w : registry().contexts) {
    if (auto p = w.lock()) {
      out.push_back(p);
    }
  }
  return out;
}

namespace contexts
{

DefaultContext::DefaultContext() = default;

DefaultContext::SharedPtr get_global_default_context()
{
  // Never destroyed: threads may still use it during static destruction.
  static auto * context = new DefaultContext::SharedPtr(std::make_shared<DefaultContext>());
  return *context;
}

}  // namespace contexts

}  // namespace rclcpp
