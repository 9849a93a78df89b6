// The toilet-lid and clean-paper actions end to end: the node and the simulated arm driver run as
// child processes, and this test is the action client. In simulation mode: lid lift and release,
// clean paper, a second goal (of either action, from either client) refused while one runs, other
// tasks answered busy at once without touching the run's obstacle map, a cancel that is accepted
// yet leaves the run to finish, solver failures and an unknown cmd, and a failed motion that
// answers nothing. In real-robot mode: the planning-failure and controller
// failure codes and texts.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <ament_index_cpp/get_package_prefix.hpp>
#include <rclcpp_action/rclcpp_action.hpp>
#include <sensor_msgs/msg/joint_state.hpp>
#include <std_msgs/msg/string.hpp>
#include <velmarin_protocol/action/arm_clean_paper_on_toilet.hpp>
#include <velmarin_protocol/action/arm_toilet_planning.hpp>
#include <velmarin_protocol/srv/arm_grab.hpp>
#include <velmarin_protocol/srv/arm_take_photo.hpp>
#include <velmarin_protocol/srv/arm_update_plan_scene_map.hpp>
#include <velmarin_protocol/srv/fix_trajectory.hpp>

#include "process_support.hpp"
#include "toilet_lid_scene.hpp"
#include "velmarin_arm_planning/lid_geometry.hpp"
#include "velmarin_arm_planning/task_result_codes.hpp"
#include "velmarin_arm_planning_core/manipulator_plan_scene.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::NodeProcess;

