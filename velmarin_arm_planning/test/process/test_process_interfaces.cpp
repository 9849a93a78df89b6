// Which services, topics and actions the node offers by robot mode, grab switch and camera
// configuration, and how handlers that this build does not contain answer.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <rclcpp_action/rclcpp_action.hpp>
#include <velmarin_protocol/action/arm_toilet_planning.hpp>
#include <velmarin_protocol/srv/water_button.hpp>

#include "process_support.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::FakeDhServer;
using test_support::NodeProcess;

namespace
{
const std::set<std::string> kAlwaysServices = {
  "/fix_trajectory_service", "/point_to_point_service", "/water_button_service",
  "/arm_planning/update_plan_scene_map", "/arm_planning/update_plan_scene_end_effector",
  "/arm_planning/lift_or_release_toilet_lid/_action/send_goal",
  "/arm_planning/clean_paper_on_toilet/_action/send_goal"};
const std::set<std::string> kGrabServices = {
  "/arm_move_joints", "/arm_grab", "/arm_release", "/arm_place", "/arm_return",
  "/velmarinpro_service/arm_take_photo"};
const std::set<std::string> kAlwaysTopics = {
  "/obstacle_pointcloud", "/velmarinpro_robot_description", "/move_to_goal",
  "/visualization_marker", "/ref_traj_marker", "/act_traj_marker", "/robot/movj_CANFD_topic",
  "/ee_mesh_marker", "/joint_states"};
const std::set<std::string> kSimulationTopics = {"/pointcloud/output"};
const std::set<std::string> kRealRobotTopics = {
  "/robot/collision_enable_topic", "/robot/set_collision_sensitivity_topic", "/enable_record_bag",
  "/test_function", "/sim_camera3/color"};

struct ModeCase
{
  const char * label;
  std::vector<std::string> files;  // relative names are written from `overlay`
  std::string overlay;
  bool real_robot;
  bool grab;
  std::set<std::string> camera_topics;  // subscribed camera inputs
  std::set<std::string> absent_camera_topics;
  const char * camera_line;  // on standard output or in the log
};

class Interfaces : public ::testing::Test
{
protected:
  void SetUp() override {graph_node_ = std::make_shared<rclcpp::Node>("interface_probe");}

  std::string overlay(const std::string & text)
  {
    const auto path = fs::temp_directory_path() /
      ("velmarin_interfaces_" + std::to_string(::getpid()) + "_" + std::to_string(n_++) + ".yaml");
    std::ofstream(path) << text;
    paths_.push_back(path);
    return path.string();
  }

  void TearDown() override
  {
    for (const auto & p : paths_) {
      fs::remove(p);
    }
  }

  /// Waits until every name of `wanted` is in the graph; returns the names seen then.
  std::set<std::string> waitForNames(
    const std::set<std::string> & wanted, bool services, std::chrono::seconds timeout)
  {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::set<std::string> seen;
    while (true) {
      seen.clear();
      const auto names = services ? graph_node_->get_service_names_and_types() :
        graph_node_->get_topic_names_and_types();
      for (const auto & entry : names) {
        seen.insert(entry.first);
      }
      bool all = true;
      for (const auto & w : wanted) {
        all = all && seen.count(w) > 0;
      }
      if (all || std::chrono::steady_clock::now() > deadline) {
        return seen;
      }
      // Discovery is asynchronous: look again shortly, up to the deadline.
      std::this_thread::sleep_for(100ms);
    }
  }

  /// Waits until none of `names` is offered any more (the stopped node has left the graph), so
  /// that the next case does not see its interfaces.
  bool waitForGone(const std::set<std::string> & names, std::chrono::seconds timeout)
  {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      bool any = false;
      for (const auto & entry : graph_node_->get_service_names_and_types()) {
        any = any || names.count(entry.first) > 0;
      }
      if (!any) {
        return true;
      }
      std::this_thread::sleep_for(100ms);
    }
    return false;
  }

  rclcpp::Node::SharedPtr graph_node_;
  std::vector<fs::path> paths_;
  int n_ = 0;
};

void expectSubset(const std::set<std::string> & wanted, const std::set<std::string> & seen)
{
  for (const auto & w : wanted) {
    EXPECT_TRUE(seen.count(w)) << "missing " << w;
  }
}

void expectNone(const std::set<std::string> & unwanted, const std::set<std::string> & seen)
{
  for (const auto & u : unwanted) {
    EXPECT_FALSE(seen.count(u)) << "unexpected " << u;
  }
}
}  // namespace

