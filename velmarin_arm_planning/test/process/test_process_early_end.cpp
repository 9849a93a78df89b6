// A node whose construction ended early (its planning scene has no joints, so there is no grab
// manager, description timer or TF broadcaster) keeps running and refuses every request that
// needs them instead of crashing; a map still reaches the planning scene.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <pcl/io/pcd_io.h>
#include <pcl/point_cloud.h>
#include <pcl/point_types.h>
#include <rcl_interfaces/srv/get_parameters.hpp>
#include <rclcpp_action/rclcpp_action.hpp>
#include <std_msgs/msg/float64_multi_array.hpp>
#include <velmarin_protocol/action/arm_clean_paper_on_toilet.hpp>
#include <velmarin_protocol/action/arm_toilet_planning.hpp>
#include <velmarin_protocol/srv/arm_grab.hpp>
#include <velmarin_protocol/srv/arm_move_joints.hpp>
#include <velmarin_protocol/srv/arm_release.hpp>
#include <velmarin_protocol/srv/arm_take_photo.hpp>
#include <velmarin_protocol/srv/arm_update_plan_scene_end_effector.hpp>
#include <velmarin_protocol/srv/arm_update_plan_scene_map.hpp>
#include <velmarin_protocol/srv/first_point.hpp>
#include <velmarin_protocol/srv/fix_trajectory.hpp>
#include <velmarin_protocol/srv/water_button.hpp>

#include "process_support.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::FakeDhServer;
using test_support::NodeProcess;

namespace
{
constexpr int kSuccess = 102100000;

class EarlyEnd : public ::testing::Test
{
protected:
  void SetUp() override
  {
    client_node_ = std::make_shared<rclcpp::Node>("early_end_client");
    executor_.add_node(client_node_);
    overlay_ = fs::temp_directory_path() / ("velmarin_early_end_" + std::to_string(::getpid()) +
      ".yaml");
    std::ofstream(overlay_) <<
      "robot_avoid_obstacle:\n  robot_descriptions_path: no_such_description/\n";
  }
  void TearDown() override {fs::remove(overlay_);}

  /// Calls `name` with `request` (a default one unless given) and returns the response's code
  /// and text.
  template<typename Srv>
  std::pair<int, std::string> call(
    const std::string & name, typename Srv::Request request = typename Srv::Request())
  {
    auto client = client_node_->create_client<Srv>(name);
    if (!client->wait_for_service(20s)) {
      return {0, "<no service " + name + ">"};
    }
    const auto shared_request = std::make_shared<typename Srv::Request>(std::move(request));
    // The goal sent on "/move_to_goal" before is a task of its own: until it has ended, a
    // request is answered busy, which is not the answer under test.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (true) {
      auto future = client->async_send_request(shared_request);
      if (executor_.spin_until_future_complete(future, 30s) != rclcpp::FutureReturnCode::SUCCESS) {
        return {0, "<no answer from " + name + ">"};
      }
      const auto response = future.get();
      if (response->message != "fail:arm is busy with another task" ||
        std::chrono::steady_clock::now() > deadline)
      {
        return {response->success, response->message};
      }
      std::this_thread::sleep_for(50ms);
    }
  }

  /// Sends a default goal and returns the result's code and text.
  template<typename Action>
  std::pair<int, std::string> goal(const std::string & name)
  {
    auto client = rclcpp_action::create_client<Action>(client_node_, name);
    if (!client->wait_for_action_server(20s)) {
      return {0, "<no action server " + name + ">"};
    }
    auto goal_future = client->async_send_goal(typename Action::Goal());
    if (executor_.spin_until_future_complete(goal_future, 20s) !=
      rclcpp::FutureReturnCode::SUCCESS || !goal_future.get())
    {
      return {0, "<goal refused by " + name + ">"};
    }
    auto result_future = client->async_get_result(goal_future.get());
    if (executor_.spin_until_future_complete(result_future, 30s) !=
      rclcpp::FutureReturnCode::SUCCESS)
    {
      return {0, "<no result from " + name + ">"};
    }
    const auto result = result_future.get();
    return {result.result->success, result.result->message};
  }

  rclcpp::Node::SharedPtr client_node_;
  rclcpp::executors::SingleThreadedExecutor executor_;
  fs::path overlay_;
};
}  // namespace