namespace
{

using LidAction = velmarin_protocol::action::ArmToiletPlanning;
using PaperAction = velmarin_protocol::action::ArmCleanPaperOnToilet;
namespace lg = lid_geometry;

using test_support::deg;
using test_support::kClosedTop;
using test_support::kHinge1;
using test_support::kHinge2;
using test_support::kOpenTop;
using test_support::lidGoal;
using test_support::point;

// Lid offsets of the test configuration: grip on the given points, approach from 6 cm off the
// lid, no waits after gripping (the wait's length is a setting).
const char * const kLidOverlay =
  "arm_toilet_lid_action:\n"
  "  suck_sleep_ms: 0\n"
  "  suck_pose_translation: [0.0, 0.0, 0.0]\n"
  "  suck_ready_pose_translation: [0.0, 0.0, 0.06]\n"
  "  tcp_translation: [0.0, 0.0, 0.0]\n"
  "  release_suck_pose_translation: [0.0, 0.0, 0.0]\n"
  "  release_suck_ready_pose_translation: [-0.06, 0.0, 0.0]\n"
  "  release_quit_transition: [-0.08, 0.0, 0.05]\n";

geometry_msgs::msg::Pose downAt(double x, double y, double z)
{
  geometry_msgs::msg::Pose pose;
  pose.position.x = x;
  pose.position.y = y;
  pose.position.z = z;
  // Half a turn about x: the tool's z axis points straight down.
  pose.orientation.w = 0.0;
  pose.orientation.x = 1.0;
  return pose;
}

PaperAction::Goal paperGoal(const geometry_msgs::msg::Pose & paper)
{
  PaperAction::Goal goal;
  goal.target_paper_pose = paper;
  goal.toilt_center_pose.position.x = 0.45;
  goal.toilt_center_pose.position.y = -0.05;
  goal.toilt_center_pose.position.z = 0.15;
  goal.toilt_center_pose.orientation.w = 1.0;
  return goal;
}

/// Tool of the test configurations: 0.12 m along the flange's z axis.
Eigen::Matrix4d toolMatrix()
{
  Eigen::Matrix4d tool = Eigen::Matrix4d::Identity();
  tool(2, 3) = 0.12;
  return tool;
}

// A paper on the floor beside the arm's base: every joint solution of the pose above it folds the
// arm into itself, so the first motion of a wipe there cannot be planned.
const geometry_msgs::msg::Pose kFloorPaper = downAt(0.05, 0.0, 0.0);

// The node's line for every rebuild of the obstacle map the planning scene plans against.
const char kMapRebuilt[] = "updateOctomap octomap_tree node_size";

template<typename Action>
struct Outcome
{
  bool answered = false;  // a goal response arrived
  typename rclcpp_action::ClientGoalHandle<Action>::SharedPtr handle;  // null when refused
};

class ToiletActions : public ::testing::Test
{
protected:
  void SetUp() override
  {
    overlay_ = fs::temp_directory_path() /
      ("toilet_actions_" + std::to_string(::getpid()) + ".yaml");
    std::ofstream(overlay_) << kLidOverlay;
    scene_ = std::make_unique<ManipulatorPlanScene>(
      test_support::env("VELMARIN_SAMPLE_DESCRIPTION"), "urdf/rm_arm.urdf", "srdf/rm_arm.srdf",
      "arm", 0.0, 0.0, "tool_link", std::vector<std::vector<double>>{});
    ASSERT_EQ(scene_->getDof(), 6);

    client_node_ = std::make_shared<rclcpp::Node>("toilet_actions_client");
    joints_sub_ = client_node_->create_subscription<sensor_msgs::msg::JointState>(
      "/joint_states", 10, [this](const sensor_msgs::msg::JointState & msg) {
        std::lock_guard<std::mutex> lock(joints_mutex_);
        joints_ = msg.position;
      });
    faults_pub_ = client_node_->create_publisher<std_msgs::msg::String>(
      "/sim_arm_driver/set_faults", rclcpp::QoS(10).reliable());
    lid_client_ = rclcpp_action::create_client<LidAction>(
      client_node_, "arm_planning/lift_or_release_toilet_lid");
    paper_client_ = rclcpp_action::create_client<PaperAction>(
      client_node_, "arm_planning/clean_paper_on_toilet");
    executor_.add_node(client_node_);
    // Another client of the robot, with its own node.
    second_node_ = std::make_shared<rclcpp::Node>("toilet_actions_second_client");
    second_lid_client_ = rclcpp_action::create_client<LidAction>(
      second_node_, "arm_planning/lift_or_release_toilet_lid");
    grab_client_ = second_node_->create_client<velmarin_protocol::srv::ArmGrab>("/arm_grab");
    map_client_ = second_node_->create_client<velmarin_protocol::srv::ArmUpdatePlanSceneMap>(
      "arm_planning/update_plan_scene_map");
    photo_client_ = second_node_->create_client<velmarin_protocol::srv::ArmTakePhoto>(
      "velmarinpro_service/arm_take_photo");
    trajectory_client_ = second_node_->create_client<velmarin_protocol::srv::FixTrajectory>(
      "/fix_trajectory_service");
    executor_.add_node(second_node_);
  }

  void TearDown() override
  {
    node_.reset();
    driver_.reset();
    fs::remove(overlay_);
  }

  /// Starts the simulated arm driver and the node on `config`, with the lid overlay first.
  void start(const std::string & config)
  {
    std::string prefix;
    try {
      prefix = ament_index_cpp::get_package_prefix("velmarin_arm_sim");
    } catch (const std::exception & e) {
      GTEST_SKIP() << "the simulated arm driver is not installed: " << e.what();
    }
    const std::vector<std::string> files = {
      "--robot-para-file", overlay_.string(), "--robot-para-file",
      test_support::configFile(config)};
    driver_ = std::make_unique<NodeProcess>(
      NodeProcess::Executable{prefix + "/lib/velmarin_arm_sim/sim_arm_driver"}, files);
    ASSERT_TRUE(driver_->waitFor("arm driver ready", 60s)) << driver_->output();
    node_ = std::make_unique<NodeProcess>(files);
    ASSERT_TRUE(node_->waitFor("spinThread3 start", 60s)) << node_->output();
    ASSERT_TRUE(node_->waitFor("first joint state taken", 60s)) << node_->output();
    ASSERT_TRUE(lid_client_->wait_for_action_server(30s));
    ASSERT_TRUE(paper_client_->wait_for_action_server(30s));
  }

