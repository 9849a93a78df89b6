#ifndef RCLCPP_ACTION__SERVER_HPP_
#define RCLCPP_ACTION__SERVER_HPP_

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "action_msgs/msg/goal_status_array.hpp"
#include "action_msgs/srv/cancel_goal.hpp"
#include "rcl_action/action_server.h"
#include "rclcpp/logging.hpp"
#include "rclcpp/node.hpp"
#include "rclcpp_action/server_goal_handle.hpp"
#include "rclcpp_action/types.hpp"
#include "rclcpp_action/visibility_control.hpp"

namespace rclcpp_action
{

/// Answer of a goal callback.
enum class GoalResponse : int8_t
{
  /// The goal is refused.
  REJECT = 1,
  /// The goal is accepted and starts executing at once.
  ACCEPT_AND_EXECUTE = 2,
  /// The goal is accepted; the server starts it later with ServerGoalHandle::execute().
  ACCEPT_AND_DEFER = 3,
};

/// Answer of a cancel callback.
enum class CancelResponse : int8_t
{
  REJECT = 1,
  ACCEPT = 2,
};

namespace detail
{

template<class N>
rclcpp::Node * action_node(const std::shared_ptr<N> & node) {return node.get();}
inline rclcpp::Node * action_node(rclcpp::Node * node) {return node;}

inline bool uuid_is_zero(const GoalUUID & uuid)
{
  return std::all_of(uuid.begin(), uuid.end(), [](uint8_t b) {return b == 0;});
}

inline int64_t stamp_ns(const builtin_interfaces::msg::Time & t)
{
  return static_cast<int64_t>(t.sec) * 1000000000LL + t.nanosec;
}

/// Goal bookkeeping of one server, shared with its goal handles (which hold it weakly, so a
/// handle may outlive the server). Its lock is never held while user code runs or while a goal
/// handle is locked from here.
template<typename ActionT>
class ServerState : public std::enable_shared_from_this<ServerState<ActionT>>
{
public:
  using Goal = typename ActionT::Goal;
  using Result = typename ActionT::Result;
  using GoalHandle = ServerGoalHandle<ActionT>;
  using SendGoalService = typename ActionT::Impl::SendGoalService;
  using GetResultService = typename ActionT::Impl::GetResultService;
  using FeedbackMessage = typename ActionT::Impl::FeedbackMessage;
  using GoalCallback =
    std::function<GoalResponse(const GoalUUID &, std::shared_ptr<const Goal>)>;
  using CancelCallback = std::function<CancelResponse(std::shared_ptr<GoalHandle>)>;
  using AcceptedCallback = std::function<void (std::shared_ptr<GoalHandle>)>;

  struct Record
  {
    GoalInfo info;
    int8_t status = action_msgs::msg::GoalStatus::STATUS_UNKNOWN;
    std::shared_ptr<Result> result;
    std::vector<rmw_request_id_t> waiting_for_result;
    std::chrono::steady_clock::time_point ended;
    std::weak_ptr<GoalHandle> handle;
  };

  GoalCallback handle_goal;
  CancelCallback handle_cancel;
  AcceptedCallback handle_accepted;
  rclcpp::Clock::SharedPtr clock;
  rclcpp::Logger logger = rclcpp::get_logger("rclcpp_action");
  std::chrono::nanoseconds result_timeout{std::chrono::minutes(15)};
  typename rclcpp::Publisher<FeedbackMessage>::SharedPtr feedback_pub;
  typename rclcpp::Publisher<action_msgs::msg::GoalStatusArray>::SharedPtr status_pub;
  typename rclcpp::Service<GetResultService>::SharedPtr result_service;

  void on_status_change(const GoalUUID & uuid, int8_t status)
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (auto * rec = find_locked(uuid)) {
      rec->status = status;
    }
    publish_status_locked();
  }

  void on_terminal(const GoalUUID & uuid, int8_t status, std::shared_ptr<Result> result)
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto * rec = find_locked(uuid);
    if (!rec) {
      return;
    }
    rec->status = status;
    rec->result = std::move(result);
    rec->ended = std::chrono::steady_clock::now();
    publish_status_locked();
    // Answer the get-result requests that were held until now.
    for (auto & request_id : rec->waiting_for_result) {
      send_result_locked(request_id, *rec);
    }
    rec->waiting_for_result.clear();
  }

