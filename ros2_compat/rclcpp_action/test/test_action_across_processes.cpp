#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "action_test_helpers.hpp"
#include "control_msgs/action/follow_joint_trajectory.hpp"
#include "peer_process.hpp"
#include "rclcpp/rclcpp.hpp"
#include "rclcpp_action/rclcpp_action.hpp"

using namespace std::chrono_literals;
using FJT = control_msgs::action::FollowJointTrajectory;
using Client = rclcpp_action::Client<FJT>;
using GoalHandle = rclcpp_action::ClientGoalHandle<FJT>;
using CancelResponse = action_msgs::srv::CancelGoal::Response;

namespace
{

using action_test::goalFor;
using action_test::warmUp;

constexpr auto kWait = 30s;

/// Polls `done` until it holds or `timeout` passes.
bool waitUntil(const std::function<bool()> & done, std::chrono::milliseconds timeout)
{
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) {
      return false;
    }
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

/// The raw-service form of warmUp: repeats a harmless request until one is answered.
template<typename ServiceT>
bool warmUpService(
  const typename rclcpp::Client<ServiceT>::SharedPtr & client,
  const std::function<std::shared_ptr<typename ServiceT::Request>()> & make_request)
{
  const auto deadline = std::chrono::steady_clock::now() + kWait;
  while (std::chrono::steady_clock::now() < deadline) {
    auto f = client->async_send_request(make_request());
    if (f.wait_for(1s) == std::future_status::ready) {
      return true;
    }
  }
  return false;
}

/// One peer process with two servers ("fjt_test", and "fjt_expiry" keeping results 0.5 s), a
/// client node spun on a thread of its own.
class ActionAcrossProcesses : public ::testing::Test
{
protected:
  static void SetUpTestSuite()
  {
    peer_ = new PeerProcess({ACTION_SERVER_EXE, "fjt_test", "fjt_expiry:0.5"});
    ASSERT_TRUE(peer_->waitReady(kWait));
    rclcpp::init(0, nullptr);
    node_ = std::make_shared<rclcpp::Node>("action_test_client");
    executor_ = new rclcpp::executors::SingleThreadedExecutor();
    executor_->add_node(node_);
    spinner_ = new std::thread([]() {executor_->spin();});
    client_ = rclcpp_action::create_client<FJT>(node_, "fjt_test");
    ASSERT_TRUE(client_->wait_for_action_server(kWait));
    ASSERT_TRUE(warmUp(client_));
  }

  static void TearDownTestSuite()
  {
    client_.reset();
    executor_->cancel();
    spinner_->join();
    delete spinner_;
    delete executor_;
    node_.reset();
    rclcpp::shutdown();
    delete peer_;
  }

  /// Sends a goal with a result callback; returns the handle (null if refused) and the
  /// future of the result.
  std::pair<GoalHandle::SharedPtr, std::shared_future<GoalHandle::WrappedResult>>
  send(const std::string & command, Client::SharedPtr client = nullptr)
  {
    client = client ? client : client_;
    auto result = std::make_shared<std::promise<GoalHandle::WrappedResult>>();
    Client::SendGoalOptions options;
    options.result_callback = [result](const GoalHandle::WrappedResult & w) {
        result->set_value(w);
      };
    auto handle_future = client->async_send_goal(goalFor(command), options);
    if (handle_future.wait_for(kWait) != std::future_status::ready) {
      ADD_FAILURE() << "no goal response for " << command;
      return {};
    }
    return {handle_future.get(), result->get_future().share()};
  }

  static GoalHandle::WrappedResult resultOf(
    const std::shared_future<GoalHandle::WrappedResult> & future)
  {
    if (future.wait_for(kWait) != std::future_status::ready) {
      ADD_FAILURE() << "no result";
      return GoalHandle::WrappedResult{};
    }
    return future.get();
  }

