// The node object built in the test process, its photo operations driven directly: the
// transform file, colour and depth images of one pose against images and transforms published
// by the test; the take-photo request's paths that move nothing; the test hook's commands.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <pcl/io/pcd_io.h>
#include <pcl/point_cloud.h>
#include <pcl/point_types.h>
#include <pcl_conversions/pcl_conversions.h>
#include <sensor_msgs/msg/image.hpp>
#include <sensor_msgs/msg/point_cloud2.hpp>
#include <std_msgs/msg/int32.hpp>
#include <tf2_ros/static_transform_broadcaster.h>
#include <tf2_ros/transform_broadcaster.h>
#include <velmarin_protocol/srv/arm_take_photo.hpp>
#include <visualization_msgs/msg/marker.hpp>
#include <yaml-cpp/yaml.h>

#include "log_capture.hpp"
#include "motion/scripted_controller.hpp"
#include "process_support.hpp"
#include "velmarin_arm_planning/ros_two_wrapper.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct RosTwoWrapperTestAccess
{
  static bool savePose(RosTwoWrapper & n, const std::string & dir, int index)
  {
    return n.saveCurrentPoseInfo(dir, index);
  }
  static bool waitForImage(
    RosTwoWrapper & n, const std::string & topic, sensor_msgs::msg::Image & image,
    std::chrono::milliseconds attempt_time)
  {
    return n.waitForImage(topic, "take_photo_color_topic", image, attempt_time);
  }
  /// The sensor thread, which spins node2_ as the running node does.
  static std::future<void> startSensorThread(RosTwoWrapper & n)
  {
    return std::async(std::launch::async, [&n]() {n.spinThread();});
  }
  /// Cancels until the sensor thread has ended: a cancel that comes before its spin has started
  /// would not stop it. False when it did not end within 10 s.
  static bool stopSensorThread(RosTwoWrapper & n, std::future<void> & thread)
  {
    return test_support::cancelUntilEnded(n.executor1_, thread);
  }
  static bool canTransform(
    RosTwoWrapper & n, const std::string & target, const std::string & source)
  {
    return n.tf_buffer_->canTransform(target, source, tf2::TimePointZero);
  }
  static void testHook(RosTwoWrapper & n, int value)
  {
    std_msgs::msg::Int32 msg;
    msg.data = value;
    n.testFunctionCallback(msg);
  }
  static void setObstacles(RosTwoWrapper & n, const pcl::PointCloud<pcl::PointXYZ> & cloud)
  {
    std::lock_guard<std::mutex> lock(n.point_cloud_mutex_);
    *n.octomap_pc_robot_filter_ = cloud;
  }
  static std::size_t obstacleCount(RosTwoWrapper & n)
  {
    std::lock_guard<std::mutex> lock(n.point_cloud_mutex_);
    return n.octomap_pc_robot_filter_->points.size();
  }
  static std::recursive_mutex & motionMutex(RosTwoWrapper & n) {return n.motion_mutex_;}
  static std::shared_ptr<velmarin_protocol::srv::ArmTakePhoto::Response> takePhoto(
    RosTwoWrapper & n, const std::string & save_path, const std::string & pcd)
  {
    auto request = std::make_shared<velmarin_protocol::srv::ArmTakePhoto::Request>();
    request->save_path = save_path;
    request->pointcloud_pcd_path = pcd;
    auto response = std::make_shared<velmarin_protocol::srv::ArmTakePhoto::Response>();
    n.armTakePhotoSrvCallback(request, response);
    return response;
  }
  /// Sets the radius range and step of the sweep (metres).
  static void setRadii(RosTwoWrapper & n, double r_min, double r_max, double r_det)
  {
    n.r_min_ = r_min;
    n.r_max_ = r_max;
    n.r_det_ = r_det;
  }
  /// The sweep's angle settings (degrees): elevation, azimuth, pitch and yaw ranges and steps.
  static void setAngles(RosTwoWrapper & n, const std::array<double, 12> & a)
  {
    n.Ry_min_ = a[0];
    n.Ry_max_ = a[1];
    n.Ry_det_ = a[2];
    n.Rz_min_ = a[3];
    n.Rz_max_ = a[4];
    n.Rz_det_ = a[5];
    n.theta_p_min_ = a[6];
    n.theta_p_max_ = a[7];
    n.theta_p_det_ = a[8];
    n.theta_y_min_ = a[9];
    n.theta_y_max_ = a[10];
    n.theta_y_det_ = a[11];
  }
  static std::array<double, 12> angles(RosTwoWrapper & n)
  {
    return {n.Ry_min_, n.Ry_max_, n.Ry_det_, n.Rz_min_, n.Rz_max_, n.Rz_det_, n.theta_p_min_,
      n.theta_p_max_, n.theta_p_det_, n.theta_y_min_, n.theta_y_max_, n.theta_y_det_};
  }
  /// The trajectory client's thread, which delivers the motions' results.
  static std::future<void> startResultThread(RosTwoWrapper & n)
  {
    return std::async(std::launch::async, [&n]() {n.spinThread3();});
  }
  static bool stopResultThread(RosTwoWrapper & n, std::future<void> & thread)
  {
    return test_support::cancelUntilEnded(n.executor2_, thread);
  }
};

