#ifndef RCLCPP__WAITABLE_HPP_
#define RCLCPP__WAITABLE_HPP_

#include <functional>
#include <memory>

#include "rclcpp/detail/executable.hpp"
#include "rclcpp/macros.hpp"
#include "rclcpp/visibility_control.hpp"

namespace rclcpp
{

/// A user-defined executable (rclcpp_action's servers and clients are built on it). The executor
/// asks is_ready(); when true it calls take_data() and then execute() with what it returned, on
/// the spinning thread. Whoever makes a Waitable ready must wake the executors with
/// rclcpp::detail::wake_condition().notify().
///
/// Unlike Humble's Waitable, readiness is not tied to an rcl wait set: is_ready() takes no
/// argument and must be cheap and thread safe.
class Waitable : public detail::ExecutableEntity, public std::enable_shared_from_this<Waitable>
{
public:
  RCLCPP_SMART_PTR_DEFINITIONS_NOT_COPYABLE(Waitable)

  RCLCPP_PUBLIC
  ~Waitable() override = default;

  RCLCPP_PUBLIC
  bool is_ready() override = 0;

  RCLCPP_PUBLIC
  virtual std::shared_ptr<void> take_data() = 0;

  RCLCPP_PUBLIC
  virtual void execute(std::shared_ptr<void> & data) = 0;

  // ExecutableEntity
  Kind kind() const override {return Kind::Waitable;}
  RCLCPP_PUBLIC std::function<void()> take_work() override;
};

}  // namespace rclcpp

#endif  // RCLCPP__WAITABLE_HPP_
