#ifndef RCLCPP_ACTION__CLIENT_HPP_
#define RCLCPP_ACTION__CLIENT_HPP_

#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "action_msgs/msg/goal_status_array.hpp"
#include "action_msgs/srv/cancel_goal.hpp"
#include "rcl_action/action_client.h"
#include "rclcpp/node.hpp"
#include "rclcpp/utilities.hpp"
#include "rclcpp_action/client_goal_handle.hpp"
#include "rclcpp_action/exceptions.hpp"
#include "rclcpp_action/server.hpp"
#include "rclcpp_action/types.hpp"

namespace rclcpp_action
{

/// An action client: sends goals with fresh random ids, follows their status and feedback and
/// asks for each accepted goal's result. Callbacks run on the thread that spins the node;
/// the async_* calls may be made from any thread and never wait for the server (a result
/// that never comes leaves its future unset; bound the wait on it).
template<typename ActionT>
class Client
{
public:
  using SharedPtr = std::shared_ptr<Client<ActionT>>;
  using Goal = typename ActionT::Goal;
  using Feedback = typename ActionT::Feedback;
  using GoalHandle = ClientGoalHandle<ActionT>;
  using WrappedResult = typename GoalHandle::WrappedResult;
  using GoalResponseCallback = std::function<void (typename GoalHandle::SharedPtr)>;
  using FeedbackCallback = typename GoalHandle::FeedbackCallback;
  using ResultCallback = typename GoalHandle::ResultCallback;
  using CancelRequest = typename action_msgs::srv::CancelGoal::Request;
  using CancelResponse = typename action_msgs::srv::CancelGoal::Response;
  using CancelCallback = std::function<void (typename CancelResponse::SharedPtr)>;
  using SendGoalService = typename ActionT::Impl::SendGoalService;
  using GetResultService = typename ActionT::Impl::GetResultService;
  using FeedbackMessage = typename ActionT::Impl::FeedbackMessage;

  /// Callbacks of one goal; all optional.
  struct SendGoalOptions
  {
    SendGoalOptions()
    : goal_response_callback(nullptr), feedback_callback(nullptr), result_callback(nullptr)
    {
    }

    /// Called once the server answered: the goal handle, or null when the goal was refused.
    GoalResponseCallback goal_response_callback;
    FeedbackCallback feedback_callback;
    ResultCallback result_callback;
  };

  Client(
    rclcpp::Node * node, const std::string & action_name,
    const rcl_action_client_options_t & options = rcl_action_client_get_default_options(),
    rclcpp::CallbackGroup::SharedPtr group = nullptr)
  : shared_(std::make_shared<Shared>())
  {
    const std::string prefix = action_name + "/_action/";
    goal_client_ = node->create_client<SendGoalService>(
      prefix + "send_goal", options.goal_service_qos, group);
    cancel_client_ = node->create_client<action_msgs::srv::CancelGoal>(
      prefix + "cancel_goal", options.cancel_service_qos, group);
    result_client_ = node->create_client<GetResultService>(
      prefix + "get_result", options.result_service_qos, group);

    rclcpp::SubscriptionOptions sub_options;
    sub_options.callback_group = group;
    std::weak_ptr<Shared> weak = shared_;
    feedback_sub_ = node->create_subscription<FeedbackMessage>(
      prefix + "feedback",
      rclcpp::QoS(rclcpp::QoSInitialization::from_rmw(options.feedback_topic_qos),
      options.feedback_topic_qos),
      [weak](typename FeedbackMessage::ConstSharedPtr msg) {
        if (auto shared = weak.lock()) {
          shared->on_feedback(*msg);
        }
      },
      sub_options);
    status_sub_ = node->create_subscription<action_msgs::msg::GoalStatusArray>(
      prefix + "status",
      rclcpp::QoS(rclcpp::QoSInitialization::from_rmw(options.status_topic_qos),
      options.status_topic_qos),
      [weak](action_msgs::msg::GoalStatusArray::ConstSharedPtr msg) {
        if (auto shared = weak.lock()) {
          shared->on_status(*msg);
        }
      },
      sub_options);
  }

  virtual ~Client() = default;

  Client(const Client &) = delete;
  Client & operator=(const Client &) = delete;

  /// True when the three services are available and a feedback and a status publisher are
  /// matched.
  bool action_server_is_ready() const
  {
    return goal_client_->service_is_ready() && cancel_client_->service_is_ready() &&
           result_client_->service_is_ready() && feedback_sub_->get_publisher_count() > 0 &&
           status_sub_->get_publisher_count() > 0;
  }

