#ifndef RCLCPP_ACTION__SERVER_GOAL_HANDLE_HPP_
#define RCLCPP_ACTION__SERVER_GOAL_HANDLE_HPP_

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "action_msgs/msg/goal_status.hpp"
#include "rclcpp_action/exceptions.hpp"
#include "rclcpp_action/types.hpp"
#include "rclcpp_action/visibility_control.hpp"

namespace rclcpp_action
{

namespace detail
{

/// Events of a goal's life. Valid transitions: ACCEPTED -execute-> EXECUTING;
/// ACCEPTED or EXECUTING -cancel_goal-> CANCELING; EXECUTING or CANCELING -succeed-> SUCCEEDED,
/// -abort-> ABORTED; CANCELING -canceled-> CANCELED.
enum class GoalEvent
{
  EXECUTE,
  CANCEL_GOAL,
  SUCCEED,
  ABORT,
  CANCELED
};

/// The state after `event`, or -1 when the event is not allowed in `state`.
RCLCPP_ACTION_PUBLIC
int8_t goal_transition(int8_t state, GoalEvent event);

RCLCPP_ACTION_PUBLIC
const char * goal_status_name(int8_t status);

RCLCPP_ACTION_PUBLIC
const char * goal_event_name(GoalEvent event);

inline bool goal_status_is_active(int8_t status)
{
  return status == action_msgs::msg::GoalStatus::STATUS_ACCEPTED ||
         status == action_msgs::msg::GoalStatus::STATUS_EXECUTING ||
         status == action_msgs::msg::GoalStatus::STATUS_CANCELING;
}

template<typename ActionT>
class ServerState;

}  // namespace detail

template<typename ActionT>
class Server;

/// The server's side of one accepted goal. All members may be called from any thread; the
/// handle is usually handed to a worker thread that ends the goal with succeed(), abort() or
/// canceled(). A goal whose cancel request was accepted may still end with succeed() or
/// abort(). A handle destroyed while its goal is still active ends the goal as canceled.
template<typename ActionT>
class ServerGoalHandle : public std::enable_shared_from_this<ServerGoalHandle<ActionT>>
{
public:
  using SharedPtr = std::shared_ptr<ServerGoalHandle<ActionT>>;
  using ConstSharedPtr = std::shared_ptr<const ServerGoalHandle<ActionT>>;

  ServerGoalHandle(const ServerGoalHandle &) = delete;
  ServerGoalHandle & operator=(const ServerGoalHandle &) = delete;

  /// True once a cancel request for this goal was accepted (and the goal has not ended).
  bool is_canceling() const
  {
    return status() == action_msgs::msg::GoalStatus::STATUS_CANCELING;
  }

  /// True until the goal ended (succeeded, aborted or canceled).
  bool is_active() const
  {
    return detail::goal_status_is_active(status());
  }

  bool is_executing() const
  {
    return status() == action_msgs::msg::GoalStatus::STATUS_EXECUTING;
  }

  /// Publishes feedback tagged with this goal's id.
  void publish_feedback(std::shared_ptr<typename ActionT::Feedback> feedback_msg)
  {
    if (auto state = state_.lock()) {
      state->publish_feedback(uuid_, feedback_msg);
    }
  }

  /// Ends the goal as aborted (from EXECUTING or CANCELING); throws
  /// exceptions::InvalidGoalTransitionError in any other state.
  void abort(typename ActionT::Result::SharedPtr result_msg)
  {
    terminate(detail::GoalEvent::ABORT, result_msg);
  }

  /// Ends the goal as succeeded (from EXECUTING or CANCELING).
  void succeed(typename ActionT::Result::SharedPtr result_msg)
  {
    terminate(detail::GoalEvent::SUCCEED, result_msg);
  }

  /// Ends the goal as canceled (from CANCELING only).
  void canceled(typename ActionT::Result::SharedPtr result_msg)
  {
    terminate(detail::GoalEvent::CANCELED, result_msg);
  }

  /// Starts a goal accepted with ACCEPT_AND_DEFER.
  void execute()
  {
    change(detail::GoalEvent::EXECUTE);
  }

  const std::shared_ptr<const typename ActionT::Goal> get_goal() const {return goal_;}

  const GoalUUID & get_goal_id() const {return uuid_;}

  int8_t get_status() const {return status();}

  virtual ~ServerGoalHandle()
  {
    // A goal must not stay open forever because its handle was dropped.
    try {
      if (is_active()) {
        if (!is_canceling()) {
          change(detail::GoalEvent::CANCEL_GOAL);
        }
        terminate(detail::GoalEvent::CANCELED, nullptr);
      }
    } catch (...) {
    }
  }

private:
  friend class Server<ActionT>;
  friend class detail::ServerState<ActionT>;

  ServerGoalHandle(
    const GoalUUID & uuid, std::shared_ptr<const typename ActionT::Goal> goal, int8_t status,
    std::weak_ptr<detail::ServerState<ActionT>> state)
  : uuid_(uuid), goal_(std::move(goal)), status_(status), state_(std::move(state))
  {
  }

  int8_t status() const
  {
    std::lock_guard<std::mutex> lock(mutex_);
    return status_;
  }

  /// Applies a non-terminal event and reports the new status to the server.
  void change(detail::GoalEvent event)
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const int8_t next = checked(event);
    status_ = next;
    if (auto state = state_.lock()) {
      state->on_status_change(uuid_, next);
    }
  }

  void terminate(detail::GoalEvent event, typename ActionT::Result::SharedPtr result)
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const int8_t next = checked(event);
    status_ = next;
    if (!result) {
      result = std::make_shared<typename ActionT::Result>();
    }
    if (auto state = state_.lock()) {
      state->on_terminal(uuid_, next, result);
    }
  }

  int8_t checked(detail::GoalEvent event) const
  {
    const int8_t next = detail::goal_transition(status_, event);
    if (next < 0) {
      throw exceptions::InvalidGoalTransitionError(
              std::string("goal_handle attempted invalid transition from state ") +
              detail::goal_status_name(status_) + " with event " +
              detail::goal_event_name(event));
    }
    return next;
  }

  const GoalUUID uuid_;
  const std::shared_ptr<const typename ActionT::Goal> goal_;
  /// Held while a status change is applied and reported, so that the server sees each goal's
  /// changes in the order they happened.
  mutable std::mutex mutex_;
  int8_t status_;  // guarded by mutex_
  const std::weak_ptr<detail::ServerState<ActionT>> state_;
};

}  // namespace rclcpp_action

#endif  // RCLCPP_ACTION__SERVER_GOAL_HANDLE_HPP_