TEST_F(EarlyEnd, EveryRequestIsRefusedAndTheNodeKeepsRunning)
{
  FakeDhServer driver(test_support::sampleDhArrays());
  NodeProcess node(
    {"--robot-para-file", overlay_.string(), "--robot-para-file",
      test_support::configFile("sim_robot.yaml")});
  ASSERT_TRUE(node.waitFor("initRosNode simulation robot success", 60s)) << node.output();
  EXPECT_EQ(1, node.count("[INFO] n_dof <=0\n")) << node.output();

  // A joint goal on the topic first: it must not take the node down.
  auto goal_pub = client_node_->create_publisher<std_msgs::msg::Float64MultiArray>(
    "/move_to_goal", rclcpp::QoS(rclcpp::KeepLast(10)));
  std_msgs::msg::Float64MultiArray joint_goal;
  joint_goal.data = {0.1, 0.2, 0.3, 0.4, 0.5, 0.6};
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (goal_pub->get_subscription_count() == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(100ms);
  }
  goal_pub->publish(joint_goal);
  EXPECT_TRUE(node.waitFor("Error, recieve goal size is not right!!!", 20s)) << node.output();

  using namespace velmarin_protocol::srv;
  // Requests that pass every check of their own, so that what refuses them is the missing part
  // of the node.
  const test_support::ScratchDir dir("early_end");
  std::ofstream(dir.file("poses.csv")) << "0.4,0,0.3,1,0,0,0\n0.4,0.1,0.3,1,0,0,0\n";
  const std::string task = "trajectory_file: " + dir.file("poses.csv");
  const std::vector<double> identity_pose = {0, 0, 0, 1, 0, 0, 0};
  FixTrajectory::Request fix;
  fix.transformation = identity_pose;
  fix.task_config = task;
  fix.vel_scale = 0.5;
  fix.acc_scale = 0.5;
  FirstPoint::Request first;
  first.transformation = identity_pose;
  first.objective = {0.4, 0, 0.3, 1, 0, 0, 0};
  WaterButton::Request button;
  button.transformation = identity_pose;
  button.task_config = task;

  struct Answer
  {
    std::string name;
    std::pair<int, std::string> answer;
    std::string guard;  // the handler that names the missing part, if it has such a check
  };
  const std::vector<Answer> answers = {
    {"/fix_trajectory_service", call<FixTrajectory>("/fix_trajectory_service", fix),
      "fixedTrajectorycmdCallback"},
    {"/point_to_point_service", call<FirstPoint>("/point_to_point_service", first),
      "FirstPointCallback"},
    {"/water_button_service", call<WaterButton>("/water_button_service", button),
      "WaterButtonCallback"},
    {"/arm_planning/update_plan_scene_end_effector",
      call<ArmUpdatePlanSceneEndEffector>("/arm_planning/update_plan_scene_end_effector"), ""},
    {"/arm_move_joints", call<ArmMoveJoints>("/arm_move_joints"), "armMoveJointsCmdSrvCallback"},
    {"/arm_grab", call<ArmGrab>("/arm_grab"), "armGrabCmdSrvCallback"},
    {"/arm_release", call<ArmRelease>("/arm_release"), "armReleaseCmdSrvCallback"},
    {"/arm_place", call<ArmGrab>("/arm_place"), "armPlaceCmdSrvCallback"},
    {"/arm_return", call<ArmRelease>("/arm_return"), "armReturnCmdSrvCallback"},
    {"/velmarinpro_service/arm_take_photo",
      call<ArmTakePhoto>("/velmarinpro_service/arm_take_photo"), "armTakePhotoSrvCallback"},
    {"arm_planning/lift_or_release_toilet_lid",
      goal<velmarin_protocol::action::ArmToiletPlanning>("arm_planning/lift_or_release_toilet_lid"),
      "armToiletLidActionExecute"},
    {"arm_planning/clean_paper_on_toilet",
      goal<velmarin_protocol::action::ArmCleanPaperOnToilet>("arm_planning/clean_paper_on_toilet"),
      "armCleanPaperActionExecute"},
  };
  for (const auto & a : answers) {
    SCOPED_TRACE(a.name);
    EXPECT_NE(0, a.answer.first) << a.answer.second;
    EXPECT_NE(kSuccess, a.answer.first) << a.answer.second;
    EXPECT_FALSE(a.answer.second.empty());
    if (!a.guard.empty()) {
      EXPECT_EQ(1, node.count(a.guard + ": the node did not finish its construction")) <<
        node.output();
    }
  }

  // A readable map needs no grab manager: the octree goes to the planning scene itself.
  pcl::PointCloud<pcl::PointXYZ> map;
  map.push_back(pcl::PointXYZ(0.5F, 0.0F, 0.3F));
  ASSERT_EQ(0, pcl::io::savePCDFileASCII(dir.file("map.pcd"), map));
  ArmUpdatePlanSceneMap::Request map_request;
  map_request.pointcloud_pcd_path = dir.file("map.pcd");
  map_request.transform.orientation.w = 1.0;
  const auto map_answer =
    call<ArmUpdatePlanSceneMap>("/arm_planning/update_plan_scene_map", map_request);
  EXPECT_EQ(0, map_answer.first) << map_answer.second;
  EXPECT_EQ(1, node.count(
      "updateOctomap: no grab manager, octree handed to the planning scene directly")) <<
    node.output();

  // No description parameter was declared: the parameter service returns no value for it.
  auto params = client_node_->create_client<rcl_interfaces::srv::GetParameters>(
    "/node1/get_parameters");
  ASSERT_TRUE(params->wait_for_service(20s));
  auto request = std::make_shared<rcl_interfaces::srv::GetParameters::Request>();
  request->names = {"/velmarinpro_robot_description"};
  auto future = params->async_send_request(request);
  ASSERT_EQ(rclcpp::FutureReturnCode::SUCCESS, executor_.spin_until_future_complete(future, 20s));
  const auto values = future.get()->values;
  EXPECT_TRUE(values.empty() ||
    values[0].type == rcl_interfaces::msg::ParameterType::PARAMETER_NOT_SET);

  node.signal(SIGINT);
  const auto code = node.waitExit(20s);
  ASSERT_TRUE(code.has_value()) << node.output();
  EXPECT_EQ(0, *code) << node.output();
}
