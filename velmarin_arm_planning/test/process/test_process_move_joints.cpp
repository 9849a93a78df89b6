// The move-joints service of the node, run against the simulated arm driver (simulation mode):
// its three commands reach their goals, and each failure stage answers its code and text. On the
// real robot: a move to the posture the arm holds sends the driver nothing, and a flood of
// unusable goals on "/move_to_goal" costs a few log lines and leaves the node answering. A
// driver that lists its joints in another order still gives the node the arm's posture.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <Eigen/Geometry>
#include <std_msgs/msg/float64_multi_array.hpp>
#include <velmarin_protocol/srv/arm_move_joints.hpp>

#include "process/simulated_robot.hpp"
#include "process/trajectory_rig.hpp"
#include "process_support.hpp"
#include "velmarin_arm_planning/task_result_codes.hpp"
#include "velmarin_arm_planning_core/manipulator_plan_scene.hpp"

using namespace std::chrono_literals;
using velmarin_protocol::srv::ArmMoveJoints;

namespace
{
const std::vector<double> kGoal = {0.3, 0.2, 0.3, 0.0, 0.4, 0.0};
const std::vector<double> kHome(6, 0.0);
const std::vector<double> kOther = {-0.2, 0.3, 0.4, 0.0, 0.3, 0.0};
constexpr double kToolOffset = 0.12;  // tool matrix of sim_robot.yaml: 0.12 m along the flange z

/// The tool pose of the sample arm at `joints`, as a request pose.
geometry_msgs::msg::Pose toolPoseAt(const std::vector<double> & joints)
{
  ManipulatorPlanScene scene(
    test_support::env("VELMARIN_SAMPLE_DESCRIPTION"), "urdf/rm_arm.urdf", "srdf/rm_arm.srdf",
    "arm", 0.0, 0.0, "tool_link", std::vector<std::vector<double>>{});
  Eigen::MatrixXd flange;
  scene.forwardKinematics(joints, flange);
  Eigen::Matrix4d tool = Eigen::Matrix4d::Identity();
  tool(2, 3) = kToolOffset;
  const Eigen::Matrix4d pose = Eigen::Matrix4d(flange) * tool;
  const Eigen::Quaterniond q(Eigen::Matrix3d(pose.block<3, 3>(0, 0)));
  geometry_msgs::msg::Pose out;
  out.position.x = pose(0, 3);
  out.position.y = pose(1, 3);
  out.position.z = pose(2, 3);
  out.orientation.w = q.w();
  out.orientation.x = q.x();
  out.orientation.y = q.y();
  out.orientation.z = q.z();
  return out;
}

std::shared_ptr<ArmMoveJoints::Request> request(int cmd, const std::vector<double> & joints)
{
  auto r = std::make_shared<ArmMoveJoints::Request>();
  r->cmd = cmd;
  r->target_joints.data = joints;
  r->target_pose.orientation.w = 1.0;
  return r;
}

class MoveJoints : public ::testing::Test
{
protected:
  static void SetUpTestSuite()
  {
    override_file_ = std::filesystem::temp_directory_path() /
      ("move_joints_" + std::to_string(::getpid()) + ".yaml");
    // A short cloud refresh keeps the requests quick.
    std::ofstream(override_file_) << "color_camera3:\n  sleep_time: 100000\n";
    robot_ = new test_support::SimulatedRobot(
      "", {override_file_.string(), test_support::configFile("sim_robot.yaml")});
  }
  static void TearDownTestSuite()
  {
    delete robot_;
    std::filesystem::remove(override_file_);
  }

  std::shared_ptr<ArmMoveJoints::Response> call(std::shared_ptr<ArmMoveJoints::Request> r)
  {
    if (!client_) {
      client_ = robot_->clientNode()->create_client<ArmMoveJoints>("/arm_move_joints");
    }
    return robot_->call<ArmMoveJoints>(client_, r, 90s);
  }

  static std::filesystem::path override_file_;
  static test_support::SimulatedRobot * robot_;
  rclcpp::Client<ArmMoveJoints>::SharedPtr client_;
};

std::filesystem::path MoveJoints::override_file_;
test_support::SimulatedRobot * MoveJoints::robot_ = nullptr;

struct Case
{
  const char * name;
  int cmd;
  std::vector<double> joints;
  bool pose_of_goal;  // cmd 1: the tool pose of kGoal; otherwise a pose out of reach
  std::int32_t code;
  const char * message;
  const std::vector<double> * reached;  // joints the arm ends at, when it moves
};
}  // namespace