  void publish_feedback(const GoalUUID & uuid, const std::shared_ptr<typename ActionT::Feedback> & fb)
  {
    if (!fb) {
      return;
    }
    FeedbackMessage msg;
    msg.goal_id.uuid = uuid;
    msg.feedback = *fb;
    std::lock_guard<std::mutex> lock(mutex_);
    if (feedback_pub) {
      feedback_pub->publish(msg);
    }
  }

  /// Registers an accepted goal; false when the id is already in use.
  bool add_goal(const GoalUUID & uuid, const GoalInfo & info, int8_t status,
    const std::shared_ptr<GoalHandle> & handle)
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (find_locked(uuid)) {
      return false;
    }
    auto rec = std::make_shared<Record>();
    rec->info = info;
    rec->status = status;
    rec->handle = handle;
    records_.push_back(rec);
    return true;
  }

  bool has_goal(const GoalUUID & uuid)
  {
    std::lock_guard<std::mutex> lock(mutex_);
    return find_locked(uuid) != nullptr;
  }

  void publish_status()
  {
    std::lock_guard<std::mutex> lock(mutex_);
    publish_status_locked();
  }

  void handle_result_request(const rmw_request_id_t & request_id, const GoalUUID & uuid)
  {
    std::lock_guard<std::mutex> lock(mutex_);
    expire_locked();
    auto * rec = find_locked(uuid);
    if (!rec) {
      Record unknown;  // status UNKNOWN, empty result
      send_result_locked(request_id, unknown);
      return;
    }
    if (detail::goal_status_is_active(rec->status)) {
      rec->waiting_for_result.push_back(request_id);
      return;
    }
    send_result_locked(request_id, *rec);
  }

  /// Goals a cancel request names, by the rules of the action protocol: zero id and zero
  /// stamp: all; zero id: those accepted at or before the stamp; an id: that goal; both: both.
  /// `known_id` / `id_terminated` tell what became of an explicit id.
  std::vector<std::pair<GoalInfo, std::shared_ptr<GoalHandle>>> cancel_candidates(
    const GoalInfo & request, bool & known_id, bool & id_terminated)
  {
    std::lock_guard<std::mutex> lock(mutex_);
    GoalUUID id;
    convert(request, &id);
    const bool zero_id = uuid_is_zero(id);
    const int64_t stamp = stamp_ns(request.stamp);
    known_id = false;
    id_terminated = false;
    std::vector<std::pair<GoalInfo, std::shared_ptr<GoalHandle>>> out;
    for (auto & rec : records_) {
      GoalUUID rec_id;
      convert(rec->info, &rec_id);
      const bool by_id = !zero_id && rec_id == id;
      const bool by_stamp = (zero_id && stamp == 0) ||
        (stamp != 0 && stamp_ns(rec->info.stamp) <= stamp);
      if (by_id) {
        known_id = true;
        id_terminated = !detail::goal_status_is_active(rec->status);
      }
      if ((by_id || by_stamp) && detail::goal_status_is_active(rec->status)) {
        if (auto handle = rec->handle.lock()) {
          out.emplace_back(rec->info, handle);
        }
      }
    }
    return out;
  }

  /// Forgets goals whose results have been kept long enough; true when any went.
  bool expire()
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (expire_locked()) {
      publish_status_locked();
      return true;
    }
    return false;
  }

  std::mutex & mutex() {return mutex_;}

private:
  Record * find_locked(const GoalUUID & uuid)
  {
    for (auto & rec : records_) {
      GoalUUID rec_id;
      convert(rec->info, &rec_id);
      if (rec_id == uuid) {
        return rec.get();
      }
    }
    return nullptr;
  }

  bool expire_locked()
  {
    const auto now = std::chrono::steady_clock::now();
    const auto before = records_.size();
    records_.erase(
      std::remove_if(
        records_.begin(), records_.end(),
        [&](const std::shared_ptr<Record> & rec) {
          return !detail::goal_status_is_active(rec->status) &&
          rec->waiting_for_result.empty() && now - rec->ended >= result_timeout;
        }),
      records_.end());
    return records_.size() != before;
  }

  void publish_status_locked()
  {
    expire_locked();
    action_msgs::msg::GoalStatusArray msg;
    for (auto & rec : records_) {
      action_msgs::msg::GoalStatus status;
      status.goal_info = rec->info;
      status.status = rec->status;
      msg.status_list.push_back(status);
    }
    if (status_pub) {
      status_pub->publish(msg);
    }
  }

  void send_result_locked(const rmw_request_id_t & request_id, const Record & rec)
  {
    if (!result_service) {
      return;
    }
    typename GetResultService::Response response;
    response.status = rec.status;
    if (rec.result) {
      response.result = *rec.result;
    }
    rmw_request_id_t id = request_id;
    result_service->send_response(id, response);
  }

  std::mutex mutex_;
  std::vector<std::shared_ptr<Record>> records_;  // in order of acceptance; guarded by mutex_
};

}  // namespace detail

