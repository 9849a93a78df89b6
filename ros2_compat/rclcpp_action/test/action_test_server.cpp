// Peer process of test_action_across_processes: FollowJointTrajectory servers whose behaviour
// is chosen by the goal's first joint name. Arguments: action names, each optionally followed
// by ":<result timeout in seconds>". Prints "READY" once the servers exist.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "control_msgs/action/follow_joint_trajectory.hpp"
#include "rclcpp/rclcpp.hpp"
#include "rclcpp_action/rclcpp_action.hpp"

using namespace std::chrono_literals;
using FJT = control_msgs::action::FollowJointTrajectory;
using GoalHandle = rclcpp_action::ServerGoalHandle<FJT>;

namespace
{

std::string commandOf(const FJT::Goal & goal)
{
  return goal.trajectory.joint_names.empty() ? std::string() : goal.trajectory.joint_names[0];
}

std::shared_ptr<FJT::Result> makeResult(int32_t code, const std::string & text)
{
  auto result = std::make_shared<FJT::Result>();
  result->error_code = code;
  result->error_string = text;
  return result;
}

/// Waits (bounded) until the goal is being canceled or `limit` has passed.
bool waitForCancel(const std::shared_ptr<GoalHandle> & handle, std::chrono::seconds limit)
{
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline && rclcpp::ok()) {
    if (handle->is_canceling()) {
      return true;
    }
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

void execute(std::shared_ptr<GoalHandle> handle)
{
  const std::string cmd = commandOf(*handle->get_goal());
  try {
    if (cmd == "succeed") {
      for (const char * name : {"fb1", "fb2"}) {
        auto feedback = std::make_shared<FJT::Feedback>();
        feedback->joint_names.push_back(name);
        handle->publish_feedback(feedback);
      }
      handle->succeed(makeResult(0, "done"));
    } else if (cmd == "feedback") {
      // Feedback every 20 ms until canceled (feedback sent before the client has the goal's
      // acceptance is dropped by the client, so one burst at the start would not do).
      const auto deadline = std::chrono::steady_clock::now() + 60s;
      int count = 0;
      while (!handle->is_canceling() && std::chrono::steady_clock::now() < deadline &&
        rclcpp::ok())
      {
        auto feedback = std::make_shared<FJT::Feedback>();
        feedback->joint_names.push_back("fb" + std::to_string(++count));
        handle->publish_feedback(feedback);
        std::this_thread::sleep_for(20ms);
      }
      handle->canceled(makeResult(0, "canceled"));
    } else if (cmd == "abort") {
      handle->abort(makeResult(-5, "failed"));
    } else if (cmd == "wait") {
      if (waitForCancel(handle, 60s)) {
        handle->canceled(makeResult(0, "canceled"));
      } else {
        handle->abort(makeResult(-1, "never canceled"));
      }
    } else if (cmd == "succeed_on_cancel") {
      // As the node's lid and paper actions do: a cancel is accepted, the run completes.
      waitForCancel(handle, 60s);
      handle->succeed(makeResult(0, "finished anyway"));
    } else if (cmd == "refuse_cancel") {
      waitForCancel(handle, 3s);
      handle->succeed(makeResult(0, "not canceled"));
    } else if (cmd == "defer") {
      handle->execute();
      handle->succeed(makeResult(0, "deferred"));
    }
  } catch (const std::exception & e) {
    std::fprintf(stderr, "goal worker failed: %s\n", e.what());
  }
}

}  // namespace

int main(int argc, char ** argv)
{
  rclcpp::init(argc, argv);
  auto node = std::make_shared<rclcpp::Node>("action_test_server");
  std::vector<rclcpp_action::Server<FJT>::SharedPtr> servers;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg.rfind("--", 0) == 0) {
      break;  // ROS arguments
    }
    auto options = rcl_action_server_get_default_options();
    const auto colon = arg.find(':');
    if (colon != std::string::npos) {
      options.result_timeout.nanoseconds =
        static_cast<int64_t>(std::atof(arg.substr(colon + 1).c_str()) * 1e9);
      arg = arg.substr(0, colon);
    }
    servers.push_back(
      rclcpp_action::create_server<FJT>(
        node, arg,
        [](const rclcpp_action::GoalUUID &, std::shared_ptr<const FJT::Goal> goal) {
          const std::string cmd = commandOf(*goal);
          if (cmd == "reject") {
            return rclcpp_action::GoalResponse::REJECT;
          }
          return cmd == "defer" ? rclcpp_action::GoalResponse::ACCEPT_AND_DEFER :
          rclcpp_action::GoalResponse::ACCEPT_AND_EXECUTE;
        },
        [](std::shared_ptr<GoalHandle> handle) {
          return commandOf(*handle->get_goal()) == "refuse_cancel" ?
          rclcpp_action::CancelResponse::REJECT : rclcpp_action::CancelResponse::ACCEPT;
        },
        [](std::shared_ptr<GoalHandle> handle) {
          if (commandOf(*handle->get_goal()) == "drop") {
            return;  // the handle is dropped: the goal must end as canceled
          }
          std::thread(execute, handle).detach();
        },
        options));
  }
  std::printf("READY\n");
  std::fflush(stdout);
  rclcpp::spin(node);
  servers.clear();
  rclcpp::shutdown();
  return 0;
}
