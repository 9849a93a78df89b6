#ifndef RCLCPP__WAIT_FOR_MESSAGE_HPP_
#define RCLCPP__WAIT_FOR_MESSAGE_HPP_

#include <chrono>
#include <memory>
#include <string>

#include "rclcpp/context.hpp"
#include "rclcpp/detail/wake.hpp"
#include "rclcpp/node.hpp"
#include "rclcpp/subscription.hpp"
#include "rclcpp/utilities.hpp"
#include "rclcpp/visibility_control.hpp"

namespace rclcpp
{

/// Waits up to `time_to_wait` (negative: no limit) until `subscription` has a message and takes
/// it into `out`. False on time-out, on shutdown of `context` (even with a message waiting), or
/// when the message was gone by the time it was taken: an executor that spins the subscription's
/// callback group reads it as well, and whoever takes first has the message.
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
    if (!context->is_valid()) {
      return false;
    }
    if (subscription->is_ready()) {
      break;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      return false;
    }
    wake.wait_for_change(seen, deadline);
  }
  rclcpp::MessageInfo info;
  return subscription->take(out, info);
}

/// Waits up to `time_to_wait` (negative: no limit) for the next message on `topic`. The wait
/// subscribes through `node` (depth 1, a callback that does nothing) in the node's default
/// callback group, so an executor that spins the node also takes its messages: a message the
/// executor takes first is lost for the wait (false when the executor took it between the wait's
/// wake-up and its take). Returns false on time-out and on shutdown; throws as
/// create_subscription does for an invalid topic name.
template<class MsgT, class Rep = int64_t, class Period = std::milli>
bool wait_for_message(
  MsgT & out,
  rclcpp::Node::SharedPtr node,
  const std::string & topic,
  std::chrono::duration<Rep, Period> time_to_wait = std::chrono::duration<Rep, Period>(-1))
{
  auto sub = node->create_subscription<MsgT>(topic, 1, [](const std::shared_ptr<const MsgT>) {});
  return wait_for_message<MsgT, Rep, Period>(
    out, sub, node->get_node_base_interface()->get_context(), time_to_wait);
}

}  // namespace rclcpp

#endif  // RCLCPP__WAIT_FOR_MESSAGE_HPP_