/// An action server: the send_goal, cancel_goal and get_result services and the feedback and
/// status topics of one action, with the goal bookkeeping of the action protocol (status array
/// republished on each change, results held for late requests and kept for the result
/// timeout, duplicate goal ids refused).
///
/// The three callbacks run on the thread that spins the node and must return quickly; a goal
/// is executed elsewhere, typically on a thread started by the accepted callback.
template<typename ActionT>
class Server
{
public:
  using SharedPtr = std::shared_ptr<Server<ActionT>>;
  using WeakPtr = std::weak_ptr<Server<ActionT>>;
  using State = detail::ServerState<ActionT>;
  using GoalCallback = typename State::GoalCallback;
  using CancelCallback = typename State::CancelCallback;
  using AcceptedCallback = typename State::AcceptedCallback;
  using SendGoalService = typename State::SendGoalService;
  using GetResultService = typename State::GetResultService;
  using FeedbackMessage = typename State::FeedbackMessage;

  Server(
    rclcpp::Node * node, const std::string & name,
    const rcl_action_server_options_t & options,
    GoalCallback handle_goal, CancelCallback handle_cancel, AcceptedCallback handle_accepted,
    rclcpp::CallbackGroup::SharedPtr group = nullptr)
  : state_(std::make_shared<State>())
  {
    state_->handle_goal = std::move(handle_goal);
    state_->handle_cancel = std::move(handle_cancel);
    state_->handle_accepted = std::move(handle_accepted);
    state_->clock = node->get_clock();
    state_->logger = node->get_logger();
    state_->result_timeout = std::chrono::nanoseconds(options.result_timeout.nanoseconds);

    const std::string prefix = name + "/_action/";
    rclcpp::PublisherOptions pub_options;
    pub_options.callback_group = group;
    state_->feedback_pub = node->create_publisher<FeedbackMessage>(
      prefix + "feedback",
      rclcpp::QoS(rclcpp::QoSInitialization::from_rmw(options.feedback_topic_qos),
      options.feedback_topic_qos), pub_options);
    state_->status_pub = node->create_publisher<action_msgs::msg::GoalStatusArray>(
      prefix + "status",
      rclcpp::QoS(rclcpp::QoSInitialization::from_rmw(options.status_topic_qos),
      options.status_topic_qos), pub_options);

    std::weak_ptr<State> weak = state_;
    state_->result_service = node->create_service<GetResultService>(
      prefix + "get_result",
      [weak](std::shared_ptr<rclcpp::Service<GetResultService>>,
      const std::shared_ptr<rmw_request_id_t> header,
      const std::shared_ptr<typename GetResultService::Request> request) {
        if (auto state = weak.lock()) {
          state->handle_result_request(*header, request->goal_id.uuid);
        }
      },
      options.result_service_qos, group);
    cancel_service_ = node->create_service<action_msgs::srv::CancelGoal>(
      prefix + "cancel_goal",
      [weak](const std::shared_ptr<action_msgs::srv::CancelGoal::Request> request,
      std::shared_ptr<action_msgs::srv::CancelGoal::Response> response) {
        if (auto state = weak.lock()) {
          Server::on_cancel(*state, *request, *response);
        }
      },
      options.cancel_service_qos, group);
    goal_service_ = node->create_service<SendGoalService>(
      prefix + "send_goal",
      [weak](std::shared_ptr<rclcpp::Service<SendGoalService>> service,
      const std::shared_ptr<rmw_request_id_t> header,
      const std::shared_ptr<typename SendGoalService::Request> request) {
        if (auto state = weak.lock()) {
          Server::on_goal(state, *service, *header, *request);
        }
      },
      options.goal_service_qos, group);

    // Finished goals are forgotten once their result timeout has passed.
    const auto period = std::clamp<std::chrono::nanoseconds>(
      state_->result_timeout / 2, std::chrono::milliseconds(10), std::chrono::seconds(1));
    expire_timer_ = node->create_wall_timer(
      period, [weak]() {
        if (auto state = weak.lock()) {
          state->expire();
        }
      }, group);

    state_->publish_status();
  }

