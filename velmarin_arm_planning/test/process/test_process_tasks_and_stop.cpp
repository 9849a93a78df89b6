// One task at a time, errors kept inside their thread, and the node's stop, end to end: the node
// in simulation mode against the simulated arm driver, whose request log is the witness of what
// reached the arm. A second client's request is answered busy at once while a task moves the arm;
// an error in a service, a camera callback or an action run is answered and logged, and the node
// goes on; SIGINT during a motion cancels it, switches force control off and ends the process
// with 0 within 5 s; the grab manager's pose goals follow the end effector the node was switched
// to.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <Eigen/Geometry>
#include <rclcpp_action/rclcpp_action.hpp>
#include <sensor_msgs/msg/point_cloud2.hpp>
#include <velmarin_protocol/action/arm_toilet_planning.hpp>
#include <velmarin_protocol/srv/arm_grab.hpp>
#include <velmarin_protocol/srv/arm_move_joints.hpp>
#include <velmarin_protocol/srv/arm_update_plan_scene_end_effector.hpp>

#include "process/task_fixture.hpp"
#include "velmarin_arm_planning/task_result_codes.hpp"

using namespace std::chrono_literals;
using test_support::DriverRequest;
using test_support::countOf;
using test_support::describe;
using test_support::isCancel;
using test_support::isGoal;
using test_support::isSwitch;
using test_support::poseArray;
using ArmMoveJoints = velmarin_protocol::srv::ArmMoveJoints;
using EndEffector = velmarin_protocol::srv::ArmUpdatePlanSceneEndEffector;
using LidAction = velmarin_protocol::action::ArmToiletPlanning;

