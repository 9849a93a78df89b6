#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "action_test_helpers.hpp"
#include "control_msgs/action/follow_joint_trajectory.hpp"
#include "peer_process.hpp"
#include "rclcpp/rclcpp.hpp"
#include "rclcpp_action/rclcpp_action.hpp"

using namespace std::chrono_literals;
using FJT = control_msgs::action::FollowJointTrajectory;
using Client = rclcpp_action::Client<FJT>;
using GoalHandle = rclcpp_action::ClientGoalHandle<FJT>;

namespace
{

using action_test::goalFor;
using action_test::warmUp;

constexpr auto kWait = 30s;
// Refused goals sent just before the kill, so that the server dies while it is still taking
// requests in, as a crash under load would. A participant killed in the middle of receiving used
// to leave this client writing into a shared-memory port that its successor no longer reads.
constexpr int kRequestsInFlightAtKill = 200;

/// Spins a node on its own thread; stops and joins it however the test ends.
class SpinThread
{
public:
  explicit SpinThread(const rclcpp::Node::SharedPtr & node)
  {
    executor_.add_node(node);
    thread_ = std::thread([this]() {executor_.spin();});
  }
  ~SpinThread()
  {
    executor_.cancel();
    thread_.join();
  }

private:
  rclcpp::executors::SingleThreadedExecutor executor_;
  std::thread thread_;
};

TEST(ActionServerRestart, ClientSurvivesAVanishingServerAndUsesItsSuccessor)
{
  rclcpp::init(0, nullptr);
  {
    auto node = std::make_shared<rclcpp::Node>("action_restart_client");
    SpinThread spinner(node);
    auto client = rclcpp_action::create_client<FJT>(node, "fjt_restart");
    EXPECT_FALSE(client->action_server_is_ready());
    EXPECT_FALSE(client->wait_for_action_server(100ms));

    auto result = std::make_shared<std::promise<GoalHandle::WrappedResult>>();
    auto result_future = result->get_future();
    {
      PeerProcess server({ACTION_SERVER_EXE, "fjt_restart"});
      ASSERT_TRUE(server.waitReady(kWait));
      ASSERT_TRUE(client->wait_for_action_server(kWait));
      ASSERT_TRUE(warmUp(client));
      Client::SendGoalOptions options;
      options.result_callback = [result](const GoalHandle::WrappedResult & w) {
          result->set_value(w);
        };
      auto handle = client->async_send_goal(goalFor("wait"), options);
      ASSERT_EQ(handle.wait_for(kWait), std::future_status::ready);
      ASSERT_NE(handle.get(), nullptr);
      for (int i = 0; i < kRequestsInFlightAtKill; ++i) {
        client->async_send_goal(goalFor("reject"));
      }
      server.kill_now();  // vanishes mid-run, without a word
    }
    // The caller bounds its wait; nothing arrives and nothing breaks.
    EXPECT_EQ(result_future.wait_for(500ms), std::future_status::timeout);

    // The successor is found although the dead server's endpoints may still be listed.
    PeerProcess successor({ACTION_SERVER_EXE, "fjt_restart"});
    ASSERT_TRUE(successor.waitReady(kWait));
    ASSERT_TRUE(client->wait_for_action_server(kWait));
    ASSERT_TRUE(warmUp(client)) << "the successor of a killed server does not answer";
    auto second = std::make_shared<std::promise<GoalHandle::WrappedResult>>();
    Client::SendGoalOptions options;
    options.result_callback = [second](const GoalHandle::WrappedResult & w) {
        second->set_value(w);
      };
    auto handle = client->async_send_goal(goalFor("succeed"), options);
    ASSERT_EQ(handle.wait_for(kWait), std::future_status::ready);
    ASSERT_NE(handle.get(), nullptr);
    auto second_future = second->get_future();
    ASSERT_EQ(second_future.wait_for(kWait), std::future_status::ready);
    EXPECT_EQ(second_future.get().code, rclcpp_action::ResultCode::SUCCEEDED);
  }
  rclcpp::shutdown();
}

}  // namespace
