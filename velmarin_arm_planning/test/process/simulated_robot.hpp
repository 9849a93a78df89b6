#ifndef PROCESS__SIMULATED_ROBOT_HPP_
#define PROCESS__SIMULATED_ROBOT_HPP_

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <ament_index_cpp/get_package_prefix.hpp>
#include <rclcpp/rclcpp.hpp>
#include <sensor_msgs/msg/joint_state.hpp>
#include <std_msgs/msg/string.hpp>

#include "process_support.hpp"

namespace test_support
{

/// The simulated arm driver (and, with a scene, the simulated cameras) and the node, each a
/// child process, plus a client node spun in the test process. Every wait is bounded.
class SimulatedRobot
{
public:
  /// `scene`: YAML text of the cameras' scene; empty: no cameras. `node_configs`: the node's
  /// configuration files, in priority order; the simulator reads the same files.
  SimulatedRobot(const std::string & scene, const std::vector<std::string> & node_configs)
  {
    const std::string lib =
      ament_index_cpp::get_package_prefix("velmarin_arm_sim") + "/lib/velmarin_arm_sim/";
    std::vector<std::string> config_args;
    for (const auto & file : node_configs) {
      config_args.push_back("--robot-para-file");
      config_args.push_back(file);
    }
    driver_ = std::make_unique<NodeProcess>(NodeProcess::Executable{lib + "sim_arm_driver"},
        config_args);
    if (!scene.empty()) {
      scene_file_ = std::filesystem::temp_directory_path() /
        ("velmarin_scene_" + std::to_string(::getpid()) + ".yaml");
      std::ofstream(scene_file_) << scene;
      auto camera_args = config_args;
      camera_args.push_back("--scene");
      camera_args.push_back(scene_file_.string());
      cameras_ = std::make_unique<NodeProcess>(NodeProcess::Executable{lib + "sim_cameras"},
          camera_args);
    }
    node_ = std::make_unique<NodeProcess>(config_args, defaultLogEnv());

    client_node_ = std::make_shared<rclcpp::Node>("simulated_robot_test_client");
    joint_sub_ = client_node_->create_subscription<sensor_msgs::msg::JointState>(
      "/joint_states", 10, [this](const sensor_msgs::msg::JointState & msg) {
        std::lock_guard<std::mutex> lock(mutex_);
        joints_ = msg.position;
        if (tracing_) {
          trace_.push_back(msg.position);
        }
        cv_.notify_all();
      });
    faults_sub_ = client_node_->create_subscription<std_msgs::msg::String>(
      "/sim_arm_driver/faults", rclcpp::QoS(1).reliable().transient_local(),
      [this](const std_msgs::msg::String & msg) {
        std::lock_guard<std::mutex> lock(mutex_);
        faults_ = msg.data;
        cv_.notify_all();
      });
    set_faults_pub_ = client_node_->create_publisher<std_msgs::msg::String>(
      "/sim_arm_driver/set_faults", rclcpp::QoS(10).reliable());
    executor_.add_node(client_node_);
    spinner_ = std::thread([this]() {executor_.spin();});
  }

  ~SimulatedRobot()
  {
    executor_.cancel();
    spinner_.join();
    node_.reset();
    cameras_.reset();
    driver_.reset();
    if (!scene_file_.empty()) {
      std::filesystem::remove(scene_file_);
    }
  }

  NodeProcess & node() {return *node_;}
  rclcpp::Node::SharedPtr clientNode() {return client_node_;}

  /// True once the node has finished its start-up and knows where the arm is.
  bool waitUntilReady(std::chrono::seconds timeout)
  {
    return node_->waitFor("spinThread3 start", timeout) &&
           node_->waitFor("first joint state taken", timeout);
  }

  /// Calls `client` with `request`; the response, or null after `timeout`.
  template<typename ServiceT>
  std::shared_ptr<typename ServiceT::Response> call(
    const typename rclcpp::Client<ServiceT>::SharedPtr & client,
    std::shared_ptr<typename ServiceT::Request> request, std::chrono::seconds timeout)
  {
    if (!client->wait_for_service(timeout)) {
      return nullptr;
    }
    auto future = client->async_send_request(request);
    if (future.wait_for(timeout) != std::future_status::ready) {
      return nullptr;
    }
    return future.get();
  }

  /// Applies failure switches of the driver (YAML) and waits until they are in force;
  /// `expected` is a part of the driver's description of the switches.
  bool setFaults(const std::string & yaml, const std::string & expected)
  {
    std::unique_lock<std::mutex> lock(mutex_);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (faults_.find(expected) == std::string::npos) {
      lock.unlock();
      std_msgs::msg::String msg;
      msg.data = yaml;
      set_faults_pub_->publish(msg);
      lock.lock();
      if (cv_.wait_until(lock, std::min(end, std::chrono::steady_clock::now() +
        std::chrono::milliseconds(500)), [&]() {
          return faults_.find(expected) != std::string::npos;
        }))
      {
        break;
      }
      if (std::chrono::steady_clock::now() >= end) {
        return false;
      }
    }
    return true;
  }

  /// True once the driver's joint states are within `tolerance` of `goal`.
  bool waitForJoints(
    const std::vector<double> & goal, double tolerance, std::chrono::seconds timeout)
  {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, timeout, [&]() {return near(joints_, goal, tolerance);});
  }

  /// From now on every joint state the driver publishes is kept, for `trace`.
  void startTrace()
  {
    std::lock_guard<std::mutex> lock(mutex_);
    trace_.clear();
    tracing_ = true;
  }

  /// The joint states since `startTrace`, in order.
  std::vector<std::vector<double>> trace()
  {
    std::lock_guard<std::mutex> lock(mutex_);
    return trace_;
  }

  std::vector<double> joints()
  {
    std::lock_guard<std::mutex> lock(mutex_);
    return joints_;
  }

  static bool near(const std::vector<double> & a, const std::vector<double> & b, double tolerance)
  {
    if (a.size() < b.size() || b.empty()) {
      return false;
    }
    for (std::size_t i = 0; i < b.size(); ++i) {
      if (std::abs(a[i] - b[i]) > tolerance) {
        return false;
      }
    }
    return true;
  }

private:
  std::filesystem::path scene_file_;
  std::unique_ptr<NodeProcess> driver_;
  std::unique_ptr<NodeProcess> cameras_;
  std::unique_ptr<NodeProcess> node_;
  rclcpp::Node::SharedPtr client_node_;
  rclcpp::Subscription<sensor_msgs::msg::JointState>::SharedPtr joint_sub_;
  rclcpp::Subscription<std_msgs::msg::String>::SharedPtr faults_sub_;
  rclcpp::Publisher<std_msgs::msg::String>::SharedPtr set_faults_pub_;
  rclcpp::executors::SingleThreadedExecutor executor_;
  std::thread spinner_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<double> joints_;
  std::string faults_;
  bool tracing_ = false;
  std::vector<std::vector<double>> trace_;
};

}  // namespace test_support

#endif  // PROCESS__SIMULATED_ROBOT_HPP_