TEST_F(MoveJoints, CommandsReachTheirGoalsAndFailuresAnswerTheirStage)
{
  ASSERT_TRUE(robot_->waitUntilReady(90s)) << robot_->node().output();
  const std::vector<double> outside_limits = {0.0, 10.0, 0.0, 0.0, 0.0, 0.0};
  const Case cases[] = {
    {"joint goal", 0, kGoal, false, ServiceResultCode::SUCCESS, "success", &kGoal},
    {"return along waypoints", 3, kHome, false, ServiceResultCode::SUCCESS, "success", &kHome},
    {"tool pose", 1, {}, true, ServiceResultCode::SUCCESS, "success", nullptr},
    {"unknown command", 2, {}, false, ServiceResultCode::SUCCESS, "success", nullptr},
    {"joint goal one short", 0, {0.1, 0.1, 0.1, 0.1, 0.1}, false,
      ServiceResultCode::JOINTS_SIZE_MISMATCH,
      "armMoveJointsCmd n_dof_ dose not equal data.size();!", nullptr},
    {"joint goal empty", 0, {}, false, ServiceResultCode::JOINTS_SIZE_MISMATCH,
      "armMoveJointsCmd n_dof_ dose not equal data.size();!", nullptr},
    {"return goal one long", 3, {0, 0, 0, 0, 0, 0, 0}, false,
      ServiceResultCode::JOINTS_SIZE_MISMATCH,
      "armReturnCmd n_dof_ dose not equal data.size();!", nullptr},
    {"pose out of reach", 1, {}, false, ServiceResultCode::GOAL_IK_FAILED,
      "armMoveJointsCmd generate goal point failed!", nullptr},
    {"joint goal beyond the limits", 0, outside_limits, false,
      ServiceResultCode::GENERAL_FAILURE,
      "armMoveJointsCmd moveToGoalNotUpdateObstacle failed!", nullptr},
    {"return goal beyond the limits", 3, outside_limits, false,
      ServiceResultCode::GENERAL_FAILURE,
      "armReturnCmd moveToWaypointsNotUpdateObstacle failed!", nullptr},
  };
  for (const auto & c : cases) {
    SCOPED_TRACE(c.name);
    auto r = request(c.cmd, c.joints);
    if (c.cmd == 1) {
      r->target_pose = toolPoseAt(kGoal);
      if (!c.pose_of_goal) {
        r->target_pose.position.x = 3.0;
      }
    }
    const int cmd_lines = robot_->node().count("cmd: " + std::to_string(c.cmd));
    const auto response = call(r);
    ASSERT_TRUE(response) << "no answer";
    EXPECT_EQ(c.code, response->success);
    EXPECT_EQ(c.message, response->message);
    if (c.reached != nullptr) {
      EXPECT_TRUE(robot_->waitForJoints(*c.reached, 0.01, 10s));
    }
    if (c.cmd == 1 && c.code == ServiceResultCode::SUCCESS) {
      // The tool ends at the requested pose (whichever solution the arm took).
      const auto reached = toolPoseAt(robot_->joints());
      EXPECT_NEAR(r->target_pose.position.x, reached.position.x, 0.005);
      EXPECT_NEAR(r->target_pose.position.y, reached.position.y, 0.005);
      EXPECT_NEAR(r->target_pose.position.z, reached.position.z, 0.005);
    }
    // The three commands log which one they run (the output may lag behind the answer).
    if (c.cmd != 2) {
      EXPECT_TRUE(robot_->node().waitFor("cmd: " + std::to_string(c.cmd), 10s, cmd_lines + 1));
    }
  }
  // Any other command logs nothing after the refresh.
  EXPECT_EQ(0, robot_->node().count("cmd: 2"));

  // A tool pose whose quaternion has no length is refused before the refresh and the motion.
  auto r = request(1, {});
  r->target_pose = toolPoseAt(kGoal);
  r->target_pose.orientation.w = 0.0;
  r->target_pose.orientation.x = 0.0;
  r->target_pose.orientation.y = 0.0;
  r->target_pose.orientation.z = 0.0;
  const std::vector<double> before = robot_->joints();
  const int cmd_lines = robot_->node().count("cmd: 1");
  const auto response = call(r);
  ASSERT_TRUE(response) << "no answer";
  EXPECT_EQ(ServiceResultCode::GENERAL_FAILURE, response->success);
  EXPECT_EQ("fail: target_pose quaternion is not finite or has no length", response->message);
  EXPECT_TRUE(robot_->node().waitFor(
      "armMoveJointsCmdSrvCallback: target_pose quaternion is not finite or has no length, "
      "refused", 10s));
  EXPECT_EQ(cmd_lines, robot_->node().count("cmd: 1"));
  EXPECT_TRUE(test_support::SimulatedRobot::near(before, robot_->joints(), 1e-6));
}

