// The "/move_to_goal" road against the simulator's own processes: the simulated arm driver (with
// its trajectory controller), the simulated depth cameras looking at a box beside the arm and at
// the arm itself, and the node in real-robot mode with the two fixed cameras' point clouds
// synchronised (the shipped real_robot_sim.yaml; the real robot's default asynchronous depth mode
// is not used here). A joint goal behind the box is sent, and then
// - the arm reaches the goal, by the driver's joint states,
// - every joint state the driver publishes on the way is collision-free against the box, by the
//   planning core's scene of the same description with the box as a collision object,
// - the obstacle cloud the node builds for that motion holds the box and nothing near the arm's
//   links, although the cameras' clouds the node republishes before it do show the arm.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <ament_index_cpp/get_package_prefix.hpp>
#include <pcl/PolygonMesh.h>
#include <pcl/point_cloud.h>
#include <pcl/point_types.h>
#include <pcl_conversions/pcl_conversions.h>
#include <sensor_msgs/msg/joint_state.hpp>
#include <sensor_msgs/msg/point_cloud2.hpp>
#include <std_msgs/msg/float64_multi_array.hpp>

#include "process_support.hpp"
#include "velmarin_arm_planning/pointclouds_deal.hpp"
#include "velmarin_arm_planning_core/manipulator_plan_scene.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::NodeProcess;

namespace
{

using Cloud = pcl::PointCloud<pcl::PointXYZ>;

// The driver starts at all-zero joints, the arm upright. The box stands between that posture and
// the goal (checked below: the straight joint-space line between them runs through it).
const std::vector<double> kGoal = {0.92, 0.71, 1.22, 0.0, 0.46, 0.0};
const Eigen::Vector3d kBoxCentre(0.42, 0.22, 0.24);
const Eigen::Vector3d kBoxSize(0.08, 0.08, 0.60);
const double kArrivalTolerance = 1e-3;  // rad
// The node drops what lies within 8 cm of its links' surface samples; nothing of what is left may
// come this close to them.
const double kArmClearance = 0.06;
// Voxel centroids of the box's faces may lie a little outside it.
const double kBoxMargin = 0.03;

const char * const kArrived = "\033[42m arrive the goal point\033[0m";
const char * const kRemovedLine = "removeLinkMeshPointCloud octomap_pc_robot_filter_->points.size: ";

std::string tail(const std::string & text, std::size_t n = 6000)
{
  return text.size() <= n ? text : text.substr(text.size() - n);
}

/// The last count the node logged after `prefix`, or -1.
long lastLoggedCount(const std::string & output, const std::string & prefix)
{
  const auto pos = output.rfind(prefix);
  if (pos == std::string::npos) {
    return -1;
  }
  return std::strtol(output.c_str() + pos + prefix.size(), nullptr, 10);
}

bool onBox(const pcl::PointXYZ & p)
{
  const Eigen::Vector3d d = (p.getVector3fMap().cast<double>() - kBoxCentre).cwiseAbs();
  return (d.array() <= (0.5 * kBoxSize).array() + kBoxMargin).all();
}

class GoalWithSimulator : public ::testing::Test
{
protected:
  void SetUp() override
  {
    try {
      sim_lib_ = ament_index_cpp::get_package_prefix("velmarin_arm_sim") + "/lib/velmarin_arm_sim/";
    } catch (const std::exception & e) {
      GTEST_SKIP() << "the simulator package is not installed: " << e.what();
    }
    scene_ = std::make_unique<ManipulatorPlanScene>(
      test_support::env("VELMARIN_SAMPLE_DESCRIPTION"), "urdf/rm_arm.urdf", "srdf/rm_arm.srdf",
      "arm", 0.0, 0.0, "tool_link", std::vector<std::vector<double>>{});
    ASSERT_EQ(scene_->getDof(), 6);

    const std::string stem = (fs::temp_directory_path() /
      ("velmarin_goal_sim_" + std::to_string(::getpid()))).string();
    scene_file_ = stem + "_scene.yaml";
    sim_file_ = stem + "_sim.yaml";
    std::ofstream(scene_file_) <<
      "objects:\n"
      "  - {type: floor, name: floor, height: -0.06, size: [6.0, 6.0]}\n"
      "  - {type: box, name: box, size: [" << kBoxSize.x() << ", " << kBoxSize.y() << ", " <<
      kBoxSize.z() << "], position: [" << kBoxCentre.x() << ", " << kBoxCentre.y() << ", " <<
      kBoxCentre.z() << "]}\n";
    // The fixed cameras see the arm too, so that the node has its own links to remove; the arm
    // camera is not used by this configuration.
    std::ofstream(sim_file_) <<
      "velmarin_arm_sim:\n"
      "  cameras:\n"
      "    render_arm: true\n"
      "    simulation_cloud: false\n"
      "    camera3: {enabled: false}\n";
  }

