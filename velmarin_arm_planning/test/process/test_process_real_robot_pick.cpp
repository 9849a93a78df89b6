// The grab and move-joints services in real-robot mode against the simulated driver and
// cameras: the collision settings sent before the motions, the grab's step recordings, and the
// controller's error code answered for a failed motion.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <std_msgs/msg/bool.hpp>
#include <std_msgs/msg/float64_multi_array.hpp>
#include <velmarin_protocol/srv/arm_grab.hpp>
#include <velmarin_protocol/srv/arm_move_joints.hpp>

#include "grab_requests.hpp"
#include "process/simulated_robot.hpp"
#include "process_support.hpp"
#include "velmarin_arm_planning/task_result_codes.hpp"

using namespace std::chrono_literals;
using velmarin_protocol::srv::ArmGrab;
using velmarin_protocol::srv::ArmMoveJoints;
namespace fs = std::filesystem;

namespace
{
// A floor with its top at z -0.06 and a 0.06 m cube centred at z -0.03, so the cube rests on the
// floor with its top face at z 0; the grab requests below aim at x 0.45, y -0.25, the cube's
// position.
const char kScene[] =
  "objects:\n"
  "  - {type: floor, name: floor, height: -0.06, size: [6.0, 6.0]}\n"
  "  - {type: garbage, name: cube, shape: box, size: [0.06, 0.06, 0.06],"
  " position: [0.45, -0.25, -0.03]}\n";

// The sensitivity message expected before every motion that sends settings: seven values of 1.0,
// one more than the six-joint goals.
const std::vector<double> kOnes(7, 1.0);
// The second sensitivity message a grab sends, for its approach: 1.0 in the first place and zero
// in the other six.
const std::vector<double> kApproach = {1.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0};

// Computed once per process, so every caller gets the same directory; the process id keeps
// concurrent runs apart.
fs::path scratch()
{
  static const fs::path dir = fs::temp_directory_path() /
    ("real_robot_pick_" + std::to_string(::getpid()));
  return dir;
}

std::shared_ptr<ArmMoveJoints::Request> jointGoal(const std::vector<double> & joints)
{
  auto r = std::make_shared<ArmMoveJoints::Request>();
  r->cmd = 0;
  r->target_joints.data = joints;
  return r;
}

/// What the node sends to the driver's collision topics.
class CollisionSettings
{
public:
  // Each callback appends under the mutex and wakes any waiter, so the test thread can read or
  // wait on the lists while the robot's client node delivers messages.
  explicit CollisionSettings(const rclcpp::Node::SharedPtr & node)
  {
    enable_sub_ = node->create_subscription<std_msgs::msg::Bool>(
      "/robot/collision_enable_topic", 10, [this](const std_msgs::msg::Bool & msg) {
        std::lock_guard<std::mutex> lock(mutex_);
        enables_.push_back(msg.data);
        cv_.notify_all();
      });
    sensitivity_sub_ = node->create_subscription<std_msgs::msg::Float64MultiArray>(
      "/robot/set_collision_sensitivity_topic", 10,
      [this](const std_msgs::msg::Float64MultiArray & msg) {
        std::lock_guard<std::mutex> lock(mutex_);
        sensitivities_.push_back(msg.data);
        cv_.notify_all();
      });
  }

  /// Waits (bounded) until `count` sensitivity messages have arrived since the last clear.
  std::vector<std::vector<double>> sensitivities(std::size_t count)
  {
    std::unique_lock<std::mutex> lock(mutex_);
    // Gives up after 10 s and returns whatever arrived, so a missing message shows up as a
    // mismatch in the caller's comparison rather than a hang.
    cv_.wait_for(lock, 10s, [&]() {return sensitivities_.size() >= count;});
    return sensitivities_;
  }
  // Returns a snapshot without waiting; where enables are expected, the tests read it after
  // sensitivities() has waited.
  std::vector<bool> enables()
  {
    std::lock_guard<std::mutex> lock(mutex_);
    return enables_;
  }
  // Called before each case so the lists hold only the messages caused by that case's request.
  void clear()
  {
    std::lock_guard<std::mutex> lock(mutex_);
    enables_.clear();
    sensitivities_.clear();
  }

private:
  rclcpp::Subscription<std_msgs::msg::Bool>::SharedPtr enable_sub_;
  rclcpp::Subscription<std_msgs::msg::Float64MultiArray>::SharedPtr sensitivity_sub_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<bool> enables_;
  std::vector<std::vector<double>> sensitivities_;
};

// One simulated robot and one listener are shared by every test of the suite; faults a test
// changes stay in force until it sets them back.
class RealRobotPick : public ::testing::Test
{
protected:
  static void SetUpTestSuite()
  {
    // Starting from an empty directory matters because the grab test expects exactly one
    // time-stamp directory under bags.
    fs::remove_all(scratch());
    fs::create_directories(scratch() / "bags");
    const auto override_file = scratch() / "override.yaml";
    std::ofstream(override_file) <<
      "color_camera3:\n  sleep_time: 200000\n"
      "record_bag:\n"
      "  enable_record_bag: true\n"
      "  bag_files_home: " << (scratch() / "bags").string() << "/\n"
      "  topics: [/joint_states]\n";
    robot_ = new test_support::SimulatedRobot(
      kScene, {override_file.string(), test_support::configFile("real_robot_sim.yaml")});
    // Made on the robot's client node, so the collision messages are received by that node's
    // subscriptions.
    settings_ = new CollisionSettings(robot_->clientNode());
  }
  static void TearDownTestSuite()
  {
    // The listener goes first because its subscriptions were made on the robot's client node.
    delete settings_;
    delete robot_;
    fs::remove_all(scratch());
  }

