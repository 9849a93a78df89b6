// Logging to /rosout (private to the library).
#ifndef RCLCPP__ROSOUT_HPP_
#define RCLCPP__ROSOUT_HPP_

#include <memory>
#include <string>

#include "rcl_interfaces/msg/log.hpp"
#include "rclcpp/publisher.hpp"

namespace rclcpp
{
namespace detail
{

/// Log lines of `logger_name` (and its children) are also published by `publisher`.
void register_rosout(
  const std::string & logger_name,
  const std::shared_ptr<rclcpp::Publisher<rcl_interfaces::msg::Log>> & publisher);

void unregister_rosout(const std::string & logger_name);

/// Makes rcutils hand every printed line to /rosout as well (idempotent).
void install_rosout_output_handler();

}  // namespace detail
}  // namespace rclcpp

#endif  // RCLCPP__ROSOUT_HPP_
