// The depth-image modes end to end: the simulated arm driver and depth cameras run as their own
// processes and the node in real-robot mode takes the cameras' 16-bit depth images.
// - Synchronised modes: the obstacle cloud the node publishes holds the scene's pillar where the
//   scene puts it and nothing where the arm stands.
// - Asynchronous mode: images are dropped until a request asks for a fresh camera-1 cloud; then
//   one image is turned into the cloud, published, and the request goes on.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <ament_index_cpp/get_package_prefix.hpp>
#include <pcl/PolygonMesh.h>
#include <pcl/point_cloud.h>
#include <pcl/point_types.h>
#include <pcl_conversions/pcl_conversions.h>
#include <sensor_msgs/msg/point_cloud2.hpp>
#include <velmarin_protocol/srv/arm_move_joints.hpp>

#include "process_support.hpp"
#include "velmarin_arm_planning/pointclouds_deal.hpp"
#include "velmarin_arm_planning/task_result_codes.hpp"
#include "velmarin_arm_planning_core/manipulator_plan_scene.hpp"

using namespace std::chrono_literals;
using test_support::NodeProcess;

namespace
{

using Cloud = pcl::PointCloud<pcl::PointXYZ>;

// The pillar of the simulator's default scene (centre and half extents, base frame, metres).
const Eigen::Vector3f kPillarCentre(0.42F, 0.22F, 0.24F);
const Eigen::Vector3f kPillarHalf(0.04F, 0.04F, 0.30F);

// Small images keep the rendering cheap: 160 x 120 pixels with the example's field of view.
// Read by the simulator and the node alike; the first file that holds a key wins.
std::string overlay(int cameras, bool async = false)
{
  return "robot_avoid_obstacle:\n"
         "  cameras_num: " + std::to_string(cameras) + "\n"
         "  pointcloud_input_source: 2\n"
         "  async_update_camera_topic_flag: " + std::string(async ? "true" : "false") + "\n"
         "color_camera1:\n"
         "  camera_intrinsic: {fx: 131.25, cx: 79.5, fy: 131.25, cy: 59.5, k1: 0.0, k2: 0.0, "
         "p1: 0.0, p2: 0.0, k3: 0.0}\n"
         "color_camera2:\n"
         "  camera_intrinsic: {fx: 131.25, cx: 79.5, fy: 131.25, cy: 59.5, k1: 0.0, k2: 0.0, "
         "p1: 0.0, p2: 0.0, k3: 0.0}\n"
         "color_camera3:\n"
         "  camera_intrinsic: {fx: 150.0, cx: 79.5, fy: 150.0, cy: 59.5, k1: 0.0, k2: 0.0, "
         "p1: 0.0, p2: 0.0, k3: 0.0}\n" +
         // A refresh request waits for the camera's next image at most this long (µs) and ends
         // its wait as soon as one has been turned into the cloud. The robot's half second
         // would let a slow machine or build miss the image; the test waits for the event.
         std::string(async ? "  sleep_time: 20000000\n" : "");
}

const char kSimConfig[] =
  "cameras: {rate: 5.0, publish_clouds: false, simulation_cloud: false}\n";

std::size_t pointsOnThePillar(const Cloud & cloud)
{
  std::size_t n = 0;
  for (const auto & p : cloud.points) {
    const Eigen::Vector3f d = (p.getVector3fMap() - kPillarCentre).cwiseAbs();
    if ((d.array() <= kPillarHalf.array() + 0.03F).all()) {
      ++n;
    }
  }
  return n;
}

std::string simulatorLib()
{
  return ament_index_cpp::get_package_prefix("velmarin_arm_sim") + "/lib/velmarin_arm_sim/";
}

struct DepthMode
{
  const char * name;
  int cameras;
};

class DepthModesSim : public ::testing::TestWithParam<DepthMode> {};

TEST_P(DepthModesSim, ObstacleCloudHoldsThePillarAndNotTheArm)
{
  const DepthMode & mode = GetParam();
  std::string sim_lib;
  try {
    sim_lib = simulatorLib();
  } catch (const std::exception & e) {
    GTEST_SKIP() << "the simulator is not installed: " << e.what();
  }
  // Files of this run only: a second run of this test on the same machine writes its own.
  const test_support::ScratchDir dir("depth_modes");
  const std::string node_overlay = dir.file("node_" + std::to_string(mode.cameras) + ".yaml");
  const std::string sim_config = dir.file("sim.yaml");
  std::ofstream(node_overlay) << overlay(mode.cameras);
  std::ofstream(sim_config) << kSimConfig;
  const std::vector<std::string> node_files = {
    "--robot-para-file", node_overlay, "--robot-para-file",
    test_support::configFile("real_robot_sim.yaml")};
  std::vector<std::string> sim_args = node_files;
  sim_args.insert(sim_args.end(), {"--sim-config", sim_config});

  NodeProcess driver(NodeProcess::Executable{sim_lib + "sim_arm_driver"}, sim_args);
  NodeProcess cameras(NodeProcess::Executable{sim_lib + "sim_cameras"}, sim_args);
  NodeProcess node(node_files);
  ASSERT_TRUE(node.waitFor("depth map subscribe topic: <", 60s)) << node.output();

  auto probe =
    std::make_shared<rclcpp::Node>("depth_modes_probe_" + std::to_string(mode.cameras));
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<Cloud> published;
  auto obstacles = probe->create_subscription<sensor_msgs::msg::PointCloud2>(
    "/obstacle_pointcloud", 10, [&](const sensor_msgs::msg::PointCloud2 & msg) {
      Cloud cloud;
      pcl::fromROSMsg(msg, cloud);
      EXPECT_EQ("base_link", msg.header.frame_id);
      std::lock_guard<std::mutex> lock(mutex);
      published.push_back(cloud);
      cv.notify_all();
    });
  test_support::BackgroundSpinner spinner(probe);

  // The first clouds may come before the arm driver's joint states reach the node; the arm
  // camera is placed by them. Three clouds in, the node has settled.
  Cloud cloud;
  {
    std::unique_lock<std::mutex> lock(mutex);
    ASSERT_TRUE(cv.wait_for(lock, 60s, [&]() {return published.size() >= 3;}))
      << node.output() << cameras.output();
    cloud = published.back();
  }
  ASSERT_FALSE(cloud.points.empty());

  EXPECT_GE(pointsOnThePillar(cloud), 20U) << "of " << cloud.points.size() << " points";

  // Nothing within 5 cm of the arm's surface at the driver's start joints (all zero). The
  // simulator draws no arm here (render_arm is off), and the depth callbacks cut no links: a
  // point there would be a scene object put in the wrong place by a camera transform.
  ManipulatorPlanScene scene(
    test_support::env("VELMARIN_SAMPLE_DESCRIPTION"), "urdf/rm_arm.urdf", "srdf/rm_arm.srdf",
    "arm", 0.0, 0.0, "tool_link", std::vector<std::vector<double>>{});
  std::vector<pcl::PolygonMesh> meshes;
  ASSERT_EQ(0, scene.getLinkPolygonMeshs(std::vector<double>(6, 0.0), meshes));
  PointcloudsDeal deal;
  std::vector<PointcloudsDeal::CloudPtr> link_samples;
  for (const auto & mesh : meshes) {
    auto samples = std::make_shared<Cloud>();
    deal.sampleMeshSurface(mesh, samples);
    link_samples.push_back(samples);
  }
  Cloud far_from_arm;
  deal.removePointsNearSamples(cloud, link_samples, far_from_arm, 0.05);
  EXPECT_EQ(cloud.points.size(), far_from_arm.points.size());

  // Ended cleanly, so that the next case's processes find a clean graph.
  for (NodeProcess * p : {&node, &cameras, &driver}) {
    p->signal(SIGINT);
    EXPECT_TRUE(p->waitExit(20s).has_value());
  }
}

INSTANTIATE_TEST_SUITE_P(
  Modes, DepthModesSim,
  ::testing::Values(
    DepthMode{"FixedAndArmCameras", 3}, DepthMode{"TwoFixedCameras", 2}),
  [](const ::testing::TestParamInfo<DepthMode> & info) {return info.param.name;});

TEST(DepthAsyncModeSim, OneImageServesEachRefreshRequest)
{
  std::string sim_lib;
  try {
    sim_lib = simulatorLib();
  } catch (const std::exception & e) {
    GTEST_SKIP() << "the simulator is not installed: " << e.what();
  }
  const test_support::ScratchDir dir("depth_async");
  const std::string node_overlay = dir.file("node_async.yaml");
  const std::string sim_config = dir.file("sim.yaml");
  std::ofstream(node_overlay) << overlay(2, true);
  std::ofstream(sim_config) << kSimConfig;
  const std::vector<std::string> node_files = {
    "--robot-para-file", node_overlay, "--robot-para-file",
    test_support::configFile("real_robot_sim.yaml")};
  std::vector<std::string> sim_args = node_files;
  sim_args.insert(sim_args.end(), {"--sim-config", sim_config});

  NodeProcess driver(NodeProcess::Executable{sim_lib + "sim_arm_driver"}, sim_args);
  NodeProcess cameras(NodeProcess::Executable{sim_lib + "sim_cameras"}, sim_args);
  NodeProcess node(node_files);
  ASSERT_TRUE(node.waitFor("async_update_camera_topic_flag_ = true", 60s)) << node.output();
  ASSERT_TRUE(node.waitFor("spinThread start", 60s)) << node.output();

  auto probe = std::make_shared<rclcpp::Node>("depth_async_probe");
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<Cloud> published;
  auto obstacles = probe->create_subscription<sensor_msgs::msg::PointCloud2>(
    "/obstacle_pointcloud", 10, [&](const sensor_msgs::msg::PointCloud2 & msg) {
      Cloud cloud;
      pcl::fromROSMsg(msg, cloud);
      std::lock_guard<std::mutex> lock(mutex);
      published.push_back(cloud);
      cv.notify_all();
    });
  auto move_joints =
    probe->create_client<velmarin_protocol::srv::ArmMoveJoints>("/arm_move_joints");
  test_support::BackgroundSpinner spinner(probe);
  ASSERT_TRUE(move_joints->wait_for_service(30s));
  // The cloud must not be published before the probe hears the node: discovery has no event to
  // wait on here, so it is polled with a bound.
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (probe->count_publishers("/obstacle_pointcloud") == 0) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline);
    std::this_thread::sleep_for(50ms);
  }
  // The cameras have been sending all along; nobody asked, so nothing was turned into a cloud.
  EXPECT_EQ(0, node.count("update depthMapCallback1"));
  {
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_TRUE(published.empty());
  }

  // A request with no motion (command 2) only refreshes camera 1's cloud, twice in a row.
  for (int request_number = 1; request_number <= 2; ++request_number) {
    SCOPED_TRACE("request " + std::to_string(request_number));
    auto request = std::make_shared<velmarin_protocol::srv::ArmMoveJoints::Request>();
    request->cmd = 2;
    auto future = move_joints->async_send_request(request);
    ASSERT_EQ(std::future_status::ready, future.wait_for(30s)) << node.output();
    EXPECT_EQ(ServiceResultCode::SUCCESS, future.get()->success);
    // One image served the request.
    EXPECT_TRUE(node.waitFor("update depthMapCallback1", 10s, request_number)) << node.output();
    EXPECT_EQ(request_number, node.count("update depthMapCallback1"));
    EXPECT_EQ(0, node.count("update depthMapCallback3"));
    Cloud cloud;
    {
      std::unique_lock<std::mutex> lock(mutex);
      ASSERT_TRUE(cv.wait_for(lock, 10s, [&]() {
          return published.size() >= static_cast<std::size_t>(request_number);
        }));
      cloud = published.back();
    }
    // Camera 1's whole view, unfiltered: the pillar among the rest.
    EXPECT_GE(pointsOnThePillar(cloud), 20U) << "of " << cloud.points.size() << " points";
  }

  for (NodeProcess * p : {&node, &cameras, &driver}) {
    p->signal(SIGINT);
    EXPECT_TRUE(p->waitExit(20s).has_value());
  }
}

}  // namespace