TEST_F(MoveJoints, RejectedMotionAnswersTheLastControllerCode)
{
  ASSERT_TRUE(robot_->waitUntilReady(90s)) << robot_->node().output();
  // A motion that succeeds first (away from where the arm is: the driver refuses a trajectory
  // that goes nowhere): the code of its result (0) is what the rejections report.
  auto first = call(request(0, kHome));
  ASSERT_TRUE(first);
  ASSERT_EQ(ServiceResultCode::SUCCESS, first->success);
  ASSERT_TRUE(robot_->waitForJoints(kHome, 0.01, 10s));
  first = call(request(0, kGoal));
  ASSERT_TRUE(first);
  ASSERT_EQ(ServiceResultCode::SUCCESS, first->success);
  ASSERT_TRUE(robot_->waitForJoints(kGoal, 0.01, 10s));
  ASSERT_TRUE(robot_->setFaults("goal_acceptance: reject", "goal_acceptance=reject"));
  const struct
  {
    const char * name;
    int cmd;
    std::vector<double> joints;
  } cases[] = {
    {"joint goal", 0, kHome},
    {"tool pose", 1, {}},
    {"return along waypoints", 3, kHome},
  };
  for (const auto & c : cases) {
    SCOPED_TRACE(c.name);
    auto r = request(c.cmd, c.joints);
    if (c.cmd == 1) {
      r->target_pose = toolPoseAt(kOther);
    }
    const auto response = call(r);
    ASSERT_TRUE(response) << "no answer";
    EXPECT_EQ(0, response->success);
    EXPECT_EQ("Go to transition point failed(arm controller run)", response->message);
    // The arm stays where the first motion left it.
    EXPECT_TRUE(test_support::SimulatedRobot::near(robot_->joints(), kGoal, 0.01));
  }
  ASSERT_TRUE(robot_->setFaults("goal_acceptance: accept", "goal_acceptance=accept"));
}

namespace
{

/// Lines of `text` before the first one that holds `until` (all of them without one).
int linesBefore(const std::string & text, const std::string & until)
{
  const std::string head = text.substr(0, text.find(until));
  return static_cast<int>(std::count(head.begin(), head.end(), '\n'));
}

/// A configuration overlay with a short cloud refresh, which keeps the requests quick; removed
/// with the object.
struct ShortRefreshOverlay
{
  std::string path = test_support::writeFile(
    "move_joints_rig", ".yaml", "color_camera3:\n  sleep_time: 100000\n");
  ~ShortRefreshOverlay() {std::filesystem::remove(path);}
};

}  // namespace

