#ifndef RCLCPP__LOGGER_HPP_
#define RCLCPP__LOGGER_HPP_

#include <memory>
#include <string>

#include "rclcpp/visibility_control.hpp"

namespace rclcpp
{

class Logger;

/// Logger of the given name (dots separate its ancestors).
RCLCPP_PUBLIC
Logger
get_logger(const std::string & name);

/// Directory where log files would go (console logging only here: returns ~/.ros/log).
RCLCPP_PUBLIC
std::string
get_logging_directory();

class Logger
{
public:
  enum class Level
  {
    Unset = 0,
    Debug = 10,
    Info = 20,
    Warn = 30,
    Error = 40,
    Fatal = 50,
  };

private:
  friend Logger rclcpp::get_logger(const std::string & name);

  /// A logger that does nothing (null name).
  RCLCPP_PUBLIC
  Logger()
  : name_(nullptr) {}

  explicit Logger(const std::string & name)
  : name_(new std::string(name)) {}

  std::shared_ptr<const std::string> name_;

public:
  RCLCPP_PUBLIC
  Logger(const Logger &) = default;
  RCLCPP_PUBLIC
  Logger & operator=(const Logger &) = default;

  /// Name of the logger, or nullptr for the dummy logger.
  RCLCPP_PUBLIC
  const char *
  get_name() const
  {
    if (!name_) {
      return nullptr;
    }
    return name_->c_str();
  }

  /// Child logger "<name>.<suffix>".
  RCLCPP_PUBLIC
  Logger
  get_child(const std::string & suffix)
  {
    if (!name_) {
      return Logger();
    }
    return Logger(*name_ + "." + suffix);
  }

  /// Sets the level of this logger (and, by inheritance, of its unset descendants).
  RCLCPP_PUBLIC
  void
  set_level(Level level);

  /// Effective level after inheritance.
  RCLCPP_PUBLIC
  Level
  get_effective_level() const;
};

}  // namespace rclcpp

#endif  // RCLCPP__LOGGER_HPP_
