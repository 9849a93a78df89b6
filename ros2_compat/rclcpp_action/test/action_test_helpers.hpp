// Helpers shared by the cross-process action tests.
#ifndef ACTION_TEST_HELPERS_HPP_
#define ACTION_TEST_HELPERS_HPP_

#include <chrono>
#include <future>
#include <string>

#include "control_msgs/action/follow_joint_trajectory.hpp"

namespace action_test
{

using FJT = control_msgs::action::FollowJointTrajectory;

/// The test server reads its command from the first joint name.
inline FJT::Goal goalFor(const std::string & command)
{
  FJT::Goal goal;
  goal.trajectory.joint_names.push_back(command);
  return goal;
}

/// Makes sure the server can answer this client. A server that has just been discovered may not
/// have matched this client's reply readers yet; the service layer waits for that match only for
/// a bounded time, so on a loaded machine a first reply can still miss it. A refused goal and a
/// cancel-all with nothing to cancel are harmless, so they are retried until answered.
template<typename ClientPtr>
bool warmUp(const ClientPtr & client, std::chrono::seconds limit = std::chrono::seconds(30))
{
  const auto deadline = std::chrono::steady_clock::now() + limit;
  bool goal_answered = false;
  bool cancel_answered = false;
  while (std::chrono::steady_clock::now() < deadline && !(goal_answered && cancel_answered)) {
    if (!goal_answered) {
      auto refused = client->async_send_goal(goalFor("reject"));
      goal_answered = refused.wait_for(std::chrono::seconds(1)) == std::future_status::ready;
    }
    if (!cancel_answered) {
      auto cancel = client->async_cancel_all_goals();
      cancel_answered = cancel.wait_for(std::chrono::seconds(1)) == std::future_status::ready;
    }
  }
  return goal_answered && cancel_answered;
}

}  // namespace action_test

#endif  // ACTION_TEST_HELPERS_HPP_