  /// Waits until the server is ready; a negative timeout waits until ROS shuts down.
  template<typename RepT = int64_t, typename RatioT = std::milli>
  bool wait_for_action_server(
    std::chrono::duration<RepT, RatioT> timeout = std::chrono::duration<RepT, RatioT>(-1))
  {
    const bool forever = timeout < std::chrono::duration<RepT, RatioT>::zero();
    const auto deadline = std::chrono::steady_clock::now() +
      std::chrono::duration_cast<std::chrono::nanoseconds>(
      forever ? std::chrono::duration<RepT, RatioT>::zero() : timeout);
    while (rclcpp::ok()) {
      if (action_server_is_ready()) {
        return true;
      }
      if (!forever && std::chrono::steady_clock::now() >= deadline) {
        return false;
      }
      // Graph changes arrive on middleware threads; poll them in short steps.
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  /// Sends a goal; the future yields its handle (null when refused).
  std::shared_future<typename GoalHandle::SharedPtr>
  async_send_goal(const Goal & goal, const SendGoalOptions & options = SendGoalOptions())
  {
    auto promise = std::make_shared<std::promise<typename GoalHandle::SharedPtr>>();
    std::shared_future<typename GoalHandle::SharedPtr> future(promise->get_future());
    auto request = std::make_shared<typename SendGoalService::Request>();
    request->goal_id.uuid = generate_goal_id();
    request->goal = goal;
    std::weak_ptr<Shared> weak = shared_;
    auto result_client = result_client_;
    const GoalUUID uuid = request->goal_id.uuid;
    goal_client_->async_send_request(
      request,
      [weak, promise, options, uuid, result_client](
        typename rclcpp::Client<SendGoalService>::SharedFuture response_future) {
        auto response = response_future.get();
        if (!response->accepted) {
          promise->set_value(nullptr);
          if (options.goal_response_callback) {
            options.goal_response_callback(nullptr);
          }
          return;
        }
        GoalInfo info;
        info.goal_id.uuid = uuid;
        info.stamp = response->stamp;
        std::shared_ptr<GoalHandle> handle(
          new GoalHandle(info, options.feedback_callback, options.result_callback));
        auto shared = weak.lock();
        if (shared) {
          shared->add(handle);
        }
        promise->set_value(handle);
        if (options.goal_response_callback) {
          options.goal_response_callback(handle);
        }
        if (options.result_callback && shared) {
          Client::make_result_aware(shared, result_client, handle);
        }
      });
    return future;
  }

  /// The goal's result; asks the server for it unless already asked. Throws
  /// exceptions::UnknownGoalHandleError for a handle this client does not track.
  std::shared_future<WrappedResult> async_get_result(
    typename GoalHandle::SharedPtr goal_handle, ResultCallback result_callback = nullptr)
  {
    if (!goal_handle || !shared_->known(goal_handle->get_goal_id())) {
      throw exceptions::UnknownGoalHandleError();
    }
    if (result_callback) {
      goal_handle->set_result_callback(result_callback);
    }
    make_result_aware(shared_, result_client_, goal_handle);
    return goal_handle->async_get_result();
  }

  /// Asks the server to cancel this goal.
  std::shared_future<typename CancelResponse::SharedPtr> async_cancel_goal(
    typename GoalHandle::SharedPtr goal_handle, CancelCallback cancel_callback = nullptr)
  {
    if (!goal_handle || !shared_->known(goal_handle->get_goal_id())) {
      throw exceptions::UnknownGoalHandleError();
    }
    auto request = std::make_shared<CancelRequest>();
    request->goal_info.goal_id.uuid = goal_handle->get_goal_id();
    return send_cancel(request, cancel_callback);
  }

  /// Asks the server to cancel all its goals.
  std::shared_future<typename CancelResponse::SharedPtr> async_cancel_all_goals(
    CancelCallback cancel_callback = nullptr)
  {
    auto request = std::make_shared<CancelRequest>();
    return send_cancel(request, cancel_callback);
  }

  /// Asks the server to cancel the goals it accepted at or before `stamp`.
  std::shared_future<typename CancelResponse::SharedPtr> async_cancel_goals_before(
    const rclcpp::Time & stamp, CancelCallback cancel_callback = nullptr)
  {
    auto request = std::make_shared<CancelRequest>();
    request->goal_info.stamp = stamp;
    return send_cancel(request, cancel_callback);
  }

  /// Forgets every goal handle (their futures stay unset unless already set).
  void stop_tracking_all_goals()
  {
    shared_->clear();
  }

  void stop_tracking_goal_handle(typename GoalHandle::SharedPtr goal_handle)
  {
    if (goal_handle) {
      shared_->remove(goal_handle->get_goal_id());
    }
  }

private:
  /// Goal handles being tracked; shared with the subscription callbacks, which may run while
  /// the client is being destroyed.
  struct Shared
  {
    std::mutex mutex;
    std::map<GoalUUID, typename GoalHandle::SharedPtr> goals;  // guarded by mutex
    action_msgs::msg::GoalStatusArray last_status;  // latest array received; guarded by mutex

    void add(const typename GoalHandle::SharedPtr & handle)
    {
      std::lock_guard<std::mutex> lock(mutex);
      goals[handle->get_goal_id()] = handle;
      // A fast goal may have changed status before its acceptance reached us; the latest
      // status array is a full snapshot, so it holds that change.
      for (const auto & status : last_status.status_list) {
        if (status.goal_info.goal_id.uuid == handle->get_goal_id()) {
          handle->set_status(status.status);
        }
      }
    }

    bool known(const GoalUUID & id)
    {
      std::lock_guard<std::mutex> lock(mutex);
      return goals.count(id) > 0;
    }

    void remove(const GoalUUID & id)
    {
      std::lock_guard<std::mutex> lock(mutex);
      goals.erase(id);
    }

    void clear()
    {
      std::lock_guard<std::mutex> lock(mutex);
      goals.clear();
    }

    typename GoalHandle::SharedPtr find(const GoalUUID & id)
    {
      std::lock_guard<std::mutex> lock(mutex);
      auto it = goals.find(id);
      return it == goals.end() ? nullptr : it->second;
    }

    void on_feedback(const FeedbackMessage & msg)
    {
      // Feedback of goals this client did not send (or no longer tracks) is dropped.
      auto handle = find(msg.goal_id.uuid);
      if (!handle) {
        return;
      }
      auto callback = handle->get_feedback_callback();
      if (callback) {
        callback(handle, std::make_shared<const Feedback>(msg.feedback));
      }
    }

    void on_status(const action_msgs::msg::GoalStatusArray & msg)
    {
      std::lock_guard<std::mutex> lock(mutex);
      last_status = msg;
      for (const auto & status : msg.status_list) {
        auto it = goals.find(status.goal_info.goal_id.uuid);
        if (it != goals.end()) {
          it->second->set_status(status.status);
        }
      }
    }
  };

  static void make_result_aware(
    const std::shared_ptr<Shared> & shared,
    const typename rclcpp::Client<GetResultService>::SharedPtr & result_client,
    typename GoalHandle::SharedPtr handle)
  {
    if (!handle->set_result_awareness(true)) {
      return;  // already asked
    }
    auto request = std::make_shared<typename GetResultService::Request>();
    request->goal_id.uuid = handle->get_goal_id();
    std::weak_ptr<Shared> weak = shared;
    result_client->async_send_request(
      request,
      [weak, handle](typename rclcpp::Client<GetResultService>::SharedFuture future) {
        auto response = future.get();
        WrappedResult wrapped;
        wrapped.goal_id = handle->get_goal_id();
        switch (response->status) {
          case action_msgs::msg::GoalStatus::STATUS_SUCCEEDED:
            wrapped.code = ResultCode::SUCCEEDED;
            break;
          case action_msgs::msg::GoalStatus::STATUS_CANCELED:
            wrapped.code = ResultCode::CANCELED;
            break;
          case action_msgs::msg::GoalStatus::STATUS_ABORTED:
            wrapped.code = ResultCode::ABORTED;
            break;
          default:
            wrapped.code = ResultCode::UNKNOWN;
            break;
        }
        wrapped.result = std::make_shared<typename ActionT::Result>(response->result);
        if (auto s = weak.lock()) {
          s->remove(handle->get_goal_id());
        }
        handle->set_result(wrapped);
      });
  }

  std::shared_future<typename CancelResponse::SharedPtr> send_cancel(
    const std::shared_ptr<CancelRequest> & request, CancelCallback cancel_callback)
  {
    auto promise = std::make_shared<std::promise<typename CancelResponse::SharedPtr>>();
    std::shared_future<typename CancelResponse::SharedPtr> future(promise->get_future());
    cancel_client_->async_send_request(
      request,
      [promise, cancel_callback](
        typename rclcpp::Client<action_msgs::srv::CancelGoal>::SharedFuture response_future) {
        auto response = response_future.get();
        promise->set_value(response);
        if (cancel_callback) {
          cancel_callback(response);
        }
      });
    return future;
  }

  std::shared_ptr<Shared> shared_;
  typename rclcpp::Client<SendGoalService>::SharedPtr goal_client_;
  rclcpp::Client<action_msgs::srv::CancelGoal>::SharedPtr cancel_client_;
  typename rclcpp::Client<GetResultService>::SharedPtr result_client_;
  typename rclcpp::Subscription<FeedbackMessage>::SharedPtr feedback_sub_;
  rclcpp::Subscription<action_msgs::msg::GoalStatusArray>::SharedPtr status_sub_;
};

}  // namespace rclcpp_action

#endif  // RCLCPP_ACTION__CLIENT_HPP_