  void SetUp() override
  {
    ASSERT_TRUE(robot_->waitUntilReady(90s)) << robot_->node().output();
    // The node's collision publishers must be matched before a request sends on them.
    auto node = robot_->clientNode();
    // The wait is bounded and does not fail on timeout; an unmatched topic then shows up as
    // missing messages in the test's checks.
    const auto end = std::chrono::steady_clock::now() + 20s;
    while ((node->count_publishers("/robot/collision_enable_topic") == 0 ||
      node->count_publishers("/robot/set_collision_sensitivity_topic") == 0) &&
      std::chrono::steady_clock::now() < end)
    {
      std::this_thread::sleep_for(50ms);
    }
    // Cleared after the wait, so messages from start-up or from an earlier test do not count.
    settings_->clear();
  }

  template<typename ServiceT>
  std::shared_ptr<typename ServiceT::Response> call(
    const std::string & name, std::shared_ptr<typename ServiceT::Request> r)
  {
    // A fresh client per call; the 120 s bound covers the cloud refresh plus planning and motion.
    auto client = robot_->clientNode()->create_client<ServiceT>(name);
    return robot_->call<ServiceT>(client, r, 120s);
  }

  static test_support::SimulatedRobot * robot_;
  static CollisionSettings * settings_;
};

test_support::SimulatedRobot * RealRobotPick::robot_ = nullptr;
CollisionSettings * RealRobotPick::settings_ = nullptr;
}  // namespace

TEST_F(RealRobotPick, MoveJointsSendsCollisionSettingsAndAnswersTheControllersCode)
{
  struct Case
  {
    const char * name;
    const char * faults;
    const char * faults_in_force;
    std::vector<double> goal;
    std::int32_t code;
    const char * message;
    bool settings_sent;
    bool log_written;
  };
  // "wrong goal size" sends 2 values for a 6-joint arm and is refused before any settings go out;
  // "no path" puts joint 2 at 10.0, so settings are sent and then planning fails; the abort case
  // answers the controller's -4 as the result code.
  const Case cases[] = {
    {"reached", "trajectory_result: succeed", "trajectory_result=succeed",
      {0.3, 0.2, 0.3, 0.0, 0.4, 0.0}, ServiceResultCode::SUCCESS, "success", true, false},
    {"aborted by the controller",
      "{trajectory_result: abort, abort_error_code: -4, abort_at_fraction: 0.3}",
      "trajectory_result=abort abort_error_code=-4", {0.0, 0.0, 0.0, 0.0, 0.0, 0.0}, -4,
      "Go to transition point failed(arm controller run)", true, true},
    {"wrong goal size", "trajectory_result: succeed", "trajectory_result=succeed",
      {0.0, 0.0}, ServiceResultCode::JOINTS_SIZE_MISMATCH,
      "armMoveJointsCmd n_dof_ dose not equal data.size();!", false, false},
    {"no path", "trajectory_result: succeed", "trajectory_result=succeed",
      {0.0, 10.0, 0.0, 0.0, 0.0, 0.0}, ServiceResultCode::GENERAL_FAILURE,
      "armMoveJointsCmd moveToGoalNotUpdateObstacle failed!", true, true},
  };
  for (const auto & c : cases) {
    SCOPED_TRACE(c.name);
    // Set on every case because the shared robot keeps the previous case's faults.
    ASSERT_TRUE(robot_->setFaults(c.faults, c.faults_in_force));
    settings_->clear();
    // Baseline of both possible writer lines, so the wait below needs one line more than before
    // this request.
    const int logs = robot_->node().count("Failed to create directory.") +
      robot_->node().count("Directory created successfully.");
    const auto response = call<ArmMoveJoints>("/arm_move_joints", jointGoal(c.goal));
    ASSERT_TRUE(response) << "no answer";
    EXPECT_EQ(c.code, response->success);
    EXPECT_EQ(c.message, response->message);
    if (c.settings_sent) {
      // Exactly one sensitivity message of kOnes and one enable of true per motion that sends
      // settings.
      EXPECT_EQ(std::vector<std::vector<double>>{kOnes}, settings_->sensitivities(1));
      EXPECT_EQ(std::vector<bool>{true}, settings_->enables());
    } else {
      EXPECT_TRUE(settings_->enables().empty());
    }
    if (c.log_written) {
      // The command log goes to the fixed data root; its writer reports either way.
      EXPECT_TRUE(
        robot_->node().waitFor("Failed to create directory.", 10s, logs + 1) ||
        robot_->node().waitFor("Directory created successfully.", 1s, logs + 1));
    }
  }
  // Back to succeeding trajectories for the tests that follow on the same robot.
  ASSERT_TRUE(robot_->setFaults("trajectory_result: succeed", "trajectory_result=succeed"));
}

