// The speed scale of a fixed-trajectory request stays with the node: a request that is refused
// at once still sets it, and the next waypoint motion of the node, whoever asks for it, is timed
// with it. The node object is built in the test process against a stand-in DH-table service and
// a scripted trajectory controller.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <future>
#include <limits>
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
  static std::future<void> startResultThread(RosTwoWrapper & n)
  {
    return std::async(std::launch::async, [&n]() {n.spinThread3();});
  }
  /// A cancel that comes before the spin has begun is lost, so it is repeated until the spin has
  /// ended (bounded); false when it did not end.
  static bool stopResultThread(RosTwoWrapper & n, std::future<void> & spin)
  {
    return test_support::cancelUntilEnded(n.executor2_, spin);
  }
};

namespace
{
using Access = RosTwoWrapperTestAccess;

/// The node built in this process against a stand-in DH service and a scripted controller,
/// with its trajectory results delivered on a thread of its own.
class ScaledNode
{
public:
  ScaledNode()
  : config_(prepared()),
    driver_(test_support::sampleDhArrays()),
    node_(config_)
  {
    results_ = Access::startResultThread(node_);
  }
  ~ScaledNode()
  {
    if (!Access::stopResultThread(node_, results_)) {
      // The spin would go on with the node gone: stop here rather than crash later.
      ADD_FAILURE() << "the result thread did not stop";
      std::abort();
    }
  }
  RosTwoWrapper & node() {return node_;}
  test_support::ScriptedController & controller() {return controller_;}

private:
  static std::vector<std::string> prepared()
  {
    const std::string prefix = test_support::env("VELMARIN_INSTALL_PREFIX") + ":" +
      test_support::env("AMENT_PREFIX_PATH");
    setenv("AMENT_PREFIX_PATH", prefix.c_str(), 1);
    return {test_support::configFile("sim_robot.yaml")};
  }

  // In this order: the environment is set before the stand-ins and the node start.
  std::vector<std::string> config_;
  test_support::FakeDhServer driver_;
  test_support::ScriptedController controller_;
  RosTwoWrapper node_;
  std::future<void> results_;
};

TEST(TrajectorySpeedScale, RefusedRequestSetsTheScaleOfLaterWaypointMotions)
{
  ScaledNode rig;
  RosTwoWrapper & node = rig.node();
  test_support::ScriptedController & controller = rig.controller();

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

TEST(TrajectorySpeedScale, ScaleOutsideTheUnitRangeIsRefusedAndNotStored)
{
  ScaledNode rig;
  RosTwoWrapper & node = rig.node();
  // A valid scale, stored by a request refused for its transformation.
  RosTwoWrapperTestAccess::Request valid;
  valid.transformation = {0, 0, 0, 1, 0, 0};
  valid.vel_scale = 0.5;
  valid.acc_scale = 0.7;
  ASSERT_EQ(ServiceResultCode::GENERAL_FAILURE, Access::fixedTrajectory(node, valid).success);
  ASSERT_EQ(0.5, Access::velScale(node));

  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case
  {
    double vel_scale;
    double acc_scale;
    std::string message;
  };
  const std::vector<Case> cases = {
    {0.0, 0.0, "fail: vel_scale 0 outside (0, 1]"},
    {-0.5, 0.5, "fail: vel_scale -0.5 outside (0, 1]"},
    {1.01, 0.5, "fail: vel_scale 1.01 outside (0, 1]"},
    {nan, 0.5, "fail: vel_scale nan outside (0, 1]"},
    {inf, 0.5, "fail: vel_scale inf outside (0, 1]"},
  };
  for (const auto & c : cases) {
    SCOPED_TRACE(c.message);
    RosTwoWrapperTestAccess::Request request;
    request.transformation = {0, 0, 0, 1, 0, 0, 0};
    request.vel_scale = c.vel_scale;
    request.acc_scale = c.acc_scale;
    const auto response = Access::fixedTrajectory(node, request);
    EXPECT_EQ(ServiceResultCode::GENERAL_FAILURE, response.success);
    EXPECT_EQ(c.message, response.message);
    EXPECT_EQ(0.5, Access::velScale(node));
    EXPECT_EQ(0.7, Access::accScale(node));
  }
  // Later waypoint motions still run with the stored scale.
  const int goals = rig.controller().goals();
  EXPECT_EQ(0, Access::waypointMotion(node, {{0.0, 0.0, 0.0, 0.0, 0.0, 0.0},
      {0.3, 0.2, 0.4, 0.0, 0.3, 0.0}}));
  EXPECT_EQ(goals + 1, rig.controller().goals());
}

TEST(TrajectorySpeedScale, AnyAccelerationScaleIsStoredAndTheRequestGoesOn)
{
  ScaledNode rig;
  RosTwoWrapper & node = rig.node();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Nothing times a motion with the acceleration scale: a client that leaves it at its default
  // 0, or sends anything else, gets past the scale check to the transformation's.
  for (const double acc_scale : {0.0, -1.0, 2.0, nan}) {
    SCOPED_TRACE(acc_scale);
    RosTwoWrapperTestAccess::Request request;
    request.transformation = {0, 0, 0, 1, 0, 0};
    request.vel_scale = 0.5;
    request.acc_scale = acc_scale;
    const auto response = Access::fixedTrajectory(node, request);
    EXPECT_EQ(ServiceResultCode::GENERAL_FAILURE, response.success);
    EXPECT_EQ("fail: transformation parameter size not equal to 7", response.message);
    EXPECT_EQ(0.5, Access::velScale(node));
    if (std::isnan(acc_scale)) {
      EXPECT_TRUE(std::isnan(Access::accScale(node)));
    } else {
      EXPECT_EQ(acc_scale, Access::accScale(node));
    }
  }
}

}  // namespace
