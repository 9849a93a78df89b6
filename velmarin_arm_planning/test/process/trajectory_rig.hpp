#ifndef PROCESS__TRAJECTORY_RIG_HPP_
#define PROCESS__TRAJECTORY_RIG_HPP_

// The node and the simulated arm driver as two child processes, for the trajectory services:
// service calls with bounded waits, the driver's failure switches, and the driver's request log
// (one JSON line per request received) read back from its file.

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <Eigen/Geometry>
#include <ament_index_cpp/get_package_prefix.hpp>
#include <gtest/gtest.h>
#include <rclcpp/rclcpp.hpp>
#include <sensor_msgs/msg/joint_state.hpp>
#include <std_msgs/msg/string.hpp>
#include <tf2_msgs/msg/tf_message.hpp>
#include <yaml-cpp/yaml.h>

#include "motion/scripted_controller.hpp"
#include "process_support.hpp"
#include "velmarin_arm_planning/trajectory_task_inputs.hpp"
#include "velmarin_arm_planning_core/manipulator_plan_scene.hpp"

namespace test_support
{

/// One request the simulated driver received.
struct DriverRequest
{
  std::string interface;
  std::string kind;
  std::string summary;

  /// The numbers of "<key>=[a, b, ...]" in the summary; empty when absent.
  std::vector<double> list(const std::string & key) const
  {
    const auto start = summary.find(key + "=[");
    if (start == std::string::npos) {
      return {};
    }
    const auto end = summary.find(']', start);
    std::vector<double> values;
    std::istringstream in(summary.substr(start + key.size() + 2, end - start - key.size() - 2));
    std::string field;
    while (std::getline(in, field, ',')) {
      values.push_back(std::stod(field));
    }
    return values;
  }
  /// The number of "<key>=value" in the summary; NaN when absent.
  double number(const std::string & key) const
  {
    const auto start = summary.find(key + "=");
    return start == std::string::npos ? std::nan("") :
           std::stod(summary.substr(start + key.size() + 1));
  }
};

inline std::string uniquePath(const std::string & stem, const std::string & suffix)
{
  static std::atomic<int> n{0};
  return (std::filesystem::temp_directory_path() /
         (stem + "_" + std::to_string(::getpid()) + "_" + std::to_string(n++) + suffix)).string();
}

inline std::string writeFile(const std::string & stem, const std::string & suffix,
  const std::string & text)
{
  const std::string path = uniquePath(stem, suffix);
  std::ofstream(path) << text;
  return path;
}

/// The sample arm's planning scene, for forward kinematics and collision checks in the test.
inline std::unique_ptr<ManipulatorPlanScene> sampleScene()
{
  return std::make_unique<ManipulatorPlanScene>(
    env("VELMARIN_SAMPLE_DESCRIPTION"), "urdf/rm_arm.urdf", "srdf/rm_arm.srdf", "arm", 0.0, 0.0,
    "tool_link", std::vector<std::vector<double>>{});
}

class TrajectoryRig
{
public:
  /// Starts the driver (arm at `initial_joints`) and the node with `node_config`, and waits
  /// until the node's services and the driver's switch topic are there. `overlays` are read
  /// first by both; `node_env` is set for the node only; `driver_settings` (YAML lines indented
  /// by four) go into the driver's own `arm_driver` settings, which outrank the node's files.
  TrajectoryRig(
    const std::string & node_config, const std::vector<double> & initial_joints,
    const std::vector<std::string> & overlays = {},
    const std::map<std::string, std::string> & node_env = {},
    const std::string & driver_settings = {})
  {
    std::vector<std::string> config_args;
    for (const auto & overlay : overlays) {
      config_args.insert(config_args.end(), {"--robot-para-file", overlay});
    }
    config_args.insert(config_args.end(), {"--robot-para-file", node_config});
    request_log_ = uniquePath("trajectory_requests", ".jsonl");
    std::ostringstream sim;
    sim << "velmarin_arm_sim:\n  arm_driver:\n    request_log: " << request_log_
        << "\n    initial_positions: [";
    for (std::size_t i = 0; i < initial_joints.size(); ++i) {
      sim << (i ? ", " : "") << initial_joints[i];
    }
    sim << "]\n" << driver_settings;
    sim_config_ = writeFile("trajectory_sim", ".yaml", sim.str());
    const std::string driver_exe = ament_index_cpp::get_package_prefix("velmarin_arm_sim") +
      "/lib/velmarin_arm_sim/sim_arm_driver";
    std::vector<std::string> driver_args = config_args;
    driver_args.insert(driver_args.end(), {"--sim-config", sim_config_});
    driver_ = std::make_unique<NodeProcess>(NodeProcess::Executable{driver_exe}, driver_args);
    std::map<std::string, std::string> env_changes = defaultLogEnv();
    env_changes.insert(node_env.begin(), node_env.end());
    node_ = std::make_unique<NodeProcess>(config_args, env_changes);

    probe_ = std::make_shared<rclcpp::Node>("trajectory_probe");
    faults_pub_ = probe_->create_publisher<std_msgs::msg::String>(
      "/sim_arm_driver/set_faults", rclcpp::QoS(10).reliable());
    faults_sub_ = probe_->create_subscription<std_msgs::msg::String>(
      "/sim_arm_driver/faults", rclcpp::QoS(1).reliable().transient_local(),
      [this](const std_msgs::msg::String &) {++fault_reports_;});
    // In simulation the node broadcasts its links at every joint state it takes: that shows
    // which arm posture the node holds, to be compared with what the driver reports.
    simulation_ = !realRobotConfig(node_config);
    if (simulation_) {
      scene_ = sampleScene();
      arm_sub_ = probe_->create_subscription<sensor_msgs::msg::JointState>(
        "/joint_states", rclcpp::QoS(10).reliable(),
        [this](const sensor_msgs::msg::JointState & m) {arm_ = sampleArmJoints(m);});
      links_sub_ = probe_->create_subscription<tf2_msgs::msg::TFMessage>(
        "/tf", rclcpp::QoS(100).reliable(),
        [this](const tf2_msgs::msg::TFMessage & m) {node_links_ = m;});
    }
    executor_.add_node(probe_);
  }

