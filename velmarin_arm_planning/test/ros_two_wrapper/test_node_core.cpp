// The node object built in the test process (against a stand-in DH-table service): the step
// timer, the guarded tool matrix and the members a finished construction leaves behind.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "log_capture.hpp"
#include "process_support.hpp"
#include "velmarin_arm_planning/grab_manager.hpp"
#include "velmarin_arm_planning/ros_two_wrapper.hpp"
#include "velmarin_arm_planning_core/manipulator_plan_scene.hpp"

using namespace std::chrono_literals;

struct RosTwoWrapperTestAccess
{
  using Joints = std::vector<double>;
  static void printCurrentTime(RosTwoWrapper & n, const std::string & step, bool difference)
  {
    n.printCurrentTime(step, difference);
  }
  static Eigen::Matrix4d toolMatrix(RosTwoWrapper & n) {return n.toolMatrix();}
  static void replaceToolMatrix(RosTwoWrapper & n, const Eigen::Matrix4d & m)
  {
    n.replaceToolMatrix(m, m);
  }
  static std::mutex & toolMatrixMutex(RosTwoWrapper & n) {return n.tool_matrix_mutex_;}
  /// The grab manager's move goal for the tool pose `goal` (inverse kinematics with its tool).
  static int grabManagerMoveGoal(RosTwoWrapper & n, const Eigen::Matrix4d & goal, Joints & q)
  {
    return n.grab_manager_->generateMoveGoal(goal, q);
  }
  static Eigen::Matrix4d flangePose(RosTwoWrapper & n, const Joints & q)
  {
    Eigen::Matrix4d pose = Eigen::Matrix4d::Zero();
    n.plan_scene_->forwardKinematics(q, pose);
    return pose;
  }
  static void startRecordBag(RosTwoWrapper & n, const std::string & directory)
  {
    n.startRecordBag(directory, {"/joint_states"});
  }
  static void stopRecordBag(RosTwoWrapper & n) {n.stopRecordBag();}
  static int recorderPid(RosTwoWrapper & n) {return n.ros2bag_pid_;}
  static bool complete(RosTwoWrapper & n) {return n.constructionComplete("test");}
  static int nDof(RosTwoWrapper & n) {return n.n_dof_;}
  static std::vector<double> currentJoints(RosTwoWrapper & n) {return n.current_joints_;}
  static std::vector<std::vector<double>> dh(RosTwoWrapper & n) {return n.arm_dh_paras_;}
  static Eigen::Matrix4f cameraTransform(RosTwoWrapper & n) {return n.camera_transform_;}
  static Eigen::Matrix4f camera1(RosTwoWrapper & n) {return n.camera1_to_robot_base_;}
  static std::string baseLink(RosTwoWrapper & n) {return n.robot_base_link_name_;}
  static double velScale(RosTwoWrapper & n) {return n.vel_scale_;}
  static bool flagsClear(RosTwoWrapper & n)
  {
    return !n.not_update_obstacle_info_flag_ && !n.update_camera1_cloud_flag_ &&
           !n.update_camera3_cloud_flag_ && !n.toilet_lid_busy_ && !n.clean_paper_busy_ &&
           !n.take_picture_flag_ && !n.is_recording_bag_ && n.file_ptr_ == nullptr;
  }
};

namespace
{
using Access = RosTwoWrapperTestAccess;

/// One node object for the whole binary: it owns the process's rclcpp nodes.
class NodeCore : public ::testing::Test
{
protected:
  static void SetUpTestSuite()
  {
    // The tool table is found through the package index of the install tree.
    const std::string prefix = test_support::env("VELMARIN_INSTALL_PREFIX") + ":" +
      test_support::env("AMENT_PREFIX_PATH");
    setenv("AMENT_PREFIX_PATH", prefix.c_str(), 1);
    driver_ = new test_support::FakeDhServer(test_support::sampleDhArrays());
    node_ = new RosTwoWrapper({test_support::configFile("sim_robot.yaml")});
  }
  static void TearDownTestSuite()
  {
    delete node_;
    delete driver_;
  }

  static double numberAfter(const std::string & message, const std::string & label)
  {
    const auto pos = message.find(label);
    return pos == std::string::npos ? -1.0 : std::stod(message.substr(pos + label.size()));
  }

  static test_support::FakeDhServer * driver_;
  static RosTwoWrapper * node_;
};

test_support::FakeDhServer * NodeCore::driver_ = nullptr;
RosTwoWrapper * NodeCore::node_ = nullptr;
}  // namespace

TEST_F(NodeCore, ConstructionLeavesWhatTheRequestsNeed)
{
  EXPECT_TRUE(Access::complete(*node_));
  EXPECT_EQ(6, Access::nDof(*node_));
  EXPECT_EQ(std::vector<double>(6, 0.0), Access::currentJoints(*node_));
  EXPECT_EQ("base_link", Access::baseLink(*node_));
  EXPECT_EQ(1.0, Access::velScale(*node_));
  EXPECT_TRUE(Access::flagsClear(*node_));
  // The DH rows are stored in the order 1, 2, 4, 3 of the driver's answer.
  const auto sent = test_support::sampleDhArrays();
  const auto stored = Access::dh(*node_);
  ASSERT_EQ(4u, stored.size());
  EXPECT_EQ(sent[0], stored[0]);
  EXPECT_EQ(sent[1], stored[1]);
  EXPECT_EQ(sent[3], stored[2]);
  EXPECT_EQ(sent[2], stored[3]);
  // The single point-cloud camera uses camera 1's extrinsic from the start.
  EXPECT_EQ(Access::camera1(*node_), Access::cameraTransform(*node_));
}

