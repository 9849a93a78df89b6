#ifndef RCLCPP__CREATE_TIMER_HPP_
#define RCLCPP__CREATE_TIMER_HPP_

#include <chrono>
#include <memory>
#include <utility>

#include "rclcpp/detail/wake.hpp"
#include "rclcpp/duration.hpp"
#include "rclcpp/node.hpp"

namespace rclcpp
{

/// Timer on `clock` with the given period, in `group` of `node`.
template<typename CallbackT>
typename rclcpp::TimerBase::SharedPtr
create_timer(
  std::shared_ptr<rclcpp::Node> node,
  rclcpp::Clock::SharedPtr clock,
  rclcpp::Duration period,
  CallbackT && callback,
  rclcpp::CallbackGroup::SharedPtr group = nullptr)
{
  auto timer = std::make_shared<rclcpp::GenericTimer<std::decay_t<CallbackT>>>(
    clock, period.to_chrono<std::chrono::nanoseconds>(), std::forward<CallbackT>(callback),
    node->get_node_base_interface()->get_context());
  auto base = node->get_node_base_interface();
  if (!group) {
    group = base->get_default_callback_group();
  }
  group->add_entity(timer);
  detail::wake_condition().notify();
  return timer;
}

template<typename NodeT, typename CallbackT>
typename rclcpp::TimerBase::SharedPtr
create_timer(
  NodeT * node,
  rclcpp::Clock::SharedPtr clock,
  rclcpp::Duration period,
  CallbackT && callback,
  rclcpp::CallbackGroup::SharedPtr group = nullptr)
{
  return create_timer(node->shared_from_this(), clock, period, std::forward<CallbackT>(callback),
           group);
}

}  // namespace rclcpp

#endif  // RCLCPP__CREATE_TIMER_HPP_
