// The simulated cameras as a separate process: what the node's subscribers receive.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <rclcpp/rclcpp.hpp>
#include <sensor_msgs/msg/image.hpp>
#include <sensor_msgs/msg/joint_state.hpp>
#include <sensor_msgs/msg/point_cloud2.hpp>
#include <tf2_msgs/msg/tf_message.hpp>

#include "child_process.hpp"
#include "velmarin_arm_sim/dh_kinematics.hpp"
#include "velmarin_arm_sim/sim_config.hpp"

using namespace std::chrono_literals;
using sensor_msgs::msg::Image;
using sensor_msgs::msg::PointCloud2;
using velmarin_arm_sim::test::ChildProcess;

namespace
{

// Camera 1 sits 0.5 m above the base looking along +x at a wall whose near face is 1.9 m away.
const char kNodeConfig[] = R"(
robot_avoid_obstacle:
  real_robot_flag: true
color_camera1:
  camera_extrinsic: {data: [0, 0, 1, 0,  -1, 0, 0, 0,  0, -1, 0, 0.5,  0, 0, 0, 1]}
  camera_intrinsic: {fx: 100.0, cx: 39.5, fy: 100.0, cy: 29.5}
  ros2_topic: /t/cam1/points
  depth_topic: /t/cam1/depth
color_camera3:
  camera_intrinsic: {fx: 100.0, cx: 19.5, fy: 100.0, cy: 14.5}
  ros2_topic: /t/cam3/points
  depth_topic: /t/cam3/depth
record_bag:
  arm_cam_color_topic: /t/cam3/color
)";
const char kScene[] = R"(
objects:
  - {type: box, name: wall, size: [0.2, 3.0, 3.0], position: [2.0, 0.0, 0.5]}
)";

float at(const PointCloud2 & c, std::size_t i, std::size_t field)
{
  float v;
  std::memcpy(&v, &c.data[i * c.point_step + c.fields[field].offset], 4);
  return v;
}

class CamerasProcess : public ::testing::Test
{
protected:
  static void SetUpTestSuite()
  {
    const std::string dir = ::testing::TempDir() + "sim_cameras_" + std::to_string(::getpid());
    ::mkdir(dir.c_str(), 0755);
    using velmarin_arm_sim::test::writeFile;
    node_config_ = dir + "/node.yaml";
    writeFile(node_config_, kNodeConfig);
    writeFile(dir + "/scene.yaml", kScene);
    writeFile(dir + "/sim.yaml",
      "arm_driver: {dh_table_file: '" SAMPLE_DH_TABLE "'}\n"
      "cameras: {rate: 10.0, camera2: {enabled: false}}\n");
    cameras_ = std::make_unique<ChildProcess>(std::vector<std::string>{SIM_CAMERAS,
        "--robot-para-file", node_config_, "--sim-config", dir + "/sim.yaml",
        "--scene", dir + "/scene.yaml"}, dir + "/cameras.out");
    ASSERT_TRUE(cameras_->started());
    rclcpp::init(0, nullptr);
  }

  static void TearDownTestSuite()
  {
    rclcpp::shutdown();
    const int status = cameras_->stop(10s);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << cameras_->output();
    cameras_.reset();
  }

  void SetUp() override
  {
    node_ = std::make_shared<rclcpp::Node>("cameras_process_test");
    executor_.add_node(node_);
    spinner_ = std::thread([this] {executor_.spin();});
  }

  void TearDown() override
  {
    executor_.cancel();
    spinner_.join();
    executor_.remove_node(node_);
    subscriptions_.clear();
  }

