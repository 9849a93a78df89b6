#ifndef RCLCPP__INIT_OPTIONS_HPP_
#define RCLCPP__INIT_OPTIONS_HPP_

#include <cstddef>

#include "rcl/allocator.h"
#include "rclcpp/visibility_control.hpp"

namespace rclcpp
{

/// Options of rclcpp::init and Context::init.
class InitOptions
{
public:
  /// Whether the signal handlers shut this context down.
  bool shutdown_on_signal = true;

  RCLCPP_PUBLIC
  explicit InitOptions(rcl_allocator_t allocator = rcl_get_default_allocator());

  RCLCPP_PUBLIC
  virtual ~InitOptions() = default;

  RCLCPP_PUBLIC
  bool auto_initialize_logging() const {return initialize_logging_;}

  RCLCPP_PUBLIC
  InitOptions & auto_initialize_logging(bool initialize_logging)
  {
    initialize_logging_ = initialize_logging;
    return *this;
  }

  /// Domain id; overrides ROS_DOMAIN_ID.
  RCLCPP_PUBLIC
  void set_domain_id(size_t domain_id);

  /// The domain id set, or the one from ROS_DOMAIN_ID (0 when unset) otherwise.
  RCLCPP_PUBLIC
  size_t get_domain_id() const;

  RCLCPP_PUBLIC
  const rcl_allocator_t & get_allocator() const {return allocator_;}

private:
  rcl_allocator_t allocator_;
  bool initialize_logging_ = true;
  bool domain_id_set_ = false;
  size_t domain_id_ = 0;
};

}  // namespace rclcpp

#endif  // RCLCPP__INIT_OPTIONS_HPP_