  ~TrajectoryRig()
  {
    node_->signal(SIGINT);
    driver_->signal(SIGINT);
    node_->waitExit(std::chrono::seconds(20));
    driver_->waitExit(std::chrono::seconds(10));
    node_.reset();
    driver_.reset();
    std::filesystem::remove(request_log_);
    std::filesystem::remove(sim_config_);
  }

  /// False (with the outputs in `why`) when the node is not up within a minute.
  bool ready(std::string & why)
  {
    // Before its first joint state the node would plan from zeros instead of the arm's posture.
    if (!node_->waitFor("spinThread3 start", std::chrono::seconds(60)) ||
      !node_->waitFor("first joint state taken", std::chrono::seconds(60)))
    {
      why = "node: " + node_->output() + "\ndriver: " + driver_->output();
      return false;
    }
    if (!waitForSubscriber(*probe_, "/sim_arm_driver/set_faults", std::chrono::seconds(30))) {
      why = "driver: " + driver_->output();
      return false;
    }
    // The switches in force at start, latched: later reports are answers to setFaults.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (fault_reports_ == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        why = "no fault report from the driver";
        return false;
      }
      executor_.spin_once(std::chrono::milliseconds(100));
    }
    return true;
  }

  /// Applies the driver's failure switches named in `yaml` and waits until it reports them.
  bool setFaults(const std::string & yaml)
  {
    const int before = fault_reports_;
    std_msgs::msg::String msg;
    msg.data = yaml;
    faults_pub_->publish(msg);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (fault_reports_ <= before) {
      if (std::chrono::steady_clock::now() > deadline) {
        return false;
      }
      executor_.spin_once(std::chrono::milliseconds(100));
    }
    return true;
  }

  /// True once the node holds the posture the driver reports. The node takes joint states with
  /// a pause after each, so right after a motion it may still hold one from before the arm's
  /// stop; a request then would start from there. Only simulation shows the node's posture.
  bool nodeHoldsArmPosture(std::chrono::seconds timeout)
  {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!(simulation_ && linksMatchArm())) {
      if (!simulation_ || std::chrono::steady_clock::now() > deadline) {
        return !simulation_;
      }
      executor_.spin_once(std::chrono::milliseconds(20));
    }
    return true;
  }

  /// True once the arm's joints as the driver reports them (simulation only) satisfy `reached`.
  bool waitForArm(
    const std::function<bool(const std::vector<double> &)> & reached,
    std::chrono::seconds timeout)
  {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!reached(arm_)) {
      if (std::chrono::steady_clock::now() > deadline) {
        return false;
      }
      executor_.spin_once(std::chrono::milliseconds(20));
    }
    return true;
  }

  /// Calls the service and returns its response, or null when there is no answer in `timeout`.
  /// In simulation the call waits first until the node holds the arm's posture, so that every
  /// request starts from where the arm is.
  template<typename Srv>
  std::shared_ptr<typename Srv::Response> call(
    const std::string & name, const typename Srv::Request & request,
    std::chrono::seconds timeout = std::chrono::seconds(120))
  {
    if (!nodeHoldsArmPosture(std::chrono::seconds(30))) {
      ADD_FAILURE() << "the node's joint state never matched the driver's";
      return nullptr;
    }
    auto client = probe_->create_client<Srv>(name);
    if (!client->wait_for_service(std::chrono::seconds(20))) {
      return nullptr;
    }
    auto future = client->async_send_request(std::make_shared<typename Srv::Request>(request));
    if (executor_.spin_until_future_complete(future, timeout) !=
      rclcpp::FutureReturnCode::SUCCESS)
    {
      return nullptr;
    }
    return future.get();
  }

  /// Every request the driver recorded since the last call, in order, without joint-state
  /// noise (none is recorded) and without the start-up DH query.
  std::vector<DriverRequest> newRequests()
  {
    std::vector<DriverRequest> out;
    std::ifstream in(request_log_);
    std::string line;
    std::size_t index = 0;
    while (std::getline(in, line)) {
      if (index++ < seen_) {
        continue;
      }
      const YAML::Node record = YAML::Load(line);
      DriverRequest r{record["interface"].as<std::string>(), record["kind"].as<std::string>(),
        record["summary"].as<std::string>()};
      if (r.interface != "/robot/get_DH_para_service") {
        out.push_back(r);
      }
    }
    seen_ = index;
    return out;
  }

  NodeProcess & node() {return *node_;}
  NodeProcess & driver() {return *driver_;}

