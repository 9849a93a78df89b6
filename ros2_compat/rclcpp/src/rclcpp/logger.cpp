#include "rclcpp/logger.hpp"

#include <cstdlib>
#include <string>

#include "rcutils/logging.h"

namespace rclcpp
{

Logger
get_logger(const std::string & name)
{
  return Logger(name);
}

std::string
get_logging_directory()
{
  const char * dir = std::getenv("ROS_LOG_DIR");
  if (dir && *dir) {
    return dir;
  }
  const char * home = std::getenv("ROS_HOME");
  if (home && *home) {
    return std::string(home) + "/log";
  }
  const char * user_home = std::getenv("HOME");
  return std::string(user_home ? user_home : ".") + "/.ros/log";
}

void
Logger::set_level(Level level)
{
  if (!name_) {
    return;
  }
  // Failures leave the level as it was; there is nothing better to do in a setter.
  if (rcutils_logging_initialize() == RCUTILS_RET_OK) {
    rcutils_ret_t ret = rcutils_logging_set_logger_level(name_->c_str(), static_cast<int>(level));
    (void)ret;
  }
}

Logger::Level
Logger::get_effective_level() const
{
  rcutils_ret_t ret = rcutils_logging_initialize();
  (void)ret;
  int level = rcutils_logging_get_logger_effective_level(name_ ? name_->c_str() : "");
  return static_cast<Level>(level < 0 ? 0 : level);
}

}  // namespace rclcpp