  /// Applies fault switches of the driver and waits until it reports them.
  void setFaults(const std::string & yaml)
  {
    const int before = driver_->count("faults changed by");
    std_msgs::msg::String msg;
    msg.data = yaml;
    // A message sent before the driver's subscription matched would be lost: send until seen.
    for (int attempt = 0; attempt < 20; ++attempt) {
      faults_pub_->publish(msg);
      if (driver_->waitFor("faults changed by", 1s, before + 1)) {
        return;
      }
    }
    FAIL() << "the driver did not take the faults " << yaml << "\n" << driver_->output();
  }

  template<typename Action>
  Outcome<Action> send(
    const typename rclcpp_action::Client<Action>::SharedPtr & client,
    const typename Action::Goal & goal, std::chrono::seconds timeout = 20s)
  {
    Outcome<Action> outcome;
    auto future = client->async_send_goal(goal);
    if (executor_.spin_until_future_complete(future, timeout) ==
      rclcpp::FutureReturnCode::SUCCESS)
    {
      outcome.answered = true;
      outcome.handle = future.get();
    }
    return outcome;
  }

  template<typename Action>
  std::optional<typename rclcpp_action::ClientGoalHandle<Action>::WrappedResult> result(
    const typename rclcpp_action::Client<Action>::SharedPtr & client,
    const typename rclcpp_action::ClientGoalHandle<Action>::SharedPtr & handle,
    std::chrono::seconds timeout = 120s)
  {
    auto future = client->async_get_result(handle);
    if (executor_.spin_until_future_complete(future, timeout) !=
      rclcpp::FutureReturnCode::SUCCESS)
    {
      return std::nullopt;
    }
    return future.get();
  }

  void warmUpTaskServices()
  {
    ASSERT_TRUE(grab_client_->wait_for_service(20s));
    ASSERT_TRUE(map_client_->wait_for_service(20s));
    ASSERT_TRUE(photo_client_->wait_for_service(20s));
    ASSERT_TRUE(trajectory_client_->wait_for_service(20s));
    ASSERT_TRUE(second_lid_client_->wait_for_action_server(20s));
  }

  /// Calls `client` and expects the busy answer within a second.
  template<typename Srv>
  void expectBusy(const typename rclcpp::Client<Srv>::SharedPtr & client, const char * what)
  {
    SCOPED_TRACE(what);
    auto future = client->async_send_request(std::make_shared<typename Srv::Request>());
    ASSERT_EQ(rclcpp::FutureReturnCode::SUCCESS, executor_.spin_until_future_complete(future, 1s))
      << "no answer within a second while a task runs";
    const auto response = future.get();
    EXPECT_EQ(ServiceResultCode::GENERAL_FAILURE, response->success);
    EXPECT_EQ(kTaskBusyMessage, response->message);
  }

  /// A grab, a map update, a take-photo and a fixed trajectory, each answered busy.
  void expectBusyAnswers()
  {
    expectBusy<velmarin_protocol::srv::ArmGrab>(grab_client_, "grab");
    expectBusy<velmarin_protocol::srv::ArmUpdatePlanSceneMap>(map_client_, "map update");
    expectBusy<velmarin_protocol::srv::ArmTakePhoto>(photo_client_, "take photo");
    expectBusy<velmarin_protocol::srv::FixTrajectory>(trajectory_client_, "fixed trajectory");
  }

  /// Sends a goal that moves nothing until it is answered: the first request of a fresh client
  /// may go unanswered while the server's reply writer is still matching it. Returns its result.
  template<typename Action>
  std::optional<typename rclcpp_action::ClientGoalHandle<Action>::WrappedResult> sendUntilAnswered(
    const typename rclcpp_action::Client<Action>::SharedPtr & client,
    const typename Action::Goal & goal)
  {
    for (int attempt = 0; attempt < 10; ++attempt) {
      const auto sent = send<Action>(client, goal, 5s);
      if (sent.answered && sent.handle) {
        return result<Action>(client, sent.handle, 30s);
      }
    }
    return std::nullopt;
  }