  static CancelResponse::SharedPtr responseOf(
    const std::shared_future<CancelResponse::SharedPtr> & future)
  {
    if (future.wait_for(kWait) != std::future_status::ready) {
      ADD_FAILURE() << "no cancel response";
      return std::make_shared<CancelResponse>();
    }
    return future.get();
  }

  static PeerProcess * peer_;
  static rclcpp::Node::SharedPtr node_;
  static rclcpp::executors::SingleThreadedExecutor * executor_;
  static std::thread * spinner_;
  static Client::SharedPtr client_;
};

PeerProcess * ActionAcrossProcesses::peer_ = nullptr;
rclcpp::Node::SharedPtr ActionAcrossProcesses::node_;
rclcpp::executors::SingleThreadedExecutor * ActionAcrossProcesses::executor_ = nullptr;
std::thread * ActionAcrossProcesses::spinner_ = nullptr;
Client::SharedPtr ActionAcrossProcesses::client_;

TEST_F(ActionAcrossProcesses, AcceptedGoalsEndAsTheServerDecides)
{
  struct Case
  {
    const char * command;
    rclcpp_action::ResultCode code;
    int32_t error_code;
    const char * text;
  };
  const Case cases[] = {
    {"succeed", rclcpp_action::ResultCode::SUCCEEDED, 0, "done"},
    {"abort", rclcpp_action::ResultCode::ABORTED, -5, "failed"},
    {"defer", rclcpp_action::ResultCode::SUCCEEDED, 0, "deferred"},
    // The server dropped the goal handle without ending the goal.
    {"drop", rclcpp_action::ResultCode::CANCELED, 0, ""},
  };
  for (const auto & c : cases) {
    SCOPED_TRACE(c.command);
    auto [handle, result] = send(c.command);
    ASSERT_NE(handle, nullptr);
    auto wrapped = resultOf(result);
    EXPECT_EQ(wrapped.code, c.code);
    EXPECT_EQ(wrapped.goal_id, handle->get_goal_id());
    ASSERT_NE(wrapped.result, nullptr);
    EXPECT_EQ(wrapped.result->error_code, c.error_code);
    EXPECT_EQ(wrapped.result->error_string, c.text);
    EXPECT_EQ(handle->get_status(), static_cast<int8_t>(c.code));
    EXPECT_TRUE(handle->is_result_aware());
  }
}

TEST_F(ActionAcrossProcesses, FeedbackReachesOnlyTheGoalsOwnCallback)
{
  // A second client of the same action with a goal of its own.
  auto other = rclcpp_action::create_client<FJT>(node_, "fjt_test");
  ASSERT_TRUE(other->wait_for_action_server(kWait));
  ASSERT_TRUE(warmUp(other));
  std::atomic<int> other_feedback{0};
  Client::SendGoalOptions other_options;
  other_options.feedback_callback = [&other_feedback](GoalHandle::SharedPtr,
      const std::shared_ptr<const FJT::Feedback>) {++other_feedback;};
  auto other_handle = other->async_send_goal(goalFor("wait"), other_options);
  ASSERT_EQ(other_handle.wait_for(kWait), std::future_status::ready);
  ASSERT_NE(other_handle.get(), nullptr);

  std::promise<void> two;
  auto two_future = two.get_future();
  std::vector<std::string> names;  // written on the executor thread until `two` is set
  std::shared_ptr<GoalHandle> seen_handle;
  Client::SendGoalOptions options;
  options.feedback_callback = [&](GoalHandle::SharedPtr h,
      const std::shared_ptr<const FJT::Feedback> fb) {
      if (names.size() < 2) {
        seen_handle = h;
        names.push_back(fb->joint_names.at(0));
        if (names.size() == 2) {
          two.set_value();
        }
      }
    };
  auto handle_future = client_->async_send_goal(goalFor("feedback"), options);
  ASSERT_EQ(handle_future.wait_for(kWait), std::future_status::ready);
  ASSERT_NE(handle_future.get(), nullptr);
  ASSERT_EQ(two_future.wait_for(kWait), std::future_status::ready);
  EXPECT_EQ(names[0].rfind("fb", 0), 0u);
  EXPECT_NE(names[0], names[1]);
  EXPECT_EQ(seen_handle, handle_future.get());
  EXPECT_TRUE(handle_future.get()->is_feedback_aware());
  EXPECT_EQ(other_feedback.load(), 0);
  EXPECT_EQ(
    responseOf(client_->async_cancel_goal(handle_future.get()))->return_code,
    CancelResponse::ERROR_NONE);

  auto cancel = responseOf(other->async_cancel_goal(other_handle.get()));
  EXPECT_EQ(cancel->return_code, CancelResponse::ERROR_NONE);
}

TEST_F(ActionAcrossProcesses, RejectedGoalGivesANullHandle)
{
  std::promise<bool> called_with_null;
  auto called = called_with_null.get_future();
  Client::SendGoalOptions options;
  options.goal_response_callback = [&called_with_null](GoalHandle::SharedPtr h) {
      called_with_null.set_value(h == nullptr);
    };
  auto future = client_->async_send_goal(goalFor("reject"), options);
  ASSERT_EQ(future.wait_for(kWait), std::future_status::ready);
  EXPECT_EQ(future.get(), nullptr);
  ASSERT_EQ(called.wait_for(kWait), std::future_status::ready);
  EXPECT_TRUE(called.get());
}

TEST_F(ActionAcrossProcesses, CancelAcceptedRefusedOrOverruled)
{
  struct Case
  {
    const char * command;
    int8_t return_code;
    rclcpp_action::ResultCode code;
    const char * text;
  };
  const Case cases[] = {
    {"wait", CancelResponse::ERROR_NONE, rclcpp_action::ResultCode::CANCELED, "canceled"},
    // Cancel accepted, yet the server completes the goal.
    {"succeed_on_cancel", CancelResponse::ERROR_NONE, rclcpp_action::ResultCode::SUCCEEDED,
      "finished anyway"},
    {"refuse_cancel", CancelResponse::ERROR_REJECTED, rclcpp_action::ResultCode::SUCCEEDED,
      "not canceled"},
  };
  for (const auto & c : cases) {
    SCOPED_TRACE(c.command);
    auto [handle, result] = send(c.command);
    ASSERT_NE(handle, nullptr);
    auto response = responseOf(client_->async_cancel_goal(handle));
    EXPECT_EQ(response->return_code, c.return_code);
    if (c.return_code == CancelResponse::ERROR_NONE) {
      ASSERT_EQ(response->goals_canceling.size(), 1u);
      EXPECT_EQ(response->goals_canceling[0].goal_id.uuid, handle->get_goal_id());
    } else {
      EXPECT_TRUE(response->goals_canceling.empty());
    }
    auto wrapped = resultOf(result);
    EXPECT_EQ(wrapped.code, c.code);
    EXPECT_EQ(wrapped.result->error_string, c.text);
    // The goal has ended and is no longer tracked.
    EXPECT_THROW(client_->async_cancel_goal(handle), rclcpp_action::exceptions::UnknownGoalHandleError);
  }
}

TEST_F(ActionAcrossProcesses, SecondGoalWhileTheFirstRunsAndCancelByStampOrAll)
{
  auto [first, first_result] = send("wait");
  auto [second, second_result] = send("wait");
  auto [quick, quick_result] = send("succeed");
  ASSERT_TRUE(first && second && quick);
  EXPECT_EQ(resultOf(quick_result).code, rclcpp_action::ResultCode::SUCCEEDED);
  EXPECT_NE(first_result.wait_for(0s), std::future_status::ready);

  // Accepted at or before the first goal's stamp: only the first.
  auto by_stamp = responseOf(client_->async_cancel_goals_before(first->get_goal_stamp()));
  EXPECT_EQ(by_stamp->return_code, CancelResponse::ERROR_NONE);
  ASSERT_EQ(by_stamp->goals_canceling.size(), 1u);
  EXPECT_EQ(by_stamp->goals_canceling[0].goal_id.uuid, first->get_goal_id());
  EXPECT_EQ(resultOf(first_result).code, rclcpp_action::ResultCode::CANCELED);
  EXPECT_NE(second_result.wait_for(0s), std::future_status::ready);

  // Everything still active: only the second goal is left.
  auto all = responseOf(client_->async_cancel_all_goals());
  EXPECT_EQ(all->return_code, CancelResponse::ERROR_NONE);
  ASSERT_EQ(all->goals_canceling.size(), 1u);
  EXPECT_EQ(all->goals_canceling[0].goal_id.uuid, second->get_goal_id());
  EXPECT_EQ(resultOf(second_result).code, rclcpp_action::ResultCode::CANCELED);

  // Nothing left to cancel.
  EXPECT_EQ(responseOf(client_->async_cancel_all_goals())->return_code,
    CancelResponse::ERROR_REJECTED);
}

TEST_F(ActionAcrossProcesses, ResultAskedForAfterTheGoalEnded)
{
  // No result callback: the client does not ask for the result by itself.
  auto future = client_->async_send_goal(goalFor("succeed"));
  ASSERT_EQ(future.wait_for(kWait), std::future_status::ready);
  auto handle = future.get();
  ASSERT_NE(handle, nullptr);
  EXPECT_FALSE(handle->is_result_aware());
  ASSERT_TRUE(
    waitUntil(
      [&]() {return handle->get_status() == action_msgs::msg::GoalStatus::STATUS_SUCCEEDED;},
      kWait));
  auto wrapped = resultOf(client_->async_get_result(handle));
  EXPECT_EQ(wrapped.code, rclcpp_action::ResultCode::SUCCEEDED);
  EXPECT_EQ(wrapped.result->error_string, "done");
}

TEST_F(ActionAcrossProcesses, WireLevelRulesOfTheServer)
{
  using SendGoal = FJT::Impl::SendGoalService;
  using GetResult = FJT::Impl::GetResultService;
  auto send_goal = node_->create_client<SendGoal>("fjt_test/_action/send_goal");
  auto get_result = node_->create_client<GetResult>("fjt_test/_action/get_result");
  auto cancel = node_->create_client<action_msgs::srv::CancelGoal>("fjt_test/_action/cancel_goal");
  ASSERT_TRUE(send_goal->wait_for_service(kWait));
  ASSERT_TRUE(get_result->wait_for_service(kWait));
  ASSERT_TRUE(cancel->wait_for_service(kWait));
  ASSERT_TRUE(
    warmUpService<SendGoal>(
      send_goal, []() {
        auto r = std::make_shared<SendGoal::Request>();
        r->goal_id.uuid = rclcpp_action::generate_goal_id();
        r->goal = goalFor("reject");
        return r;
      }));
  ASSERT_TRUE(
    warmUpService<GetResult>(
      get_result, []() {
        auto r = std::make_shared<GetResult::Request>();
        r->goal_id.uuid = rclcpp_action::generate_goal_id();
        return r;
      }));
  ASSERT_TRUE(
    warmUpService<action_msgs::srv::CancelGoal>(
      cancel, []() {
        auto r = std::make_shared<action_msgs::srv::CancelGoal::Request>();
        r->goal_info.goal_id.uuid = rclcpp_action::generate_goal_id();
        return r;
      }));

  // The same goal id twice: the second is refused.
  auto request = std::make_shared<SendGoal::Request>();
  request->goal_id.uuid = rclcpp_action::generate_goal_id();
  request->goal = goalFor("succeed");
  auto first = send_goal->async_send_request(request);
  ASSERT_EQ(first.wait_for(kWait), std::future_status::ready);
  auto first_response = first.get();
  EXPECT_TRUE(first_response->accepted);
  EXPECT_NE(first_response->stamp.sec, 0);
  auto again = send_goal->async_send_request(request);
  ASSERT_EQ(again.wait_for(kWait), std::future_status::ready);
  EXPECT_FALSE(again.get()->accepted);

  // Its result is held by the server; an unknown id answers UNKNOWN.
  auto result_request = std::make_shared<GetResult::Request>();
  result_request->goal_id = request->goal_id;
  auto result = get_result->async_send_request(result_request);
  ASSERT_EQ(result.wait_for(kWait), std::future_status::ready);
  auto result_response = result.get();
  EXPECT_EQ(result_response->status, action_msgs::msg::GoalStatus::STATUS_SUCCEEDED);
  EXPECT_EQ(result_response->result.error_string, "done");
  result_request->goal_id.uuid = rclcpp_action::generate_goal_id();
  auto unknown = get_result->async_send_request(result_request);
  ASSERT_EQ(unknown.wait_for(kWait), std::future_status::ready);
  EXPECT_EQ(unknown.get()->status, action_msgs::msg::GoalStatus::STATUS_UNKNOWN);

  // Cancel by id: a finished goal, then an unknown one.
  auto cancel_request = std::make_shared<action_msgs::srv::CancelGoal::Request>();
  cancel_request->goal_info.goal_id = request->goal_id;
  auto terminated = cancel->async_send_request(cancel_request);
  ASSERT_EQ(terminated.wait_for(kWait), std::future_status::ready);
  EXPECT_EQ(terminated.get()->return_code, CancelResponse::ERROR_GOAL_TERMINATED);
  cancel_request->goal_info.goal_id.uuid = rclcpp_action::generate_goal_id();
  auto unknown_cancel = cancel->async_send_request(cancel_request);
  ASSERT_EQ(unknown_cancel.wait_for(kWait), std::future_status::ready);
  EXPECT_EQ(unknown_cancel.get()->return_code, CancelResponse::ERROR_UNKNOWN_GOAL_ID);

  // A late subscriber to the latched status topic gets the current array with that goal.
  std::promise<int8_t> status_of_goal;
  auto status_future = status_of_goal.get_future();
  bool done = false;
  auto sub = node_->create_subscription<action_msgs::msg::GoalStatusArray>(
    "fjt_test/_action/status", rclcpp::QoS(1).reliable().transient_local(),
    [&](action_msgs::msg::GoalStatusArray::ConstSharedPtr msg) {
      for (const auto & s : msg->status_list) {
        if (!done && s.goal_info.goal_id.uuid == request->goal_id.uuid) {
          done = true;
          status_of_goal.set_value(s.status);
        }
      }
    });
  ASSERT_EQ(status_future.wait_for(kWait), std::future_status::ready);
  EXPECT_EQ(status_future.get(), action_msgs::msg::GoalStatus::STATUS_SUCCEEDED);
}

TEST_F(ActionAcrossProcesses, ResultsExpireAfterTheResultTimeout)
{
  using GetResult = FJT::Impl::GetResultService;
  auto client = rclcpp_action::create_client<FJT>(node_, "fjt_expiry");
  ASSERT_TRUE(client->wait_for_action_server(kWait));
  ASSERT_TRUE(warmUp(client));
  auto [handle, result] = send("succeed", client);
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(resultOf(result).code, rclcpp_action::ResultCode::SUCCEEDED);

  auto get_result = node_->create_client<GetResult>("fjt_expiry/_action/get_result");
  ASSERT_TRUE(get_result->wait_for_service(kWait));
  auto request = std::make_shared<GetResult::Request>();
  request->goal_id.uuid = handle->get_goal_id();
  // Asked again until the server has forgotten the goal (each ask bounded on its own).
  EXPECT_TRUE(
    waitUntil(
      [&]() {
        auto f = get_result->async_send_request(request);
        return f.wait_for(1s) == std::future_status::ready &&
        f.get()->status == action_msgs::msg::GoalStatus::STATUS_UNKNOWN;
      }, kWait));
}

}  // namespace
