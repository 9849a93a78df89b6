// The grab service of the node against the simulated arm driver and cameras (simulation mode):
// an item on the floor is grasped in two stages, and the failure stages answer as they should in
// simulation.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <sensor_msgs/msg/point_cloud2.hpp>
#include <velmarin_protocol/srv/arm_grab.hpp>

#include "grab_requests.hpp"
#include "process/simulated_robot.hpp"
#include "process_support.hpp"
#include "velmarin_arm_planning/task_result_codes.hpp"

using namespace std::chrono_literals;
using test_support::topGrasp;
using velmarin_protocol::srv::ArmGrab;

namespace
{
// A cube on the floor in reach of the arm, nothing above it; a tall box far out of reach.
const char kScene[] =
  "objects:\n"
  "  - {type: floor, name: floor, height: -0.06, size: [6.0, 6.0]}\n"
  "  - {type: garbage, name: cube, shape: box, size: [0.06, 0.06, 0.06],"
  " position: [0.45, -0.25, -0.03]}\n";

/// A grasp whose target orientation is the quaternion (w, x, y, z) as sent, no rotation at all.
std::shared_ptr<ArmGrab::Request> withTargetQuaternion(
  std::shared_ptr<ArmGrab::Request> r, double w, double x, double y, double z)
{
  r->target_pose.orientation.w = w;
  r->target_pose.orientation.x = x;
  r->target_pose.orientation.y = y;
  r->target_pose.orientation.z = z;
  return r;
}

class Grab : public ::testing::Test
{
protected:
  static void SetUpTestSuite()
  {
    override_file_ = std::filesystem::temp_directory_path() /
      ("grab_" + std::to_string(::getpid()) + ".yaml");
    std::ofstream(override_file_) << "color_camera3:\n  sleep_time: 300000\n";
    robot_ = new test_support::SimulatedRobot(
      kScene, {override_file_.string(), test_support::configFile("sim_robot.yaml")});
  }
  static void TearDownTestSuite()
  {
    delete robot_;
    std::filesystem::remove(override_file_);
  }

  std::shared_ptr<ArmGrab::Response> call(std::shared_ptr<ArmGrab::Request> r)
  {
    if (!client_) {
      client_ = robot_->clientNode()->create_client<ArmGrab>("/arm_grab");
    }
    return robot_->call<ArmGrab>(client_, r, 120s);
  }

  static std::filesystem::path override_file_;
  static test_support::SimulatedRobot * robot_;
  rclcpp::Client<ArmGrab>::SharedPtr client_;
};

std::filesystem::path Grab::override_file_;
test_support::SimulatedRobot * Grab::robot_ = nullptr;
}  // namespace

TEST_F(Grab, ItemOnTheFloorIsReachedInTwoStages)
{
  ASSERT_TRUE(robot_->waitUntilReady(90s)) << robot_->node().output();
  const auto response = call(topGrasp(0.45, -0.25, 0.0, 0.03));
  ASSERT_TRUE(response) << "no answer";
  EXPECT_EQ(ServiceResultCode::SUCCESS, response->success) << robot_->node().output();
  EXPECT_EQ("success", response->message);
  // The output may lag behind the answer.
  EXPECT_TRUE(robot_->node().waitFor("armGrabCmd arrive grab point [second stage].", 10s));
  const auto log = robot_->node().output();
  EXPECT_NE(std::string::npos, log.find("env_type_: EnvType::PUBLIC_GROUND"));
  EXPECT_NE(std::string::npos, log.find("armGrabCmd arrive transition point [first stage]."));
}

TEST_F(Grab, FailureStagesInSimulation)
{
  ASSERT_TRUE(robot_->waitUntilReady(90s)) << robot_->node().output();
  struct Case
  {
    const char * name;
    std::shared_ptr<ArmGrab::Request> request;
    const char * faults;
    const char * faults_in_force;
    std::int32_t code;
    const char * message;
    const char * log_line;
  };
  const Case cases[] = {
    // High and far: the item counts as lying on a chair, the arm looks around it first, and no
    // grasp is found.
    {"no grasp", topGrasp(2.0, 0.0, 0.5, 0.03), "goal_acceptance: accept",
      "goal_acceptance=accept", ServiceResultCode::GRAB_GOAL_FAILED,
      "generate grab_goal failed!", "env_type_: EnvType::ABOVE_CHAIR"},
    // A quaternion of no length is no orientation: refused before anything is stored or moves.
    {"target quaternion of no length",
      withTargetQuaternion(topGrasp(0.45, -0.25, 0.0, 0.03), 0.0, 0.0, 0.0, 0.0),
      "goal_acceptance: accept", "goal_acceptance=accept", ServiceResultCode::GENERAL_FAILURE,
      "fail: target_pose quaternion is not finite or has no length",
      "armGrabCmdSrvCallback: target_pose quaternion is not finite or has no length, refused"},
    // In simulation a failed motion leaves the answer as it was.
    {"first stage rejected", topGrasp(0.45, -0.25, 0.0, 0.03), "goal_acceptance: reject",
      "goal_acceptance=reject", 0, "", "Go to transition point FAILED!"},
  };
  for (const auto & c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(robot_->setFaults(c.faults, c.faults_in_force));
    const int lines = robot_->node().count(c.log_line);
    const auto response = call(c.request);
    ASSERT_TRUE(response) << "no answer";
    EXPECT_EQ(c.code, response->success);
    EXPECT_EQ(c.message, response->message);
    // The output may lag behind the answer.
    EXPECT_TRUE(robot_->node().waitFor(c.log_line, 10s, lines + 1));
  }
  ASSERT_TRUE(robot_->setFaults("goal_acceptance: accept", "goal_acceptance=accept"));
}