  void TearDown() override
  {
    fs::remove(scene_file_);
    fs::remove(sim_file_);
  }

  /// Surface samples of every link at `joints`, as the node samples them.
  std::vector<PointcloudsDeal::CloudPtr> linkSamples(const std::vector<double> & joints)
  {
    std::vector<pcl::PolygonMesh> meshes;
    EXPECT_EQ(scene_->getLinkPolygonMeshs(joints, meshes), 0);
    std::vector<PointcloudsDeal::CloudPtr> samples;
    PointcloudsDeal deal;
    for (const auto & mesh : meshes) {
      auto s = std::make_shared<Cloud>();
      deal.sampleMeshSurface(mesh, s);
      samples.push_back(s);
    }
    return samples;
  }

  /// Points of `cloud` within `distance` of the samples.
  static std::size_t pointsNear(
    const Cloud & cloud, const std::vector<PointcloudsDeal::CloudPtr> & samples, double distance)
  {
    PointcloudsDeal deal;
    Cloud far;
    deal.removePointsNearSamples(cloud, samples, far, distance);
    return cloud.points.size() - far.points.size();
  }

  std::string sim_lib_;
  std::unique_ptr<ManipulatorPlanScene> scene_;
  std::string scene_file_;
  std::string sim_file_;
};

/// What the test hears from the node and the driver, on its own spinning thread.
class Listener
{
public:
  Listener()
  {
    node_ = std::make_shared<rclcpp::Node>("goal_with_simulator_probe");
    clouds_sub_ = node_->create_subscription<sensor_msgs::msg::PointCloud2>(
      "/obstacle_pointcloud", rclcpp::QoS(50).reliable(),
      [this](const sensor_msgs::msg::PointCloud2 & msg) {
        Cloud cloud;
        pcl::fromROSMsg(msg, cloud);
        std::lock_guard<std::mutex> lock(mutex_);
        clouds_.push_back(std::move(cloud));
        cv_.notify_all();
      });
    joints_sub_ = node_->create_subscription<sensor_msgs::msg::JointState>(
      "/joint_states", rclcpp::QoS(200).reliable(),
      [this](const sensor_msgs::msg::JointState & msg) {
        std::lock_guard<std::mutex> lock(mutex_);
        joint_names_ = msg.name;
        states_.push_back(msg.position);
        cv_.notify_all();
      });
    goals_ = node_->create_publisher<std_msgs::msg::Float64MultiArray>("/move_to_goal", 10);
    executor_.add_node(node_);
    spinner_ = std::thread([this]() {executor_.spin();});
  }

  ~Listener()
  {
    executor_.cancel();
    spinner_.join();
  }

  /// Waits until `done` holds over (clouds, joint states); false after `timeout`.
  template<typename Pred>
  bool waitUntil(std::chrono::milliseconds timeout, Pred done)
  {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, timeout, [&]() {return done(clouds_, states_);});
  }