namespace
{
class TasksAndStop : public test_support::TaskFixture
{
};

TEST_F(TasksAndStop, SecondClientIsAnsweredBusyWhileTheFirstMovesTheArm)
{
  start();
  if (HasFatalFailure()) {
    return;
  }
  auto first = client<FixTrajectory>("/fix_trajectory_service");
  // The other client is another node.
  auto other_node = std::make_shared<rclcpp::Node>("tasks_and_stop_other_client");
  executor_.add_node(other_node);
  auto second = other_node->create_client<FirstPoint>("/point_to_point_service");
  ASSERT_TRUE(second->wait_for_service(20s));

  auto running = first->async_send_request(
    std::make_shared<FixTrajectory::Request>(trajectory(false, 0.3))).share();
  std::vector<DriverRequest> seen;
  ASSERT_TRUE(waitForRequest(seen, isGoal, 60s)) << rig_->node().output();

  auto refused = second->async_send_request(
    std::make_shared<FirstPoint::Request>(pointToPoint({0.1, 0.2, 0.4, 0.0, 0.3, 0.0}))).share();
  const auto busy = answer(refused, 1s);
  ASSERT_TRUE(busy) << "no answer within a second while another client's task moves the arm";
  EXPECT_EQ(ServiceResultCode::GENERAL_FAILURE, busy->success);
  EXPECT_EQ(kTaskBusyMessage, busy->message);

  const auto done = answer(running, 120s);
  ASSERT_TRUE(done) << rig_->node().output();
  EXPECT_EQ(ServiceResultCode::SUCCESS, done->success) << done->message;
  // The busy answer changed nothing: the first request's motions are all the driver saw.
  waitForRequest(seen, [](const DriverRequest &) {return false;}, 1s);
  EXPECT_EQ(3, countOf(seen, isGoal)) << describe(seen);

  // Sent after the first was answered, the same request runs.
  auto later = second->async_send_request(
    std::make_shared<FirstPoint::Request>(pointToPoint({0.1, 0.2, 0.4, 0.0, 0.3, 0.0}))).share();
  const auto moved = answer(later, 120s);
  ASSERT_TRUE(moved) << rig_->node().output();
  EXPECT_EQ(ServiceResultCode::SUCCESS, moved->success) << moved->message;
}

TEST_F(TasksAndStop, ErrorsAreAnsweredAndTheNodeGoesOn)
{
  start({}, {{"VELMARIN_FAULT_SEAMS", "service,camera,action"}});
  if (HasFatalFailure()) {
    return;
  }
  auto p2p = client<FirstPoint>("/point_to_point_service");
  const FirstPoint::Request request = pointToPoint({0.1, 0.2, 0.4, 0.0, 0.3, 0.0});
  {
    SCOPED_TRACE("service callback");
    auto future = p2p->async_send_request(std::make_shared<FirstPoint::Request>(request)).share();
    const auto failed = answer(future, 30s);
    ASSERT_TRUE(failed) << rig_->node().output();
    EXPECT_EQ(ServiceResultCode::GENERAL_FAILURE, failed->success);
    EXPECT_EQ("fail:FirstPointCallback stopped by an error", failed->message);
    EXPECT_TRUE(rig_->node().waitFor(
        "FirstPointCallback stopped by an error: fault seam service", 10s))
      << rig_->node().output();
  }
  {
    SCOPED_TRACE("camera callback");
    auto cloud_pub = client_->create_publisher<sensor_msgs::msg::PointCloud2>(
      "/pointcloud/output", rclcpp::QoS(3).reliable());
    ASSERT_TRUE(test_support::waitForSubscriber(*client_, "/pointcloud/output", 20s));
    sensor_msgs::msg::PointCloud2 empty;
    empty.header.frame_id = "base_link";
    cloud_pub->publish(empty);
    EXPECT_TRUE(rig_->node().waitFor("spinThread stopped by an error: fault seam camera", 10s))
      << rig_->node().output();
  }
  {
    SCOPED_TRACE("action run");
    auto lid = rclcpp_action::create_client<LidAction>(
      client_, "arm_planning/lift_or_release_toilet_lid");
    ASSERT_TRUE(lid->wait_for_action_server(20s));
    LidAction::Goal goal;
    goal.cmd = 2;
    goal.base_pose.orientation.w = 1.0;
    const auto run = [&]() -> std::shared_ptr<LidAction::Result> {
        auto sent = lid->async_send_goal(goal);
        if (executor_.spin_until_future_complete(sent, 20s) != rclcpp::FutureReturnCode::SUCCESS ||
          !sent.get())
        {
          return nullptr;
        }
        auto result = lid->async_get_result(sent.get());
        if (executor_.spin_until_future_complete(result, 60s) !=
          rclcpp::FutureReturnCode::SUCCESS)
        {
          return nullptr;
        }
        return result.get().result;
      };
    const auto failed = run();
    ASSERT_TRUE(failed) << rig_->node().output();
    EXPECT_EQ(ActionResultCode::TASK_NOT_RUN, failed->success);
    EXPECT_EQ("armToiletLidAction stopped by an error: fault seam action", failed->message);
    // The next goal runs as usual (an unknown cmd moves nothing).
    const auto next = run();
    ASSERT_TRUE(next) << rig_->node().output();
    EXPECT_NE(std::string::npos, next->message.find("neither 0 (lift) nor 1"));
  }
  {
    SCOPED_TRACE("the node still serves");
    auto future = p2p->async_send_request(std::make_shared<FirstPoint::Request>(request)).share();
    const auto moved = answer(future, 120s);
    ASSERT_TRUE(moved) << rig_->node().output();
    EXPECT_EQ(ServiceResultCode::SUCCESS, moved->success) << moved->message;
  }
}

TEST_F(TasksAndStop, SigintDuringAForceControlledMotionCancelsItAndSwitchesForceOff)
{
  start();
  if (HasFatalFailure()) {
    return;
  }
  // Each result comes late: the motion's goal is still open when the signal arrives.
  std::vector<DriverRequest> seen;
  auto pending = forceTrajectoryUntilSwitchedOn("{result_delay: 5.0}", seen);
  ASSERT_TRUE(pending.valid());
  ASSERT_TRUE(waitForRequest(seen, isGoal, 20s)) << describe(seen);

  const auto signalled = std::chrono::steady_clock::now();
  rig_->node().signal(SIGINT);
  const auto code = rig_->node().waitExit(5s);
  ASSERT_TRUE(code.has_value()) << "the node did not end within 5 s\n" << rig_->node().output();
  EXPECT_EQ(0, *code) << rig_->node().output();
  EXPECT_LT(std::chrono::steady_clock::now() - signalled, 5s);
  waitForRequest(seen, [](const DriverRequest & r) {return isSwitch(r, false);}, 2s);
  EXPECT_EQ(1, countOf(seen, isCancel)) << describe(seen);
  EXPECT_EQ(1, countOf(seen, [](const DriverRequest & r) {return isSwitch(r, false);}))
    << describe(seen);
}

TEST_F(TasksAndStop, SigintDuringALidRunCancelsTheMotion)
{
  start({file("tasks_lid", ".yaml", lidSettings(0))});
  if (HasFatalFailure()) {
    return;
  }
  ASSERT_TRUE(rig_->setFaults("{result_delay: 5.0}"));
  ASSERT_TRUE(sendLidLift()) << rig_->node().output();
  std::vector<DriverRequest> seen;
  ASSERT_TRUE(waitForRequest(seen, isGoal, 60s)) << rig_->node().output();

  rig_->node().signal(SIGINT);
  const auto code = rig_->node().waitExit(5s);
  ASSERT_TRUE(code.has_value()) << "the node did not end within 5 s\n" << rig_->node().output();
  EXPECT_EQ(0, *code) << rig_->node().output();
  waitForRequest(seen, isCancel, 2s);
  EXPECT_EQ(1, countOf(seen, isCancel)) << describe(seen);
  // The run stopped before its next stage: no further motion was sent.
  EXPECT_EQ(1, countOf(seen, isGoal)) << describe(seen);
}

TEST_F(TasksAndStop, SigintWhileRecordingLeavesNoRecorder)
{
  const auto bags = std::filesystem::temp_directory_path() /
    ("tasks_bags_" + std::to_string(::getpid()));
  std::filesystem::create_directories(bags);
  const std::string overlay = file(
    "tasks_record", ".yaml",
    "color_camera3:\n  sleep_time: 100000\n"
    "record_bag:\n  enable_record_bag: true\n  bag_files_home: " + bags.string() +
    "/\n  topics: [/joint_states]\n");
  // The node finds a recorder that ignores SIGINT and SIGTERM, as a recorder started as a
  // shell's background job may: only SIGKILL ends it. It says when its traps are set.
  const auto ready = bags / "recorder_ready";
  std::ofstream(bags / "ros2") << "#!/bin/sh\ntrap '' INT TERM\ntouch '" << ready.string() <<
    "'\nwhile :; do sleep 0.1; done\n";
  std::filesystem::permissions(bags / "ros2", std::filesystem::perms::owner_all);
  start(
    {overlay}, {{"PATH", bags.string() + ":" + test_support::env("PATH")}},
    "real_robot_sim.yaml");
  if (HasFatalFailure()) {
    std::filesystem::remove_all(bags);
    return;
  }
  // The recorded motion's result comes late: the node is still recording at the signal.
  ASSERT_TRUE(rig_->setFaults("{result_delay: 5.0}"));
  auto grab = client<velmarin_protocol::srv::ArmGrab>("/arm_grab");
  velmarin_protocol::srv::ArmGrab::Request request;
  request.trash_type = 1;
  request.target_pose.position.x = 0.45;
  request.target_pose.position.y = -0.25;
  // Half a turn about x (a message quaternion starts with w = 1): the tool's z axis points down.
  request.target_pose.orientation.w = 0.0;
  request.target_pose.orientation.x = 1.0;
  request.obb_pose.orientation.w = 1.0;
  request.obb_pose.position.z = 0.03;
  request.obb_size.x = request.obb_size.y = request.obb_size.z = 0.06;
  auto pending = send<velmarin_protocol::srv::ArmGrab>(grab, request);
  ASSERT_TRUE(rig_->node().waitFor("pipe_out: ", 60s)) << rig_->node().output();
  const std::string out = rig_->node().output();
  const pid_t recorder = std::stoi(out.substr(out.find("pipe_out: ") + 10));
  ASSERT_GT(recorder, 0);
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!std::filesystem::exists(ready) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(std::filesystem::exists(ready));

  rig_->node().signal(SIGINT);
  const auto code = rig_->node().waitExit(10s);
  ASSERT_TRUE(code.has_value()) << rig_->node().output();
  EXPECT_EQ(0, *code) << rig_->node().output();
  const bool gone = test_support::processGone(recorder, 2s);
  if (!gone) {
    kill(recorder, SIGKILL);
  }
  EXPECT_TRUE(gone) << "the recorder outlived the node\n" << rig_->node().output();
  std::filesystem::remove_all(bags);
}

TEST_F(TasksAndStop, PoseGoalsFollowTheEndEffector)
{
  start();
  if (HasFatalFailure()) {
    return;
  }
  auto tool_service = client<EndEffector>("arm_planning/update_plan_scene_end_effector");
  EndEffector::Request brush_request;
  brush_request.tool_index = 2;  // the brush of the tool table: 2 cm along x, 18 cm along z
  auto switched = send<EndEffector>(tool_service, brush_request);
  const auto switched_answer = answer(switched, 30s);
  ASSERT_TRUE(switched_answer) << rig_->node().output();
  ASSERT_EQ(0, switched_answer->success) << switched_answer->message;

  Eigen::Matrix4d brush = Eigen::Matrix4d::Identity();
  brush(0, 3) = 0.02;
  brush(2, 3) = 0.18;
  const Eigen::Matrix4d target = fk({0.3, 0.2, 0.3, 0.0, 0.4, 0.0}) * brush;
  const auto pose = poseArray(target);
  ArmMoveJoints::Request request;
  request.cmd = 1;
  request.target_pose.position.x = pose[0];
  request.target_pose.position.y = pose[1];
  request.target_pose.position.z = pose[2];
  request.target_pose.orientation.w = pose[3];
  request.target_pose.orientation.x = pose[4];
  request.target_pose.orientation.y = pose[5];
  request.target_pose.orientation.z = pose[6];
  auto move_service = client<ArmMoveJoints>("/arm_move_joints");
  auto moved = send<ArmMoveJoints>(move_service, request);
  const auto moved_answer = answer(moved, 120s);
  ASSERT_TRUE(moved_answer) << rig_->node().output();
  ASSERT_EQ(ServiceResultCode::SUCCESS, moved_answer->success) << moved_answer->message;

  std::vector<DriverRequest> seen;
  waitForRequest(seen, [](const DriverRequest &) {return false;}, 1s);
  Joints last;
  for (const auto & r : seen) {
    if (isGoal(r)) {
      last = r.list("last");
    }
  }
  ASSERT_EQ(6U, last.size()) << describe(seen);
  // The brush's end is at the pose: forward kinematics of the goal times the new tool.
  const Eigen::Matrix4d reached = fk(last) * brush;
  EXPECT_LT((reached.block<3, 1>(0, 3) - target.block<3, 1>(0, 3)).norm(), 1e-3);
  EXPECT_LT((reached.block<3, 3>(0, 0) - target.block<3, 3>(0, 0)).cwiseAbs().maxCoeff(), 1e-3);
}

}  // namespace
