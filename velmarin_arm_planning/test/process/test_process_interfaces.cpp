// Which services, topics and actions the node offers by robot mode, grab switch and camera
// configuration.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <rclcpp_action/rclcpp_action.hpp>
#include <sensor_msgs/msg/image.hpp>
#include <sensor_msgs/msg/joint_state.hpp>
#include <sensor_msgs/msg/point_cloud2.hpp>
#include <std_msgs/msg/bool.hpp>
#include <std_msgs/msg/float64_multi_array.hpp>
#include <std_msgs/msg/int32.hpp>
#include <std_msgs/msg/string.hpp>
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
#include <visualization_msgs/msg/marker.hpp>

#include "process_support.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::FakeDhServer;
using test_support::NodeProcess;

namespace
{
// Names present in every case. The two without a leading slash are actions, so Probes checks them
// through action clients rather than service clients.
const std::set<std::string> kAlwaysServices = {
  "/fix_trajectory_service", "/point_to_point_service", "/water_button_service",
  "/arm_planning/update_plan_scene_map", "/arm_planning/update_plan_scene_end_effector",
  "arm_planning/lift_or_release_toilet_lid", "arm_planning/clean_paper_on_toilet"};
// Expected present only when a case's grab flag is set, and checked to be absent when it is not.
const std::set<std::string> kGrabServices = {
  "/arm_move_joints", "/arm_grab", "/arm_release", "/arm_place", "/arm_return",
  "/velmarinpro_service/arm_take_photo"};
// Topics the node subscribes to or publishes on in both modes.
const std::set<std::string> kAlwaysTopics = {
  "/obstacle_pointcloud", "/velmarinpro_robot_description", "/move_to_goal",
  "/visualization_marker", "/ref_traj_marker", "/act_traj_marker", "/robot/movj_CANFD_topic",
  "/ee_mesh_marker", "/joint_states"};
// Present in simulation mode and absent in real-robot mode; kRealRobotTopics is the reverse, as
// the absent set below shows.
const std::set<std::string> kSimulationTopics = {"/pointcloud/output"};
const std::set<std::string> kRealRobotTopics = {
  "/robot/collision_enable_topic", "/robot/set_collision_sensitivity_topic", "/enable_record_bag",
  "/test_function", "/sim_camera3/color"};
// Any camera topic missing from a case's camera_topics is expected to be absent, so a case lists
// exactly the camera inputs the node subscribes to.
const std::set<std::string> kCameraTopics = {
  "/sim_camera1/points", "/sim_camera2/points", "/sim_camera3/points", "/sim_camera1/depth",
  "/sim_camera2/depth", "/sim_camera3/depth"};

// One node start. The expected present and absent sets are built from its flags and lists, not
// written out per case.
struct ModeCase
{
  const char * label;
  // Empty means only the example file is passed; otherwise the text goes to a temporary file
  // passed ahead of it.
  std::string overlay;  // configuration read before the example file
  bool real_robot;
  bool grab;
  // Empty when the node subscribes to no camera input, as in both simulation cases and the
  // switched-off case.
  std::set<std::string> camera_topics;  // subscribed camera inputs; the others must be absent
  // Null skips the check; otherwise the line must appear exactly once.
  const char * camera_line;  // on standard output or in the log
};

/// Endpoints of every name the node may offer, made before the node starts, so that each one
/// has had as long to match as the others when the present ones are seen. Presence and absence
/// are told by DDS matching of the right type, not by the graph cache.
class Probes
{
public:
  // Every name in the expected sets needs an entry here, because matched() looks names up with
  // at() and throws for any name it does not know.
  explicit Probes(const rclcpp::Node::SharedPtr & node)
  : node_(node)
  {
    using namespace velmarin_protocol::srv;
    service<FixTrajectory>("/fix_trajectory_service");
    service<FirstPoint>("/point_to_point_service");
    service<WaterButton>("/water_button_service");
    service<ArmUpdatePlanSceneMap>("/arm_planning/update_plan_scene_map");
    service<ArmUpdatePlanSceneEndEffector>("/arm_planning/update_plan_scene_end_effector");
    action<velmarin_protocol::action::ArmToiletPlanning>("arm_planning/lift_or_release_toilet_lid");
    action<velmarin_protocol::action::ArmCleanPaperOnToilet>("arm_planning/clean_paper_on_toilet");
    service<ArmMoveJoints>("/arm_move_joints");
    service<ArmGrab>("/arm_grab");
    service<ArmRelease>("/arm_release");
    service<ArmGrab>("/arm_place");
    service<ArmRelease>("/arm_return");
    service<ArmTakePhoto>("/velmarinpro_service/arm_take_photo");
    // Topics the node subscribes to: the probe publishes.
    publisher<std_msgs::msg::Float64MultiArray>("/move_to_goal");
    // The probe publishes here, so a match means the node has a subscription of this type.
    publisher<sensor_msgs::msg::JointState>("/joint_states");
    publisher<sensor_msgs::msg::PointCloud2>("/pointcloud/output");
    publisher<std_msgs::msg::Bool>("/enable_record_bag");
    publisher<std_msgs::msg::Int32>("/test_function");
    publisher<sensor_msgs::msg::Image>("/sim_camera3/color");
    // Each camera topic gets its own publisher, so a case can require some camera inputs and
    // forbid the rest.
    for (const char * t : {"/sim_camera1/points", "/sim_camera2/points", "/sim_camera3/points"}) {
      publisher<sensor_msgs::msg::PointCloud2>(t);
    }
    for (const char * t : {"/sim_camera1/depth", "/sim_camera2/depth", "/sim_camera3/depth"}) {
      publisher<sensor_msgs::msg::Image>(t);
    }
    // Topics the node publishes on: the probe subscribes.
    subscription<sensor_msgs::msg::PointCloud2>("/obstacle_pointcloud");
    // The probe subscribes here, so a match means the node publishes this topic with this message
    // type.
    subscription<std_msgs::msg::String>("/velmarinpro_robot_description");
    for (const char * t : {"/visualization_marker", "/ref_traj_marker", "/act_traj_marker",
        "/ee_mesh_marker"})
    {
      subscription<visualization_msgs::msg::Marker>(t);
    }
    subscription<std_msgs::msg::Float64MultiArray>("/robot/movj_CANFD_topic");
    subscription<std_msgs::msg::Bool>("/robot/collision_enable_topic");
    subscription<std_msgs::msg::Float64MultiArray>("/robot/set_collision_sensitivity_topic");
  }

