#include "rosout.hpp"

#include <cstdarg>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "rcutils/logging.h"

namespace rclcpp
{
namespace detail
{

namespace
{

struct RosoutRegistry
{
  std::mutex mutex;  // guards publishers
  std::map<std::string, std::weak_ptr<rclcpp::Publisher<rcl_interfaces::msg::Log>>> publishers;
};

RosoutRegistry & registry()
{
  // Leaked: log lines may still be written during static destruction.
  static auto * r = new RosoutRegistry();
  return *r;
}

std::shared_ptr<rclcpp::Publisher<rcl_interfaces::msg::Log>> find_publisher(const char * name)
{
  if (!name) {
    return nullptr;
  }
  std::string n(name);
  std::lock_guard<std::mutex> lock(registry().mutex);
  // The node's logger or one of its children ("node.child").
  while (true) {
    auto it = registry().publishers.find(n);
    if (it != registry().publishers.end()) {
      return it->second.lock();
    }
    auto dot = n.find_last_of('.');
    if (dot == std::string::npos) {
      return nullptr;
    }
    n.resize(dot);
  }
}

thread_local bool t_in_handler = false;

void output_handler(
  const rcutils_log_location_t * location, int severity, const char * name,
  rcutils_time_point_value_t timestamp, const char * format, va_list * args)
{
  va_list for_rosout;
  va_copy(for_rosout, *args);
  rcutils_logging_console_output_handler(location, severity, name, timestamp, format, args);
  // A line logged while publishing a line must not recurse.
  if (t_in_handler) {
    va_end(for_rosout);
    return;
  }
  auto publisher = find_publisher(name);
  if (!publisher) {
    va_end(for_rosout);
    return;
  }
  t_in_handler = true;
  char small[1024];
  va_list measure;
  va_copy(measure, for_rosout);
  int needed = std::vsnprintf(small, sizeof(small), format, measure);
  va_end(measure);
  std::string text;
  if (needed >= 0 && static_cast<size_t>(needed) < sizeof(small)) {
    text.assign(small, static_cast<size_t>(needed));
  } else if (needed >= 0) {
    std::vector<char> big(static_cast<size_t>(needed) + 1);
    std::vsnprintf(big.data(), big.size(), format, for_rosout);
    text.assign(big.data(), static_cast<size_t>(needed));
  }
  va_end(for_rosout);
  try {
    rcl_interfaces::msg::Log msg;
    msg.stamp.sec = static_cast<int32_t>(timestamp / 1000000000LL);
    msg.stamp.nanosec = static_cast<uint32_t>(timestamp % 1000000000LL);
    msg.level = static_cast<uint8_t>(severity);
    msg.name = name;
    msg.msg = std::move(text);
    if (location) {
      msg.file = location->file_name ? location->file_name : "";
      msg.function = location->function_name ? location->function_name : "";
      msg.line = static_cast<uint32_t>(location->line_number);
    }
    publisher->publish(msg);
  } catch (...) {
    // Logging must never throw into the code that logs.
  }
  t_in_handler = false;
}

}  // namespace

void register_rosout(
  const std::string & logger_name,
  const std::shared_ptr<rclcpp::Publisher<rcl_interfaces::msg::Log>> & publisher)
{
  std::lock_guard<std::mutex> lock(registry().mutex);
  registry().publishers[logger_name] = publisher;
}

void unregister_rosout(const std::string & logger_name)
{
  std::lock_guard<std::mutex> lock(registry().mutex);
  registry().publishers.erase(logger_name);
}

void install_rosout_output_handler()
{
  static std::once_flag once;
  std::call_once(
    once, []() {
      rcutils_ret_t ret = rcutils_logging_initialize();
      (void)ret;
      rcutils_logging_set_output_handler(output_handler);
    });
}

}  // namespace detail
}  // namespace rclcpp