  virtual ~Server()
  {
    if (expire_timer_) {
      expire_timer_->cancel();
    }
  }

  Server(const Server &) = delete;
  Server & operator=(const Server &) = delete;

private:
  static void on_goal(
    const std::shared_ptr<State> & state, rclcpp::Service<SendGoalService> & service,
    rmw_request_id_t request_id, const typename SendGoalService::Request & request)
  {
    using S = action_msgs::msg::GoalStatus;
    const GoalUUID uuid = request.goal_id.uuid;
    typename SendGoalService::Response response;
    response.accepted = false;

    if (state->has_goal(uuid)) {
      RCLCPP_ERROR(
        state->logger, "Refusing a goal whose id %s is already in use", to_string(uuid).c_str());
      service.send_response(request_id, response);
      return;
    }
    auto goal = std::make_shared<const typename ActionT::Goal>(request.goal);
    GoalResponse decision = GoalResponse::REJECT;
    try {
      decision = state->handle_goal ? state->handle_goal(uuid, goal) : GoalResponse::REJECT;
    } catch (const std::exception & e) {
      RCLCPP_ERROR(state->logger, "Goal callback failed, goal refused: %s", e.what());
    }
    if (decision == GoalResponse::REJECT) {
      service.send_response(request_id, response);
      return;
    }

    GoalInfo info;
    info.goal_id.uuid = uuid;
    info.stamp = state->clock->now();
    const int8_t initial = decision == GoalResponse::ACCEPT_AND_EXECUTE ?
      S::STATUS_EXECUTING : S::STATUS_ACCEPTED;
    std::shared_ptr<ServerGoalHandle<ActionT>> handle(
      new ServerGoalHandle<ActionT>(uuid, goal, initial, state));
    if (!state->add_goal(uuid, info, initial, handle)) {
      // Another request with the same id won the race.
      service.send_response(request_id, response);
      return;
    }
    response.accepted = true;
    response.stamp = info.stamp;
    service.send_response(request_id, response);
    state->publish_status();
    if (state->handle_accepted) {
      state->handle_accepted(handle);
    }
  }

  static void on_cancel(
    State & state, const action_msgs::srv::CancelGoal::Request & request,
    action_msgs::srv::CancelGoal::Response & response)
  {
    using R = action_msgs::srv::CancelGoal::Response;
    bool known_id = false;
    bool id_terminated = false;
    auto candidates = state.cancel_candidates(request.goal_info, known_id, id_terminated);
    GoalUUID requested;
    convert(request.goal_info, &requested);
    for (auto & candidate : candidates) {
      CancelResponse answer = CancelResponse::REJECT;
      try {
        answer = state.handle_cancel ? state.handle_cancel(candidate.second) :
          CancelResponse::REJECT;
      } catch (const std::exception & e) {
        RCLCPP_ERROR(state.logger, "Cancel callback failed, cancel refused: %s", e.what());
      }
      if (answer != CancelResponse::ACCEPT) {
        continue;
      }
      try {
        candidate.second->change(detail::GoalEvent::CANCEL_GOAL);
        response.goals_canceling.push_back(candidate.first);
      } catch (const exceptions::InvalidGoalTransitionError &) {
        // Already canceling, or ended while the callback ran.
        if (candidate.second->is_canceling()) {
          response.goals_canceling.push_back(candidate.first);
        }
      }
    }
    if (!response.goals_canceling.empty()) {
      response.return_code = R::ERROR_NONE;
    } else if (!candidates.empty()) {
      response.return_code = R::ERROR_REJECTED;
    } else if (!detail::uuid_is_zero(requested) && !known_id) {
      response.return_code = R::ERROR_UNKNOWN_GOAL_ID;
    } else if (!detail::uuid_is_zero(requested) && id_terminated) {
      response.return_code = R::ERROR_GOAL_TERMINATED;
    } else {
      response.return_code = R::ERROR_REJECTED;
    }
  }

  std::shared_ptr<State> state_;
  typename rclcpp::Service<SendGoalService>::SharedPtr goal_service_;
  rclcpp::Service<action_msgs::srv::CancelGoal>::SharedPtr cancel_service_;
  rclcpp::TimerBase::SharedPtr expire_timer_;
};

}  // namespace rclcpp_action

#endif  // RCLCPP_ACTION__SERVER_HPP_
