#ifndef RCLCPP__GUARD_CONDITION_HPP_
#define RCLCPP__GUARD_CONDITION_HPP_

#include <atomic>
#include <functional>
#include <memory>

#include "rclcpp/context.hpp"
#include "rclcpp/contexts/default_context.hpp"
#include "rclcpp/detail/wake.hpp"
#include "rclcpp/macros.hpp"
#include "rclcpp/visibility_control.hpp"

namespace rclcpp
{

/// A flag that wakes every waiting executor when triggered (use with a Waitable).
class GuardCondition
{
public:
  RCLCPP_SMART_PTR_DEFINITIONS_NOT_COPYABLE(GuardCondition)

  explicit GuardCondition(
    rclcpp::Context::SharedPtr context = rclcpp::contexts::get_global_default_context())
  : context_(context) {}

  virtual ~GuardCondition() = default;

  rclcpp::Context::SharedPtr get_context() const {return context_;}

  /// Sets the flag and wakes the executors.
  void trigger()
  {
    triggered_.store(true);
    detail::wake_condition().notify();
  }

  /// Reads and clears the flag.
  bool exchange_in_use_by_wait_set_state(bool in_use_state)
  {
    return in_use_.exchange(in_use_state);
  }

  bool is_triggered() const {return triggered_.load();}
  bool take() {return triggered_.exchange(false);}

private:
  rclcpp::Context::SharedPtr context_;
  std::atomic<bool> triggered_{false};
  std::atomic<bool> in_use_{false};
};

}  // namespace rclcpp

#endif  // RCLCPP__GUARD_CONDITION_HPP_
