// The clean-paper run against the simulated arm driver: its three motions, each failing in
// planning or in the controller, with the result and the arrival and failure lines it logs; and
// the check of the toilet centre, which refuses only what the run reads.
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <geometry_msgs/msg/point.hpp>
#include <velmarin_protocol/action/arm_clean_paper_on_toilet.hpp>

#include "log_capture.hpp"
#include "pick_place/pick_place_fixture.hpp"

namespace pick_place_test
{
namespace
{

using PaperGoal = velmarin_protocol::action::ArmCleanPaperOnToilet::Goal;

// A paper 0.15 m above the base's plane, wiped towards a toilet centre 0.16 m away.
PaperGoal paperGoal()
{
  PaperGoal goal;
  goal.target_paper_pose.position.x = 0.40;
  goal.target_paper_pose.position.y = 0.10;
  goal.target_paper_pose.position.z = 0.15;
  // Half a turn about x: the tool's z axis points straight down.
  goal.target_paper_pose.orientation.w = 0.0;
  goal.target_paper_pose.orientation.x = 1.0;
  goal.toilt_center_pose.position.x = 0.45;
  goal.toilt_center_pose.position.y = -0.05;
  goal.toilt_center_pose.position.z = 0.15;
  goal.toilt_center_pose.orientation.w = 1.0;
  return goal;
}

// The lines that tell how far the wipe came.
const std::string kAtTransition = "\033[2;32marrive transition point.\033[0m";
const std::string kAtPaper = "\033[2;32marrive paper point.\033[0m";
const std::string kTransitionFailed = "Move to transition point FAILED!";
const std::string kPaperFailed = "Move to paper point FAILED!";
const std::string kFinalFailed = "Move to final point FAILED!";

struct PaperCase
{
  const char * name;
  bool real_robot;
  const char * faults;   // from the start of the run
  const char * trigger;  // a log line of the run; nullptr: nothing happens there
  const char * trigger_faults;  // set there; nullptr: the workspace fills with obstacles
  int code;
  const char * message;
  std::vector<std::string> lines;  // of the five above, in order
  int goals;
};

void PrintTo(const PaperCase & c, std::ostream * os) {*os << c.name;}

const std::vector<PaperCase> kCases = {
  {"wiped", true, kNoFaults, nullptr, nullptr, 0, "Finished executing arm armCleanPaperAction",
    {kAtTransition, kAtPaper}, 3},
  // The obstacles come after the three poses were solved and before the map is cut around the
  // wipe.
  {"transition planning fails", true, kNoFaults, "Solve final pose success", nullptr,
    ServiceResultCode::TARGET_PATH_PLAN_FAILED, "Move to transition point FAILED!(plan)",
    {kTransitionFailed}, 0},
  {"transition aborted by the controller", true, kAbortAtOnce, nullptr, nullptr, kAbortCode,
    "Move to transition point FAILED!(arm controller run)", {kTransitionFailed}, 1},
  {"paper planning fails", true, kNoFaults, "arrive transition point.", nullptr,
    ServiceResultCode::TARGET_PATH_PLAN_FAILED, "Move to paper point FAILED!(plan)",
    {kAtTransition, kPaperFailed}, 1},
  {"paper aborted by the controller", true, kNoFaults, "arrive transition point.", kAbortAtOnce,
    kAbortCode, "Move to paper point FAILED!(arm controller run)", {kAtTransition, kPaperFailed},
    2},
  {"final planning fails", true, kNoFaults, "arrive paper point.", nullptr,
    ServiceResultCode::TARGET_PATH_PLAN_FAILED, "Move to final point FAILED!(plan)",
    {kAtTransition, kAtPaper, kFinalFailed}, 2},
  {"final aborted by the controller", true, kNoFaults, "arrive paper point.", kAbortAtOnce,
    kAbortCode, "Move to final point FAILED!(arm controller run)",
    {kAtTransition, kAtPaper, kFinalFailed}, 3},
  // In simulation the failure is logged, and the result stays as it was created.
  {"paper rejected in simulation", false, kNoFaults, "arrive transition point.",
    "goal_acceptance: reject", 0, "", {kAtTransition, kPaperFailed}, 2},
};

class CleanPaper : public SimulatedArm, public ::testing::WithParamInterface<PaperCase>
{
};

TEST_P(CleanPaper, LogsHowFarTheWipeCame)
{
  const PaperCase & c = GetParam();
  moveArmTo(kGrabPose);
  Access::setRealRobot(*node_, c.real_robot);
  ASSERT_TRUE(setFaults(c.faults)) << driver_->output();
  const auto tap = interruptAt(c.trigger, c.trigger_faults);
  test_support::LogCapture capture;
  const int goals_before = goalsSent();
  const auto outcome = Access::paperRun(*node_, paperGoal());

  if (tap) {
    EXPECT_TRUE(tap->fired());
  }
  EXPECT_EQ(c.code, outcome.success);
  EXPECT_EQ(c.message, outcome.message);
  const std::vector<std::string> watched = {
    kAtTransition, kAtPaper, kTransitionFailed, kPaperFailed, kFinalFailed};
  std::vector<std::string> lines;
  for (const auto & m : capture.messages()) {
    if (std::find(watched.begin(), watched.end(), m) != watched.end()) {
      lines.push_back(m);
    }
  }
  EXPECT_EQ(c.lines, lines);
  EXPECT_TRUE(driver_->waitFor("action_goal ", 5s, goals_before + c.goals));
  EXPECT_EQ(goals_before + c.goals, goalsSent());
}

INSTANTIATE_TEST_SUITE_P(Stages, CleanPaper, ::testing::ValuesIn(kCases), caseName<PaperCase>);

// The run reads only the centre's x and y: its height may be unknown, its x and y may not.
struct CentreCase
{
  const char * name;
  double geometry_msgs::msg::Point::* field;
  double value;
  int code;
  const char * message;
  int goals;
};

void PrintTo(const CentreCase & c, std::ostream * os) {*os << c.name;}

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
const char * const kWiped = "Finished executing arm armCleanPaperAction";
const char * const kCentreRefused =
  "armCleanPaperAction refused: toilt_center_pose position is not finite, nothing moved";

const std::vector<CentreCase> kCentreCases = {
  {"centre height unknown", &geometry_msgs::msg::Point::z, kNaN, 0, kWiped, 3},
  {"centre height infinite", &geometry_msgs::msg::Point::z, kInf, 0, kWiped, 3},
  {"centre x unknown", &geometry_msgs::msg::Point::x, kNaN,
    ActionResultCode::TASK_NOT_RUN, kCentreRefused, 0},
  {"centre y infinite", &geometry_msgs::msg::Point::y, -kInf,
    ActionResultCode::TASK_NOT_RUN, kCentreRefused, 0},
};

class CleanPaperCentre : public SimulatedArm, public ::testing::WithParamInterface<CentreCase>
{
};

TEST_P(CleanPaperCentre, OnlyTheValuesTheRunReadsAreChecked)
{
  const CentreCase & c = GetParam();
  moveArmTo(kGrabPose);
  Access::setRealRobot(*node_, true);
  ASSERT_TRUE(setFaults(kNoFaults)) << driver_->output();
  PaperGoal goal = paperGoal();
  goal.toilt_center_pose.position.*c.field = c.value;
  const int goals_before = goalsSent();
  const auto outcome = Access::paperRun(*node_, goal);

  EXPECT_EQ(c.code, outcome.success);
  EXPECT_EQ(c.message, outcome.message);
  EXPECT_TRUE(driver_->waitFor("action_goal ", 5s, goals_before + c.goals));
  EXPECT_EQ(goals_before + c.goals, goalsSent());
}

INSTANTIATE_TEST_SUITE_P(
  Goals, CleanPaperCentre, ::testing::ValuesIn(kCentreCases), caseName<CentreCase>);

}  // namespace
}  // namespace pick_place_test