  std::size_t cloudCount()
  {
    std::lock_guard<std::mutex> lock(mutex_);
    return clouds_.size();
  }
  std::size_t stateCount()
  {
    std::lock_guard<std::mutex> lock(mutex_);
    return states_.size();
  }
  std::vector<Cloud> clouds()
  {
    std::lock_guard<std::mutex> lock(mutex_);
    return clouds_;
  }
  std::vector<std::vector<double>> states()
  {
    std::lock_guard<std::mutex> lock(mutex_);
    return states_;
  }
  std::vector<std::string> jointNames()
  {
    std::lock_guard<std::mutex> lock(mutex_);
    return joint_names_;
  }

  rclcpp::Node & node() {return *node_;}
  void sendGoal(const std::vector<double> & goal)
  {
    std_msgs::msg::Float64MultiArray msg;
    msg.data = goal;
    goals_->publish(msg);
  }

private:
  rclcpp::Node::SharedPtr node_;
  rclcpp::Subscription<sensor_msgs::msg::PointCloud2>::SharedPtr clouds_sub_;
  rclcpp::Subscription<sensor_msgs::msg::JointState>::SharedPtr joints_sub_;
  rclcpp::Publisher<std_msgs::msg::Float64MultiArray>::SharedPtr goals_;
  rclcpp::executors::SingleThreadedExecutor executor_;
  std::thread spinner_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<Cloud> clouds_;
  std::vector<std::vector<double>> states_;
  std::vector<std::string> joint_names_;
};

bool near(const std::vector<double> & a, const std::vector<double> & b, double tolerance)
{
  if (a.size() != b.size()) {
    return false;
  }
  for (std::size_t j = 0; j < a.size(); ++j) {
    if (!(std::abs(a[j] - b[j]) <= tolerance)) {
      return false;
    }
  }
  return true;
}

}  // namespace