TEST_F(RealRobotPick, GrabRecordsBothStagesAndLowersTheSensitivityForTheApproach)
{
  // The node records each stage with the `ros2` tool it finds on PATH, as this test does.
  if (const std::string missing = test_support::ros2BagRecordMissing(); !missing.empty()) {
    GTEST_SKIP() << "needs a `ros2` tool that records bags: " << missing;
  }
  // From the arm's rest position.
  auto home = call<ArmMoveJoints>("/arm_move_joints", jointGoal(std::vector<double>(6, 0.0)));
  ASSERT_TRUE(home);
  ASSERT_EQ(ServiceResultCode::SUCCESS, home->success);
  // Clearing here keeps the home motion's own kOnes and enable out of the grab's counts.
  settings_->clear();

  const auto response = call<ArmGrab>("/arm_grab", test_support::topGrasp(0.45, -0.25, 0.0, 0.03));
  ASSERT_TRUE(response) << "no answer";
  EXPECT_EQ(ServiceResultCode::SUCCESS, response->success) << robot_->node().output();
  EXPECT_EQ("success", response->message);
  // Order matters: kOnes before the motions, then kApproach for the approach, with a single
  // enable.
  EXPECT_EQ((std::vector<std::vector<double>>{kOnes, kApproach}), settings_->sensitivities(2));
  EXPECT_EQ(std::vector<bool>{true}, settings_->enables());

  // One time-stamp directory holding a bag per stage.
  std::vector<fs::path> stamps;
  // Only the grab records bags under this directory, so one entry means both stages share one time
  // stamp.
  for (const auto & e : fs::directory_iterator(scratch() / "bags")) {
    stamps.push_back(e.path());
  }
  ASSERT_EQ(1u, stamps.size());
  for (const char * step : {"step1", "step2"}) {
    SCOPED_TRACE(step);
    // Each stage's bag is polled for up to 20 s, since its metadata.yaml appears only once that
    // recording ends.
    const auto end = std::chrono::steady_clock::now() + 20s;
    while (!fs::exists(stamps[0] / step / "metadata.yaml") &&
      std::chrono::steady_clock::now() < end)
    {
      std::this_thread::sleep_for(50ms);
    }
    EXPECT_TRUE(fs::exists(stamps[0] / step / "metadata.yaml"));
  }
}

TEST_F(RealRobotPick, GrabWhoseApproachIsRejectedAnswersTheLastControllerCode)
{
  // A motion that ends with a result first, so that the code to be answered is known (0).
  auto home = call<ArmMoveJoints>("/arm_move_joints",
      jointGoal({0.2, 0.0, 0.2, 0.0, 0.0, 0.0}));
  ASSERT_TRUE(home);
  ASSERT_EQ(ServiceResultCode::SUCCESS, home->success);
  // Faults are restored before the response is checked, so a failed assertion cannot leave
  // rejection in force for later tests.
  ASSERT_TRUE(robot_->setFaults("goal_acceptance: reject", "goal_acceptance=reject"));
  const auto response = call<ArmGrab>("/arm_grab", test_support::topGrasp(0.45, -0.25, 0.0, 0.03));
  ASSERT_TRUE(robot_->setFaults("goal_acceptance: accept", "goal_acceptance=accept"));
  ASSERT_TRUE(response) << "no answer";
  // 0 is the controller code left by the motion above, answered in place of a service result code.
  EXPECT_EQ(0, response->success);
  EXPECT_EQ("Go to transition point failed(arm controller run)", response->message);
}