  bool waitUntil(const std::function<bool()> & pred, std::chrono::milliseconds timeout)
  {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, timeout, pred);
  }

  /// The messages of `topic` as they arrive (guarded by mutex_) until the test ends. The
  /// callback owns the store: the executor may still run a callback it took before the
  /// subscription went away, after the test body has returned, so the store cannot be a local
  /// of the test body.
  template<typename MsgT>
  std::shared_ptr<std::vector<MsgT>> collect(const std::string & topic)
  {
    auto into = std::make_shared<std::vector<MsgT>>();
    subscriptions_.push_back(node_->create_subscription<MsgT>(topic, rclcpp::QoS(10).reliable(),
      [this, into](const typename MsgT::SharedPtr m) {
        std::lock_guard<std::mutex> lock(mutex_);
        into->push_back(*m);
        cv_.notify_all();
      }));
    return into;
  }

  static inline std::unique_ptr<ChildProcess> cameras_;
  static inline std::string node_config_;
  rclcpp::Node::SharedPtr node_;
  rclcpp::executors::SingleThreadedExecutor executor_;
  std::thread spinner_;
  std::vector<rclcpp::SubscriptionBase::SharedPtr> subscriptions_;
  std::mutex mutex_;
  std::condition_variable cv_;
};

}  // namespace

TEST_F(CamerasProcess, FixedCameraSeesTheWallWhereItIsInCloudAndDepthImageAlike)
{
  const auto clouds = collect<PointCloud2>("/t/cam1/points");
  const auto depths = collect<Image>("/t/cam1/depth");
  // A cloud and a depth image of the same tick carry the same stamp. Indices, not pointers:
  // more messages may arrive (and move the vectors' elements) before the lock is taken again.
  std::size_t cloud_index = 0;
  std::size_t depth_index = 0;
  ASSERT_TRUE(waitUntil([&] {
      for (std::size_t c = 0; c < clouds->size(); ++c) {
        for (std::size_t d = 0; d < depths->size(); ++d) {
          if ((*clouds)[c].header.stamp == (*depths)[d].header.stamp) {
            cloud_index = c;
            depth_index = d;
            return true;
          }
        }
      }
      return false;
    }, 20s)) << cameras_->output();
  std::lock_guard<std::mutex> lock(mutex_);
  const PointCloud2 * cloud = &(*clouds)[cloud_index];
  const Image * depth = &(*depths)[depth_index];
  ASSERT_EQ(cloud->width, 80u);
  ASSERT_EQ(cloud->height, 60u);
  ASSERT_EQ(cloud->fields.size(), 3u);
  EXPECT_FALSE(cloud->is_dense);
  EXPECT_EQ(cloud->header.frame_id, "camera1_optical_frame");
  ASSERT_EQ(depth->encoding, "16UC1");
  ASSERT_EQ(depth->width, 80u);
  ASSERT_EQ(depth->height, 60u);
  ASSERT_EQ(depth->step, 160u);
  ASSERT_EQ(depth->data.size(), 80u * 60u * 2u);
  for (std::size_t v = 0; v < 60; ++v) {
    for (std::size_t u = 0; u < 80; ++u) {
      const std::size_t i = v * 80 + u;
      std::uint16_t mm;
      std::memcpy(&mm, &depth->data[2 * i], 2);
      EXPECT_EQ(mm, 1900) << u << "," << v;
      EXPECT_NEAR(at(*cloud, i, 2), 1.9f, 0.001f);
      EXPECT_FLOAT_EQ(at(*cloud, i, 2), mm / 1000.0f);
      EXPECT_NEAR(at(*cloud, i, 0), (u - 39.5) * 1.9 / 100.0, 1e-5);
      EXPECT_NEAR(at(*cloud, i, 1), (v - 29.5) * 1.9 / 100.0, 1e-5);
    }
  }
}