TEST_F(GoalWithSimulator, ReachesTheGoalAroundTheBoxWithoutTheArmInTheMap)
{
  // The box as a collision object of the planning core's scene: fixed to the base, so that every
  // moving link is checked against it.
  Eigen::Matrix4d box_pose = Eigen::Matrix4d::Identity();
  box_pose.block<3, 1>(0, 3) = kBoxCentre;
  ASSERT_EQ(scene_->addAttachedCollisionObjectToLink(
      "box", "base_link", {}, box_pose, kBoxSize.data(), 1.0, 0.0), 0);

  Listener listener;
  const std::vector<std::string> robot = {
    "--robot-para-file", test_support::configFile("real_robot_sim.yaml")};
  std::vector<std::string> driver_args = robot;
  driver_args.insert(driver_args.end(), {"--sim-config", sim_file_});
  std::vector<std::string> camera_args = driver_args;
  camera_args.insert(camera_args.end(), {"--scene", scene_file_});
  NodeProcess driver(NodeProcess::Executable{sim_lib_ + "sim_arm_driver"}, driver_args);
  NodeProcess cameras(NodeProcess::Executable{sim_lib_ + "sim_cameras"}, camera_args);
  NodeProcess node(robot);

  ASSERT_TRUE(node.waitFor("initRosNode real robot success", 60s)) << tail(node.output());
  ASSERT_TRUE(node.waitFor("first joint state taken", 60s)) << tail(node.output());
  ASSERT_TRUE(test_support::waitForSubscriber(listener.node(), "/move_to_goal", 30s));
  // The start posture, as the driver reports it.
  ASSERT_TRUE(listener.waitUntil(30s, [](auto &, auto & states) {return !states.empty();}))
    << tail(driver.output());
  const std::vector<double> start = listener.states().back();
  ASSERT_EQ(listener.jointNames(),
    (std::vector<std::string>{"joint1", "joint2", "joint3", "joint4", "joint5", "joint6"}));
  ASSERT_EQ(start.size(), 6U);

  // The scene is a test of avoidance only when the direct joint-space line hits the box.
  ASSERT_TRUE(scene_->isValid(start));
  ASSERT_TRUE(scene_->isValid(kGoal));
  bool direct_line_blocked = false;
  for (int i = 0; i <= 100 && !direct_line_blocked; ++i) {
    std::vector<double> q(6);
    for (std::size_t j = 0; j < 6; ++j) {
      q[j] = start[j] + (kGoal[j] - start[j]) * i / 100.0;
    }
    direct_line_blocked = !scene_->isValid(q);
  }
  ASSERT_TRUE(direct_line_blocked) << "the box is not between the start and the goal";

  // A synchronised pair of camera clouds has reached the node: it republishes what it keeps,
  // and that shows the arm as well as the box.
  const auto arm_at_start = linkSamples(start);
  ASSERT_TRUE(listener.waitUntil(60s, [](auto & clouds, auto &) {return !clouds.empty();}))
    << tail(node.output()) << tail(cameras.output());
  const Cloud camera_view = listener.clouds().back();
  EXPECT_GT(pointsNear(camera_view, arm_at_start, kArmClearance), 0U)
    << "the cameras do not show the arm: the link removal below would prove nothing";
  EXPECT_GT(std::count_if(camera_view.points.begin(), camera_view.points.end(), onBox), 0);

  const std::size_t clouds_before = listener.cloudCount();
  const std::size_t states_before = listener.stateCount();
  listener.sendGoal(kGoal);
  ASSERT_TRUE(node.waitFor(kArrived, 120s)) << tail(node.output());
  ASSERT_EQ(node.count(kArrived), 1) << tail(node.output());
  // The driver has ended the goal at its last point; the next joint state shows it.
  ASSERT_TRUE(listener.waitUntil(10s, [](auto &, auto & states) {
      return near(states.back(), kGoal, kArrivalTolerance);
    })) << "the arm stopped at a distance from the goal";

  // Every joint state since the goal was sent.
  const auto states = listener.states();
  ASSERT_GT(states.size(), states_before + 1);
  std::size_t moving = 0;
  for (std::size_t i = states_before; i < states.size(); ++i) {
    ASSERT_EQ(states[i].size(), 6U);
    EXPECT_TRUE(scene_->isValid(states[i])) << "joint state " << i - states_before <<
      " hits the box";
    moving += near(states[i], states[i - 1], 1e-9) ? 0 : 1;
  }
  EXPECT_GT(moving, 10U) << "too few joint states on the way to be a record of the motion";

  // The motion's own obstacle cloud: the node logs its size just before it publishes it. The
  // clouds the node republishes from the cameras before the arm moves all show the arm standing
  // still, so they are larger; the first cloud of that size after the goal is the motion's (one
  // publisher, so the order is kept).
  const long map_size = lastLoggedCount(node.output(), kRemovedLine);
  ASSERT_GT(map_size, 0) << tail(node.output());
  const auto clouds = listener.clouds();
  const Cloud * map = nullptr;
  for (std::size_t i = clouds_before; i < clouds.size() && map == nullptr; ++i) {
    if (clouds[i].points.size() == static_cast<std::size_t>(map_size)) {
      map = &clouds[i];
    }
  }
  ASSERT_NE(map, nullptr) << "no obstacle cloud of " << map_size << " points after the goal";
  EXPECT_EQ(0U, pointsNear(*map, arm_at_start, kArmClearance)) << "the arm's links remain";
  // Only the box is left (the floor lies below the crop box): every point is on it, and its
  // whole height is there.
  std::set<int> heights;
  std::size_t on_box = 0;
  for (const auto & p : map->points) {
    if (onBox(p)) {
      ++on_box;
      // Ten-centimetre bands from the box's foot to its top.
      const double above_foot = p.z - (kBoxCentre.z() - 0.5 * kBoxSize.z());
      heights.insert(std::clamp(static_cast<int>(std::floor(above_foot / 0.1)), 0, 5));
    }
  }
  EXPECT_EQ(on_box, map->points.size()) << "points other than the box's remain";
  EXPECT_GE(heights.size(), 6U) << "parts of the box are missing from the obstacle cloud";

  node.signal(SIGINT);
  EXPECT_TRUE(node.waitExit(20s).has_value());
}
