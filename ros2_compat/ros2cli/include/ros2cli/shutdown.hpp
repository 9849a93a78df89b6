#ifndef ROS2CLI__SHUTDOWN_HPP_
#define ROS2CLI__SHUTDOWN_HPP_

#include <chrono>

// Shutdown requests by signal, shared by the `ros2` executable and the command library it loads.
// It lives in a library of its own so that the executable can install the handlers before it
// loads anything heavy: a recorder started as a background job inherits SIGINT ignored, and a
// SIGINT that arrives before the handlers are in place would be lost.

namespace ros2cli
{

/// Installs handlers for SIGINT and SIGTERM whatever disposition was inherited (a background job
/// of a non-interactive shell starts with SIGINT ignored), and ignores SIGPIPE. Idempotent and
/// thread safe; call it first thing in main.
void install_shutdown_handlers();

/// True once SIGINT or SIGTERM arrived (or request_shutdown() was called).
bool shutdown_requested();

/// The signal that asked for shutdown, 0 if none did.
int shutdown_signal();

/// Marks shutdown as requested and wakes wait_for_shutdown() callers.
void request_shutdown();

/// Blocks until shutdown is requested or `timeout` passes; true if requested.
bool wait_for_shutdown(std::chrono::milliseconds timeout);

}  // namespace ros2cli

#endif  // ROS2CLI__SHUTDOWN_HPP_
