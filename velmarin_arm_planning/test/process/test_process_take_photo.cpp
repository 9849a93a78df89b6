// The take-photo service end to end: the node in real-robot mode against the simulated arm
// driver and arm camera, a small sweep around a PCD obstacle file. Checked: the answer, the
// obstacle map replaced by the file's points, the arm at each sweep pose, the files of every
// reached pose, the pose list with and without the tool's transform, a missing PCD file, and
// the test hook on "/test_function".
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <pcl/io/pcd_io.h>
#include <pcl/point_cloud.h>
#include <pcl/point_types.h>
#include <pcl_conversions/pcl_conversions.h>
#include <sensor_msgs/msg/point_cloud2.hpp>
#include <std_msgs/msg/int32.hpp>
#include <tf2_ros/static_transform_broadcaster.h>
#include <velmarin_protocol/srv/arm_take_photo.hpp>
#include <yaml-cpp/yaml.h>

#include "process_support.hpp"
#include "velmarin_arm_planning/photo_sweep.hpp"
#include "velmarin_arm_planning_core/manipulator_plan_scene.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::NodeProcess;
using TakePhoto = velmarin_protocol::srv::ArmTakePhoto;
using Cloud = pcl::PointCloud<pcl::PointXYZ>;

namespace
{
// Two reachable poses: one radius and elevation, azimuths 30 and 60 degrees, one pitch offset
// (0), no yaw offset.
const char kSweep[] =
  "take_photo:\n"
  "  r_min: 0.45\n  r_max: 0.45\n  r_det: 0.1\n"
  "  Ry_min: 30\n  Ry_max: 30\n  Ry_det: 10\n"
  "  Rz_min: 30\n  Rz_max: 70\n  Rz_det: 30\n"
  "  theta_p_min: 0\n  theta_p_max: 0\n  theta_p_det: 10\n"
  "  theta_y_min: 1\n  theta_y_max: 0\n  theta_y_det: 10\n";

// Only the arm camera renders, at 20 frames/s, so that each of the node's 200 ms image waits
// sees several frames. Its images are tiny: a build without optimisation renders some thirty
// times slower and must still keep that rate.
const char kSimConfig[] =
  "velmarin_arm_sim:\n"
  "  cameras:\n"
  "    rate: 20.0\n"
  "    publish_clouds: false\n"
  "    simulation_cloud: false\n"
  "    camera1: {enabled: false}\n"
  "    camera2: {enabled: false}\n"
  "    camera3: {enabled: true, width: 40, height: 30}\n";

// The obstacle of the PCD file: a cube of points on the side the sweep does not visit.
const Eigen::Vector3f kCubeCentre(0.45F, 0.35F, 0.15F);
constexpr float kCubeHalf = 0.05F;
// Sweep tool points and the arm camera tool's offset on the flange (simulator default).
const Eigen::Vector3d kCameraToolInFlange(0.08, 0.0, 0.03);

std::string simProgram(const std::string & name)
{
  std::string paths = test_support::env("AMENT_PREFIX_PATH");
  std::size_t start = 0;
  while (start <= paths.size()) {
    const std::size_t end = std::min(paths.find(':', start), paths.size());
    const fs::path candidate = fs::path(paths.substr(start, end - start)) / "lib" /
      "velmarin_arm_sim" / name;
    if (!paths.substr(start, end - start).empty() && fs::exists(candidate)) {
      return candidate.string();
    }
    start = end + 1;
  }
  return {};
}

std::string readText(const fs::path & path)
{
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class TakePhotoService : public ::testing::Test
{
protected:
  void SetUp() override
  {
    driver_exe_ = simProgram("sim_arm_driver");
    cameras_exe_ = simProgram("sim_cameras");
    if (driver_exe_.empty() || cameras_exe_.empty()) {
      GTEST_SKIP() << "the simulator (velmarin_arm_sim) is not installed on AMENT_PREFIX_PATH";
    }
    dir_ = fs::temp_directory_path() / ("take photo " + std::to_string(::getpid()));
    // A folder of an earlier run that had this process number would add its files to ours.
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "out");
    std::ofstream(dir_ / "sweep.yaml") << kSweep;
    std::ofstream(dir_ / "sim.yaml") << kSimConfig;

    Cloud cube;
    for (float x = -kCubeHalf; x <= kCubeHalf + 1e-6F; x += 0.01F) {
      for (float y = -kCubeHalf; y <= kCubeHalf + 1e-6F; y += 0.01F) {
        for (float z = -kCubeHalf; z <= kCubeHalf + 1e-6F; z += 0.01F) {
          cube.points.emplace_back(kCubeCentre.x() + x, kCubeCentre.y() + y, kCubeCentre.z() + z);
        }
      }
    }
    cube.width = static_cast<std::uint32_t>(cube.points.size());
    cube.height = 1;
    // Only x, y and z: the node reads colour points and must accept a file without colour.
    ASSERT_EQ(0, pcl::io::savePCDFileASCII((dir_ / "cube.pcd").string(), cube));

    scene_ = std::make_unique<ManipulatorPlanScene>(
      test_support::env("VELMARIN_SAMPLE_DESCRIPTION"), "urdf/rm_arm.urdf", "srdf/rm_arm.srdf",
      "arm", 0.0, 0.0, "tool_link", std::vector<std::vector<double>>{});
    tool_ = Eigen::Matrix4d::Identity();
    tool_(2, 3) = 0.12;  // tool_matrix of real_robot_sim.yaml
  }

  void TearDown() override
  {
    if (!dir_.empty()) {
      fs::remove_all(dir_);
    }
  }

  std::vector<std::string> configArgs() const
  {
    return {"--robot-para-file", (dir_ / "sweep.yaml").string(), "--robot-para-file",
      test_support::configFile("real_robot_sim.yaml")};
  }

  std::vector<std::string> outFiles() const
  {
    std::vector<std::string> files;
    for (const auto & entry : fs::directory_iterator(dir_ / "out")) {
      files.push_back(entry.path().filename().string());
    }
    std::sort(files.begin(), files.end());
    return files;
  }

  std::string driver_exe_;
  std::string cameras_exe_;
  fs::path dir_;
  std::unique_ptr<ManipulatorPlanScene> scene_;
  Eigen::Matrix4d tool_;
};
}  // namespace

