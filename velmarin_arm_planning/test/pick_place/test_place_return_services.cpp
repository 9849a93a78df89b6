// The place and return services against the simulated arm driver: the random place pose reached
// and kept for the return, the place search refused or failing, the way out of the placed
// object not found, the joint-count check, and each motion stage failing in planning or in the
// controller on the real robot and in simulation. No request leaves an object attached.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include <velmarin_protocol/srv/arm_grab.hpp>
#include <velmarin_protocol/srv/arm_release.hpp>

#include "log_capture.hpp"
#include "pick_place/pick_place_fixture.hpp"

namespace pick_place_test
{
namespace
{

using Place = velmarin_protocol::srv::ArmGrab;
using Return = velmarin_protocol::srv::ArmRelease;

const std::vector<double> kPlaceArea = {-0.75, 0.75, 0.3, 0.6};
const char kArrived[] = "\033[42m arrive the goal point\033[0m";

double horizontalRadius(const Eigen::Matrix4d & pose)
{
  return std::hypot(pose(0, 3), pose(1, 3));
}

// ------------------------------------------------------------------------ place

struct PlaceCase
{
  const char * name;
  bool real_robot;
  bool grabbed;  // false: no grab since the start, no reference joints
  std::vector<double> area;
  const char * faults;
  const char * trigger;  // a log line of the request; nullptr: nothing happens there
  const char * trigger_faults;  // set there; nullptr: the workspace fills with obstacles
  int code;
  const char * message;
  int goals;
};

void PrintTo(const PlaceCase & c, std::ostream * os) {*os << c.name;}

const std::vector<PlaceCase> kPlaceCases = {
  {"no grab since the start", true, false, kPlaceArea, kNoFaults, nullptr, nullptr,
    ServiceResultCode::GRAB_GOAL_FAILED, "generate generateRandomXyOfPose failed!", 0},
  {"place area out of reach", true, true, {-0.75, 0.75, 2.0, 2.5}, kNoFaults, nullptr, nullptr,
    ServiceResultCode::GRAB_GOAL_FAILED, "generate generateRandomXyOfPose failed!", 0},
  // Obstacles everywhere once the place pose was found.
  {"no transition point", true, true, kPlaceArea, kNoFaults, "Solve generateRandomXyOfPose",
    nullptr, ServiceResultCode::TRANSITION_POINT_FAILED,
    "generate generatePlaceTransitionPoint failed!", 0},
  {"transition planning fails", true, true, kPlaceArea, kNoFaults,
    "Solve place Transition Point success", nullptr,
    ServiceResultCode::TRANSITION_PATH_PLAN_FAILED, "Go to transition point failed(path plan)",
    0},
  {"transition planning fails in simulation", false, true, kPlaceArea, kNoFaults,
    "Solve place Transition Point success", nullptr, 0, "", 0},
  {"transition aborted by the controller", true, true, kPlaceArea, kAbortFaults, nullptr,
    nullptr, kAbortCode, "Go to transition point failed(arm controller run)", 1},
  {"transition rejected in simulation", false, true, kPlaceArea, "goal_acceptance: reject",
    nullptr, nullptr, 0, "", 1},
  // The obstacle cloud fills once the transition point is reached: what the cut around the
  // place pose leaves of it still blocks every motion.
  {"place goal planning fails", true, true, kPlaceArea, kNoFaults, kArrived, nullptr,
    ServiceResultCode::TARGET_PATH_PLAN_FAILED,
    "From transition point to grab point failed!(path plan).", 1},
  {"place goal aborted by the controller", true, true, kPlaceArea, kNoFaults, kArrived,
    kAbortFaults, kAbortCode, "From transition point to grab point failed!(arm controller run).",
    2},
};

class PlaceService : public SimulatedArm, public ::testing::WithParamInterface<PlaceCase>
{
};

TEST_P(PlaceService, FailsAndCleansUp)
{
  const PlaceCase & c = GetParam();
  moveArmTo(kGrabPose);
  GrabState grab = smallBoxGrab();
  if (!c.grabbed) {
    grab.grab_goal_joints.clear();
  }
  Access::setGrab(*node_, grab, true);
  Access::setPlaceArea(*node_, c.area);
  Access::setRealRobot(*node_, c.real_robot);
  ASSERT_TRUE(setFaults(c.faults)) << driver_->output();
  const auto tap = interruptAt(c.trigger, c.trigger_faults);

  auto response = std::make_shared<Place::Response>();
  const int goals_before = goalsSent();
  Access::place(*node_, std::make_shared<Place::Request>(), response);
  Access::setPlaceArea(*node_, kPlaceArea);

  EXPECT_EQ(c.code, response->success);
  EXPECT_EQ(c.message, response->message);
  if (tap) {
    EXPECT_TRUE(tap->fired());
  }
  EXPECT_TRUE(driver_->waitFor("action_goal ", 5s, goals_before + c.goals));
  EXPECT_EQ(goals_before + c.goals, goalsSent());
  EXPECT_TRUE(Access::attached(*node_).empty());
  EXPECT_FALSE(Access::cloudsFrozen(*node_));
  // The place does not consume the grab.
  EXPECT_TRUE(Access::grabFlag(*node_));
}

INSTANTIATE_TEST_SUITE_P(
  Stages, PlaceService, ::testing::ValuesIn(kPlaceCases), caseName<PlaceCase>);

TEST_F(SimulatedArm, PlaceReachesARandomPoseInTheAreaAndTheReturnLeavesIt)
{
  moveArmTo(kGrabPose);
  Access::setGrab(*node_, smallBoxGrab(), true);
  Access::setPlaceArea(*node_, kPlaceArea);
  const std::string full =
    "topic /robot/set_collision_sensitivity_topic: data=[1, 1, 1, 1, 1, 1, 1]";
  const std::string approach =
    "topic /robot/set_collision_sensitivity_topic: data=[1, 0, 0, 0, 0, 0, 0]";
  const int full_before = driver_->count(full);
  const int approach_before = driver_->count(approach);
  auto placed = std::make_shared<Place::Response>();
  Access::place(*node_, std::make_shared<Place::Request>(), placed);
  ASSERT_EQ(ServiceResultCode::SUCCESS, placed->success);
  EXPECT_EQ("success", placed->message);
  // On the real robot: full sensitivity for the way to the transition point, then only the
  // first value for the final approach.
  EXPECT_TRUE(driver_->waitFor(full, 5s, full_before + 1));
  EXPECT_TRUE(driver_->waitFor(approach, 5s, approach_before + 1));
  EXPECT_EQ(full_before + 1, driver_->count(full));
  EXPECT_EQ(approach_before + 1, driver_->count(approach));
  EXPECT_TRUE(Access::attached(*node_).empty());
  // A successful place keeps the clouds frozen for the return.
  EXPECT_TRUE(Access::cloudsFrozen(*node_));

  // The tool is at the chosen place pose, inside the area, at the grab's height and attitude.
  const Eigen::Matrix4d chosen = Access::placeToolEnd(*node_);
  const auto distance = [&chosen]() {
      const Eigen::Matrix4d reached = Access::toolEnd(*node_, Access::joints(*node_));
      return (reached.block<3, 1>(0, 3) - chosen.block<3, 1>(0, 3)).norm();
    };
  // The last joint state may still be on its way when the result has arrived.
  const auto deadline = std::chrono::steady_clock::now() + 2s;
  while (distance() > 0.005 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_LT(distance(), 0.005);
  EXPECT_GE(horizontalRadius(chosen), kPlaceArea[2] - 1e-6);
  EXPECT_LE(horizontalRadius(chosen), kPlaceArea[3] + 1e-6);
  const Eigen::Matrix4d grabbed = Access::toolEnd(*node_, kGrabPose);
  EXPECT_NEAR(grabbed(2, 3), chosen(2, 3), 1e-6);
  EXPECT_NEAR(grabbed(2, 2), chosen(2, 2), 1e-6);

  Access::setRealRobot(*node_, false);
  auto request = std::make_shared<Return::Request>();
  request->cmd = 0;
  request->target_joints.data = kReleasePose;
  auto returned = std::make_shared<Return::Response>();
  Access::returnArm(*node_, request, returned);
  EXPECT_EQ(ServiceResultCode::SUCCESS, returned->success);
  EXPECT_TRUE(waitForJoints(kReleasePose, 2s));
  EXPECT_FALSE(Access::cloudsFrozen(*node_));
  EXPECT_FALSE(Access::grabFlag(*node_));
}

TEST_F(SimulatedArm, ThinSoftObjectIsPlacedWithoutABox)
{
  moveArmTo(kGrabPose);
  GrabState grab = smallBoxGrab();
  grab.obb_size[0] = 0.2;
  grab.obb_size[1] = 0.05;
  grab.obb_size[2] = 0.03;
  grab.trash_type = static_cast<int>(TrashType::TRASH_TYPE_2);
  Access::setGrab(*node_, grab, true);
  // Ends before any motion: the attachment decision is all this looks at.
  Access::setPlaceArea(*node_, {-0.75, 0.75, 2.0, 2.5});
  test_support::LogCapture capture;
  auto response = std::make_shared<Place::Response>();
  Access::place(*node_, std::make_shared<Place::Request>(), response);
  Access::setPlaceArea(*node_, kPlaceArea);
  EXPECT_EQ(ServiceResultCode::GRAB_GOAL_FAILED, response->success);
  const auto messages = capture.messages();
  EXPECT_EQ(1, std::count(messages.begin(), messages.end(), "don't attach grab_object..... "));
  EXPECT_EQ(0, std::count(messages.begin(), messages.end(), "attach grab_object..... "));
  EXPECT_TRUE(Access::attached(*node_).empty());
}

// The carried box is where the grab measured it from: the tool end that the tool matrix gives,
// also after a change of tool. Probed along the tool's axis, through the box's centre, just
// outside and just inside both faces across that axis while a place holds it (the place ends at
// an area out of reach, before any motion).
TEST_F(SimulatedArm, HeldObjectIsModelledAtTheToolEnd)
{
  moveArmTo(kGrabPose);
  const Eigen::Matrix4d configured = Access::toolMatrix(*node_);
  struct Restore
  {
    Eigen::Matrix4d tool;
    ~Restore()
    {
      Access::setToolMatrix(*node_, tool);
      Access::setPlaceArea(*node_, kPlaceArea);
    }
  } restore{configured};
  // The table's second tool: its end 2 cm to the side of the flange axis and 18 cm out.
  Eigen::Matrix4d brush = Eigen::Matrix4d::Identity();
  brush(0, 3) = 0.02;
  brush(2, 3) = 0.18;
  struct ToolCase
  {
    const char * name;
    Eigen::Matrix4d tool;
  };
  const ToolCase tools[] = {{"configured tool", configured}, {"tool changed", brush}};
  // The 6 cm object 5 cm along the tool's axis, with its 2 cm margin: a box 9 cm long on that
  // axis, from 0.5 cm to 9.5 cm past the tool end.
  struct Probe
  {
    double along;  // from the tool end along its z axis (m)
    bool inside;
  };
  const Probe probes[] = {{0.0, false}, {0.01, true}, {0.09, true}, {0.10, false}};
  for (const auto & t : tools) {
    SCOPED_TRACE(t.name);
    Access::setToolMatrix(*node_, t.tool);
    Access::setGrab(*node_, smallBoxGrab(), true);
    Access::setPlaceArea(*node_, {-0.75, 0.75, 2.0, 2.5});
    std::vector<bool> touched;
    ScopedLogTap tap(" ERROR: generateRandomXyOfPose FAILED! ", [&]() {
        const std::vector<double> joints = Access::joints(*node_);
        const Eigen::Matrix4d tool_end = Access::toolEnd(*node_, joints);
        for (const auto & probe : probes) {
          const Eigen::Vector3d point = (tool_end * Eigen::Vector4d(0.0, 0.0, probe.along, 1.0))
            .head<3>();
          touched.push_back(Access::touches(*node_, joints, point));
        }
      });
    auto response = std::make_shared<Place::Response>();
    Access::place(*node_, std::make_shared<Place::Request>(), response);
    EXPECT_EQ(ServiceResultCode::GRAB_GOAL_FAILED, response->success);
    ASSERT_TRUE(tap.fired());
    ASSERT_EQ(std::size(probes), touched.size());
    for (std::size_t i = 0; i < touched.size(); ++i) {
      EXPECT_EQ(probes[i].inside, touched[i])
        << "probe " << probes[i].along << " m past the tool end";
    }
    EXPECT_TRUE(Access::attached(*node_).empty());
  }
}

// ------------------------------------------------------------------------ return

enum class End
{
  START,
  TARGET,
  FIRST_STAGE,
};

struct ReturnCase
{
  const char * name;
  bool real_robot;
  int cmd;
  std::vector<double> start;  // the arm at the place pose
  std::vector<double> target;
  const char * faults;
  const char * second_stage_faults;  // once the way out has been found and moved; nullptr: none
  int code;
  const char * message;
  int goals;
  End end;
  bool grab_flag_after;
  const char * saved_error;  // text of the command log's error file; nullptr: no log
};

void PrintTo(const ReturnCase & c, std::ostream * os) {*os << c.name;}

const std::vector<ReturnCase> kReturnCases = {
  {"joint target reached", true, 0, kGrabPose, kReleasePose, kNoFaults, nullptr,
    ServiceResultCode::SUCCESS, "success", 2, End::TARGET, false, nullptr},
  // On the base axis no radial way out exists.
  {"no way out of the placed object", true, 0, kZero, kReleasePose, kNoFaults, nullptr,
    ServiceResultCode::TRANSITION_POINT_FAILED, "generate generateReturnTransitionPoint failed!", 0,
    End::START, true, nullptr},
  {"pose command ends after the first stage", true, 1, kGrabPose, {}, kNoFaults, nullptr,
    ServiceResultCode::SUCCESS, "success", 1, End::FIRST_STAGE, false, nullptr},
  {"joint target of n_dof - 1 values", true, 0, kGrabPose, {0.0, -0.9, -1.6, 0.0, -0.64},
    kNoFaults, nullptr, ServiceResultCode::TARGET_JOINTS_SIZE_MISMATCH,
    "n_dof_ dose not equal data.size();!", 1, End::FIRST_STAGE, false, nullptr},
  {"way out aborted by the controller", true, 0, kGrabPose, kReleasePose, kAbortFaults, nullptr,
    kAbortCode, "From grab point to transition point failed(arm controller run)", 1,
    End::FIRST_STAGE, false, nullptr},
  {"way out rejected in simulation", false, 0, kGrabPose, kReleasePose,
    "goal_acceptance: reject", nullptr, 0, "", 1, End::START, false, nullptr},
  {"target planning fails", true, 0, kGrabPose, kInCollision, kNoFaults, nullptr,
    ServiceResultCode::RELEASE_PATH_PLAN_FAILED,
    "From transition point to release point failed(path plan)", 1, End::FIRST_STAGE, false,
    "From transition point to release point failed(path plan), error code =-101;\n"},
  {"target planning fails in simulation", false, 0, kGrabPose, kInCollision, kNoFaults, nullptr, 0,
    "", 1, End::FIRST_STAGE, false, nullptr},
  {"target aborted by the controller", true, 0, kGrabPose, kReleasePose, kNoFaults, kAbortFaults,
    kAbortCode, "From transition point to release point failed(arm controller run)", 2,
    End::FIRST_STAGE, false,
    "From transition point to release point failed(arm controller run), error code =-101;\n"},
};

class ReturnService : public SimulatedArm, public ::testing::WithParamInterface<ReturnCase>
{
};

TEST_P(ReturnService, AnswersAndCleansUp)
{
  const ReturnCase & c = GetParam();
  moveArmTo(c.start);
  Access::setGrab(*node_, smallBoxGrab(), true);
  // The object was put down where the tool is now.
  Access::setPlaceToolEnd(*node_, Access::toolEnd(*node_, c.start));
  Access::setRealRobot(*node_, c.real_robot);
  ASSERT_TRUE(setFaults(c.faults)) << driver_->output();
  std::unique_ptr<ScopedLogTap> tap;
  if (c.second_stage_faults != nullptr) {
    const std::string faults = c.second_stage_faults;
    tap = std::make_unique<ScopedLogTap>(
      "*********************test release grab_goal_transition_point_0*********************",
      [faults]() {setFaults(faults);});
  }

  const TemporaryDataRoot logs(caseName(::testing::TestParamInfo<ReturnCase>(c, 0)));
  Access::setDataRoot(*node_, logs.prefix());

  auto request = std::make_shared<Return::Request>();
  request->cmd = c.cmd;
  request->target_joints.data = c.target;
  auto response = std::make_shared<Return::Response>();
  const int goals_before = goalsSent();
  Access::returnArm(*node_, request, response);
  // Unlike the release, a failed way out writes no command log.
  EXPECT_EQ(c.saved_error == nullptr ? "<none>" : c.saved_error, commandLogError(logs.path()));

  EXPECT_EQ(c.code, response->success);
  EXPECT_EQ(c.message, response->message);
  if (tap) {
    EXPECT_TRUE(tap->fired());
  }
  EXPECT_TRUE(driver_->waitFor("action_goal ", 5s, goals_before + c.goals));
  EXPECT_EQ(goals_before + c.goals, goalsSent());
  EXPECT_TRUE(Access::attached(*node_).empty());
  EXPECT_FALSE(Access::cloudsFrozen(*node_));
  EXPECT_EQ(c.grab_flag_after, Access::grabFlag(*node_));
  const auto end = Access::joints(*node_);
  switch (c.end) {
    case End::START:
      EXPECT_TRUE(near(end, c.start, kJointTolerance));
      break;
    case End::TARGET:
      // The last joint state may still be on its way when the result has arrived.
      EXPECT_TRUE(waitForJoints(c.target, 2s));
      break;
    case End::FIRST_STAGE:
      EXPECT_FALSE(near(end, c.start, kJointTolerance));
      EXPECT_FALSE(near(end, c.target, kJointTolerance));
      break;
  }
}

INSTANTIATE_TEST_SUITE_P(
  Stages, ReturnService, ::testing::ValuesIn(kReturnCases), caseName<ReturnCase>);

// The joint target is where the way out ends: the second stage starts at its own target, so the
// way out is the one motion sent.
TEST_F(SimulatedArm, ReturnToWhereItsWayOutEndsSendsTheWayOutOnly)
{
  moveArmTo(kGrabPose);
  ASSERT_TRUE(waitForJoints(kGrabPose, 10s, kHeldTolerance));
  Access::setGrab(*node_, smallBoxGrab(), true);
  Access::setPlaceToolEnd(*node_, Access::toolEnd(*node_, kGrabPose));

  auto request = std::make_shared<Return::Request>();
  request->cmd = 0;
  // The way out's end as the node logs it, six significant digits: within 1e-5 rad. It becomes
  // the target before the service reads it.
  std::vector<double> way_out;
  ScopedLogTap found("q_transition: ", [&](const std::string & line) {
      std::istringstream values(line.substr(line.find(": ") + 2));
      for (std::string value; std::getline(values, value, ',');) {
        if (value.find_first_not_of(' ') != std::string::npos) {
          way_out.push_back(std::stod(value));
        }
      }
      request->target_joints.data = way_out;
    });
  // Once the target is read, the second stage starts from the joints the node holds: they must
  // be the way out's end, not a joint state from the way there.
  bool settled = false;
  ScopedLogTap second_stage("request->target_joints.data", [&]() {
      settled = waitForJoints(way_out, 10s, 1e-4);
    });

  auto response = std::make_shared<Return::Response>();
  const int goals_before = goalsSent();
  Access::returnArm(*node_, request, response);
  ASSERT_TRUE(found.fired());
  ASSERT_EQ(6U, way_out.size());
  ASSERT_TRUE(second_stage.fired());
  EXPECT_TRUE(settled);
  EXPECT_EQ(ServiceResultCode::SUCCESS, response->success);
  EXPECT_EQ("success", response->message);
  EXPECT_TRUE(driver_->waitFor("action_goal ", 5s, goals_before + 1));
  EXPECT_EQ(goals_before + 1, goalsSent());
  EXPECT_TRUE(near(Access::joints(*node_), way_out, 1e-4));
  EXPECT_TRUE(Access::attached(*node_).empty());
  EXPECT_FALSE(Access::cloudsFrozen(*node_));
  EXPECT_FALSE(Access::grabFlag(*node_));
}

}  // namespace
}  // namespace pick_place_test
