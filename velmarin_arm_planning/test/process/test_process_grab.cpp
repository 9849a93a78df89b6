// The grab service of the node against the simulated arm driver and cameras (simulation mode):
// an item on the floor is grasped in two stages, and the failure stages answer as they should in
// simulation.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <velmarin_protocol/srv/arm_grab.hpp>

#include "process/simulated_robot.hpp"
#include "process_support.hpp"
#include "velmarin_arm_planning/task_result_codes.hpp"

using namespace std::chrono_literals;
using velmarin_protocol::srv::ArmGrab;

namespace
{
// A cube on the floor in reach of the arm, nothing above it; a tall box far out of reach.
const char kScene[] =
  "objects:\n"
  "  - {type: floor, name: floor, height: -0.06, size: [6.0, 6.0]}\n"
  "  - {type: garbage, name: cube, shape: box, size: [0.06, 0.06, 0.06],"
  " position: [0.45, -0.25, -0.03]}\n";

/// A grasp from straight above: the tool's z axis points down, the item's box centre lies
/// `depth` metres further along it.
std::shared_ptr<ArmGrab::Request> topGrasp(double x, double y, double z, double depth)
{
  auto r = std::make_shared<ArmGrab::Request>();
  r->trash_type = 1;
  r->target_pose.position.x = x;
  r->target_pose.position.y = y;
  r->target_pose.position.z = z;
  // 180 degrees about x.
  r->target_pose.orientation.w = 0.0;
  r->target_pose.orientation.x = 1.0;
  r->obb_pose.orientation.w = 1.0;
  r->obb_pose.position.z = depth;
  r->obb_size.x = 0.06;
  r->obb_size.y = 0.06;
  r->obb_size.z = 0.06;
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
