// The grab and move-joints services on the real robot against the simulated arm driver: each
// failing stage answers its code and text and writes its error text into the command log; and a
// return before any place.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <velmarin_protocol/srv/arm_grab.hpp>
#include <velmarin_protocol/srv/arm_move_joints.hpp>
#include <velmarin_protocol/srv/arm_release.hpp>
#include <visualization_msgs/msg/marker.hpp>

#include "grab_requests.hpp"
#include "log_capture.hpp"
#include "pick_place/pick_place_fixture.hpp"

namespace pick_place_test
{
namespace
{

using Grab = velmarin_protocol::srv::ArmGrab;
using MoveJoints = velmarin_protocol::srv::ArmMoveJoints;
using Return = velmarin_protocol::srv::ArmRelease;
using test_support::topGrasp;

const char kArrived[] = "\033[42m arrive the goal point\033[0m";

/// The first line of `file` in the one command log directory below `root`, "" without one.
std::string firstLineOf(const std::filesystem::path & root, const std::string & file)
{
  for (const auto & entry : std::filesystem::directory_iterator(root)) {
    std::ifstream in(entry.path() / file);
    std::string line;
    std::getline(in, line);
    return line;
  }
  return "";
}

// ------------------------------------------------------------------------ grab

struct GrabCase
{
  const char * name;
  std::shared_ptr<Grab::Request> request;
  const char * faults;          // from the start of the request
  const char * trigger;         // a log line of the request; nullptr: nothing happens there
  const char * trigger_faults;  // faults set at the trigger; nullptr: the workspace fills
  int code;
  const char * message;
  int goals;
  const char * saved_error;  // text of the command log's error file; nullptr: no log
  // First line of the log's joint file ("": none written); nullptr: not looked at.
  const char * joint_file_head;
};

void PrintTo(const GrabCase & c, std::ostream * os) {*os << c.name;}

// A cube on the floor, 0.45 m in front of the base and 0.25 m to the right.
std::shared_ptr<Grab::Request> floorCube()
{
  return topGrasp(0.45, -0.25, 0.0, 0.03);
}

const std::vector<GrabCase> kGrabCases = {
  {"grasped", floorCube(), kNoFaults, nullptr, nullptr, ServiceResultCode::SUCCESS, "success", 2,
    nullptr, nullptr},
  // An item that reaches half a metre up from the grasp point: while it is in the scene every
  // approach point above it lies inside it.
  {"no transition point", topGrasp(0.45, -0.25, 0.0, -0.25, {0.3, 0.3, 0.5}), kNoFaults,
    nullptr, nullptr, ServiceResultCode::TRANSITION_POINT_FAILED,
    "generate transition_point failed!", 0,
    "generate transition_point failed, error code = -4;\n", "1,6;"},
  {"first stage planning fails", floorCube(), kNoFaults, "Calculate the starting point pose",
    nullptr, ServiceResultCode::TRANSITION_PATH_PLAN_FAILED,
    "Go to transition point failed(path plan)", 0,
    "Go to transition point failed(path plan), error code = -5;\n", ""},
  {"first stage aborted by the controller", floorCube(), kAbortAtOnce, nullptr, nullptr,
    kAbortCode, "Go to transition point failed(arm controller run)", 1,
    "Go to transition point failed(arm controller run), error code = -5;\n", ""},
  {"second stage planning fails", floorCube(), kNoFaults,
    "Run removeAttachedCollisionObjectFromLink", nullptr,
    ServiceResultCode::TARGET_PATH_PLAN_FAILED,
    "From transition point to grab point failed!(path plan).", 1,
    "From transition point to grab point failed!(path plan), error code = -6;\n", "2,6;"},
  {"second stage aborted by the controller", floorCube(), kNoFaults,
    "armGrabCmd arrive transition point [first stage]", kAbortAtOnce, kAbortCode,
    "From transition point to grab point failed!(arm controller run).", 2,
    "From transition point to grab point failed!(arm controller run), error code = -6;\n",
    nullptr},
};

class GrabService : public SimulatedArm, public ::testing::WithParamInterface<GrabCase>
{
};

TEST_P(GrabService, AnswersAndLogsTheFailedStage)
{
  const GrabCase & c = GetParam();
  moveArmTo(kZero);
  ASSERT_TRUE(setFaults(c.faults)) << driver_->output();
  const auto tap = interruptAt(c.trigger, c.trigger_faults);
  const TemporaryDataRoot logs(caseName(::testing::TestParamInfo<GrabCase>(c, 0)));
  Access::setDataRoot(*node_, logs.prefix());

  auto response = std::make_shared<Grab::Response>();
  const int goals_before = goalsSent();
  Access::grab(*node_, c.request, response);

  EXPECT_EQ(c.code, response->success);
  EXPECT_EQ(c.message, response->message);
  if (tap) {
    EXPECT_TRUE(tap->fired());
  }
  EXPECT_EQ(
    c.saved_error == nullptr ? "<none>" : c.saved_error,
    commandLogError(logs.path(), "grabcmd_log_error.txt"));
  // The grasp alone when no approach point was found; the two ends of a failed plan from the
  // approach point to the grasp; nothing before the second stage.
  if (c.joint_file_head != nullptr) {
    EXPECT_EQ(c.joint_file_head, firstLineOf(logs.path(), "joint_positions.txt"));
  }
  EXPECT_TRUE(driver_->waitFor("action_goal ", 5s, goals_before + c.goals));
  EXPECT_EQ(goals_before + c.goals, goalsSent());
  // The item is in the scene only while the arm approaches.
  EXPECT_TRUE(Access::attached(*node_).empty());
}

INSTANTIATE_TEST_SUITE_P(
  Stages, GrabService, ::testing::ValuesIn(kGrabCases), caseName<GrabCase>);

// A box size the planning scene cannot take is refused like a pose that is no pose: before
// anything moves or the last grab's state changes. A zero edge is a flat item and is taken.
TEST_F(SimulatedArm, GrabRefusesABoxSizeThatIsNoSize)
{
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct SizeCase
  {
    Eigen::Vector3d size;
    const char * reason;
  };
  const SizeCase cases[] = {
    {{nan, 0.06, 0.06}, "obb_size.x is not finite"},
    {{0.06, -0.01, 0.06}, "obb_size.y is negative"},
    {{0.06, 0.06, inf}, "obb_size.z is not finite"},
    {{0.06, -inf, 0.0}, "obb_size.y is not finite"},
  };
  moveArmTo(kZero);
  for (const auto & c : cases) {
    SCOPED_TRACE(c.reason);
    Access::setGrab(*node_, smallBoxGrab(), false);
    test_support::LogCapture capture;
    auto response = std::make_shared<Grab::Response>();
    const int goals_before = goalsSent();
    Access::grab(*node_, topGrasp(0.45, -0.25, 0.0, 0.03, c.size), response);
    EXPECT_EQ(ServiceResultCode::GENERAL_FAILURE, response->success);
    EXPECT_EQ(std::string("fail: ") + c.reason, response->message);
    EXPECT_NE(
      std::string::npos,
      capture.text().find(std::string("[ERROR] armGrabCmdSrvCallback: ") + c.reason + ", refused"))
      << capture.text();
    EXPECT_EQ(goals_before, goalsSent());
    EXPECT_TRUE(Access::obbSize(*node_).isApprox(Eigen::Vector3d::Constant(0.06)));
    EXPECT_FALSE(Access::grabFlag(*node_));
    EXPECT_TRUE(Access::cloudsFrozen(*node_));
    EXPECT_TRUE(Access::attached(*node_).empty());
  }
}

// A flat item, measured with no height, is still a box in the planning scene (which takes no
// box with an edge of zero): the grab's item while the arm approaches it, and the placed item
// while the return searches its way out.
TEST_F(SimulatedArm, FlatItemIsStillABoxInTheScene)
{
  // The place pose the other tests of this program find is the one the node starts with.
  struct Restore
  {
    Eigen::Matrix4d place = Access::placeToolEnd(*node_);
    ~Restore() {Access::setPlaceToolEnd(*node_, place);}
  } restore;
  struct FlatCase
  {
    const char * name;
    const char * object;
    const char * trigger;  // a log line while the object is in the scene
    std::function<std::int32_t()> request;
  };
  const FlatCase cases[] = {
    {"grab", "garbage", "Run addAttachedCollisionObjectToLink", []() {
        moveArmTo(kZero);
        auto response = std::make_shared<Grab::Response>();
        // Grasped from above on the floor, its box centred at the grasp point.
        Access::grab(*node_, topGrasp(0.45, -0.25, 0.0, 0.0, {0.06, 0.06, 0.0}), response);
        return response->success;
      }},
    {"return", "grab_object", "Solve return Transition Point success", []() {
        moveArmTo(kGrabPose);
        GrabState grab = smallBoxGrab();
        grab.obb_size[2] = 0.0;
        Access::setGrab(*node_, grab, true);
        Access::setPlaceToolEnd(*node_, Access::toolEnd(*node_, kGrabPose));
        auto request = std::make_shared<Return::Request>();
        request->cmd = 1;
        auto response = std::make_shared<Return::Response>();
        Access::returnArm(*node_, request, response);
        return response->success;
      }},
  };
  for (const auto & c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> attached;
    ScopedLogTap tap(c.trigger, [&]() {attached = Access::attached(*node_);});
    EXPECT_EQ(ServiceResultCode::SUCCESS, c.request());
    ASSERT_TRUE(tap.fired());
    EXPECT_EQ(std::vector<std::string>{c.object}, attached);
    EXPECT_TRUE(Access::attached(*node_).empty());
  }
}

// ------------------------------------------------------------------------ move joints

struct MoveJointsCase
{
  const char * name;
  int cmd;
  std::vector<double> joints;  // cmd 0 and 3
  bool blocked_pose;  // cmd 1: the tool pose of the release pose, with obstacles around it
  const char * faults;
  int code;
  const char * message;
  const char * saved_error;  // text of the command log's error file; nullptr: no log
};

void PrintTo(const MoveJointsCase & c, std::ostream * os) {*os << c.name;}

const std::vector<MoveJointsCase> kMoveJointsCases = {
  {"joint goal in collision", 0, kInCollision, false, kNoFaults,
    ServiceResultCode::GENERAL_FAILURE, "armMoveJointsCmd moveToGoalNotUpdateObstacle failed!",
    "MoveJointsCmd failed(path plan), error code = -21;\n"},
  {"joint goal aborted by the controller", 0, kReleasePose, false, kAbortAtOnce, kAbortCode,
    "Go to transition point failed(arm controller run)",
    "MoveJointsCmd failed(arm controller run), error code = -21;\n"},
  {"return goal in collision", 3, kInCollision, false, kNoFaults,
    ServiceResultCode::GENERAL_FAILURE, "armReturnCmd moveToWaypointsNotUpdateObstacle failed!",
    "armReturnCmd failed(path plan), error code = -21;\n"},
  {"return goal aborted by the controller", 3, kReleasePose, false, kAbortAtOnce, kAbortCode,
    "Go to transition point failed(arm controller run)",
    "armReturnCmd failed(arm controller run), error code = -21;\n"},
  // The pose command writes no command log.
  {"tool pose inside obstacles", 1, {}, true, kNoFaults,
    ServiceResultCode::GOAL_PATH_PLAN_FAILED, "armMoveJointsCmd moveToGoalCallback plan failed!",
    nullptr},
  {"tool pose aborted by the controller", 1, {}, false, kAbortAtOnce, kAbortCode,
    "Go to transition point failed(arm controller run)", nullptr},
};

class MoveJointsService : public SimulatedArm,
  public ::testing::WithParamInterface<MoveJointsCase>
{
};

TEST_P(MoveJointsService, AnswersAndLogsTheFailedMotion)
{
  const MoveJointsCase & c = GetParam();
  moveArmTo(kGrabPose);
  ASSERT_TRUE(setFaults(c.faults)) << driver_->output();
  const TemporaryDataRoot logs(caseName(::testing::TestParamInfo<MoveJointsCase>(c, 0)));
  Access::setDataRoot(*node_, logs.prefix());

  auto request = std::make_shared<MoveJoints::Request>();
  request->cmd = c.cmd;
  request->target_joints.data = c.joints;
  if (c.cmd == 1) {
    // Behind the base, far from the arm: the obstacles the pose command maps from the cameras
    // stay, however near the arm's own links they lie.
    const Eigen::Matrix4d pose = Access::toolEnd(*node_, kReleasePose);
    const Eigen::Quaterniond q(Eigen::Matrix3d(pose.block<3, 3>(0, 0)));
    request->target_pose.position.x = pose(0, 3);
    request->target_pose.position.y = pose(1, 3);
    request->target_pose.position.z = pose(2, 3);
    request->target_pose.orientation.w = q.w();
    request->target_pose.orientation.x = q.x();
    request->target_pose.orientation.y = q.y();
    request->target_pose.orientation.z = q.z();
    if (c.blocked_pose) {
      std::vector<Eigen::Vector3f> block;
      for (int i = -6; i <= 6; ++i) {
        for (int j = -6; j <= 6; ++j) {
          for (int k = -6; k <= 6; ++k) {
            block.emplace_back(
              static_cast<float>(pose(0, 3) + 0.02 * i), static_cast<float>(pose(1, 3) + 0.02 * j),
              static_cast<float>(pose(2, 3) + 0.02 * k));
          }
        }
      }
      Access::setCameraCloud(*node_, block);
    }
  }

  auto response = std::make_shared<MoveJoints::Response>();
  Access::moveJoints(*node_, request, response);
  Access::setCameraCloud(*node_, {});

  EXPECT_EQ(c.code, response->success);
  EXPECT_EQ(c.message, response->message);
  EXPECT_EQ(
    c.saved_error == nullptr ? "<none>" : c.saved_error,
    commandLogError(logs.path(), "movejointscmd_log_error.txt"));
}

INSTANTIATE_TEST_SUITE_P(
  Stages, MoveJointsService, ::testing::ValuesIn(kMoveJointsCases), caseName<MoveJointsCase>);

// ------------------------------------------------------------------------ return

// No place runs in this program: the return finds the place pose the node starts with, the
// identity, so the placed object's box stands where the grab's offset from the tool puts it,
// measured from the base. The arm leaves as after any place.
TEST_F(SimulatedArm, ReturnBeforeAnyPlacePutsTheObjectByTheStartPose)
{
  std::mutex mutex;
  std::vector<visualization_msgs::msg::Marker> markers;
  auto marker_sub = probe_->create_subscription<visualization_msgs::msg::Marker>(
    "visualization_marker", rclcpp::QoS(20),
    [&](const visualization_msgs::msg::Marker & m) {
      std::lock_guard<std::mutex> lock(mutex);
      markers.push_back(m);
    });
  test_support::BackgroundSpinner spinner(probe_);
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!Access::markerMatched(*node_) && std::chrono::steady_clock::now() < deadline) {
    // Graph matching has no event to wait on here; poll it with a bound.
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_TRUE(Access::markerMatched(*node_));

  moveArmTo(kGrabPose);
  GrabState grab = smallBoxGrab();  // the box 5 cm along the tool's axis
  Access::setGrab(*node_, grab, true);
  auto request = std::make_shared<Return::Request>();
  request->cmd = 0;
  request->target_joints.data = kReleasePose;
  auto response = std::make_shared<Return::Response>();
  Access::returnArm(*node_, request, response);
  EXPECT_EQ(ServiceResultCode::SUCCESS, response->success) << response->message;
  EXPECT_TRUE(waitForJoints(kReleasePose, 2s));
  EXPECT_TRUE(Access::attached(*node_).empty());

  // The one marker of the request: the placed box, 6 cm plus the 2 cm margin on each side.
  const auto marker_deadline = std::chrono::steady_clock::now() + 5s;
  std::unique_lock<std::mutex> lock(mutex);
  while (markers.empty() && std::chrono::steady_clock::now() < marker_deadline) {
    lock.unlock();
    std::this_thread::sleep_for(20ms);
    lock.lock();
  }
  ASSERT_EQ(1U, markers.size());
  ASSERT_FALSE(markers[0].points.empty());
  Eigen::Vector3d lo = Eigen::Vector3d::Constant(1e9);
  Eigen::Vector3d hi = Eigen::Vector3d::Constant(-1e9);
  for (const auto & p : markers[0].points) {
    const Eigen::Vector3d v(p.x, p.y, p.z);
    lo = lo.cwiseMin(v);
    hi = hi.cwiseMax(v);
  }
  EXPECT_LT(((lo + hi) / 2.0 - Eigen::Vector3d(0.0, 0.0, 0.05)).norm(), 1e-9)
    << lo.transpose() << " to " << hi.transpose();
  EXPECT_LT(((hi - lo) - Eigen::Vector3d::Constant(0.1)).norm(), 1e-9)
    << lo.transpose() << " to " << hi.transpose();
}

}  // namespace
}  // namespace pick_place_test