  ::testing::AssertionResult noPlanAboveFloorPaper()
  {
    const auto & p = kFloorPaper.position;
    const Eigen::MatrixXd above =
      lg::poseMatrix({p.x, p.y, p.z + 0.1}, Eigen::Quaterniond(0, 1, 0, 0)) * toolMatrix().inverse();
    std::vector<std::vector<double>> solutions;
    if (scene_->inverseKinematics(above, solutions) != 0) {
      return ::testing::AssertionFailure() << "no solution at all above the floor paper";
    }
    for (const auto & q : solutions) {
      if (scene_->isValid(q)) {
        return ::testing::AssertionFailure() << "a collision-free solution exists above the paper";
      }
    }
    return ::testing::AssertionSuccess();
  }

  /// Tool pose of the arm's latest joint state, once the state has stopped changing.
  Eigen::Matrix4d restingToolPose()
  {
    std::vector<double> last;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    int still = 0;
    while (std::chrono::steady_clock::now() < deadline && still < 5) {
      executor_.spin_some(100ms);
      std::vector<double> now;
      {
        std::lock_guard<std::mutex> lock(joints_mutex_);
        now = joints_;
      }
      still = (!now.empty() && now == last) ? still + 1 : 0;
      last = now;
      std::this_thread::sleep_for(50ms);
    }
    Eigen::Matrix4d flange = Eigen::Matrix4d::Zero();
    if (last.size() >= 6) {
      last.resize(6);
      scene_->forwardKinematics(last, flange);
    }
    return flange * toolMatrix();
  }