TEST_F(CamerasProcess, SimulationCloudIsInTheBaseFrame)
{
  const auto clouds = collect<PointCloud2>("/pointcloud/output");
  ASSERT_TRUE(waitUntil([&] {return !clouds->empty();}, 20s));
  std::lock_guard<std::mutex> lock(mutex_);
  const PointCloud2 & c = clouds->front();
  EXPECT_EQ(c.header.frame_id, "base_link");
  EXPECT_EQ(c.height, 1u);
  ASSERT_EQ(c.width, 80u * 60u);  // camera 2 is off, the arm camera is not part of it
  for (std::size_t i = 0; i < c.width; ++i) {
    EXPECT_NEAR(at(c, i, 0), 1.9f, 0.001f);
    EXPECT_NEAR(at(c, i, 2), 0.5f - (static_cast<float>(i / 80) - 29.5f) * 0.019f, 1e-4f);
  }
}

TEST_F(CamerasProcess, ArmCameraFollowsTheJoints)
{
  const auto tfs = collect<tf2_msgs::msg::TFMessage>("/tf");
  const auto colors = collect<Image>("/t/cam3/color");
  auto pub = node_->create_publisher<sensor_msgs::msg::JointState>(
    "/joint_states", rclcpp::QoS(10).reliable());

  const auto dh = velmarin_arm_sim::loadDhTable(SAMPLE_DH_TABLE);
  const auto rig = velmarin_arm_sim::loadCameraConfig({node_config_}, "");
  const Eigen::Isometry3d tool_to_camera = rig.cameras[2].extrinsic;
  const std::vector<std::vector<double>> poses = {
    {0.0, 0.0, 0.0, 0.0, 0.0, 0.0}, {0.5, 0.8, -0.4, 0.3, 1.0, -0.7}};
  for (const auto & q : poses) {
    SCOPED_TRACE(::testing::PrintToString(q));
    const Eigen::Isometry3d expect = velmarin_arm_sim::dhForwardKinematics(dh, q) * tool_to_camera;
    sensor_msgs::msg::JointState js;
    js.name = {"joint1", "joint2", "joint3", "joint4", "joint5", "joint6"};
    js.position = q;
    bool seen = false;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!seen && std::chrono::steady_clock::now() < deadline) {
      pub->publish(js);
      seen = waitUntil([&] {
          for (const auto & m : *tfs) {
            for (const auto & t : m.transforms) {
              if (t.child_frame_id != "camera_06_color_optical_frame") {
                continue;
              }
              const Eigen::Vector3d p(t.transform.translation.x, t.transform.translation.y,
              t.transform.translation.z);
              const Eigen::Quaterniond r(t.transform.rotation.w, t.transform.rotation.x,
              t.transform.rotation.y, t.transform.rotation.z);
              if ((p - expect.translation()).norm() < 1e-6 &&
              r.angularDistance(Eigen::Quaterniond(expect.linear())) < 1e-6)
              {
                return t.header.frame_id == "base_link";
              }
            }
          }
          return false;
        }, 200ms);
    }
    EXPECT_TRUE(seen);
    // On the real robot the take-photo service looks the camera tool link up in the arm base.
    const Eigen::Vector3d tool_link =
      velmarin_arm_sim::dhForwardKinematics(dh, q) * Eigen::Vector3d(0.08, 0.0, 0.03);
    EXPECT_TRUE(waitUntil([&] {
        for (const auto & m : *tfs) {
          for (const auto & t : m.transforms) {
            if (t.child_frame_id == "arm_camera_tool_link" && t.header.frame_id == "arm_base_link" &&
            std::abs(t.transform.translation.x - tool_link.x()) < 1e-6 &&
            std::abs(t.transform.translation.y - tool_link.y()) < 1e-6 &&
            std::abs(t.transform.translation.z - tool_link.z()) < 1e-6)
            {
              return true;
            }
          }
        }
        return false;
      }, 5s));
  }
  std::lock_guard<std::mutex> lock(mutex_);
  ASSERT_FALSE(colors->empty());
  EXPECT_EQ(colors->back().encoding, "rgb8");
  EXPECT_EQ(colors->back().width, 40u);
  EXPECT_EQ(colors->back().step, 120u);
}
