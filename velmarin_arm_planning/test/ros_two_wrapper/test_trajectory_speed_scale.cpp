// The speed scale of a fixed-trajectory request stays with the node: a request that is refused
// at once still sets it, and the next waypoint motion of the node, whoever asks for it, is timed
// with it. The node object is built in the test process against a stand-in DH-table service and
// a scripted trajectory controller.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "motion/scripted_controller.hpp"
#include "process_support.hpp"
#include "velmarin_arm_planning/pipe_line.hpp"
#include "velmarin_arm_planning/ros_two_wrapper.hpp"
#include "velmarin_arm_planning/task_result_codes.hpp"

using namespace std::chrono_literals;

struct RosTwoWrapperTestAccess
{
  using Request = velmarin_protocol::srv::FixTrajectory::Request;
  using Response = velmarin_protocol::srv::FixTrajectory::Response;

  static Response fixedTrajectory(RosTwoWrapper & n, const Request & request)
  {
    auto response = std::make_shared<Response>();
    n.fixedTrajectorycmdCallback(std::make_shared<Request>(request), response);
    return *response;
  }
  static double velScale(RosTwoWrapper & n) {return n.vel_scale_;}
  static double accScale(RosTwoWrapper & n) {return n.acc_scale_;}
  static int waypointMotion(RosTwoWrapper & n, const std::vector<std::vector<double>> & waypoints)
  {
    return n.moveToWaypointsNotUpdateObstacle(waypoints, PipeLine::RESTORE_ROBOT_PADDING);
  }
  /// Spins the trajectory client's node, which delivers the motions' results, until stopped.
  static std::thread startResultThread(RosTwoWrapper & n) {return std::thread([&n]() {n.spinThread3();});}
  static void stopResultThread(RosTwoWrapper & n) {n.executor2_.cancel();}
};

namespace
{
using Access = RosTwoWrapperTestAccess;

TEST(TrajectorySpeedScale, RefusedRequestSetsTheScaleOfLaterWaypointMotions)
{
  const std::string prefix = test_support::env("VELMARIN_INSTALL_PREFIX") + ":" +
    test_support::env("AMENT_PREFIX_PATH");
  setenv("AMENT_PREFIX_PATH", prefix.c_str(), 1);
  test_support::FakeDhServer driver(test_support::sampleDhArrays());
  test_support::ScriptedController controller;
  RosTwoWrapper node({test_support::configFile("sim_robot.yaml")});
  std::thread results = Access::startResultThread(node);
  struct Stop
  {
    RosTwoWrapper & node;
    std::thread & thread;
    ~Stop() {Access::stopResultThread(node); thread.join();}
  } stop{node, results};

  EXPECT_EQ(1.0, Access::velScale(node));
  const std::vector<std::vector<double>> waypoints = {
    {0.0, 0.0, 0.0, 0.0, 0.0, 0.0}, {0.3, 0.2, 0.4, 0.0, 0.3, 0.0}};
  ASSERT_EQ(0, Access::waypointMotion(node, waypoints));
  const double full_speed = controller.lastDuration();
  ASSERT_GT(full_speed, 0.0);

  struct Case
  {
    const char * label;
    std::vector<double> transformation;
    std::string task;
    double vel_scale;
    double acc_scale;
    std::int32_t code;
  };
  const std::vector<Case> cases = {
    {"transformation of six numbers", {0, 0, 0, 1, 0, 0}, "", 0.5, 0.7,
      ServiceResultCode::GENERAL_FAILURE},
    {"task text not YAML", {0, 0, 0, 1, 0, 0, 0}, "[", 0.25, 0.3,
      TrajectoryTaskCode::TASK_REQUEST_FAILED},
  };
  for (const auto & c : cases) {
    SCOPED_TRACE(c.label);
    RosTwoWrapperTestAccess::Request request;
    request.transformation = c.transformation;
    request.task_config = c.task;
    request.vel_scale = c.vel_scale;
    request.acc_scale = c.acc_scale;
    EXPECT_EQ(c.code, Access::fixedTrajectory(node, request).success);
    EXPECT_EQ(c.vel_scale, Access::velScale(node));
    EXPECT_EQ(c.acc_scale, Access::accScale(node));

    const int goals = controller.goals();
    ASSERT_EQ(0, Access::waypointMotion(node, waypoints));
    ASSERT_EQ(goals + 1, controller.goals());
    // Velocity and acceleration limits scaled by s: between 1/sqrt(s) and 1/s times as long.
    EXPECT_GT(controller.lastDuration(), full_speed / std::sqrt(c.vel_scale) * 0.98);
    EXPECT_LT(controller.lastDuration(), full_speed / c.vel_scale * 1.02);
  }
}

}  // namespace