TEST_F(TakePhotoService, SweepsAroundThePcdObstacleAndSavesEveryReachedPose)
{
  std::vector<std::string> sim_args = configArgs();
  sim_args.push_back("--sim-config");
  sim_args.push_back((dir_ / "sim.yaml").string());
  NodeProcess driver(NodeProcess::Executable{driver_exe_}, sim_args);
  NodeProcess cameras(NodeProcess::Executable{cameras_exe_}, sim_args);
  NodeProcess node(configArgs());
  ASSERT_TRUE(node.waitFor("initRosNode real robot success", 60s)) << node.output();
  ASSERT_TRUE(node.waitFor("first joint state taken", 60s)) << node.output();

  auto client_node = std::make_shared<rclcpp::Node>("take_photo_client");
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<Cloud> published;
  auto obstacles = client_node->create_subscription<sensor_msgs::msg::PointCloud2>(
    "/obstacle_pointcloud", 10, [&](const sensor_msgs::msg::PointCloud2 & msg) {
      Cloud cloud;
      pcl::fromROSMsg(msg, cloud);
      std::lock_guard<std::mutex> lock(mutex);
      published.push_back(cloud);
      cv.notify_all();
    });
  auto hook = client_node->create_publisher<std_msgs::msg::Int32>(
    "/test_function", rclcpp::QoS(1).best_effort());
  auto client = client_node->create_client<TakePhoto>("/velmarinpro_service/arm_take_photo");
  rclcpp::executors::SingleThreadedExecutor executor;
  executor.add_node(client_node);
  ASSERT_TRUE(client->wait_for_service(30s));
  // The obstacle cloud publisher must have matched before the request publishes the map.
  const auto match_deadline = std::chrono::steady_clock::now() + 30s;
  while (obstacles->get_publisher_count() == 0) {
    ASSERT_LT(std::chrono::steady_clock::now(), match_deadline);
    executor.spin_some(100ms);
  }

  auto call = [&](const std::string & pcd) {
      auto request = std::make_shared<TakePhoto::Request>();
      request->cmd = 7;  // not read
      request->save_path = (dir_ / "out").string();
      request->pointcloud_pcd_path = pcd;
      auto future = client->async_send_request(request);
      EXPECT_EQ(
        rclcpp::FutureReturnCode::SUCCESS, executor.spin_until_future_complete(future, 120s))
        << node.output();
      return future.get();
    };

  // ---- a missing PCD file: answered before anything changes
  {
    const auto response = call((dir_ / "missing.pcd").string());
    EXPECT_EQ(0, response->success);
    EXPECT_EQ("", response->message);
    // The node's output reaches the test through a pipe, possibly after the answer.
    EXPECT_TRUE(node.waitFor("[ERROR] Couldn't read file: " + (dir_ / "missing.pcd").string(), 10s))
      << node.output();
    EXPECT_TRUE(outFiles().empty());
    EXPECT_EQ(0, node.count("send goal"));
  }

  // ---- the sweep, without a "tool_link" transform
  const auto positions = [] {
      PhotoSweepSettings s;
      s.r_min = s.r_max = 0.45;
      s.Ry_min = s.Ry_max = 30;
      s.Rz_min = 30;
      s.Rz_max = 70;
      s.Rz_det = 30;
      return photoSweepPositions(s);
    }();
  ASSERT_EQ(2u, positions.size());
  const auto response = call((dir_ / "cube.pcd").string());
  EXPECT_EQ(0, response->success) << node.output();
  EXPECT_EQ("success", response->message);
  const std::string list_line =
    "TF information saved to " + (dir_ / "out").string() + "/grab_poses.yaml";
  EXPECT_TRUE(node.waitFor(list_line, 10s)) << node.output();
  EXPECT_EQ(2, node.count("\033[42m arrive target point. \033[0m")) << node.output();

  // The map is the file's cube, filtered: every published point lies in it (voxel centroids).
  Cloud map;
  {
    std::unique_lock<std::mutex> lock(mutex);
    ASSERT_TRUE(cv.wait_for(lock, 10s, [&]() {return !published.empty();}));
    map = published.back();
  }
  ASSERT_FALSE(map.points.empty());
  for (const auto & p : map.points) {
    EXPECT_LE((p.getVector3fMap() - kCubeCentre).cwiseAbs().maxCoeff(), kCubeHalf + 0.011F);
  }
  EXPECT_EQ(1, node.count("before process arm_pc_robot_filter_->points.size(): 1331"))
    << node.output();
  EXPECT_EQ(1, node.count(
    "after process octomap_pc_robot_filter_->points.size(): " + std::to_string(map.size())));
  EXPECT_EQ(0, node.count("updateOctomap octomap_tree node_size: 0\n"));

  const std::vector<std::string> files = {
    "color_image_0.png", "color_image_1.png", "depth_image_0.png", "depth_image_1.png",
    "ee_poses_0.yaml", "ee_poses_1.yaml", "grab_poses.yaml"};
  ASSERT_EQ(files, outFiles()) << node.output();
  EXPECT_EQ(2, node.count("[WARN] Could not transform: ")) << node.output();

  const YAML::Node list = YAML::LoadFile((dir_ / "out" / "grab_poses.yaml").string());
  EXPECT_EQ("tool_link", list["source_frame"].as<std::string>());
  EXPECT_EQ("arm_base_link", list["target_frame"].as<std::string>());
  ASSERT_EQ(2u, list["poses"].size());
  for (std::size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    const YAML::Node entry = list["poses"][i];
    EXPECT_FALSE(entry["orientation"]);
    const auto joints = entry["joint_states"].as<std::vector<double>>();
    ASSERT_EQ(6u, joints.size());
    // The arm stood at the sweep pose: the tool point of the recorded joints is the position's.
    Eigen::Matrix4d flange;
    ASSERT_EQ(0, scene_->forwardKinematics(joints, flange));
    const Eigen::Matrix4d tool_pose = flange * tool_;
    EXPECT_LT((tool_pose.block<3, 1>(0, 3) - positions[i].point).norm(), 2e-3)
      << tool_pose << "\n" << positions[i].point.transpose();
    EXPECT_LT((tool_pose.block<3, 1>(0, 2) - Eigen::Vector3d(-1, 0, 0)).norm(), 1e-2) << tool_pose;

    // Its transform file: the camera frame's identity record, then the camera tool where the
    // simulator puts it for these joints.
    const YAML::Node tf = YAML::LoadFile(
      (dir_ / "out" / ("ee_poses_" + std::to_string(i) + ".yaml")).string());
    ASSERT_EQ(2u, tf.size());
    EXPECT_EQ("camera_06_color_optical_frame", tf[0]["child_frame_id"].as<std::string>());
    EXPECT_EQ((std::vector<double>{1, 0, 0, 0}), tf[0]["orientation"].as<std::vector<double>>());
    EXPECT_EQ("arm_camera_tool_link", tf[1]["child_frame_id"].as<std::string>());
    EXPECT_EQ("arm_base_link", tf[1]["frame_id"].as<std::string>());
    const auto position = tf[1]["position"].as<std::vector<double>>();
    ASSERT_EQ(3u, position.size());
    const Eigen::Vector3d expected = (flange * kCameraToolInFlange.homogeneous()).head<3>();
    EXPECT_LT((Eigen::Vector3d(position[0], position[1], position[2]) - expected).norm(), 5e-3);

    const std::string n = std::to_string(i);
    const cv::Mat colour =
      cv::imread((dir_ / "out" / ("color_image_" + n + ".png")).string(), cv::IMREAD_UNCHANGED);
    EXPECT_EQ(CV_8UC3, colour.type());
    EXPECT_EQ(40, colour.cols);
    const cv::Mat depth =
      cv::imread((dir_ / "out" / ("depth_image_" + n + ".png")).string(), cv::IMREAD_UNCHANGED);
    EXPECT_EQ(CV_16UC1, depth.type());
    EXPECT_EQ(30, depth.rows);
  }

  // ---- the test hook: the obstacle cloud shifted by one metre along x
  {
    std::size_t before = 0;
    {
      std::lock_guard<std::mutex> lock(mutex);
      before = published.size();
    }
    // Best effort: repeat until the shifted copy arrives.
    std_msgs::msg::Int32 one;
    one.data = 1;
    bool shifted_seen = false;
    for (int attempt = 0; attempt < 20 && !shifted_seen; ++attempt) {
      hook->publish(one);
      executor.spin_some(10ms);
      std::unique_lock<std::mutex> lock(mutex);
      shifted_seen = cv.wait_for(lock, 1s, [&]() {return published.size() > before;});
    }
    ASSERT_TRUE(shifted_seen) << node.output();
    std::lock_guard<std::mutex> lock(mutex);
    const Cloud & shifted = published[before];
    ASSERT_EQ(map.size(), shifted.size());
    for (std::size_t i = 0; i < map.size(); ++i) {
      EXPECT_FLOAT_EQ(map.points[i].x + 1.0F, shifted.points[i].x);
      EXPECT_FLOAT_EQ(map.points[i].y, shifted.points[i].y);
    }
  }

  // ---- a second sweep into the same directory, now with a "tool_link" frame: the indices
  // restart at 0, the pose list is rewritten and carries the tool's transform
  tf2_ros::StaticTransformBroadcaster static_tf(client_node);
  geometry_msgs::msg::TransformStamped tool_link;
  tool_link.header.frame_id = "arm_base_link";
  tool_link.child_frame_id = "tool_link";
  tool_link.transform.translation.x = -0.375;
  tool_link.transform.translation.z = 0.25;
  tool_link.transform.rotation.w = 0.5;
  tool_link.transform.rotation.x = 0.5;
  tool_link.transform.rotation.y = 0.5;
  tool_link.transform.rotation.z = 0.5;
  static_tf.sendTransform(tool_link);
  const auto second = call((dir_ / "cube.pcd").string());
  EXPECT_EQ("success", second->message) << node.output();
  EXPECT_EQ(files, outFiles());
  const YAML::Node rewritten = YAML::LoadFile((dir_ / "out" / "grab_poses.yaml").string());
  ASSERT_EQ(2u, rewritten["poses"].size());
  for (const auto & entry : rewritten["poses"]) {
    ASSERT_TRUE(entry["orientation"]) << readText(dir_ / "out" / "grab_poses.yaml");
    EXPECT_EQ(0.5, entry["orientation"]["w"].as<double>());
    EXPECT_EQ(0.5, entry["orientation"]["z"].as<double>());
    EXPECT_EQ(-0.375, entry["position"]["x"].as<double>());
    EXPECT_EQ(0.0, entry["position"]["y"].as<double>());
    EXPECT_EQ(0.25, entry["position"]["z"].as<double>());
  }

  node.signal(SIGINT);
  const auto code = node.waitExit(20s);
  ASSERT_TRUE(code.has_value()) << node.output();
  EXPECT_EQ(0, *code);
}