  fs::path overlay_;
  std::unique_ptr<ManipulatorPlanScene> scene_;
  rclcpp::Node::SharedPtr client_node_;
  rclcpp::executors::SingleThreadedExecutor executor_;
  rclcpp::Subscription<sensor_msgs::msg::JointState>::SharedPtr joints_sub_;
  rclcpp::Publisher<std_msgs::msg::String>::SharedPtr faults_pub_;
  rclcpp_action::Client<LidAction>::SharedPtr lid_client_;
  rclcpp_action::Client<PaperAction>::SharedPtr paper_client_;
  rclcpp::Node::SharedPtr second_node_;
  rclcpp_action::Client<LidAction>::SharedPtr second_lid_client_;
  rclcpp::Client<velmarin_protocol::srv::ArmGrab>::SharedPtr grab_client_;
  rclcpp::Client<velmarin_protocol::srv::ArmUpdatePlanSceneMap>::SharedPtr map_client_;
  rclcpp::Client<velmarin_protocol::srv::ArmTakePhoto>::SharedPtr photo_client_;
  rclcpp::Client<velmarin_protocol::srv::FixTrajectory>::SharedPtr trajectory_client_;
  std::mutex joints_mutex_;
  std::vector<double> joints_;
  std::unique_ptr<NodeProcess> driver_;
  std::unique_ptr<NodeProcess> node_;
};

::testing::AssertionResult poseNear(
  const Eigen::Matrix4d & expected, const Eigen::Matrix4d & actual, double tol)
{
  if ((expected - actual).cwiseAbs().maxCoeff() > tol) {
    return ::testing::AssertionFailure() << "expected\n" << expected << "\nactual\n" << actual;
  }
  return ::testing::AssertionSuccess();
}

TEST_F(ToiletActions, SimulationRunsBothActions)
{
  start("sim_robot.yaml");
  if (HasFatalFailure() || IsSkipped()) {
    return;
  }

  {
    SCOPED_TRACE("an unknown cmd cuts the cloud around both suction points and moves nothing");
    const auto answer = sendUntilAnswered<LidAction>(lid_client_, lidGoal(2));
    ASSERT_TRUE(answer.has_value()) << node_->output();
    EXPECT_EQ(rclcpp_action::ResultCode::SUCCEEDED, answer->code);
    EXPECT_EQ(ActionResultCode::TASK_NOT_RUN, answer->result->success);
    EXPECT_NE(std::string::npos, answer->result->message.find("neither 0 (lift) nor 1"));
    // The node writes its log through a pipe: a line may arrive after the result.
    EXPECT_TRUE(node_->waitFor("filtered_cloud->size: 0", 10s, 2)) << node_->output();
    EXPECT_EQ(0, node_->count("send goal"));
  }
  {
    SCOPED_TRACE("a paper out of reach");
    PaperAction::Goal goal = paperGoal(downAt(2.0, 0.0, 0.2));
    Eigen::MatrixXd target = Eigen::Matrix4d(Eigen::Matrix4d::Identity());
    target.block<3, 3>(0, 0) = Eigen::Vector3d(1, -1, -1).asDiagonal();
    target.block<3, 1>(0, 3) = Eigen::Vector3d(2.0, 0.0, 0.2);
    target = Eigen::Matrix4d(target) * toolMatrix().inverse();
    std::vector<std::vector<double>> solutions;
    const int expected_code = scene_->inverseKinematics(target, solutions);
    ASSERT_NE(0, expected_code);
    const auto answer = sendUntilAnswered<PaperAction>(paper_client_, goal);
    ASSERT_TRUE(answer.has_value()) << node_->output();
    EXPECT_EQ(rclcpp_action::ResultCode::SUCCEEDED, answer->code);
    EXPECT_EQ(expected_code, answer->result->success);
    EXPECT_EQ("inverseKinematics failed!", answer->result->message);
  }

  {
    SCOPED_TRACE("a lid out of reach: the goal frame places the arm base 3 m away");
    LidAction::Goal goal = lidGoal(0);
    goal.base_pose.position.x = -3.0;
    const Eigen::Vector3d ready = kClosedTop + Eigen::Vector3d(3.0, 0.0, 0.06);
    const Eigen::MatrixXd target =
      lg::poseMatrix(ready, lg::lidToolOrientation(kHinge1, kHinge2, kClosedTop, false)) *
      toolMatrix().inverse();
    std::vector<std::vector<double>> solutions;
    const int expected_code = scene_->inverseKinematics(target, solutions);
    ASSERT_NE(0, expected_code);
    const auto sent = send<LidAction>(lid_client_, goal);
    ASSERT_TRUE(sent.answered && sent.handle);
    const auto answer = result<LidAction>(lid_client_, sent.handle);
    ASSERT_TRUE(answer.has_value()) << node_->output();
    EXPECT_EQ(expected_code, answer->result->success);
    EXPECT_EQ("inverseKinematics failed!", answer->result->message);
  }

  {
    SCOPED_TRACE("a lid that opens so far that the arc leaves the arm's reach");
    // Opened by 175 degrees, the arc ends 170 degrees up, beyond the lid's hinge: from its 16th
    // waypoint (index 15) on, the tool would be out of reach. Nothing moves.
    LidAction::Goal goal = lidGoal(0);
    goal.open_top_point =
      point({0.55 - 0.17 * std::cos(deg(175)), 0.0, 0.2 + 0.17 * std::sin(deg(175))});
    const int motions_before = node_->count("send goal");
    const auto sent = send<LidAction>(lid_client_, goal);
    ASSERT_TRUE(sent.answered && sent.handle);
    const auto answer = result<LidAction>(lid_client_, sent.handle);
    ASSERT_TRUE(answer.has_value()) << node_->output();
    EXPECT_EQ(-1, answer->result->success) << "no inverse-kinematics solution";
    // The result keeps the unformatted braces; the log line names the waypoint.
    EXPECT_EQ("fail:cannot get valid solution while solve waypoint_list[{}]", answer->result->message);
    EXPECT_TRUE(node_->waitFor("fail:cannot get valid solution while solve waypoint_list[15]", 10s))
      << node_->output();
    EXPECT_EQ(motions_before, node_->count("send goal"));
  }

  {
    SCOPED_TRACE("lift, with other tasks, a second client's goals and a cancel while it runs");
    // Warm the service clients up while the arm is free, so that the busy answers below are not
    // held up by matching.
    warmUpTaskServices();
    const auto lift = send<LidAction>(lid_client_, lidGoal(0));
    ASSERT_TRUE(lift.answered && lift.handle) << node_->output();
    // The run has rebuilt its obstacle map and started moving.
    ASSERT_TRUE(node_->waitFor("send goal", 30s, node_->count("send goal") + 1))
      << node_->output();
    const int maps_before = node_->count(kMapRebuilt);

    // Every other task is answered busy at once and changes nothing under the run.
    expectBusyAnswers();
    const auto second = send<LidAction>(second_lid_client_, lidGoal(0));
    ASSERT_TRUE(second.answered);
    EXPECT_FALSE(second.handle) << "a second lid goal was accepted while one runs";
    const auto paper = send<PaperAction>(paper_client_, paperGoal(downAt(0.40, 0.10, 0.15)));
    ASSERT_TRUE(paper.answered);
    EXPECT_FALSE(paper.handle) << "a paper goal was accepted while the lid run moves the arm";

    auto cancel = lid_client_->async_cancel_goal(lift.handle);
    ASSERT_EQ(rclcpp::FutureReturnCode::SUCCESS, executor_.spin_until_future_complete(cancel, 5s))
      << "the cancel was not answered while the run moves the arm";
    EXPECT_EQ(action_msgs::srv::CancelGoal::Response::ERROR_NONE, cancel.get()->return_code);
    EXPECT_EQ(1U, cancel.get()->goals_canceling.size());

    const auto lifted = result<LidAction>(lid_client_, lift.handle);
    ASSERT_TRUE(lifted.has_value()) << node_->output();
    EXPECT_EQ(rclcpp_action::ResultCode::SUCCEEDED, lifted->code);
    EXPECT_EQ(0, lifted->result->success);
    EXPECT_EQ("Finished executing arm armToiletLidAction", lifted->result->message)
      << node_->output();
    EXPECT_TRUE(node_->waitFor("arrive final pose.", 10s)) << node_->output();
    EXPECT_EQ(maps_before, node_->count(kMapRebuilt))
      << "the obstacle map was rebuilt under the running lift";

    // Once the lift has ended the arm is free again.
    const auto wipe = send<PaperAction>(paper_client_, paperGoal(downAt(0.40, 0.10, 0.15)));
    ASSERT_TRUE(wipe.answered && wipe.handle) << node_->output();
    const auto wiped = result<PaperAction>(paper_client_, wipe.handle);
    ASSERT_TRUE(wiped.has_value()) << node_->output();
    EXPECT_EQ(0, wiped->result->success);
    EXPECT_EQ("Finished executing arm armCleanPaperAction", wiped->result->message)
      << node_->output();
    // Motions never overlap: each motion's result arrives before the next one is sent.
    EXPECT_TRUE(node_->waitFor("arrive the goal point", 10s, node_->count("send goal")));

    // The wipe ends 0.15 m from the paper towards the toilet's centre, at the paper's height.
    const Eigen::Vector2d direction = Eigen::Vector2d(0.05, -0.15).normalized();
    Eigen::Matrix4d expected = lg::poseMatrix(
      {0.40 + 0.15 * direction.x(), 0.10 + 0.15 * direction.y(), 0.15},
      Eigen::Quaterniond(0, 1, 0, 0));
    EXPECT_TRUE(poseNear(expected, restingToolPose(), 2e-3));
  }

  {
    SCOPED_TRACE("release");
    const auto release = send<LidAction>(lid_client_, lidGoal(1));
    ASSERT_TRUE(release.answered && release.handle) << node_->output();
    const auto released = result<LidAction>(lid_client_, release.handle);
    ASSERT_TRUE(released.has_value()) << node_->output();
    EXPECT_EQ(0, released->result->success);
    EXPECT_EQ("Finished executing arm armToiletLidAction", released->result->message)
      << node_->output();
    // The arm withdrew from where the second closing arc left the tool: the lid closed by 20 and
    // then 40 degrees more, the tool turned back by 40 of them, and the flange then moved by the
    // quit offset.
    const Eigen::Vector3d axis = (kHinge2 - kHinge1).normalized();
    const Eigen::Quaterniond gripped = lg::lidToolOrientation(kHinge1, kHinge2, kOpenTop, true);
    const Eigen::Vector3d end_position = lg::rotateAboutLine(kOpenTop, kHinge1, axis, deg(60));
    const Eigen::Quaterniond end_q = lg::turnAboutOwnY(gripped, deg(20 - 40));
    Eigen::Matrix4d flange = lg::poseMatrix(end_position, end_q) * toolMatrix().inverse();
    flange.block<3, 1>(0, 3) += Eigen::Vector3d(-0.08, 0.0, 0.05);
    // The withdrawal starts from the joint state the node last received when the arc's result
    // came, which may trail the arc's end by a few millimetres and up to a degree or two; a
    // wrong arc or offset direction is off by centimetres and tens of degrees.
    EXPECT_TRUE(poseNear(flange * toolMatrix(), restingToolPose(), 3e-2));
  }

  {
    SCOPED_TRACE("failed motions in simulation answer nothing");
    ASSERT_TRUE(noPlanAboveFloorPaper());
    const auto paper = send<PaperAction>(paper_client_, paperGoal(kFloorPaper));
    ASSERT_TRUE(paper.answered && paper.handle);
    const auto answer = result<PaperAction>(paper_client_, paper.handle);
    ASSERT_TRUE(answer.has_value()) << node_->output();
    EXPECT_EQ(rclcpp_action::ResultCode::SUCCEEDED, answer->code);
    EXPECT_EQ(0, answer->result->success);
    EXPECT_EQ("", answer->result->message);
    EXPECT_TRUE(node_->waitFor("Move to transition point FAILED!", 10s)) << node_->output();

    // A simulated controller's outcome does not count, but a refused trajectory does.
    setFaults("goal_acceptance: reject\n");
    const auto next = send<LidAction>(lid_client_, lidGoal(0));
    ASSERT_TRUE(next.answered && next.handle) << "the goal after a failed run was refused";
    const auto lifted = result<LidAction>(lid_client_, next.handle);
    ASSERT_TRUE(lifted.has_value());
    EXPECT_EQ(0, lifted->result->success);
    EXPECT_EQ("", lifted->result->message);
    EXPECT_TRUE(node_->waitFor("cmd was rejected!", 10s)) << node_->output();
    EXPECT_TRUE(node_->waitFor("Move to suck_ready point FAILED!", 10s)) << node_->output();
  }
}

TEST_F(ToiletActions, RefusedInputsLeaveTheArmAndTheSpeedScaleAlone)
{
  start("sim_robot.yaml");
  if (HasFatalFailure() || IsSkipped()) {
    return;
  }
  {
    SCOPED_TRACE("goals whose poses cannot be used are refused before anything moves");
    const int motions_before = node_->count("send goal");
    LidAction::Goal lid = lidGoal(0);
    lid.base_pose.orientation.w = 0.0;
    const auto lid_answer = sendUntilAnswered<LidAction>(lid_client_, lid);
    ASSERT_TRUE(lid_answer.has_value()) << node_->output();
    EXPECT_EQ(ServiceResultCode::GENERAL_FAILURE, lid_answer->result->success);
    EXPECT_EQ(
      "armToiletLidAction refused: base_pose quaternion is not finite or has no length, nothing "
      "moved", lid_answer->result->message);
    PaperAction::Goal paper = paperGoal(downAt(0.40, 0.10, 0.15));
    paper.target_paper_pose.position.z = std::nan("");
    const auto paper_answer = sendUntilAnswered<PaperAction>(paper_client_, paper);
    ASSERT_TRUE(paper_answer.has_value()) << node_->output();
    EXPECT_EQ(ServiceResultCode::GENERAL_FAILURE, paper_answer->result->success);
    EXPECT_EQ(
      "armCleanPaperAction refused: target_paper_pose position is not finite, nothing moved",
      paper_answer->result->message);
    EXPECT_EQ(motions_before, node_->count("send goal"));
  }
  {
    // A client's default speed scale of 0 is refused and not kept: the lift that follows runs
    // its arc at the scale in use before.
    SCOPED_TRACE("fixed trajectory with vel_scale 0, then a lid lift");
    using FixTrajectory = velmarin_protocol::srv::FixTrajectory;
    auto client = client_node_->create_client<FixTrajectory>("/fix_trajectory_service");
    ASSERT_TRUE(client->wait_for_service(30s));
    auto request = std::make_shared<FixTrajectory::Request>();
    request->transformation = {0, 0, 0, 1, 0, 0, 0};
    request->task_config = "trajectory_file: /nonexistent.csv";
    std::shared_ptr<FixTrajectory::Response> response;
    // The first request of a fresh client may go unanswered while the reply writer matches.
    for (int attempt = 0; attempt < 10 && !response; ++attempt) {
      auto future = client->async_send_request(request);
      if (executor_.spin_until_future_complete(future, 5s) == rclcpp::FutureReturnCode::SUCCESS) {
        response = future.get();
      } else {
        client->remove_pending_request(future);
      }
    }
    ASSERT_TRUE(response) << node_->output();
    EXPECT_EQ(ServiceResultCode::GENERAL_FAILURE, response->success);
    EXPECT_EQ("fail: vel_scale 0 outside (0, 1]", response->message);

    const auto lift = send<LidAction>(lid_client_, lidGoal(0));
    ASSERT_TRUE(lift.answered && lift.handle) << node_->output();
    const auto lifted = result<LidAction>(lid_client_, lift.handle);
    ASSERT_TRUE(lifted.has_value()) << node_->output();
    EXPECT_EQ(0, lifted->result->success);
    EXPECT_EQ("Finished executing arm armToiletLidAction", lifted->result->message)
      << node_->output();
    EXPECT_EQ(0, node_->count("speed scale 0 outside (0, 1]"));
  }
}

TEST_F(ToiletActions, RealRobotReportsFailedMotions)
{
  start("real_robot_sim.yaml");
  if (HasFatalFailure() || IsSkipped()) {
    return;
  }
  // Warm the clients up with goals that move nothing.
  ASSERT_TRUE(sendUntilAnswered<LidAction>(lid_client_, lidGoal(2)).has_value());
  ASSERT_TRUE(
    sendUntilAnswered<PaperAction>(paper_client_, paperGoal(downAt(2.0, 0.0, 0.2))).has_value());

  {
    SCOPED_TRACE("planning failure of the wipe's first motion");
    ASSERT_TRUE(noPlanAboveFloorPaper());
    const auto paper = send<PaperAction>(paper_client_, paperGoal(kFloorPaper));
    ASSERT_TRUE(paper.answered && paper.handle);
    const auto answer = result<PaperAction>(paper_client_, paper.handle);
    ASSERT_TRUE(answer.has_value()) << node_->output();
    EXPECT_EQ(ServiceResultCode::TARGET_PATH_PLAN_FAILED, answer->result->success);
    EXPECT_EQ("Move to transition point FAILED!(plan)", answer->result->message);
  }

  setFaults("trajectory_result: abort\nabort_error_code: -4\n");
  {
    SCOPED_TRACE("controller failure of the lift's first motion");
    const auto lift = send<LidAction>(lid_client_, lidGoal(0));
    ASSERT_TRUE(lift.answered && lift.handle);
    const auto answer = result<LidAction>(lid_client_, lift.handle);
    ASSERT_TRUE(answer.has_value()) << node_->output();
    EXPECT_EQ(-4, answer->result->success);
    EXPECT_EQ("Move to suck_ready point FAILED!(arm controller run)", answer->result->message);
  }
  {
    SCOPED_TRACE("controller failure of the wipe's first motion");
    const auto paper = send<PaperAction>(paper_client_, paperGoal(downAt(0.40, 0.10, 0.15)));
    ASSERT_TRUE(paper.answered && paper.handle);
    const auto answer = result<PaperAction>(paper_client_, paper.handle);
    ASSERT_TRUE(answer.has_value()) << node_->output();
    EXPECT_EQ(-4, answer->result->success);
    EXPECT_EQ("Move to transition point FAILED!(arm controller run)", answer->result->message);
  }
}

}  // namespace
