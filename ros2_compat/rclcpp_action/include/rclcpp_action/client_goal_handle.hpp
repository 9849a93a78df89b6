#ifndef RCLCPP_ACTION__CLIENT_GOAL_HANDLE_HPP_
#define RCLCPP_ACTION__CLIENT_GOAL_HANDLE_HPP_

#include <functional>
#include <future>
#include <memory>
#include <mutex>

#include "action_msgs/msg/goal_status.hpp"
#include "rclcpp/time.hpp"
#include "rclcpp_action/exceptions.hpp"
#include "rclcpp_action/types.hpp"

namespace rclcpp_action
{

/// How a goal ended, as the client reports it.
enum class ResultCode : int8_t
{
  UNKNOWN = action_msgs::msg::GoalStatus::STATUS_UNKNOWN,
  SUCCEEDED = action_msgs::msg::GoalStatus::STATUS_SUCCEEDED,
  CANCELED = action_msgs::msg::GoalStatus::STATUS_CANCELED,
  ABORTED = action_msgs::msg::GoalStatus::STATUS_ABORTED
};

template<typename ActionT>
class Client;

/// The client's side of one accepted goal: its id, acceptance stamp, last known status, and
/// the callbacks that receive its feedback and result. Thread safe.
template<typename ActionT>
class ClientGoalHandle
{
public:
  using SharedPtr = std::shared_ptr<ClientGoalHandle<ActionT>>;

  /// The outcome of a goal: its id, how it ended and the server's result message.
  struct WrappedResult
  {
    GoalUUID goal_id;
    ResultCode code;
    typename ActionT::Result::SharedPtr result;
  };

  using Feedback = typename ActionT::Feedback;
  using Result = typename ActionT::Result;
  using FeedbackCallback =
    std::function<void (typename ClientGoalHandle<ActionT>::SharedPtr,
      const std::shared_ptr<const Feedback>)>;
  using ResultCallback = std::function<void (const WrappedResult & result)>;

  virtual ~ClientGoalHandle() = default;

  ClientGoalHandle(const ClientGoalHandle &) = delete;
  ClientGoalHandle & operator=(const ClientGoalHandle &) = delete;

  const GoalUUID & get_goal_id() const {return goal_id_;}

  rclcpp::Time get_goal_stamp() const {return goal_stamp_;}

  /// Last status seen on the status topic or in the result (action_msgs GoalStatus codes).
  int8_t get_status()
  {
    std::lock_guard<std::mutex> lock(mutex_);
    return status_;
  }

  bool is_feedback_aware()
  {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<bool>(feedback_callback_);
  }

  bool is_result_aware()
  {
    std::lock_guard<std::mutex> lock(mutex_);
    return is_result_aware_;
  }

private:
  friend class Client<ActionT>;

  ClientGoalHandle(
    const GoalInfo & info, FeedbackCallback feedback_callback, ResultCallback result_callback)
  : goal_id_(info.goal_id.uuid),
    goal_stamp_(info.stamp, RCL_ROS_TIME),
    feedback_callback_(std::move(feedback_callback)),
    result_callback_(std::move(result_callback)),
    result_future_(result_promise_.get_future().share())
  {
  }

  std::shared_future<WrappedResult> async_get_result()
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!is_result_aware_) {
      throw exceptions::UnawareGoalHandleError();
    }
    return result_future_;
  }

  /// Marks the handle as result aware; true the first time.
  bool set_result_awareness(bool awareness)
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const bool first = !is_result_aware_ && awareness;
    is_result_aware_ = awareness;
    return first;
  }

  void set_status(int8_t status)
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!result_set_) {
      status_ = status;
    }
  }

  void set_result_callback(ResultCallback callback)
  {
    std::lock_guard<std::mutex> lock(mutex_);
    result_callback_ = std::move(callback);
  }

  FeedbackCallback get_feedback_callback()
  {
    std::lock_guard<std::mutex> lock(mutex_);
    return feedback_callback_;
  }

  void set_result(const WrappedResult & wrapped)
  {
    ResultCallback callback;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (result_set_) {
        return;
      }
      result_set_ = true;
      status_ = static_cast<int8_t>(wrapped.code);
      result_promise_.set_value(wrapped);
      callback = result_callback_;
    }
    if (callback) {
      callback(wrapped);
    }
  }

  const GoalUUID goal_id_;
  const rclcpp::Time goal_stamp_;
  std::mutex mutex_;  // guards everything below
  int8_t status_ = action_msgs::msg::GoalStatus::STATUS_ACCEPTED;
  bool is_result_aware_ = false;
  bool result_set_ = false;
  FeedbackCallback feedback_callback_;
  ResultCallback result_callback_;
  std::promise<WrappedResult> result_promise_;
  std::shared_future<WrappedResult> result_future_;
};

}  // namespace rclcpp_action

#endif  // RCLCPP_ACTION__CLIENT_GOAL_HANDLE_HPP_