// Files the point-cloud reader cannot survive: before, a text file killed the node, a directory
// or FIFO held its main thread for good and a header announcing more points than the file holds
// exhausted its memory. Each is answered with the failure form (0, empty message) and one error
// line, nothing moves, and the node answers the request that follows.
TEST_F(TakePhotoService, FilesTheCloudReaderCannotSurviveAreRefusedAndTheNodeGoesOn)
{
  NodeProcess driver(NodeProcess::Executable{driver_exe_}, configArgs());
  NodeProcess node(configArgs());
  ASSERT_TRUE(node.waitFor("initRosNode real robot success", 60s)) << node.output();

  std::ofstream(dir_ / "text.pcd") << "hello\nthis is no point cloud\n";
  fs::create_directories(dir_ / "directory.pcd");
  ASSERT_EQ(0, ::mkfifo((dir_ / "fifo.pcd").c_str(), 0600));
  std::ofstream(dir_ / "huge.pcd", std::ios::binary) <<
    "VERSION 0.7\nFIELDS x y z\nSIZE 4 4 4\nTYPE F F F\nCOUNT 1 1 1\nWIDTH 4000000000\n"
    "HEIGHT 1\nVIEWPOINT 0 0 0 1 0 0 0\nPOINTS 4000000000\nDATA binary\n" << std::string(120, '\1');

  auto client_node = std::make_shared<rclcpp::Node>("take_photo_refusal_client");
  auto client = client_node->create_client<TakePhoto>("/velmarinpro_service/arm_take_photo");
  rclcpp::executors::SingleThreadedExecutor executor;
  executor.add_node(client_node);
  ASSERT_TRUE(client->wait_for_service(30s));

  struct Case
  {
    const char * label;
    std::string file;
    std::string reason;
  };
  const std::vector<Case> cases = {
    {"plain text file", "text.pcd", "PCD header line is unknown"},
    {"directory", "directory.pcd", "is a directory, not a regular file"},
    {"FIFO", "fifo.pcd", "is not a regular file (a pipe, socket or device)"},
    {"header announcing more points than the file holds", "huge.pcd",
      "PCD header POINTS 4000000000 needs 48000000000 bytes, the file holds 120"},
    {"then a missing file: the node still answers", "missing.pcd", "cannot open"},
  };
  for (const auto & c : cases) {
    SCOPED_TRACE(c.label);
    const std::string path = (dir_ / c.file).string();
    auto request = std::make_shared<TakePhoto::Request>();
    request->save_path = (dir_ / "out").string();
    request->pointcloud_pcd_path = path;
    std::shared_ptr<TakePhoto::Response> response;
    // The first request of a fresh client may go unanswered while the reply writer matches;
    // a refused request changes nothing, so it is sent again.
    for (int attempt = 0; attempt < 8 && !response; ++attempt) {
      auto future = client->async_send_request(request);
      if (executor.spin_until_future_complete(future, 5s) == rclcpp::FutureReturnCode::SUCCESS) {
        response = future.get();
      } else {
        client->remove_pending_request(future);
      }
    }
    ASSERT_TRUE(response) << node.output();
    EXPECT_EQ(0, response->success);
    EXPECT_EQ("", response->message);
    EXPECT_TRUE(node.waitFor("[ERROR] Couldn't read file: " + path + ": " + c.reason, 10s))
      << node.output();
  }
  EXPECT_TRUE(outFiles().empty());
  EXPECT_EQ(0, node.count("send goal"));
  EXPECT_EQ(0, node.count("before process arm_pc_robot_filter_"));
}