private:
  /// True when the node configuration sets real_robot_flag in any of its sections.
  static bool realRobotConfig(const std::string & path)
  {
    const YAML::Node root = YAML::LoadFile(path);
    for (const auto & section : root) {
      if (section.second.IsMap() && section.second["real_robot_flag"]) {
        return section.second["real_robot_flag"].as<bool>();
      }
    }
    return false;
  }

  /// The sample arm's positions in a joint state of the driver, by joint name (the driver may
  /// list its joints in any order); in the order given when the names are not all there.
  static std::vector<double> sampleArmJoints(const sensor_msgs::msg::JointState & m)
  {
    std::vector<double> joints;
    for (int j = 1; j <= 6; ++j) {
      const auto at = std::find(m.name.begin(), m.name.end(), "joint" + std::to_string(j));
      const auto place = static_cast<std::size_t>(at - m.name.begin());
      if (at == m.name.end() || place >= m.position.size()) {
        return m.position;
      }
      joints.push_back(m.position[place]);
    }
    return joints;
  }

  /// The node's last broadcast of its links agrees with the scene at the driver's last state.
  bool linksMatchArm()
  {
    if (arm_.size() < 6 || node_links_.transforms.empty()) {
      return false;
    }
    const std::vector<double> joints(arm_.begin(), arm_.begin() + 6);
    std::size_t compared = 0;
    for (const auto & expected : scene_->getLinkTransforms(joints)) {
      for (const auto & t : node_links_.transforms) {
        if (t.child_frame_id != expected.link_name) {
          continue;
        }
        const Eigen::Matrix3d r = expected.link_pose.block<3, 3>(0, 0);
        const Eigen::Quaterniond q(r);
        const Eigen::Quaterniond got(t.transform.rotation.w, t.transform.rotation.x,
          t.transform.rotation.y, t.transform.rotation.z);
        const Eigen::Vector3d p(t.transform.translation.x, t.transform.translation.y,
          t.transform.translation.z);
        if (q.angularDistance(got) > 1e-6 ||
          (p - expected.link_pose.block<3, 1>(0, 3)).norm() > 1e-6)
        {
          return false;
        }
        ++compared;
      }
    }
    return compared > 0;
  }

  std::string request_log_;
  std::string sim_config_;
  std::unique_ptr<NodeProcess> driver_;
  std::unique_ptr<NodeProcess> node_;
  rclcpp::Node::SharedPtr probe_;
  rclcpp::Publisher<std_msgs::msg::String>::SharedPtr faults_pub_;
  rclcpp::Subscription<std_msgs::msg::String>::SharedPtr faults_sub_;
  std::atomic<int> fault_reports_{0};
  rclcpp::executors::SingleThreadedExecutor executor_;
  std::size_t seen_ = 0;
  bool simulation_ = false;
  std::unique_ptr<ManipulatorPlanScene> scene_;
  rclcpp::Subscription<sensor_msgs::msg::JointState>::SharedPtr arm_sub_;
  rclcpp::Subscription<tf2_msgs::msg::TFMessage>::SharedPtr links_sub_;
  std::vector<double> arm_;               // the driver's last joint positions
  tf2_msgs::msg::TFMessage node_links_;   // the node's last broadcast of its links
};

}  // namespace test_support

#endif  // PROCESS__TRAJECTORY_RIG_HPP_