// The driver starts with the arm at kGoal and nothing moves it before the first requests, so the
// node holds exactly the posture the driver reports.
TEST(MoveJointsRealRobot, HeldPostureSendsNothingAndAFloodOfBadGoalsCostsFewLines)
{
  const ShortRefreshOverlay overlay;
  test_support::TrajectoryRig rig(
    test_support::configFile("real_robot_sim.yaml"), kGoal, {overlay.path});
  std::string why;
  ASSERT_TRUE(rig.ready(why)) << why;
  rig.newRequests();

  for (const int cmd : {0, 3}) {
    SCOPED_TRACE(cmd == 0 ? "joint goal" : "return along waypoints");
    ArmMoveJoints::Request held;
    held.cmd = cmd;
    held.target_joints.data = kGoal;
    held.target_pose.orientation.w = 1.0;
    const auto response = rig.call<ArmMoveJoints>("/arm_move_joints", held);
    ASSERT_TRUE(response) << rig.node().output();
    EXPECT_EQ(ServiceResultCode::SUCCESS, response->success);
    EXPECT_EQ("success", response->message);
  }
  // The real robot's motions switch the collision detection on first; no trajectory follows.
  for (const auto & r : rig.newRequests()) {
    EXPECT_NE("action_goal", r.kind) << r.interface << ": " << r.summary;
  }

  // 500 goals that no plan can reach, in 2 s.
  auto client = std::make_shared<rclcpp::Node>("move_to_goal_flood");
  auto goals = client->create_publisher<std_msgs::msg::Float64MultiArray>(
    "/move_to_goal", rclcpp::QoS(10).reliable());
  const auto matched_by = std::chrono::steady_clock::now() + 30s;
  while (goals->get_subscription_count() == 0 && std::chrono::steady_clock::now() < matched_by) {
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_GT(goals->get_subscription_count(), 0U);
  const std::size_t mark = rig.node().output().size();
  std_msgs::msg::Float64MultiArray bad;
  bad.data = kOther;
  bad.data[1] = std::numeric_limits<double>::quiet_NaN();
  for (int i = 0; i < 500; ++i) {
    goals->publish(bad);
    std::this_thread::sleep_for(4ms);
  }

  // The next request is served, and it is the only one that rebuilds the obstacle map.
  ArmMoveJoints::Request next;
  next.cmd = 0;
  next.target_joints.data = kOther;
  next.target_pose.orientation.w = 1.0;
  const auto response = rig.call<ArmMoveJoints>("/arm_move_joints", next);
  ASSERT_TRUE(response) << rig.node().output().substr(mark);
  EXPECT_EQ(ServiceResultCode::SUCCESS, response->success);
  EXPECT_EQ("success", response->message);
  const std::string log = rig.node().output().substr(mark);
  // The first of the three lines of a rebuild.
  EXPECT_EQ(1, test_support::NodeProcess::occurrences(log, ", pc_robot_filter_->points.size: "));
  const int flood_lines = linesBefore(log, "armMoveJointsCmdSrvCallback==");
  EXPECT_LE(flood_lines, 30) << log.substr(0, 4000);
  // The goals did reach the node: each refusal line counts those since the line before.
  const std::regex refusal(
    R"(/move_to_goal: goal refused, joint 2 is not finite \(([0-9]+) since the last report\))");
  int refused = 0;
  int refusal_lines = 0;
  for (std::sregex_iterator it(log.begin(), log.end(), refusal), end; it != end; ++it) {
    ++refusal_lines;
    refused += std::atoi((*it)[1].str().c_str());
  }
  EXPECT_GE(refusal_lines, 1) << log.substr(0, 4000);
  EXPECT_LE(refused, 500);
}

// The driver lists its joints last to first (it matches goals by name, as real controllers do).
// The node reads the posture by name: after a motion to kGoal it holds kGoal, so its links are
// where the arm's are, and a second request for kGoal finds the arm there and sends nothing.
TEST(MoveJointsReorderedDriver, PostureIsReadByJointName)
{
  const ShortRefreshOverlay overlay;
  test_support::TrajectoryRig rig(
    test_support::configFile("sim_robot.yaml"), kHome, {overlay.path}, {},
    "    joint_names: [joint6, joint5, joint4, joint3, joint2, joint1]\n");
  std::string why;
  ASSERT_TRUE(rig.ready(why)) << why;

  const ArmMoveJoints::Request move = *request(0, kGoal);
  auto response = rig.call<ArmMoveJoints>("/arm_move_joints", move);
  ASSERT_TRUE(response) << rig.node().output();
  ASSERT_EQ(ServiceResultCode::SUCCESS, response->success) << response->message;
  ASSERT_TRUE(rig.waitForArm([](const std::vector<double> & arm) {
      return test_support::SimulatedRobot::near(arm, kGoal, 1e-6);
    }, 10s)) << rig.driver().output();
  ASSERT_TRUE(rig.nodeHoldsArmPosture(10s)) << rig.node().output();

  rig.newRequests();
  response = rig.call<ArmMoveJoints>("/arm_move_joints", move);
  ASSERT_TRUE(response) << rig.node().output();
  EXPECT_EQ(ServiceResultCode::SUCCESS, response->success);
  EXPECT_EQ("success", response->message);
  for (const auto & r : rig.newRequests()) {
    EXPECT_NE("action_goal", r.kind) << r.interface << ": " << r.summary;
  }
}