TEST_F(NodeCore, StepTimerReportsTimeSinceThePreviousCall)
{
  test_support::LogCapture capture;
  // The time is the wall clock's, whatever date the machine has.
  const auto wall = []() {
      return std::chrono::duration<double>(
        std::chrono::system_clock::now().time_since_epoch()).count();
    };
  const double before = wall();
  // The first call compares with time zero: the difference is the time since the epoch.
  Access::printCurrentTime(*node_, "first", true);
  const double after = wall();
  Access::printCurrentTime(*node_, "start only", false);
  Access::printCurrentTime(*node_, "Run step", true);
  const auto m = capture.messages();
  ASSERT_EQ(5u, m.size());
  const double now = numberAfter(m[0], "Current time(s): ");
  // The log line rounds to microseconds at most.
  EXPECT_GE(now, before - 1e-3);
  EXPECT_LE(now, after + 1e-3);
  EXPECT_EQ(0u, m[1].rfind("\033[33mfirst, Time difference(s): ", 0)) << m[1];
  EXPECT_NEAR(now, numberAfter(m[1], "Time difference(s): "), 1.0);
  EXPECT_EQ(0u, m[2].rfind("Current time(s): ", 0)) << m[2];
  EXPECT_EQ(0u, m[3].rfind("Current time(s): ", 0)) << m[3];
  EXPECT_EQ(0u, m[4].rfind("\033[33mRun step, Time difference(s): ", 0)) << m[4];
  EXPECT_EQ("\033[0m", m[4].substr(m[4].size() - 4));
  const double step = numberAfter(m[4], "Time difference(s): ");
  EXPECT_GE(step, 0.0);
  EXPECT_LT(step, 5.0);
}

TEST_F(NodeCore, ToolMatrixIsReplacedUnderItsLockAndReachesTheGrabManager)
{
  // Configured in the example file: 0.12 m along the flange axis.
  const Eigen::Matrix4d gripper = Access::toolMatrix(*node_);
  EXPECT_DOUBLE_EQ(0.12, gripper(2, 3));
  Eigen::Matrix4d brush = Eigen::Matrix4d::Identity();
  brush(0, 3) = 0.02;
  brush(2, 3) = 0.18;

  {
    SCOPED_TRACE("a reader holding the matrix keeps the replacement out until it is done");
    std::unique_lock<std::mutex> reader(Access::toolMatrixMutex(*node_));
    auto replaced = std::async(std::launch::async, [&]() {
        Access::replaceToolMatrix(*node_, brush);
      });
    // Without the lock the replacement is done at once; with it, it must wait for the reader.
    EXPECT_EQ(std::future_status::timeout, replaced.wait_for(200ms));
    reader.unlock();
    ASSERT_EQ(std::future_status::ready, replaced.wait_for(10s));
    EXPECT_EQ(brush, Access::toolMatrix(*node_));
  }
  {
    SCOPED_TRACE("the grab manager's pose goals use the new tool");
    const Access::Joints q_goal = {0.3, 0.2, 0.3, 0.0, 0.4, 0.0};
    const Eigen::Matrix4d tool_pose = Access::flangePose(*node_, q_goal) * brush;
    Access::Joints q;
    ASSERT_EQ(0, Access::grabManagerMoveGoal(*node_, tool_pose, q));
    const Eigen::Matrix4d reached = Access::flangePose(*node_, q) * brush;
    EXPECT_LT((reached - tool_pose).cwiseAbs().maxCoeff(), 1e-6);
  }
  Access::replaceToolMatrix(*node_, gripper);
  EXPECT_EQ(gripper, Access::toolMatrix(*node_));
}

TEST_F(NodeCore, RecorderThatIgnoresSigintDoesNotOutliveTheRecording)
{
  // A stand-in recorder that ignores SIGINT and SIGTERM: only SIGKILL ends it.
  const auto dir = std::filesystem::temp_directory_path() /
    ("stubborn_recorder_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  // It says when its traps are set: a signal before that would end it like any recorder.
  const auto ready = dir / "ready";
  std::ofstream(dir / "ros2") << "#!/bin/sh\ntrap '' INT TERM\ntouch '" << ready.string() <<
    "'\nwhile :; do sleep 0.1; done\n";
  std::filesystem::permissions(dir / "ros2", std::filesystem::perms::owner_all);
  const std::string path = test_support::env("PATH");
  setenv("PATH", (dir.string() + ":" + path).c_str(), 1);
  Access::startRecordBag(*node_, (dir / "bag").string());
  setenv("PATH", path.c_str(), 1);
  const pid_t pid = Access::recorderPid(*node_);
  ASSERT_GT(pid, 0);
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!std::filesystem::exists(ready) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(std::filesystem::exists(ready));
  ASSERT_FALSE(test_support::processGone(pid, 0ms));

  Access::stopRecordBag(*node_);
  const bool gone = test_support::processGone(pid, 2s);
  if (!gone) {
    kill(pid, SIGKILL);
  }
  EXPECT_TRUE(gone) << "the recorder outlived its recording";
  EXPECT_TRUE(Access::flagsClear(*node_));
  std::filesystem::remove_all(dir);
}