TEST_F(Interfaces, ByModeGrabSwitchAndCameraConfiguration)
{
  const std::string sim = test_support::configFile("sim_robot.yaml");
  const std::string real = test_support::configFile("real_robot_sim.yaml");
  const std::vector<ModeCase> cases = {
    {"simulation without the grab module", {sim},
      "grab_garbage_module:\n  grab_garbage_flag: false\n", false, false, {}, {}, nullptr},
    {"simulation with the grab module", {sim}, "", false, true, {}, {}, nullptr},
    {"real robot, two synchronised clouds", {real}, "", true, true,
      {"/sim_camera1/points", "/sim_camera2/points"},
      {"/sim_camera1/depth", "/sim_camera3/depth", "/sim_camera3/points"},
      "pointclouds subscribe topic: </sim_camera1/points> and </sim_camera2/points>"},
    {"real robot, asynchronous depth images", {real},
      "robot_avoid_obstacle:\n  async_update_camera_topic_flag: true\n"
      "grab_garbage_module:\n  grab_garbage_flag: false\n",
      true, false, {"/sim_camera1/depth", "/sim_camera3/depth"},
      {"/sim_camera1/points", "/sim_camera2/points", "/sim_camera2/depth"},
      "***********************async_update_camera_topic_flag_ = true**********************"},
    {"real robot, obstacle cloud switched off", {real},
      "debug_mode:\n  close_obstacle_pointcloud_flag: true\n", true, true, {},
      {"/sim_camera1/points", "/sim_camera2/points", "/sim_camera1/depth"},
      "[INFO] pointcloud input source error"},
  };
  for (const auto & c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<std::string> args;
    if (!c.overlay.empty()) {
      args = {"--robot-para-file", overlay(c.overlay)};
    }
    for (const auto & f : c.files) {
      args.push_back("--robot-para-file");
      args.push_back(f);
    }
    FakeDhServer driver(test_support::sampleDhArrays());
    NodeProcess node(args);
    const char * banner = c.real_robot ? "initRosNode real robot success" :
      "initRosNode simulation robot success";
    ASSERT_TRUE(node.waitFor(banner, 60s)) << node.output();

    // The action servers are made last; once they are seen the node's interfaces are complete.
    const auto services = waitForNames(kAlwaysServices, true, 30s);
    expectSubset(kAlwaysServices, services);
    if (c.grab) {
      expectSubset(waitForNames(kGrabServices, true, 30s), kGrabServices);
    } else {
      expectNone(kGrabServices, services);
    }

    std::set<std::string> topics_wanted = kAlwaysTopics;
    topics_wanted.insert(c.camera_topics.begin(), c.camera_topics.end());
    const auto & mode_topics = c.real_robot ? kRealRobotTopics : kSimulationTopics;
    topics_wanted.insert(mode_topics.begin(), mode_topics.end());
    const auto topics = waitForNames(topics_wanted, false, 30s);
    expectSubset(topics_wanted, topics);
    expectNone(c.real_robot ? kSimulationTopics : kRealRobotTopics, topics);
    expectNone(c.absent_camera_topics, topics);
    if (c.camera_line != nullptr) {
      EXPECT_EQ(1, node.count(c.camera_line)) << node.output();
    }

    node.signal(SIGINT);
    const auto code = node.waitExit(20s);
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(0, *code);
    std::set<std::string> all = kAlwaysServices;
    all.insert(kGrabServices.begin(), kGrabServices.end());
    ASSERT_TRUE(waitForGone(all, 30s));
  }
}

TEST_F(Interfaces, HandlersNotBuiltInAnswerNotAvailable)
{
  FakeDhServer driver(test_support::sampleDhArrays());
  NodeProcess node({"--robot-para-file", test_support::configFile("sim_robot.yaml")});
  ASSERT_TRUE(node.waitFor("initRosNode simulation robot success", 60s)) << node.output();

  rclcpp::executors::SingleThreadedExecutor executor;
  executor.add_node(graph_node_);

  auto client = graph_node_->create_client<velmarin_protocol::srv::WaterButton>(
    "/water_button_service");
  ASSERT_TRUE(client->wait_for_service(20s));
  auto request = std::make_shared<velmarin_protocol::srv::WaterButton::Request>();
  auto reply = client->async_send_request(request);
  ASSERT_EQ(rclcpp::FutureReturnCode::SUCCESS, executor.spin_until_future_complete(reply, 20s));
  EXPECT_EQ(-1, reply.get()->success);
  EXPECT_EQ("not available", reply.get()->message);

  // An accepted goal ends at once with a failure, and its busy flag is cleared: the next goal
  // is accepted too.
  using Action = velmarin_protocol::action::ArmToiletPlanning;
  auto action = rclcpp_action::create_client<Action>(
    graph_node_, "arm_planning/lift_or_release_toilet_lid");
  ASSERT_TRUE(action->wait_for_action_server(20s));
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    auto goal_future = action->async_send_goal(Action::Goal());
    ASSERT_EQ(rclcpp::FutureReturnCode::SUCCESS,
      executor.spin_until_future_complete(goal_future, 20s));
    auto handle = goal_future.get();
    ASSERT_TRUE(handle) << "goal refused";
    auto result_future = action->async_get_result(handle);
    ASSERT_EQ(rclcpp::FutureReturnCode::SUCCESS,
      executor.spin_until_future_complete(result_future, 20s));
    const auto result = result_future.get();
    EXPECT_EQ(rclcpp_action::ResultCode::SUCCEEDED, result.code);
    EXPECT_EQ(-1, result.result->success);
    EXPECT_EQ("not available", result.result->message);
  }

  node.signal(SIGINT);
  const auto code = node.waitExit(20s);
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(0, *code);
}