  /// Waits until every name of `wanted` is matched; returns the names not matched by then.
  std::set<std::string> waitFor(const std::set<std::string> & wanted, std::chrono::seconds timeout)
  {
    // The names are checked once before the deadline is tested, so even a zero timeout gives one
    // full pass.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
      std::set<std::string> missing;
      for (const auto & name : wanted) {
        if (!matched(name)) {
          missing.insert(name);
        }
      }
      // Past the deadline this returns whatever is still unmatched, and the caller prints it.
      if (missing.empty() || std::chrono::steady_clock::now() > deadline) {
        return missing;
      }
      // Discovery runs in the background: look again shortly, up to the deadline.
      std::this_thread::sleep_for(100ms);
    }
  }

  // Reads the current state only, with no waiting; the absence checks rely on having already
  // waited for the present names.
  bool matched(const std::string & name) {return checks_.at(name)();}

  /// Waits until none of the names is matched any more (the stopped node has gone).
  bool waitForNone(std::chrono::seconds timeout)
  {
    // Returns false if any endpoint is still matched when time runs out.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      bool any = false;
      // Once one check matches, the ones after it are skipped for that pass.
      for (auto & [name, check] : checks_) {
        any = any || check();
      }
      if (!any) {
        return true;
      }
      std::this_thread::sleep_for(100ms);
    }
    return false;
  }

private:
  template<typename Srv>
  void service(const std::string & name)
  {
    auto client = node_->create_client<Srv>(name);
    keep_.push_back(client);
    // The lambda holds its own shared pointer, so the client stays alive as long as the check
    // does.
    checks_[name] = [client]() {return client->service_is_ready();};
  }
  template<typename Action>
  void action(const std::string & name)
  {
    auto client = rclcpp_action::create_client<Action>(node_, name);
    keep_.push_back(client);
    checks_[name] = [client]() {return client->action_server_is_ready();};
  }
  template<typename Msg>
  void publisher(const std::string & name)
  {
    // The count includes only subscriptions DDS has matched, so a node endpoint with incompatible
    // QoS would read as absent.
    auto pub = node_->create_publisher<Msg>(name, rclcpp::QoS(rclcpp::KeepLast(1)));
    keep_.push_back(pub);
    checks_[name] = [pub]() {return pub->get_subscription_count() > 0;};
  }
  template<typename Msg>
  void subscription(const std::string & name)
  {
    auto sub = node_->create_subscription<Msg>(
      name, rclcpp::QoS(rclcpp::KeepLast(1)), [](const Msg &) {});
    keep_.push_back(sub);
    checks_[name] = [sub]() {return sub->get_publisher_count() > 0;};
  }

  rclcpp::Node::SharedPtr node_;
  // Type-erased owners. When Probes goes out of scope at the end of a case, all its endpoints are
  // destroyed with it.
  std::vector<std::shared_ptr<void>> keep_;
  std::map<std::string, std::function<bool()>> checks_;
};

class Interfaces : public ::testing::Test
{
protected:
  // One probe node serves every case; each case adds its own endpoints to it through a fresh
  // Probes.
  void SetUp() override {probe_node_ = std::make_shared<rclcpp::Node>("interface_probe");}

