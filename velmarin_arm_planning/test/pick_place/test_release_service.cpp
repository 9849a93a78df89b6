// The release service against the simulated arm driver: refused without a grab, the joint target
// reached, the pose command that stops after the first stage, the joint-count check, and each
// motion stage failing in planning or in the controller on the real robot and in simulation.
// After every request nothing stays attached to the planning scene, the clouds follow the
// cameras again and the next release needs a new grab.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <thread>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <pcl_conversions/pcl_conversions.h>
#include <sensor_msgs/msg/point_cloud2.hpp>
#include <velmarin_protocol/srv/arm_grab.hpp>
#include <velmarin_protocol/srv/arm_release.hpp>
#include <visualization_msgs/msg/marker.hpp>

#include "grab_requests.hpp"
#include "log_capture.hpp"
#include "pick_place/pick_place_fixture.hpp"

namespace pick_place_test
{
namespace
{

using Release = velmarin_protocol::srv::ArmRelease;

enum class End
{
  START,        // the arm did not move
  TARGET,       // the arm is at the requested joints
  FIRST_STAGE,  // the arm moved, but not to the requested joints
};

// Stands for "the code of the controller's last result".
constexpr int kControllerCode = kAbortCode;

// The command log's inputs of a joint command: the robot's joint count and the command type,
// then the requested joints as they arrived, also when the first stage failed before they were
// checked.
constexpr const char * kReleasePoseCommand =
  "dof of robot:6,cmd type:0;\n0.000000,-0.900000,-1.600000,0.000000,-0.640000,0.000000;\n";
constexpr const char * kInCollisionCommand =
  "dof of robot:6,cmd type:0;\n0.000000,2.000000,2.500000,0.000000,0.000000,0.000000;\n";

struct ReleaseCase
{
  const char * name;
  bool real_robot;
  bool grabbed;
  int cmd;
  std::vector<double> start;
  std::vector<double> grab_transition;  // used when no release transition point exists
  std::vector<double> target;
  const char * faults;               // from the start of the request
  const char * second_stage_faults;  // once the first stage has arrived; nullptr: none
  int code;
  const char * message;
  int goals;  // trajectory goals sent by the request
  End end;
  const char * saved_error;  // text of the command log's error file; nullptr: no log
  const char * saved_command;  // text of the command log's releasecmd.txt; nullptr: no log
};

void PrintTo(const ReleaseCase & c, std::ostream * os) {*os << c.name;}

const std::vector<ReleaseCase> kCases = {
  {"refused without a grab", true, false, 0, kGrabPose, kGrabPose, kReleasePose, kNoFaults,
    nullptr, ServiceResultCode::GRAB_GOAL_NOT_UPDATED,
    "armReleaseCmd failed, grab goal does not update!", 0, End::START, nullptr, nullptr},
  {"joint target reached", true, true, 0, kGrabPose, kGrabPose, kReleasePose, kNoFaults, nullptr,
    ServiceResultCode::SUCCESS, "success", 2, End::TARGET, nullptr, nullptr},
  {"joint target reached in simulation", false, true, 0, kGrabPose, kGrabPose, kReleasePose,
    kNoFaults, nullptr, ServiceResultCode::SUCCESS, "success", 2, End::TARGET, nullptr, nullptr},
  // The joint target is not read for a pose command: its wrong size does not matter.
  {"pose command ends after the first stage", true, true, 1, kGrabPose, kGrabPose,
    {0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0}, kNoFaults, nullptr, ServiceResultCode::SUCCESS,
    "success", 1, End::FIRST_STAGE, nullptr, nullptr},
  {"joint target of n_dof + 1 values", true, true, 0, kGrabPose, kGrabPose,
    {0.0, -0.9, -1.6, 0.0, -0.64, 0.0, 0.0}, kNoFaults, nullptr,
    ServiceResultCode::TARGET_JOINTS_SIZE_MISMATCH, "n_dof_ dose not equal data.size();!", 1,
    End::FIRST_STAGE, nullptr, nullptr},
  // On the base axis no release transition point exists, and the grab's own one is out of reach.
  {"retreat planning fails", true, true, 0, kZero, kOutOfLimits, kReleasePose, kNoFaults, nullptr,
    ServiceResultCode::RETREAT_PATH_PLAN_FAILED,
    "From grab point to transition point failed(path olan)", 0, End::START,
    "From grab point to transition point failed(path plan), error code =-8;\n",
    kReleasePoseCommand},
  {"retreat planning fails in simulation", false, true, 0, kZero, kOutOfLimits, kReleasePose,
    kNoFaults, nullptr, 0, "", 0, End::START, nullptr, nullptr},
  // The grab's transition point is where the arm is: the retreat has nothing to move.
  {"retreat to where the arm is", true, true, 1, kZero, kZero, {}, kNoFaults, nullptr,
    ServiceResultCode::SUCCESS, "success", 0, End::START, nullptr, nullptr},
  {"retreat aborted by the controller", true, true, 0, kGrabPose, kGrabPose, kReleasePose,
    kAbortFaults, nullptr, kControllerCode,
    "From grab point to transition point failed(arm controller run)", 1, End::FIRST_STAGE,
    "From grab point to transition point failed(arm controller run), error code =-8;\n",
    kReleasePoseCommand},
  {"release planning fails", true, true, 0, kGrabPose, kGrabPose, kInCollision, kNoFaults,
    nullptr, ServiceResultCode::RELEASE_PATH_PLAN_FAILED,
    "From transition point to release point failed(path plan)", 1, End::FIRST_STAGE,
    "From transition point to release point failed(path plan), error code =-101;\n",
    kInCollisionCommand},
  {"release aborted by the controller", true, true, 0, kGrabPose, kGrabPose, kReleasePose,
    kNoFaults, kAbortFaults, kControllerCode,
    "From transition point to release point failed(arm controller run)", 2, End::FIRST_STAGE,
    "From transition point to release point failed(arm controller run), error code =-101;\n",
    kReleasePoseCommand},
  // In simulation only a motion that ends without a result counts as failed.
  {"release rejected in simulation", false, true, 0, kGrabPose, kGrabPose, kReleasePose,
    kNoFaults, "goal_acceptance: reject", 0, "", 2, End::FIRST_STAGE, nullptr, nullptr},
};

class ReleaseService : public SimulatedArm, public ::testing::WithParamInterface<ReleaseCase>
{
};

TEST_P(ReleaseService, AnswersAndCleansUp)
{
  const ReleaseCase & c = GetParam();
  moveArmTo(c.start);
  // The node holds the start pose itself, not a joint state from the way there.
  ASSERT_TRUE(waitForJoints(c.start, 10s, kHeldTolerance));
  GrabState grab = smallBoxGrab();
  grab.grab_transition_joints = c.grab_transition;
  Access::setGrab(*node_, grab, c.grabbed);
  Access::setRealRobot(*node_, c.real_robot);
  ASSERT_TRUE(setFaults(c.faults)) << driver_->output();
  std::unique_ptr<ScopedLogTap> tap;
  if (c.second_stage_faults != nullptr) {
    const std::string faults = c.second_stage_faults;
    tap = std::make_unique<ScopedLogTap>(
      "armReleaseCmd arrive transition point [first stage]",
      [faults]() {setFaults(faults);});
  }

  const TemporaryDataRoot logs(caseName(::testing::TestParamInfo<ReleaseCase>(c, 0)));
  Access::setDataRoot(*node_, logs.prefix());

  auto request = std::make_shared<Release::Request>();
  request->cmd = c.cmd;
  request->target_joints.data = c.target;
  auto response = std::make_shared<Release::Response>();
  const int goals_before = goalsSent();
  Access::release(*node_, request, response);
  EXPECT_EQ(c.saved_error == nullptr ? "<none>" : c.saved_error, commandLogError(logs.path()));
  EXPECT_EQ(
    c.saved_command == nullptr ? "<none>" : c.saved_command,
    commandLogError(logs.path(), "releasecmd.txt"));

  EXPECT_EQ(c.code, response->success);
  EXPECT_EQ(c.message, response->message);
  if (tap) {
    EXPECT_TRUE(tap->fired());
  }
  EXPECT_TRUE(driver_->waitFor("action_goal ", 5s, goals_before + c.goals));
  EXPECT_EQ(goals_before + c.goals, goalsSent());
  EXPECT_TRUE(Access::attached(*node_).empty());
  EXPECT_FALSE(Access::cloudsFrozen(*node_));
  EXPECT_FALSE(Access::grabFlag(*node_));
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
  Stages, ReleaseService, ::testing::ValuesIn(kCases), caseName<ReleaseCase>);

// A box the planning scene does not take ends the request before the arm moves (again): no
// motion is planned as if the object were not there. The grab refuses the sizes and the scene's
// own names are used, so only a state no request can leave gets here: a grab state holding a
// size that is not a number, or a base link the scene does not know.
TEST_F(SimulatedArm, ObjectTheSceneRefusesEndsTheRequestBeforeTheArmMoves)
{
  using Grab = velmarin_protocol::srv::ArmGrab;
  const std::string base_link = Access::baseLinkName(*node_);
  struct Restore
  {
    std::string base_link;
    Eigen::Matrix4d place = Access::placeToolEnd(*node_);
    ~Restore()
    {
      Access::setBaseLinkName(*node_, base_link);
      Access::setPlaceToolEnd(*node_, place);
    }
  } restore{base_link};
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The release and the return take the same request: to the release pose.
  const auto toReleasePose = [](bool release) {
      auto request = std::make_shared<Release::Request>();
      request->cmd = 0;
      request->target_joints.data = kReleasePose;
      auto response = std::make_shared<Release::Response>();
      if (release) {
        Access::release(*node_, request, response);
      } else {
        Access::returnArm(*node_, request, response);
      }
      return std::make_pair(response->success, response->message);
    };
  struct RefusedCase
  {
    const char * name;
    double obb_size_x;  // of the grab state
    const char * base_link;  // the node's name of the base link; nullptr: the scene's
    std::function<std::pair<std::int32_t, std::string>()> request;
    const char * reason;
    int goals;
    bool grab_flag_after;
  };
  const RefusedCase cases[] = {
    {"release, carried object", nan, nullptr, [&]() {return toReleasePose(true);},
      "grab_object could not be added to the planning scene (INVALID_ARGUMENT)", 0, false},
    // After the retreat, before the way to the release point.
    {"release, ground", 0.06, "no_such_link", [&]() {return toReleasePose(true);},
      "ground could not be added to the planning scene (UNKNOWN_NAME)", 1, false},
    {"place, carried object", nan, nullptr, []() {
        auto response = std::make_shared<Grab::Response>();
        Access::place(*node_, std::make_shared<Grab::Request>(), response);
        return std::make_pair(response->success, response->message);
      },
      "grab_object could not be added to the planning scene (INVALID_ARGUMENT)", 0, true},
    {"return, placed object", nan, nullptr, [&]() {return toReleasePose(false);},
      "grab_object could not be added to the planning scene (INVALID_ARGUMENT)", 0, true},
    {"grab, item", 0.06, "no_such_link", []() {
        auto response = std::make_shared<Grab::Response>();
        Access::grab(*node_, test_support::topGrasp(0.45, -0.25, 0.0, 0.03), response);
        return std::make_pair(response->success, response->message);
      },
      "garbage could not be added to the planning scene (UNKNOWN_NAME)", 0, true},
  };
  for (const auto & c : cases) {
    SCOPED_TRACE(c.name);
    moveArmTo(kGrabPose);
    ASSERT_TRUE(waitForJoints(kGrabPose, 10s, kHeldTolerance));
    GrabState grab = smallBoxGrab();
    grab.obb_size[0] = c.obb_size_x;
    Access::setGrab(*node_, grab, true);
    Access::setPlaceToolEnd(*node_, Access::toolEnd(*node_, kGrabPose));
    Access::setBaseLinkName(*node_, c.base_link == nullptr ? base_link : c.base_link);
    test_support::LogCapture capture;
    const int goals_before = goalsSent();
    const auto [code, message] = c.request();
    Access::setBaseLinkName(*node_, base_link);

    EXPECT_EQ(ServiceResultCode::GENERAL_FAILURE, code);
    EXPECT_EQ(std::string("fail: ") + c.reason, message);
    EXPECT_NE(std::string::npos, capture.text().find(std::string("[ERROR] ") + c.reason))
      << capture.text();
    EXPECT_TRUE(driver_->waitFor("action_goal ", 5s, goals_before + c.goals));
    EXPECT_EQ(goals_before + c.goals, goalsSent());
    if (c.goals == 0) {
      EXPECT_TRUE(near(Access::joints(*node_), kGrabPose, kJointTolerance));
    }
    EXPECT_TRUE(Access::attached(*node_).empty());
    EXPECT_FALSE(Access::cloudsFrozen(*node_));
    EXPECT_EQ(c.grab_flag_after, Access::grabFlag(*node_));
  }
}

TEST_F(SimulatedArm, ReleaseRefusalLeavesTheSceneAlone)
{
  Access::attach(*node_, "grab_object");
  Access::setGrab(*node_, smallBoxGrab(), false);
  auto response = std::make_shared<Release::Response>();
  Access::release(*node_, std::make_shared<Release::Request>(), response);
  EXPECT_EQ(ServiceResultCode::GRAB_GOAL_NOT_UPDATED, response->success);
  EXPECT_EQ(std::vector<std::string>{"grab_object"}, Access::attached(*node_));
  EXPECT_FALSE(Access::cloudsFrozen(*node_));
  Access::detach(*node_, "grab_object");
}

TEST_F(SimulatedArm, SecondReleaseAfterOneGrabIsRefused)
{
  moveArmTo(kGrabPose);
  Access::setGrab(*node_, smallBoxGrab(), true);
  auto request = std::make_shared<Release::Request>();
  request->cmd = 1;
  auto first = std::make_shared<Release::Response>();
  Access::release(*node_, request, first);
  EXPECT_EQ(ServiceResultCode::SUCCESS, first->success);
  auto second = std::make_shared<Release::Response>();
  Access::release(*node_, request, second);
  EXPECT_EQ(ServiceResultCode::GRAB_GOAL_NOT_UPDATED, second->success);
}

TEST_F(SimulatedArm, ThinSoftObjectIsCarriedWithoutABox)
{
  struct ObjectCase
  {
    const char * name;
    int trash_type;
    const char * line;
  };
  // 0.03 m is below 0.04 m and below half of 0.2 m: a thin object.
  const std::vector<ObjectCase> cases = {
    {"thin, type 1", static_cast<int>(TrashType::TRASH_TYPE_1), "don't attach grab_object..... "},
    {"thin, type 3", static_cast<int>(TrashType::TRASH_TYPE_3), "attach grab_object..... "},
  };
  for (const auto & c : cases) {
    SCOPED_TRACE(c.name);
    moveArmTo(kGrabPose);
    GrabState grab = smallBoxGrab();
    grab.obb_size[0] = 0.2;
    grab.obb_size[1] = 0.05;
    grab.obb_size[2] = 0.03;
    grab.trash_type = c.trash_type;
    Access::setGrab(*node_, grab, true);
    test_support::LogCapture capture;
    auto request = std::make_shared<Release::Request>();
    request->cmd = 1;
    auto response = std::make_shared<Release::Response>();
    Access::release(*node_, request, response);
    EXPECT_EQ(ServiceResultCode::SUCCESS, response->success);
    const auto messages = capture.messages();
    EXPECT_EQ(1, std::count(messages.begin(), messages.end(), std::string(c.line)));
    EXPECT_TRUE(Access::attached(*node_).empty());
  }
}

TEST_F(SimulatedArm, ReleaseOnTheRealRobotSetsTheArmsCollisionDetection)
{
  moveArmTo(kGrabPose);
  Access::setGrab(*node_, smallBoxGrab(), true);
  const int before = driver_->count("topic /robot/set_collision_sensitivity_topic: data=");
  auto request = std::make_shared<Release::Request>();
  request->cmd = 0;
  request->target_joints.data = kReleasePose;
  auto response = std::make_shared<Release::Response>();
  Access::release(*node_, request, response);
  ASSERT_EQ(ServiceResultCode::SUCCESS, response->success);
  EXPECT_TRUE(driver_->waitFor(
      "topic /robot/set_collision_sensitivity_topic: data=[1, 1, 1, 1, 1, 1, 1]", 5s))
    << driver_->output();
  EXPECT_EQ(before + 1, driver_->count("topic /robot/set_collision_sensitivity_topic: data="));
}


/// Edge lengths of the box drawn by a line-list marker whose box axes are the frame's axes.
Eigen::Vector3d markerExtent(const visualization_msgs::msg::Marker & marker)
{
  Eigen::Vector3d lo = Eigen::Vector3d::Constant(1e9);
  Eigen::Vector3d hi = Eigen::Vector3d::Constant(-1e9);
  for (const auto & p : marker.points) {
    const Eigen::Vector3d v(p.x, p.y, p.z);
    lo = lo.cwiseMin(v);
    hi = hi.cwiseMax(v);
  }
  return hi - lo;
}

TEST_F(SimulatedArm, ReleaseCutsTheObjectOutOfTheMapAndLaysTheGroundUnderIt)
{
  // What the node publishes while the release runs.
  std::mutex mutex;
  std::vector<visualization_msgs::msg::Marker> markers;
  std::vector<pcl::PointCloud<pcl::PointXYZ>> clouds;
  auto marker_sub = probe_->create_subscription<visualization_msgs::msg::Marker>(
    "visualization_marker", rclcpp::QoS(20),
    [&](const visualization_msgs::msg::Marker & m) {
      std::lock_guard<std::mutex> lock(mutex);
      markers.push_back(m);
    });
  auto cloud_sub = probe_->create_subscription<sensor_msgs::msg::PointCloud2>(
    "/obstacle_pointcloud", rclcpp::QoS(20), [&](const sensor_msgs::msg::PointCloud2 & msg) {
      pcl::PointCloud<pcl::PointXYZ> cloud;
      pcl::fromROSMsg(msg, cloud);
      std::lock_guard<std::mutex> lock(mutex);
      clouds.push_back(cloud);
    });
  test_support::BackgroundSpinner spinner(probe_);
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!Access::markerAndCloudMatched(*node_) && std::chrono::steady_clock::now() < deadline) {
    // Graph matching has no event to wait on here; poll it with a bound.
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_TRUE(Access::markerAndCloudMatched(*node_));

  struct GroundCase
  {
    const char * name;
    double object_offset;  // along the tool axis, which points down (m)
    bool slab_at_highest;  // the slab stays at its highest centre, -0.23 m
  };
  const std::vector<GroundCase> cases = {
    {"object well above the floor", 0.05, true},
    {"object low: slab 3 cm under it", 0.15, false},
  };
  for (const auto & c : cases) {
    SCOPED_TRACE(c.name);
    moveArmTo(kGrabPose);
    GrabState grab = smallBoxGrab();
    grab.obb_size[0] = 0.3;
    grab.obb_size[1] = 0.05;
    grab.obb_size[2] = 0.2;
    grab.tcp_to_obb(2, 3) = c.object_offset;
    Access::setGrab(*node_, grab, true);
    {
      std::lock_guard<std::mutex> lock(mutex);
      markers.clear();
      clouds.clear();
    }
    // Once the arm has retreated, the map holds a point at the carried object's centre and one
    // far from it.
    const Eigen::Matrix4d tcp_to_obb = grab.tcp_to_obb;
    ScopedLogTap tap("armReleaseCmd arrive transition point [first stage]", [&tcp_to_obb]() {
        const Eigen::Matrix4d object =
          Access::toolEnd(*node_, Access::joints(*node_)) * tcp_to_obb;
        Access::setObstacleCloud(
          *node_, {object.block<3, 1>(0, 3).cast<float>(), Eigen::Vector3f(1.0F, 1.0F, 1.0F)});
      });
    auto request = std::make_shared<Release::Request>();
    request->cmd = 1;
    auto response = std::make_shared<Release::Response>();
    Access::release(*node_, request, response);
    ASSERT_EQ(ServiceResultCode::SUCCESS, response->success);
    ASSERT_TRUE(tap.fired());
    // The shared cloud keeps the object; only the map the second stage plans in loses it.
    EXPECT_EQ(2U, Access::obstacleCloudSize(*node_));

    std::unique_lock<std::mutex> lock(mutex);
    const auto until = std::chrono::steady_clock::now() + 10s;
    while ((markers.size() < 2 || clouds.empty()) && std::chrono::steady_clock::now() < until) {
      lock.unlock();
      std::this_thread::sleep_for(20ms);
      lock.lock();
    }
    ASSERT_EQ(2U, markers.size());
    ASSERT_EQ(1U, clouds.size());
    ASSERT_EQ(1U, clouds[0].size());
    EXPECT_FLOAT_EQ(1.0F, clouds[0][0].x);
    // The object's marker: its size with the 2 cm margin on each side, no cap.
    EXPECT_EQ("tool_link", markers[0].header.frame_id);
    EXPECT_TRUE(markerExtent(markers[0]).isApprox(Eigen::Vector3d(0.34, 0.09, 0.24), 1e-6))
      << markerExtent(markers[0]).transpose();
    EXPECT_EQ("base_link", markers[1].header.frame_id);
    EXPECT_TRUE(markerExtent(markers[1]).isApprox(Eigen::Vector3d(1.8, 1.8, 0.02), 1e-6));
    double z = 0.0;
    for (const auto & p : markers[1].points) {
      z += p.z / static_cast<double>(markers[1].points.size());
    }
    // The tool points down after the retreat too: the carried box (0.2 m along the tool axis)
    // reaches 0.1 m below its centre.
    const Eigen::Matrix4d tool_end = Access::toolEnd(*node_, Access::joints(*node_));
    const double lowest = tool_end(2, 3) - c.object_offset - 0.1;
    EXPECT_NEAR(std::min(lowest - 0.03, -0.23), z, 0.005);
    EXPECT_EQ(c.slab_at_highest, lowest - 0.03 >= -0.23);
  }
}


TEST_F(SimulatedArm, RecordedReleaseAddsTwoStepsToTheGrabsBagDirectoryAndAsksForASnapshot)
{
  // A stand-in `ros2` first on PATH notes the arguments of every call, one call per line.
  const TemporaryDataRoot scratch("recording");
  const std::filesystem::path calls = scratch.path() / "calls.txt";
  std::ofstream(scratch.path() / "ros2") << "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" <<
    calls.string() << "'\n";
  std::filesystem::permissions(scratch.path() / "ros2", std::filesystem::perms::owner_all);
  const std::string old_path = test_support::env("PATH");
  setenv("PATH", (scratch.path().string() + ":" + old_path).c_str(), 1);
  struct RestorePath
  {
    std::string path;
    ~RestorePath()
    {
      setenv("PATH", path.c_str(), 1);
      Access::setRecording(*node_, false, "", {});
    }
  } restore{old_path};

  struct RecordCase
  {
    const char * name;
    const char * second_stage_faults;
    int code;
  };
  // The snapshot is asked for after the second stage also when it failed.
  const std::vector<RecordCase> cases = {
    {"release reached", nullptr, ServiceResultCode::SUCCESS},
    {"release aborted", kAbortFaults, kAbortCode},
  };
  for (const auto & c : cases) {
    SCOPED_TRACE(c.name);
    moveArmTo(kGrabPose);
    std::filesystem::remove(calls);
    Access::setGrab(*node_, smallBoxGrab(), true);
    const std::string bags =
      Access::setRecording(*node_, true, scratch.prefix(), {"/joint_states"});
    std::unique_ptr<ScopedLogTap> tap;
    if (c.second_stage_faults != nullptr) {
      const std::string faults = c.second_stage_faults;
      tap = std::make_unique<ScopedLogTap>(
        "armReleaseCmd arrive transition point [first stage]", [faults]() {setFaults(faults);});
    }
    auto request = std::make_shared<Release::Request>();
    request->cmd = 0;
    request->target_joints.data = kReleasePose;
    auto response = std::make_shared<Release::Response>();
    Access::release(*node_, request, response);
    EXPECT_EQ(c.code, response->success);

    // The recorder runs in the background: its notes may come a little after the request.
    std::vector<std::string> lines;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (lines.size() < 2 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(20ms);
      lines.clear();
      std::ifstream in(calls);
      for (std::string line; std::getline(in, line); ) {
        lines.push_back(line);
      }
    }
    ASSERT_EQ(2U, lines.size());
    EXPECT_EQ("bag record -o " + bags + "step3 /joint_states", lines[0]);
    EXPECT_EQ("bag record -o " + bags + "step4 /joint_states", lines[1]);
    // No arm-camera frame arrives here, so the request stays.
    EXPECT_TRUE(Access::pictureRequested(*node_));
  }
}

}  // namespace
}  // namespace pick_place_test