namespace
{
using Access = RosTwoWrapperTestAccess;
using Image = sensor_msgs::msg::Image;

const char kColorTopic[] = "/photo_test/color";
const char kDepthTopic[] = "/photo_test/depth";

Image makeImage(
  const std::string & encoding, int width, int height, const void * data, std::size_t bytes)
{
  Image image;
  image.encoding = encoding;
  image.width = static_cast<std::uint32_t>(width);
  image.height = static_cast<std::uint32_t>(height);
  image.step = static_cast<std::uint32_t>(bytes / static_cast<std::size_t>(height));
  image.header.frame_id = "camera_06_color_optical_frame";
  const auto * begin = static_cast<const std::uint8_t *>(data);
  image.data.assign(begin, begin + bytes);
  return image;
}

Image depth32(const std::vector<float> & metres)
{
  return makeImage("32FC1", static_cast<int>(metres.size()), 1, metres.data(), metres.size() * 4);
}

Image depth16(const std::string & encoding, const std::vector<std::uint16_t> & values)
{
  return makeImage(encoding, static_cast<int>(values.size()), 1, values.data(), values.size() * 2);
}

/// 2 x 1 rgb8: a red and a blue pixel.
Image colourImage()
{
  const std::uint8_t rgb[] = {255, 0, 0, 0, 0, 255};
  return makeImage("rgb8", 2, 1, rgb, sizeof(rgb));
}

std::string readText(const fs::path & path)
{
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

/// One node object for the whole binary, in simulation mode, with the photo topics moved to
/// the test's own.
class PhotoNode : public ::testing::Test
{
protected:
  static void SetUpTestSuite()
  {
    const std::string prefix = test_support::env("VELMARIN_INSTALL_PREFIX") + ":" +
      test_support::env("AMENT_PREFIX_PATH");
    setenv("AMENT_PREFIX_PATH", prefix.c_str(), 1);
    overlay_ = fs::temp_directory_path() /
      ("photo_node_" + std::to_string(::getpid()) + ".yaml");
    std::ofstream(overlay_) << "take_photo:\n  take_photo_color_topic: " << kColorTopic <<
      "\n  take_photo_depth_topic: " << kDepthTopic << "\n";
    driver_ = new test_support::FakeDhServer(test_support::sampleDhArrays());
    node_ = new RosTwoWrapper({overlay_.string(), test_support::configFile("sim_robot.yaml")});
    peer_ = std::make_shared<rclcpp::Node>("photo_test_peer");
    colour_pub_ = peer_->create_publisher<Image>(kColorTopic, 5);
    depth_pub_ = peer_->create_publisher<Image>(kDepthTopic, 5);
  }
  static void TearDownTestSuite()
  {
    colour_pub_.reset();
    depth_pub_.reset();
    static_tf_.reset();
    peer_.reset();
    delete node_;
    delete driver_;
    fs::remove(overlay_);
  }

  void SetUp() override
  {
    dir_ = fs::temp_directory_path() /
      ("photo files " + std::to_string(::getpid()) + " $(touch pwned)");
    // A folder of an earlier run that had this process number would not start empty.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {fs::remove_all(dir_);}

  /// Publishes the camera frame and the camera tool's pose once (latched) and waits until the
  /// node's buffer has both.
  static void publishTransforms()
  {
    if (!static_tf_) {
      static_tf_ = std::make_shared<tf2_ros::StaticTransformBroadcaster>(peer_);
      geometry_msgs::msg::TransformStamped camera;
      camera.header.frame_id = "camera_mount";
      camera.child_frame_id = "camera_06_color_optical_frame";
      camera.transform.rotation.w = 1.0;
      geometry_msgs::msg::TransformStamped tool;
      tool.header.frame_id = "arm_base_link";
      tool.child_frame_id = "arm_camera_tool_link";
      tool.transform.translation.x = -0.25;
      tool.transform.translation.y = 0.5;
      tool.transform.translation.z = 0.125;
      tool.transform.rotation.w = 0.5;
      tool.transform.rotation.x = 0.5;
      tool.transform.rotation.y = -0.5;
      tool.transform.rotation.z = 0.5;
      static_tf_->sendTransform({camera, tool});
    }
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!(Access::canTransform(*node_, "arm_base_link", "arm_camera_tool_link") &&
      Access::canTransform(
        *node_, "camera_06_color_optical_frame", "camera_06_color_optical_frame")))
    {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "transforms never arrived";
      std::this_thread::sleep_for(20ms);
    }
  }

  /// Runs the photo step while the given images are published as a camera does (every 20 ms,
  /// until the step returns, at most 10 s).
  static bool savePoseWhilePublishing(
    const std::string & dir, int index, const std::optional<Image> & colour,
    const std::optional<Image> & depth)
  {
    auto result = std::async(
      std::launch::async, [&]() {return Access::savePose(*node_, dir, index);});
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (result.wait_for(20ms) != std::future_status::ready &&
      std::chrono::steady_clock::now() < deadline)
    {
      if (colour) {
        colour_pub_->publish(*colour);
      }
      if (depth) {
        depth_pub_->publish(*depth);
      }
    }
    return result.get();
  }

  static fs::path overlay_;
  static test_support::FakeDhServer * driver_;
  static RosTwoWrapper * node_;
  static rclcpp::Node::SharedPtr peer_;
  static rclcpp::Publisher<Image>::SharedPtr colour_pub_;
  static rclcpp::Publisher<Image>::SharedPtr depth_pub_;
  static std::shared_ptr<tf2_ros::StaticTransformBroadcaster> static_tf_;
  fs::path dir_;
};

fs::path PhotoNode::overlay_;
test_support::FakeDhServer * PhotoNode::driver_ = nullptr;
RosTwoWrapper * PhotoNode::node_ = nullptr;
rclcpp::Node::SharedPtr PhotoNode::peer_;
rclcpp::Publisher<Image>::SharedPtr PhotoNode::colour_pub_;
rclcpp::Publisher<Image>::SharedPtr PhotoNode::depth_pub_;
std::shared_ptr<tf2_ros::StaticTransformBroadcaster> PhotoNode::static_tf_;
}  // namespace

// Runs before any transform is published (tests run in the order of this file).
TEST_F(PhotoNode, WithoutTransformsNothingIsWrittenAndNoImageAwaited)
{
  test_support::LogCapture log;
  EXPECT_FALSE(savePoseWhilePublishing(dir_.string(), 0, colourImage(), depth16("16UC1", {1})));
  EXPECT_TRUE(fs::is_empty(dir_));
  EXPECT_NE(std::string::npos, log.text().find("[WARN] Could not transform: ")) << log.text();
  EXPECT_EQ(std::string::npos, log.text().find("wait_for_message_delay")) << log.text();
}

TEST_F(PhotoNode, TransformFileAndImagesOfOnePose)
{
  publishTransforms();
  // A directory given with a trailing slash: every path gets a doubled slash.
  const std::string dir = dir_.string() + "/";
  test_support::LogCapture log;
  ASSERT_TRUE(savePoseWhilePublishing(dir, 12, colourImage(), depth16("16UC1", {7, 65535})));

  const std::vector<std::string> expected_files = {
    "color_image_12.png", "depth_image_12.png", "ee_poses_12.yaml"};
  std::vector<std::string> files;
  for (const auto & entry : fs::directory_iterator(dir_)) {
    files.push_back(entry.path().filename().string());
  }
  std::sort(files.begin(), files.end());
  EXPECT_EQ(expected_files, files);

  EXPECT_EQ(
    "- child_frame_id: camera_06_color_optical_frame\n"
    "  frame_id: camera_06_color_optical_frame\n"
    "  orientation:\n    - 1\n    - 0\n    - 0\n    - 0\n"
    "  position:\n    - 0\n    - 0\n    - 0\n"
    "- child_frame_id: arm_camera_tool_link\n"
    "  frame_id: arm_base_link\n"
    "  orientation:\n    - 0.5\n    - 0.5\n    - -0.5\n    - 0.5\n"
    "  position:\n    - -0.25\n    - 0.5\n    - 0.125",
    readText(dir_ / "ee_poses_12.yaml"));

  // The colour PNG shows red then blue, as any viewer reads it.
  const cv::Mat colour = cv::imread((dir_ / "color_image_12.png").string(), cv::IMREAD_UNCHANGED);
  ASSERT_EQ(CV_8UC3, colour.type());
  EXPECT_EQ(cv::Vec3b(0, 0, 255), colour.at<cv::Vec3b>(0, 0));
  EXPECT_EQ(cv::Vec3b(255, 0, 0), colour.at<cv::Vec3b>(0, 1));

  const std::string text = log.text();
  EXPECT_NE(std::string::npos, text.find("TF information saved to " + dir + "/ee_poses_12.yaml"))
    << text;
  EXPECT_NE(std::string::npos, text.find("\033[2mwait_for_message_delay = 200 ms\033[0m")) << text;
  EXPECT_NE(std::string::npos, text.find("\033[0;35mwait for take_photo_color_topic message cost "))
    << text;
  EXPECT_NE(std::string::npos, text.find("\033[0;35mwait for take_photo_depth_topic message cost "))
    << text;
}

TEST_F(PhotoNode, DepthImageByEncoding)
{
  publishTransforms();
  struct Case
  {
    const char * label;
    Image depth;
    bool result;
    std::vector<std::uint16_t> png;  // empty: no depth file
    const char * log_line;  // expected in the log, or nullptr
  };
  const std::vector<Case> cases = {
    {"metres become millimetres, saturated", depth32({0.5F, -1.0F, 70.0F, 0.0014F, 65.535F}),
      true, {500, 0, 65535, 1, 65535}, nullptr},
    {"millimetres kept", depth16("16UC1", {0, 1, 1234, 65535}), true, {0, 1, 1234, 65535}, nullptr},
    {"signed 16 bit is not supported", depth16("16SC1", {5, 6}), true, {},
      "[ERROR] Unsupported image encoding: 16SC1"},
    {"32FC1 whose data is too short", [] {
        Image d = depth32({0.5F, 0.5F});
        d.data.resize(4);
        return d;
      }(), false, {}, "[ERROR] cv_bridge exception: "},
  };
  int index = 0;
  for (const auto & c : cases) {
    SCOPED_TRACE(c.label);
    test_support::LogCapture log;
    EXPECT_EQ(c.result, savePoseWhilePublishing(dir_.string(), index, colourImage(), c.depth));
    const fs::path depth_file = dir_ / ("depth_image_" + std::to_string(index) + ".png");
    // A pose that could not be saved leaves no file of its index.
    EXPECT_EQ(c.result, fs::exists(dir_ / ("color_image_" + std::to_string(index) + ".png")));
    EXPECT_EQ(c.result, fs::exists(dir_ / ("ee_poses_" + std::to_string(index) + ".yaml")));
    if (c.png.empty()) {
      EXPECT_FALSE(fs::exists(depth_file));
    } else {
      const cv::Mat png = cv::imread(depth_file.string(), cv::IMREAD_UNCHANGED);
      ASSERT_EQ(CV_16UC1, png.type());
      ASSERT_EQ(static_cast<int>(c.png.size()), png.cols);
      for (std::size_t i = 0; i < c.png.size(); ++i) {
        EXPECT_EQ(c.png[i], png.at<std::uint16_t>(0, static_cast<int>(i))) << i;
      }
    }
    if (c.log_line != nullptr) {
      EXPECT_NE(std::string::npos, log.text().find(c.log_line)) << log.text();
    }
    ++index;
  }
}

// A missing image ends the step, and what the step wrote before goes again (as does a file of
// an earlier sweep under that index): the files of an index are one pose's, or none.
TEST_F(PhotoNode, MissingImagesEndTheStepAndLeaveNoFileOfTheIndex)
{
  publishTransforms();
  struct Case
  {
    const char * label;
    bool colour;
    bool depth;
    const char * timeout_line;
  };
  const std::vector<Case> cases = {
    {"no colour image: the depth image is not awaited", false, true,
      "[ERROR] wait for take_photo_color_topic message timeout"},
    {"no depth image", true, false, "[ERROR] wait for take_photo_depth_topic message timeout"},
  };
  for (const auto & c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    std::ofstream(dir_ / "depth_image_0.png") << "an earlier sweep's";
    test_support::LogCapture log;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(savePoseWhilePublishing(
      dir_.string(), 0, c.colour ? std::optional<Image>(colourImage()) : std::nullopt,
      c.depth ? std::optional<Image>(depth16("16UC1", {1})) : std::nullopt));
    // The missing image's wait ends within its bound (two attempts of at most 200 ms).
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
    std::vector<std::string> files;
    for (const auto & entry : fs::directory_iterator(dir_)) {
      files.push_back(entry.path().filename().string());
    }
    EXPECT_TRUE(files.empty()) << files.front();
    EXPECT_NE(std::string::npos, log.text().find(c.timeout_line)) << log.text();
    if (!c.colour) {
      EXPECT_EQ(std::string::npos, log.text().find("take_photo_depth_topic")) << log.text();
    }
  }
}

// While the sensor thread spins node2_, an image published once during a wait must reach the
// wait: an image the executor read instead would be a sweep pose without photos. Each round
// publishes exactly one image once the wait's subscription has matched; the rounds give an
// executor that competes for the image many chances to take one.
TEST_F(PhotoNode, ImagePublishedOnceReachesTheWaitWhileTheSensorThreadSpins)
{
  const std::string topic = "/photo_test/once";
  auto pub = peer_->create_publisher<Image>(topic, 5);
  auto subscriptions = [&pub](std::size_t count) {
      const auto deadline = std::chrono::steady_clock::now() + 10s;
      while (pub->get_subscription_count() != count) {
        if (std::chrono::steady_clock::now() > deadline) {
          return false;
        }
        std::this_thread::sleep_for(1ms);
      }
      return true;
    };
  struct SensorThread
  {
    std::future<void> thread = Access::startSensorThread(*node_);
    ~SensorThread() {EXPECT_TRUE(Access::stopSensorThread(*node_, thread));}
  } sensor_thread;
  for (int round = 0; round < 200; ++round) {
    SCOPED_TRACE(round);
    // The previous round's subscription has gone, so a match is this round's.
    ASSERT_TRUE(subscriptions(0));
    Image image;
    auto wait = std::async(std::launch::async, [&]() {
        return Access::waitForImage(*node_, topic, image, 10s);
      });
    ASSERT_TRUE(subscriptions(1));
    Image once = colourImage();
    once.header.frame_id = std::to_string(round);
    pub->publish(once);
    ASSERT_EQ(std::future_status::ready, wait.wait_for(30s));
    ASSERT_TRUE(wait.get());
    EXPECT_EQ(std::to_string(round), image.header.frame_id);
  }
}

// A file that cannot be written fails the step: its pose has no files to be listed with.
TEST_F(PhotoNode, UnwritableDirectoryFailsTheStepWithAnError)
{
  publishTransforms();
  test_support::LogCapture log;
  const std::string missing = (dir_ / "not created").string();
  EXPECT_FALSE(savePoseWhilePublishing(missing, 0, colourImage(), depth16("16UC1", {1})));
  EXPECT_FALSE(fs::exists(missing));
  const std::string text = log.text();
  EXPECT_NE(std::string::npos, text.find("[ERROR] could not write " + missing + "/ee_poses_0.yaml"))
    << text;
  // Nothing is awaited for a pose that cannot be saved.
  EXPECT_EQ(std::string::npos, text.find("wait_for_message_delay")) << text;
  EXPECT_FALSE(fs::exists("pwned"));
}

TEST_F(PhotoNode, TestHookCommands)
{
  auto probe = std::make_shared<rclcpp::Node>("photo_hook_probe");
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<pcl::PointCloud<pcl::PointXYZ>> published;
  std::vector<std::string> frames;
  auto sub = probe->create_subscription<sensor_msgs::msg::PointCloud2>(
    "/obstacle_pointcloud", 10, [&](const sensor_msgs::msg::PointCloud2 & msg) {
      pcl::PointCloud<pcl::PointXYZ> cloud;
      pcl::fromROSMsg(msg, cloud);
      std::lock_guard<std::mutex> lock(mutex);
      published.push_back(cloud);
      frames.push_back(msg.header.frame_id);
      cv.notify_all();
    });
  test_support::BackgroundSpinner spinner(probe);
  ASSERT_TRUE(test_support::waitForSubscriber(*peer_, "/obstacle_pointcloud", 20s));

  pcl::PointCloud<pcl::PointXYZ> obstacles;
  obstacles.points.emplace_back(0.1F, -0.2F, 0.3F);
  obstacles.points.emplace_back(-1.5F, 0.0F, 2.0F);
  obstacles.width = 2;
  obstacles.height = 1;
  Access::setObstacles(*node_, obstacles);

  auto nextCloud = [&](std::size_t count, std::chrono::seconds timeout = 10s) {
      std::unique_lock<std::mutex> lock(mutex);
      return cv.wait_for(lock, timeout, [&]() {return published.size() >= count;});
    };
  // Until the node's publisher has matched the probe, a publication may be lost: repeat the
  // command until one arrives, then start counting.
  bool matched = false;
  for (int attempt = 0; attempt < 10 && !matched; ++attempt) {
    Access::testHook(*node_, 1);
    matched = nextCloud(1, 2s);
  }
  ASSERT_TRUE(matched);
  {
    std::lock_guard<std::mutex> lock(mutex);
    published.clear();
    frames.clear();
  }

  // Twice: the shift is applied to the unchanged obstacle cloud each time, not added up.
  for (std::size_t round = 1; round <= 2; ++round) {
    SCOPED_TRACE(round);
    test_support::LogCapture log;
    Access::testHook(*node_, 1);
    ASSERT_TRUE(nextCloud(round));
    std::lock_guard<std::mutex> lock(mutex);
    const auto & shifted = published.back();
    ASSERT_EQ(2u, shifted.points.size());
    EXPECT_FLOAT_EQ(1.1F, shifted.points[0].x);
    EXPECT_FLOAT_EQ(-0.2F, shifted.points[0].y);
    EXPECT_FLOAT_EQ(0.3F, shifted.points[0].z);
    EXPECT_FLOAT_EQ(-0.5F, shifted.points[1].x);
    EXPECT_FLOAT_EQ(2.0F, shifted.points[1].z);
    EXPECT_EQ("base_link", frames.back());
    const auto lines = log.messages();
    ASSERT_EQ(2u, lines.size()) << log.text();
    EXPECT_EQ("--------start translatePointCloud----------\n", lines[0]);
    EXPECT_EQ("--------end translatePointCloud----------\n", lines[1]);
  }
  EXPECT_EQ(2u, Access::obstacleCount(*node_));

  // An empty obstacle cloud gives an empty publication.
  Access::setObstacles(*node_, pcl::PointCloud<pcl::PointXYZ>());
  Access::testHook(*node_, 1);
  ASSERT_TRUE(nextCloud(3));
  {
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_TRUE(published.back().points.empty());
  }

  // A one-metre box on the origin of "map": 12 edges, every corner at +-0.5 on each axis.
  {
    std::mutex marker_mutex;
    std::condition_variable marker_cv;
    std::vector<visualization_msgs::msg::Marker> markers;
    auto marker_sub = probe->create_subscription<visualization_msgs::msg::Marker>(
      "visualization_marker", 10, [&](const visualization_msgs::msg::Marker & m) {
        std::lock_guard<std::mutex> lock(marker_mutex);
        markers.push_back(m);
        marker_cv.notify_all();
      });
    bool got = false;
    for (int attempt = 0; attempt < 10 && !got; ++attempt) {
      Access::testHook(*node_, 2);
      std::unique_lock<std::mutex> lock(marker_mutex);
      got = marker_cv.wait_for(lock, 2s, [&]() {return !markers.empty();});
    }
    ASSERT_TRUE(got);
    std::lock_guard<std::mutex> lock(marker_mutex);
    const auto & box = markers.front();
    EXPECT_EQ("map", box.header.frame_id);
    EXPECT_EQ(visualization_msgs::msg::Marker::LINE_LIST, box.type);
    ASSERT_EQ(24u, box.points.size());
    for (const auto & p : box.points) {
      for (double v : {p.x, p.y, p.z}) {
        EXPECT_EQ(0.5, std::abs(v));
      }
    }
    // Each edge runs along one axis.
    for (std::size_t i = 0; i < 24; i += 2) {
      const auto & a = box.points[i];
      const auto & b = box.points[i + 1];
      EXPECT_EQ(2, (a.x == b.x) + (a.y == b.y) + (a.z == b.z)) << i;
    }
  }

  // Other values do nothing.
  for (int value : {3, -1}) {
    SCOPED_TRACE(value);
    test_support::LogCapture log;
    Access::testHook(*node_, value);
    EXPECT_EQ("", log.text());
  }

  // A base move asked for while an arm motion runs is not queued behind it.
  {
    std::lock_guard<std::recursive_mutex> motion(Access::motionMutex(*node_));
    std::thread other([&]() {
        test_support::LogCapture log;
        Access::testHook(*node_, 0);
        const auto lines = log.messages();
        ASSERT_EQ(4u, lines.size()) << log.text();
        EXPECT_EQ("--------start moveBase----------\n", lines[0]);
        EXPECT_EQ("move base failed!\n", lines[2]);
        EXPECT_EQ("--------end moveBase----------\n", lines[3]);
      });
    other.join();
  }

  // Without a motion, the base move waits for a result that never comes, gives up after about
  // 20 s and reports the failure.
  test_support::LogCapture log;
  auto base = std::async(std::launch::async, [&]() {Access::testHook(*node_, 0);});
  ASSERT_EQ(std::future_status::ready, base.wait_for(40s));
  const std::string text = log.text();
  EXPECT_NE(std::string::npos, text.find("move base send goal\n")) << text;
  EXPECT_NE(std::string::npos, text.find("move base time out!\n")) << text;
  EXPECT_NE(std::string::npos, text.find("[INFO] move base failed!\n")) << text;
  EXPECT_NE(std::string::npos, text.find("--------end moveBase----------\n")) << text;
}

// A sweep in which one reached pose cannot be saved (no image comes while the arm stands there):
// that pose is left out of the list and its index goes to the next pose, so that list entry k
// and the files of index k are always the same pose. Every image and the tool's transform carry
// the number of the motion that brought the arm there, which tells the poses apart.
TEST_F(PhotoNode, SweepWhoseSecondSaveFailsStillPairsEveryListedPoseWithItsFiles)
{
  publishTransforms();
  test_support::ScriptedController controller;
  auto results = Access::startResultThread(*node_);
  const auto old_angles = Access::angles(*node_);
  // One radius and elevation, azimuths 30 and 60 degrees, pitches -10 and 10, no yaw: four
  // candidates within the sample arm's reach.
  Access::setRadii(*node_, 0.45, 0.45, 0.1);
  Access::setAngles(*node_, {30, 30, 10, 30, 70, 30, -10, 10, 20, 1, 0, 10});

  pcl::PointCloud<pcl::PointXYZ> far;
  far.points.emplace_back(3.0F, 3.0F, 3.0F);
  far.width = 1;
  far.height = 1;
  const std::string pcd = (dir_ / "far.pcd").string();
  ASSERT_EQ(0, pcl::io::savePCDFileASCII(pcd, far));
  const fs::path out = dir_ / "out";
  fs::create_directories(out);

  tf2_ros::TransformBroadcaster tool_tf(peer_);
  std::atomic<bool> done{false};
  std::thread camera([&]() {
      while (!done) {
        const int motion = controller.goals();
        const auto value = static_cast<std::uint8_t>(motion);
        // While the arm stands at the second pose, the camera is silent.
        if (motion != 2) {
          const std::uint8_t rgb[] = {value, value, value, value, value, value};
          colour_pub_->publish(makeImage("rgb8", 2, 1, rgb, sizeof(rgb)));
          depth_pub_->publish(depth16("16UC1", {static_cast<std::uint16_t>(motion)}));
        }
        geometry_msgs::msg::TransformStamped tool;
        tool.header.stamp = peer_->get_clock()->now();
        tool.header.frame_id = "arm_base_link";
        tool.child_frame_id = "tool_link";
        tool.transform.translation.x = motion;
        tool.transform.rotation.w = 1.0;
        tool_tf.sendTransform(tool);
        std::this_thread::sleep_for(20ms);
      }
    });

  test_support::LogCapture log;
  const auto response = Access::takePhoto(*node_, out.string(), pcd);
  done = true;
  camera.join();
  EXPECT_TRUE(Access::stopResultThread(*node_, results));
  Access::setRadii(*node_, 0.6, 0.9, 0.3);
  Access::setAngles(*node_, old_angles);

  EXPECT_EQ(0, response->success);
  EXPECT_EQ("success", response->message);
  const int motions = controller.goals();
  ASSERT_GE(motions, 3) << "too few poses reached to show the pairing\n" << log.text();
  EXPECT_NE(std::string::npos, log.text().find("[ERROR] the files of the reached pose were not "
    "saved (index 1): the pose is left out of grab_poses.yaml")) << log.text();

  // Every reached pose but the second, in order.
  std::vector<int> saved;
  for (int motion = 1; motion <= motions; ++motion) {
    if (motion != 2) {
      saved.push_back(motion);
    }
  }
  const YAML::Node list = YAML::LoadFile((out / "grab_poses.yaml").string());
  ASSERT_EQ(saved.size(), list["poses"].size()) << readText(out / "grab_poses.yaml");
  for (std::size_t k = 0; k < saved.size(); ++k) {
    SCOPED_TRACE("index " + std::to_string(k));
    EXPECT_EQ(saved[k], list["poses"][k]["position"]["x"].as<double>());
    const std::string n = std::to_string(k);
    const cv::Mat colour = cv::imread((out / ("color_image_" + n + ".png")).string());
    ASSERT_FALSE(colour.empty());
    EXPECT_EQ(saved[k], colour.at<cv::Vec3b>(0, 0)[0]);
    const cv::Mat depth =
      cv::imread((out / ("depth_image_" + n + ".png")).string(), cv::IMREAD_UNCHANGED);
    ASSERT_FALSE(depth.empty());
    EXPECT_EQ(saved[k], depth.at<std::uint16_t>(0, 0));
    EXPECT_TRUE(fs::exists(out / ("ee_poses_" + n + ".yaml")));
  }
  // No file stands under an index without a listed pose.
  const std::string next = std::to_string(saved.size());
  for (const char * stem : {"color_image_", "depth_image_", "ee_poses_"}) {
    EXPECT_FALSE(fs::exists(out / (stem + next + (stem[0] == 'e' ? ".yaml" : ".png")))) << stem;
  }
}

// The request paths that move nothing: with a radius range that holds no position, the sweep
// only replaces the obstacle map and writes an empty pose list.
TEST_F(PhotoNode, TakePhotoWithoutMotions)
{
  pcl::PointCloud<pcl::PointXYZ> before;
  before.points.emplace_back(9.0F, 9.0F, 9.0F);
  Access::setObstacles(*node_, before);

  // A file of a dense 10 cm cube in reach of the crop box.
  pcl::PointCloud<pcl::PointXYZRGB> cube;
  for (int i = 0; i <= 10; ++i) {
    for (int j = 0; j <= 10; ++j) {
      for (int k = 0; k <= 10; ++k) {
        pcl::PointXYZRGB p;
        p.x = 0.3F + 0.01F * static_cast<float>(i);
        p.y = -0.2F + 0.01F * static_cast<float>(j);
        p.z = 0.2F + 0.01F * static_cast<float>(k);
        cube.points.push_back(p);
      }
    }
  }
  cube.width = static_cast<std::uint32_t>(cube.points.size());
  cube.height = 1;
  const std::string pcd = (dir_ / "cube.pcd").string();
  ASSERT_EQ(0, pcl::io::savePCDFileBinary(pcd, cube));

  struct Case
  {
    const char * label;
    double r_det;
    std::string save_path;
    std::string pcd;
    int success;
    std::string message;
    bool map_replaced;
  };
  const std::string missing_dir = (dir_ / "not created").string();
  const std::vector<Case> cases = {
    {"a step that would never end the sweep", 0.0, dir_.string(), pcd, -1,
      "take_photo r_det must be positive", false},
    {"a missing PCD file", 0.3, dir_.string(), (dir_ / "none.pcd").string(), 0, "", false},
    {"no reachable position", 0.3, dir_.string(), pcd, 0, "success", true},
    {"an unwritable directory", 0.3, missing_dir, pcd, -2,
      "could not write " + missing_dir + "/grab_poses.yaml", true},
  };
  for (const auto & c : cases) {
    SCOPED_TRACE(c.label);
    Access::setObstacles(*node_, before);
    fs::remove(dir_ / "grab_poses.yaml");
    // r_max below r_min: no position.
    Access::setRadii(*node_, 0.9, 0.6, c.r_det);
    const auto response = Access::takePhoto(*node_, c.save_path, c.pcd);
    EXPECT_EQ(c.success, response->success);
    EXPECT_EQ(c.message, response->message);
    if (c.map_replaced) {
      // Filtered down to voxel centroids, but nothing of the old map.
      EXPECT_GT(Access::obstacleCount(*node_), 10u);
      EXPECT_LT(Access::obstacleCount(*node_), cube.size());
    } else {
      EXPECT_EQ(1u, Access::obstacleCount(*node_));
    }
  }
  // The empty sweep's pose list.
  Access::setRadii(*node_, 0.9, 0.6, 0.3);
  ASSERT_EQ("success", Access::takePhoto(*node_, dir_.string(), pcd)->message);
  EXPECT_EQ("poses: ~\nsource_frame: tool_link\ntarget_frame: arm_base_link",
    readText(dir_ / "grab_poses.yaml"));
  Access::setRadii(*node_, 0.6, 0.9, 0.3);
}