// A tool matrix written by hand to three decimals (30 degrees about the flange axis): the start
// says it is used as the rigid transform it stands for, and the grasp, whose inverse kinematics
// the planning core takes only for rigid targets, is found and reached.
TEST(GrabWithRoundedTool, TheStartWarnsAndTheItemIsGrasped)
{
  const auto override_file = std::filesystem::temp_directory_path() /
    ("grab_rounded_tool_" + std::to_string(::getpid()) + ".yaml");
  std::ofstream(override_file) <<
    "color_camera3:\n  sleep_time: 300000\n"
    "grab_garbage_module:\n  tool_matrix:\n"
    "    data: [0.866, -0.5, 0, 0, 0.5, 0.866, 0, 0, 0, 0, 1, 0.12, 0, 0, 0, 1]\n";
  test_support::SimulatedRobot robot(
    kScene, {override_file.string(), test_support::configFile("sim_robot.yaml")});
  const bool ready = robot.waitUntilReady(90s);
  std::filesystem::remove(override_file);
  ASSERT_TRUE(ready) << robot.node().output();
  EXPECT_EQ(1, robot.node().count(
      "[WARN] tool_matrix_ is 3.1e-05 from a rotation (rounded values?): using the nearest rigid "
      "transform")) << robot.node().output();
  auto client = robot.clientNode()->create_client<ArmGrab>("/arm_grab");
  const auto response = robot.call<ArmGrab>(client, topGrasp(0.45, -0.25, 0.0, 0.03), 120s);
  ASSERT_TRUE(response) << "no answer";
  EXPECT_EQ(ServiceResultCode::SUCCESS, response->success) << robot.node().output();
  EXPECT_EQ("success", response->message);
  EXPECT_EQ(0, robot.node().count("target is not a finite 4x4 rigid transform"));
}

namespace
{
// A cube under the seat of a chair (seat top at z = 0.39), where the default fixed cameras look
// (towards -x); the backrest is turned away from them so that it does not hide the seat.
const char kChairScene[] =
  "objects:\n"
  "  - {type: floor, name: floor, height: -0.06, size: [6.0, 6.0]}\n"
  "  - {type: chair, name: chair, position: [-0.55, -0.28, -0.06], yaw: 3.141592653589793,"
  " seat_height: 0.45}\n"
  "  - {type: garbage, name: cube, shape: box, size: [0.06, 0.06, 0.06],"
  " position: [-0.55, -0.28, -0.03]}\n";

/// Index of the first state within 1e-3 rad of `posture` from `from` on; npos when none is.
std::size_t firstAt(
  const std::vector<std::vector<double>> & trace, const std::vector<double> & posture,
  std::size_t from = 0)
{
  for (std::size_t i = from; i < trace.size(); ++i) {
    if (test_support::SimulatedRobot::near(trace[i], posture, 1e-3)) {
      return i;
    }
  }
  return std::string::npos;
}
}  // namespace

TEST(GrabUnderChair, TheArmLooksFromTheRightThenFromTheLeftBeforeTheGraspSearch)
{
  const auto override_file = std::filesystem::temp_directory_path() /
    ("grab_chair_" + std::to_string(::getpid()) + ".yaml");
  std::ofstream(override_file) << "color_camera3:\n  sleep_time: 300000\n";
  test_support::SimulatedRobot robot(
    kChairScene, {override_file.string(), test_support::configFile("sim_robot.yaml")});
  ASSERT_TRUE(robot.waitUntilReady(90s)) << robot.node().output();
  auto client = robot.clientNode()->create_client<ArmGrab>("/arm_grab");
  // The node republishes each camera cloud it keeps; the chair must be in it before the request.
  std::atomic<bool> cloud_kept{false};
  auto clouds = robot.clientNode()->create_subscription<sensor_msgs::msg::PointCloud2>(
    "/obstacle_pointcloud", 1, [&](const sensor_msgs::msg::PointCloud2 & m) {
      if (m.width * m.height > 0) {
        cloud_kept = true;
      }
    });
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (!cloud_kept && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_TRUE(cloud_kept) << "no camera cloud reached the node";
  clouds.reset();

  robot.startTrace();
  const auto response = robot.call<ArmGrab>(client, topGrasp(-0.55, -0.28, 0.0, 0.03), 120s);
  std::filesystem::remove(override_file);
  ASSERT_TRUE(response) << "no answer";
  EXPECT_TRUE(robot.node().waitFor("env_type_: EnvType::UNDER_CHAIR", 10s)) << robot.node().output();
  // The observation postures of the configuration, visited in this order.
  const std::vector<double> right = {-1.091, -0.28, 1.28, -0.759, 0.0, 0.0};
  const std::vector<double> left = {0.609, -0.18, 1.312, -0.88, 0.0, 0.0};
  // The search fails without moving: the arm stays where it looked last.
  EXPECT_TRUE(robot.waitForJoints(left, 1e-3, 10s));
  const auto trace = robot.trace();
  const std::size_t at_right = firstAt(trace, right);
  ASSERT_NE(std::string::npos, at_right) << "the arm never looked from the right";
  EXPECT_NE(std::string::npos, firstAt(trace, left, at_right))
    << "the arm did not look from the left after the right";
  // The seat right above the item leaves no grasp from above or the sides.
  EXPECT_EQ(ServiceResultCode::GRAB_GOAL_FAILED, response->success);
  EXPECT_EQ("generate grab_goal failed!", response->message);
}