  void TearDown() override
  {
    for (const auto & p : paths_) {
      fs::remove(p);
    }
  }

  // The pid and the counter n_ keep file names distinct within one run and between concurrent
  // runs. TearDown deletes each file.
  std::string overlay(const std::string & text)
  {
    const auto path = fs::temp_directory_path() /
      ("velmarin_interfaces_" + std::to_string(::getpid()) + "_" + std::to_string(n_++) + ".yaml");
    std::ofstream(path) << text;
    paths_.push_back(path);
    return path.string();
  }

  rclcpp::Node::SharedPtr probe_node_;
  std::vector<fs::path> paths_;
  int n_ = 0;
};

// An empty set gives an empty string, so a failing EXPECT_EQ prints every missing name, each
// followed by a space.
std::string joined(const std::set<std::string> & names)
{
  std::string text;
  for (const auto & n : names) {
    text += n + " ";
  }
  return text;
}
}  // namespace

TEST_F(Interfaces, ByModeGrabSwitchAndCameraConfiguration)
{
  const std::vector<ModeCase> cases = {
    {"simulation without the grab module", "grab_garbage_module:\n  grab_garbage_flag: false\n",
      false, false, {}, nullptr},
    {"simulation with the grab module", "", false, true, {}, nullptr},
    {"real robot, two synchronised clouds", "", true, true,
      {"/sim_camera1/points", "/sim_camera2/points"},
      "pointclouds subscribe topic: </sim_camera1/points> and </sim_camera2/points>"},
    {"real robot, asynchronous depth images",
      "robot_avoid_obstacle:\n  async_update_camera_topic_flag: true\n"
      "grab_garbage_module:\n  grab_garbage_flag: false\n",
      true, false, {"/sim_camera1/depth", "/sim_camera3/depth"},
      "***********************async_update_camera_topic_flag_ = true**********************"},
    {"real robot, obstacle cloud switched off", "debug_mode:\n  close_obstacle_pointcloud_flag: true\n",
      true, true, {}, "[INFO] pointcloud input source error"},
  };
  for (const auto & c : cases) {
    SCOPED_TRACE(c.label);
    // When there is an overlay, it is placed before the example file in the argument list.
    std::vector<std::string> args;
    if (!c.overlay.empty()) {
      args = {"--robot-para-file", overlay(c.overlay)};
    }
    args.push_back("--robot-para-file");
    args.push_back(test_support::configFile(c.real_robot ? "real_robot_sim.yaml" : "sim_robot.yaml"));

    // Created inside the loop, so its endpoints exist only for this case.
    Probes probes(probe_node_);
    // Lives only for this case and is started before the node.
    FakeDhServer driver(test_support::sampleDhArrays());
    NodeProcess node(args);
    // Each mode logs its own start line, so waiting for the right one also confirms the mode the
    // configuration selected.
    ASSERT_TRUE(node.waitFor(c.real_robot ? "initRosNode real robot success" :
      "initRosNode simulation robot success", 60s)) << node.output();

    // Present names are the always-present services and topics, plus the mode's topics, the case's
    // camera inputs and, if grab is on, the grab services.
    std::set<std::string> present = kAlwaysServices;
    present.insert(kAlwaysTopics.begin(), kAlwaysTopics.end());
    const auto & mode_topics = c.real_robot ? kRealRobotTopics : kSimulationTopics;
    present.insert(mode_topics.begin(), mode_topics.end());
    present.insert(c.camera_topics.begin(), c.camera_topics.end());
    if (c.grab) {
      present.insert(kGrabServices.begin(), kGrabServices.end());
    }
    // A single 30-second wait covers every present name at once.
    EXPECT_EQ("", joined(probes.waitFor(present, 30s)));

    // Absent names are the other mode's topics, the camera topics this case does not list and, if
    // grab is off, the grab services.
    std::set<std::string> absent = c.real_robot ? kSimulationTopics : kRealRobotTopics;
    for (const auto & t : kCameraTopics) {
      if (!c.camera_topics.count(t)) {
        absent.insert(t);
      }
    }
    if (!c.grab) {
      absent.insert(kGrabServices.begin(), kGrabServices.end());
    }
    // These are checked only after the present names have matched, so each absent name has had at
    // least as long to appear.
    for (const auto & name : absent) {
      EXPECT_FALSE(probes.matched(name)) << name;
    }
    if (c.camera_line != nullptr) {
      EXPECT_EQ(1, node.count(c.camera_line)) << node.output();
    }

    // SIGINT must lead to a clean exit with code 0 within 20 seconds; an empty result means the
    // process did not exit in time.
    node.signal(SIGINT);
    const auto code = node.waitExit(20s);
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(0, *code);
    // The next case must not see this node's endpoints.
    ASSERT_TRUE(probes.waitForNone(30s));
  }
}
