// The toilet-lid runs against the simulated arm driver, on the real robot: the lift's arc with a
// shifted tool point, checked where the arm is sent and where it ends, and each failing stage of
// the release with its result and log line.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include <Eigen/Geometry>

#include "log_capture.hpp"
#include "pick_place/pick_place_fixture.hpp"
#include "toilet_lid_scene.hpp"

namespace pick_place_test
{
namespace
{

using test_support::deg;
using test_support::kClosedTop;
using test_support::kHinge1;
using test_support::kOpenTop;
using test_support::lidGoal;

/// Grip on the given points, approach from 6 cm off the lid, no wait after gripping.
Access::LidSettings lidSettings()
{
  Access::LidSettings s;
  s.suck_ready = {0.0, 0.0, 0.06};
  s.release_suck_ready = {-0.06, 0.0, 0.0};
  s.quit = {-0.08, 0.0, 0.05};
  return s;
}

Eigen::Matrix4d pose(const Eigen::Matrix3d & rotation, const Eigen::Vector3d & position)
{
  Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
  m.block<3, 3>(0, 0) = rotation;
  m.block<3, 1>(0, 3) = position;
  return m;
}

Eigen::Matrix4d translation(const Eigen::Vector3d & t)
{
  return pose(Eigen::Matrix3d::Identity(), t);
}

/// The joints of the last point of the last trajectory goal in the driver's output.
std::vector<double> lastGoalEnd(const std::string & output)
{
  const auto goal = output.rfind("action_goal ");
  const auto last = output.find("last=[", goal);
  std::vector<double> joints;
  if (goal == std::string::npos || last == std::string::npos) {
    return joints;
  }
  std::istringstream in(output.substr(last + 6, output.find(']', last) - last - 6));
  std::string value;
  while (std::getline(in, value, ',')) {
    joints.push_back(std::stod(value));
  }
  return joints;
}

::testing::AssertionResult poseNear(
  const Eigen::Matrix4d & expected, const Eigen::Matrix4d & actual, double tolerance)
{
  if ((expected - actual).cwiseAbs().maxCoeff() > tolerance) {
    return ::testing::AssertionFailure() << "expected\n" << expected << "\nactual\n" << actual;
  }
  return ::testing::AssertionSuccess();
}

TEST_F(SimulatedArm, LiftTurnsTheShiftedToolPointAboutTheHingeAndTheToolWithTheLid)
{
  moveArmTo(kGrabPose);
  // A shift of the tool point along all three tool axes, as a suction cup off the tool's axis.
  const Eigen::Vector3d tcp(0.02, 0.01, 0.03);
  Access::LidSettings settings = lidSettings();
  settings.tcp = tcp;
  Access::setLidSettings(*node_, settings);

  test_support::LogCapture capture;
  const auto outcome = Access::lidRun(*node_, lidGoal(0));
  ASSERT_EQ(0, outcome.success) << outcome.message;
  EXPECT_EQ("Finished executing arm armToiletLidAction", outcome.message);

  // Worked out by hand for this lid: on the closed lid the tool's x axis points from the suction
  // point to the hinge (+x) and its z axis along the lid's normal, down, so its y axis is -y.
  // The arc turns about +y through the first hinge point, which lifts the lid's free edge; the
  // tool turns about its own y axis by the same angle.
  Eigen::Matrix3d gripped;
  gripped << 1, 0, 0,
    0, -1, 0,
    0, 0, -1;
  const Eigen::Vector3d ready = kClosedTop + Eigen::Vector3d(0.0, 0.0, 0.06);
  const Eigen::Vector3d shifted_start = ready + gripped * tcp;
  const Eigen::Vector3d axis = Eigen::Vector3d::UnitY();
  // The lid opens by 100 degrees; the arc stops 5 degrees short of it.
  const double end = deg(95);
  const auto toolPointAt = [&](double angle) {
      return pose(
        gripped * Eigen::AngleAxisd(angle, Eigen::Vector3d::UnitY()).toRotationMatrix(),
        kHinge1 + Eigen::AngleAxisd(angle, axis) * (shifted_start - kHinge1));
    };
  // The configured tool has no rotation: its shifted copy moves the tool point by tcp.
  const Eigen::Matrix4d tool = Access::toolMatrix(*node_);
  ASSERT_TRUE((tool.block<3, 3>(0, 0).isIdentity(1e-12)));
  const auto flangeAt = [&](double angle) {
      return Eigen::Matrix4d(toolPointAt(angle) * (tool * translation(tcp)).inverse());
    };

  // Every waypoint after the first is logged with its flange position: every ten degrees, then
  // the end.
  std::map<int, Eigen::Vector3d> logged;
  for (const auto & m : capture.messages()) {
    int k = 0;
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;
    if (std::sscanf(m.c_str(), "waypoint[%d]: x: %lf, y: %lf, z:%lf", &k, &x, &y, &z) == 4) {
      logged[k] = Eigen::Vector3d(x, y, z);
    }
  }
  std::map<int, Eigen::Vector3d> expected;
  for (int k = 1; k <= 9; ++k) {
    expected[k] = flangeAt(deg(10.0 * k)).block<3, 1>(0, 3);
  }
  expected[10] = flangeAt(end).block<3, 1>(0, 3);
  EXPECT_EQ(expected.size(), logged.size());
  for (const auto & [k, position] : expected) {
    SCOPED_TRACE("waypoint " + std::to_string(k));
    ASSERT_EQ(1U, logged.count(k));
    EXPECT_LT((logged[k] - position).norm(), 1e-6) << logged[k].transpose();
  }

  // The arc's motion ends at the arc's end: where the driver was sent, and where the arm is.
  const std::vector<double> sent = lastGoalEnd(driver_->output());
  ASSERT_EQ(6U, sent.size()) << driver_->output();
  EXPECT_TRUE(poseNear(flangeAt(end), Access::toolEnd(*node_, sent) * tool.inverse(), 1e-5));
  ASSERT_TRUE(waitForJoints(sent, 2s));
  EXPECT_TRUE(poseNear(
      toolPointAt(end), Access::toolEnd(*node_, Access::joints(*node_)) * translation(tcp), 2e-3));
}

// ------------------------------------------------------------------------ release

struct ReleaseCase
{
  const char * name;
  const char * trigger;  // a log line of the run
  const char * faults;   // set there; nullptr: the workspace fills with obstacles there
  int code;
  const char * message;
  const char * log_line;
  int goals;
};

void PrintTo(const ReleaseCase & c, std::ostream * os) {*os << c.name;}

constexpr int kAllInCollision = -2;  // no solution of a waypoint is free

const std::vector<ReleaseCase> kReleaseCases = {
  {"first arc start unsolved", "Solve suck pose success", nullptr, kAllInCollision,
    "Can not get solution of the close trajectory!",
    "Can not get solution of the close trajectory!", 0},
  {"first arc waypoint unsolved", "waypoint[1]:", nullptr, kAllInCollision,
    "fail:cannot get valid solution while solve waypoint_list",
    "fail:cannot get valid solution while solve waypoint_list", 0},
  {"second arc start unsolved", "Solve close lid waypoint success", nullptr, kAllInCollision,
    "Can not get solution of the close trajectory2!",
    "Can not get solution of the close trajectory2!", 0},
  {"second arc waypoint unsolved", "waypoint_2[1]:", nullptr, kAllInCollision,
    "fail:cannot get valid solution while solve waypoint_list_2",
    "fail:cannot get valid solution while solve waypoint_list_2", 0},
  {"suck planning fails", "arrive suck_ready point.", nullptr,
    ServiceResultCode::TARGET_PATH_PLAN_FAILED, "Move to suck point FAILED!(plan)",
    "Move to suck point FAILED!", 1},
  {"first arc aborted by the controller", "arrive suck point.", kAbortAtOnce, kAbortCode,
    "Move to jointwaypoints pose FAILED!(arm controller run)",
    "Move to jointwaypoints pose FAILED!", 3},
  // The result of the second arc lacks the "to" of its log line.
  {"second arc planning fails", "arrive jointwaypoints pose.", nullptr,
    ServiceResultCode::TARGET_PATH_PLAN_FAILED, "Move jointwaypoints_2 pose FAILED!(plan)",
    "Move to jointwaypoints_2 pose FAILED!", 3},
  {"second arc aborted by the controller", "arrive jointwaypoints pose.", kAbortAtOnce,
    kAbortCode, "Move jointwaypoints_2 pose FAILED!(arm controller run)",
    "Move to jointwaypoints_2 pose FAILED!", 4},
  {"withdrawal planning fails", "Solve quit pose success", nullptr,
    ServiceResultCode::TARGET_PATH_PLAN_FAILED, "Move to quit point FAILED!(plan)",
    "Move to quit point FAILED!", 4},
};

class LidRelease : public SimulatedArm, public ::testing::WithParamInterface<ReleaseCase>
{
};

TEST_P(LidRelease, FailingStageAnswersItsText)
{
  const ReleaseCase & c = GetParam();
  moveArmTo(kGrabPose);
  Access::setLidSettings(*node_, lidSettings());
  const auto tap = interruptAt(c.trigger, c.faults);
  test_support::LogCapture capture;
  const int goals_before = goalsSent();
  const auto outcome = Access::lidRun(*node_, lidGoal(1));

  EXPECT_TRUE(tap->fired());
  EXPECT_EQ(c.code, outcome.success);
  EXPECT_EQ(c.message, outcome.message);
  const auto messages = capture.messages();
  EXPECT_NE(messages.end(), std::find(messages.begin(), messages.end(), c.log_line));
  EXPECT_TRUE(driver_->waitFor("action_goal ", 5s, goals_before + c.goals));
  EXPECT_EQ(goals_before + c.goals, goalsSent());
}

INSTANTIATE_TEST_SUITE_P(
  Stages, LidRelease, ::testing::ValuesIn(kReleaseCases), caseName<ReleaseCase>);

}  // namespace
}  // namespace pick_place_test
