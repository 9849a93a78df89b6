#ifndef RCLCPP__WAIT_FOR_MESSAGE_HPP_
#define RCLCPP__WAIT_FOR_MESSAGE_HPP_

#include <chrono>
#include <memory>
#include <string>

#include "rclcpp/context.hpp"
#include "rclcpp/detail/wake.hpp"
#include "rclcpp/exceptions.hpp"
#include "rclcpp/node.hpp"
#include "rclcpp/subscription.hpp"
#include "rclcpp/utilities.hpp"
#include "rclcpp/visibility_control.hpp"

namespace rclcpp
{

/// Waits up to `time_to_wait` (negative: no limit) until `subscription` has a message and takes
/// it into `out`. False on time-out, on shutdown of `context`, or when the message was gone by
/// the time it was taken: an executor that spins the subscription's callback group reads it as
/// well, and whoever takes first has the message.
template<class MsgT, class Rep = int64_t, class Period = std::milli>
bool wait_for_message(
  MsgT & out,
  std::shared_ptr<rclcpp::Subscription<MsgT>> subscription,
  std::shared_ptr<rclcpp::Context> context,
  std::chrono::duration<Rep, Period> time_to_wait = std::chrono::duration<Rep, Period>(-1))
{
  auto deadline = detail::deadline_after(
    std::chrono::duration_cast<std::chrono::nanoseconds>(time_to_wait));
  auto & wake = detail::wake_condition();
  while (true) {
    uint64_t seen = wake.generation();
    if (subscription->is_ready()) {
      rclcpp::MessageInfo info;
      return subscription->take(out, info);
    }
    if (!context->is_valid() || std::chrono::steady_clock::now() >= deadline) {
      return false;
    }
    wake.wait_for_change(seen, deadline);
  }
}

/// Waits up to `time_to_wait` (negative: no limit) for one message on `topic`, through a private
/// depth-1 subscription that no executor sees: it never takes messages from, nor competes with,
/// the subscriptions of the node. Returns false on time-out, shutdown, or an empty or invalid
/// topic name.
template<class MsgT, class Rep = int64_t, class Period = std::milli>
bool wait_for_message(
  MsgT & out,
  rclcpp::Node::SharedPtr node,
  const std::string & topic,
  std::chrono::duration<Rep, Period> time_to_wait = std::chrono::duration<Rep, Period>(-1))
{
  if (!node || topic.empty()) {
    return false;
  }
  auto context = node->get_node_base_interface()->get_context();
  std::shared_ptr<rclcpp::Subscription<MsgT>> sub;
  try {
    sub = std::make_shared<rclcpp::Subscription<MsgT>>(
      node->get_node_base_interface().get(), topic, rclcpp::QoS(1),
      [](std::shared_ptr<const MsgT>) {});
  } catch (const rclcpp::exceptions::NameValidationError &) {
    return false;
  }
  auto deadline = detail::deadline_after(
    std::chrono::duration_cast<std::chrono::nanoseconds>(time_to_wait));
  auto & wake = detail::wake_condition();
  while (true) {
    uint64_t seen = wake.generation();
    rclcpp::MessageInfo info;
    if (sub->take(out, info)) {
      return true;
    }
    if (!context->is_valid() || std::chrono::steady_clock::now() >= deadline) {
      return false;
    }
    wake.wait_for_change(seen, deadline);
  }
}

template<class MsgT, class Rep = int64_t, class Period = std::milli>
bool wait_for_message(
  MsgT & out,
  rclcpp::Context::SharedPtr /*context*/,
  rclcpp::Node::SharedPtr node,
  const std::string & topic,
  std::chrono::duration<Rep, Period> time_to_wait = std::chrono::duration<Rep, Period>(-1))
{
  return wait_for_message(out, node, topic, time_to_wait);
}

}  // namespace rclcpp

#endif  // RCLCPP__WAIT_FOR_MESSAGE_HPP_
