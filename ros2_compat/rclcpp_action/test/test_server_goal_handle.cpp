#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "control_msgs/action/follow_joint_trajectory.hpp"
#include "rclcpp/rclcpp.hpp"
#include "rclcpp_action/rclcpp_action.hpp"

using namespace std::chrono_literals;
using FJT = control_msgs::action::FollowJointTrajectory;
using ServerHandle = rclcpp_action::ServerGoalHandle<FJT>;
using ClientHandle = rclcpp_action::ClientGoalHandle<FJT>;

namespace
{

/// Server and client in one process; the accepted goal handle is handed to the test body.
class ServerGoalHandleTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    rclcpp::init(0, nullptr);
    node_ = std::make_shared<rclcpp::Node>("goal_handle_test");
    server_ = rclcpp_action::create_server<FJT>(
      node_, "goal_handle_test",
      [](const rclcpp_action::GoalUUID &, std::shared_ptr<const FJT::Goal> goal) {
        return goal->trajectory.joint_names.empty() ?
        rclcpp_action::GoalResponse::ACCEPT_AND_EXECUTE :
        rclcpp_action::GoalResponse::ACCEPT_AND_DEFER;
      },
      [](std::shared_ptr<ServerHandle>) {return rclcpp_action::CancelResponse::ACCEPT;},
      [this](std::shared_ptr<ServerHandle> handle) {accepted_.set_value(handle);});
    client_ = rclcpp_action::create_client<FJT>(node_, "goal_handle_test");
    // An executor needs an initialised context, so it comes after init.
    executor_ = std::make_unique<rclcpp::executors::SingleThreadedExecutor>();
    executor_->add_node(node_);
    spinner_ = std::thread([this]() {executor_->spin();});
    ASSERT_TRUE(client_->wait_for_action_server(30s));
  }

  void TearDown() override
  {
    executor_->cancel();
    spinner_.join();
    client_.reset();
    server_.reset();
    node_.reset();
    rclcpp::shutdown();
  }

  /// Sends a goal and returns both ends of it.
  std::pair<std::shared_ptr<ServerHandle>, std::shared_future<ClientHandle::WrappedResult>>
  start(bool deferred)
  {
    FJT::Goal goal;
    if (deferred) {
      goal.trajectory.joint_names.push_back("deferred");
    }
    auto result = std::make_shared<std::promise<ClientHandle::WrappedResult>>();
    rclcpp_action::Client<FJT>::SendGoalOptions options;
    options.result_callback = [result](const ClientHandle::WrappedResult & w) {
        result->set_value(w);
      };
    client_->async_send_goal(goal, options);
    auto accepted = accepted_.get_future();
    if (accepted.wait_for(30s) != std::future_status::ready) {
      ADD_FAILURE() << "goal not accepted";
      return {};
    }
    return {accepted.get(), result->get_future().share()};
  }

  rclcpp::Node::SharedPtr node_;
  rclcpp_action::Server<FJT>::SharedPtr server_;
  rclcpp_action::Client<FJT>::SharedPtr client_;
  std::unique_ptr<rclcpp::executors::SingleThreadedExecutor> executor_;
  std::thread spinner_;
  std::promise<std::shared_ptr<ServerHandle>> accepted_;
};

TEST_F(ServerGoalHandleTest, InvalidTransitionsThrowAndLeaveTheGoalAsItWas)
{
  auto [handle, result] = start(false);
  ASSERT_NE(handle, nullptr);
  EXPECT_TRUE(handle->is_executing());
  EXPECT_TRUE(handle->is_active());
  EXPECT_FALSE(handle->is_canceling());
  auto empty = std::make_shared<FJT::Result>();
  EXPECT_THROW(handle->canceled(empty), rclcpp_action::exceptions::InvalidGoalTransitionError);
  EXPECT_THROW(handle->execute(), rclcpp_action::exceptions::InvalidGoalTransitionError);
  EXPECT_TRUE(handle->is_executing());

  // Ended from another thread than the executor's.
  auto done = std::make_shared<FJT::Result>();
  done->error_string = "ok";
  std::thread([handle = handle, done]() {handle->succeed(done);}).join();
  EXPECT_FALSE(handle->is_active());
  EXPECT_THROW(handle->abort(empty), rclcpp_action::exceptions::InvalidGoalTransitionError);
  ASSERT_EQ(result.wait_for(30s), std::future_status::ready);
  EXPECT_EQ(result.get().code, rclcpp_action::ResultCode::SUCCEEDED);
  EXPECT_EQ(result.get().result->error_string, "ok");
}

TEST_F(ServerGoalHandleTest, DeferredGoalMustBeStartedBeforeItCanEnd)
{
  auto [handle, result] = start(true);
  ASSERT_NE(handle, nullptr);
  EXPECT_TRUE(handle->is_active());
  EXPECT_FALSE(handle->is_executing());
  EXPECT_THROW(
    handle->succeed(std::make_shared<FJT::Result>()),
    rclcpp_action::exceptions::InvalidGoalTransitionError);
  handle->execute();
  EXPECT_TRUE(handle->is_executing());
  handle->abort(nullptr);  // a null result is sent as the default result
  ASSERT_EQ(result.wait_for(30s), std::future_status::ready);
  EXPECT_EQ(result.get().code, rclcpp_action::ResultCode::ABORTED);
}

}  // namespace
