#ifndef RCLCPP__CONTEXT_HPP_
#define RCLCPP__CONTEXT_HPP_

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "rclcpp/detail/arguments.hpp"
#include "rclcpp/init_options.hpp"
#include "rclcpp/macros.hpp"
#include "rclcpp/visibility_control.hpp"

namespace rclcpp
{

namespace detail
{
namespace dds
{
class Domain;
}  // namespace dds
}  // namespace detail

/// Thrown when init() is called on a context that is already initialised.
class ContextAlreadyInitialized : public std::runtime_error
{
public:
  ContextAlreadyInitialized()
  : std::runtime_error("context is already initialized") {}
};

class Context;

/// Handle of a shutdown callback; the callback lives as long as the registration.
class OnShutdownCallbackHandle
{
  friend class Context;

public:
  using OnShutdownCallbackType = std::function<void ()>;

private:
  std::weak_ptr<OnShutdownCallbackType> callback;
};

/// State shared by everything created from one rclcpp::init: the parsed arguments, the DDS
/// participant (one per context) and the shutdown state. Thread safe.
class Context : public std::enable_shared_from_this<Context>
{
public:
  RCLCPP_SMART_PTR_DEFINITIONS(Context)

  RCLCPP_PUBLIC
  Context();

  RCLCPP_PUBLIC
  virtual ~Context();

  /// Initialises the context from the command line; throws ContextAlreadyInitialized when it is
  /// already valid, and RCLInvalidROSArgsError for malformed ROS arguments.
  RCLCPP_PUBLIC
  virtual void
  init(int argc, char const * const * argv, const rclcpp::InitOptions & init_options = InitOptions());

  /// True from init() until shutdown().
  RCLCPP_PUBLIC
  bool is_valid() const;

  RCLCPP_PUBLIC
  const rclcpp::InitOptions & get_init_options() const;

  RCLCPP_PUBLIC
  rclcpp::InitOptions get_init_options();

  RCLCPP_PUBLIC
  size_t get_domain_id() const;

  RCLCPP_PUBLIC
  std::string shutdown_reason() const;

  /// Shuts the context down: is_valid() turns false, every blocking call of rclcpp that uses it
  /// returns, the shutdown callbacks run (once). Returns false when already shut down.
  RCLCPP_PUBLIC
  virtual bool shutdown(const std::string & reason);

  using OnShutdownCallback = OnShutdownCallbackHandle::OnShutdownCallbackType;

  RCLCPP_PUBLIC
  virtual OnShutdownCallback on_shutdown(OnShutdownCallback callback);

  RCLCPP_PUBLIC
  virtual OnShutdownCallbackHandle add_on_shutdown_callback(OnShutdownCallback callback);

  RCLCPP_PUBLIC
  virtual bool remove_on_shutdown_callback(const OnShutdownCallbackHandle & callback_handle);

  RCLCPP_PUBLIC
  std::vector<OnShutdownCallback> get_on_shutdown_callbacks() const;

  /// Sleeps unless shut down first; false when the sleep was cut short by shutdown.
  RCLCPP_PUBLIC
  bool sleep_for(const std::chrono::nanoseconds & nanoseconds);

  RCLCPP_PUBLIC
  void interrupt_all_sleep_for();

  // -- used by the implementation and by packages built on rclcpp/detail --

  /// True once init() has been called, also after shutdown() (rcl's context then exists, but is
  /// no longer valid).
  RCLCPP_PUBLIC
  bool was_initialized() const;

  /// Arguments given to init (program name first).
  RCLCPP_PUBLIC
  const std::vector<std::string> & get_arguments() const;

  RCLCPP_PUBLIC
  const detail::ParsedArguments & get_parsed_arguments() const;

  /// The DDS participant of this context, created on first use. Throws when the context is not
  /// initialised.
  RCLCPP_PUBLIC
  std::shared_ptr<detail::dds::Domain> get_domain();

protected:
  // Disable copy
  Context(const Context &) = delete;
  Context & operator=(const Context &) = delete;

private:
  mutable std::mutex mutex_;  // guards everything below except valid_
  std::atomic<bool> valid_{false};
  bool was_initialized_ = false;
  rclcpp::InitOptions init_options_;
  std::vector<std::string> arguments_;
  detail::ParsedArguments parsed_;
  std::string shutdown_reason_;
  std::vector<std::shared_ptr<OnShutdownCallback>> on_shutdown_callbacks_;
  std::shared_ptr<detail::dds::Domain> domain_;
};

/// Every context that was initialised and not yet destroyed.
RCLCPP_PUBLIC
std::vector<Context::SharedPtr>
get_contexts();

}  // namespace rclcpp

#endif  // RCLCPP__CONTEXT_HPP_