// An image topic nobody can publish on (the configuration's default is empty) is refused before
// the obstacle map changes or the arm moves, instead of every reached pose waiting on it.
TEST_F(TakePhotoService, UnusableImageTopicIsRefusedUpFront)
{
  std::ofstream(dir_ / "topics.yaml") << "take_photo:\n  take_photo_color_topic: \"\"\n";
  std::vector<std::string> args = {"--robot-para-file", (dir_ / "topics.yaml").string()};
  for (const auto & arg : configArgs()) {
    args.push_back(arg);
  }
  NodeProcess driver(NodeProcess::Executable{driver_exe_}, configArgs());
  NodeProcess node(args);
  ASSERT_TRUE(node.waitFor("initRosNode real robot success", 60s)) << node.output();

  auto client_node = std::make_shared<rclcpp::Node>("take_photo_topic_client");
  auto client = client_node->create_client<TakePhoto>("/velmarinpro_service/arm_take_photo");
  rclcpp::executors::SingleThreadedExecutor executor;
  executor.add_node(client_node);
  ASSERT_TRUE(client->wait_for_service(30s));
  auto request = std::make_shared<TakePhoto::Request>();
  request->save_path = (dir_ / "out").string();
  request->pointcloud_pcd_path = (dir_ / "cube.pcd").string();
  std::shared_ptr<TakePhoto::Response> response;
  for (int attempt = 0; attempt < 4 && !response; ++attempt) {
    auto future = client->async_send_request(request);
    if (executor.spin_until_future_complete(future, 15s) == rclcpp::FutureReturnCode::SUCCESS) {
      response = future.get();
    } else {
      client->remove_pending_request(future);
    }
  }
  ASSERT_TRUE(response) << node.output();
  EXPECT_EQ(-1, response->success);
  EXPECT_EQ("image topic '' unusable: topic name is empty", response->message);
  EXPECT_TRUE(node.waitFor(
      "[ERROR] armTakePhotoSrvCallback: image topic '': topic name is empty, no sweep", 10s))
    << node.output();
  EXPECT_EQ(0, node.count("before process arm_pc_robot_filter_"));
  EXPECT_EQ(0, node.count("send goal"));
  EXPECT_TRUE(outFiles().empty());
}
