// The depth-image callbacks of a real-robot node built in the test process (against a stand-in
// DH-table service), driven directly with small fixture images:
// - asynchronous mode: an image changes nothing while its camera's refresh flag is clear; with the
//   flag set, a refused image leaves the request open and the next good image replaces that
//   camera's cloud (and only that one) and clears the flag;
// - synchronised modes: the side camera is cut by height, the arm camera by depth and posed by
//   the arm's kinematics; the freeze flag keeps the clouds.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <pcl/point_cloud.h>
#include <pcl/point_types.h>

#include "log_capture.hpp"
#include "process_support.hpp"
#include "velmarin_arm_planning/ros_two_wrapper.hpp"

using namespace std::chrono_literals;
using Image = sensor_msgs::msg::Image;
using Cloud = pcl::PointCloud<pcl::PointXYZ>;
using Points = std::vector<Eigen::Vector3f>;

struct RosTwoWrapperTestAccess
{
  static Cloud & camera1Cloud(RosTwoWrapper & n) {return *n.pc_robot_filter_;}
  static Cloud & armCameraCloud(RosTwoWrapper & n) {return *n.arm_pc_robot_filter_;}
  static std::atomic<bool> & camera1Flag(RosTwoWrapper & n) {return n.update_camera1_cloud_flag_;}
  static std::atomic<bool> & camera3Flag(RosTwoWrapper & n) {return n.update_camera3_cloud_flag_;}
  static std::atomic<bool> & freezeFlag(RosTwoWrapper & n)
  {
    return n.not_update_obstacle_info_flag_;
  }
  static void depth1(RosTwoWrapper & n, const Image & image) {n.depthMapCallback1(image);}
  static void depth3(RosTwoWrapper & n, const Image & image) {n.depthMapCallback3(image);}
  static void single(RosTwoWrapper & n, const Image & image)
  {
    n.singleDepthMapCallback(std::make_shared<Image>(image));
  }
  static void two(RosTwoWrapper & n, const Image & a, const Image & b)
  {
    n.twoDepthMapCallback(std::make_shared<Image>(a), std::make_shared<Image>(b));
  }
  static void three(RosTwoWrapper & n, const Image & a, const Image & b, const Image & c)
  {
    n.threeDepthMapCallback(
      std::make_shared<Image>(a), std::make_shared<Image>(b), std::make_shared<Image>(c));
  }
  static Eigen::Matrix4f cameraTransform(RosTwoWrapper & n) {return n.camera_transform_;}
  static Eigen::Matrix4f flangeAtZero(RosTwoWrapper & n)
  {
    Eigen::Matrix4d pose = Eigen::Matrix4d::Identity();
    EXPECT_EQ(0, n.plan_scene_->forwardKinematics(std::vector<double>(6, 0.0), pose));
    return pose.cast<float>();
  }
};

namespace
{
using Access = RosTwoWrapperTestAccess;

// Intrinsics of every camera in this test (pixels, for 4 x 3 images).
constexpr float kF = 20.0F;
constexpr float kCx = 1.5F;
constexpr float kCy = 1.0F;

// The cameras' poses: camera 1 looking down from 1.1 m, camera 2 axis-aligned so that a depth is
// a base height, the arm camera turned a quarter about its axis on the tool.
const char kOverlay[] = R"(
robot_avoid_obstacle:
  async_update_camera_topic_flag: true
point_clouds:
  mean_K: 1
  stddev_mul_thresh: 100.0
  bottom_camera_point_cloud_minz: 0.14
  point_cloud_maxz: 1.2
color_camera1:
  camera_extrinsic:
    data: [1.0, 0.0, 0.0, 0.5,  0.0, -1.0, 0.0, 0.0,
           0.0, 0.0, -1.0, 1.1,  0.0, 0.0, 0.0, 1.0]
  camera_intrinsic: {fx: 20.0, cx: 1.5, fy: 20.0, cy: 1.0,
                     k1: 0.0, k2: 0.0, p1: 0.0, p2: 0.0, k3: 0.0}
color_camera2:
  camera_extrinsic:
    data: [1.0, 0.0, 0.0, 0.0,  0.0, 1.0, 0.0, 0.3,
           0.0, 0.0, 1.0, 0.0,  0.0, 0.0, 0.0, 1.0]
  camera_intrinsic: {fx: 20.0, cx: 1.5, fy: 20.0, cy: 1.0,
                     k1: 0.0, k2: 0.0, p1: 0.0, p2: 0.0, k3: 0.0}
color_camera3:
  camera_extrinsic:
    data: [0.0, -1.0, 0.0, 0.06,  1.0, 0.0, 0.0, -0.01,
           0.0, 0.0, 1.0, 0.05,  0.0, 0.0, 0.0, 1.0]
  camera_intrinsic: {fx: 20.0, cx: 1.5, fy: 20.0, cy: 1.0,
                     k1: 0.0, k2: 0.0, p1: 0.0, p2: 0.0, k3: 0.0}
)";

Eigen::Matrix4f extrinsic(float tx, float ty, float tz)
{
  Eigen::Matrix4f m = Eigen::Matrix4f::Identity();
  m(0, 3) = tx;
  m(1, 3) = ty;
  m(2, 3) = tz;
  return m;
}

Eigen::Matrix4f camera1Pose()
{
  Eigen::Matrix4f m = extrinsic(0.5F, 0.0F, 1.1F);
  m(1, 1) = -1.0F;
  m(2, 2) = -1.0F;
  return m;
}

Eigen::Matrix4f armCameraOnTool()
{
  Eigen::Matrix4f m = Eigen::Matrix4f::Identity();
  m.block<3, 3>(0, 0) << 0, -1, 0, 1, 0, 0, 0, 0, 1;
  m(0, 3) = 0.06F;
  m(1, 3) = -0.01F;
  m(2, 3) = 0.05F;
  return m;
}

Image depthImage(const std::vector<std::uint16_t> & pixels, const std::string & encoding = "16UC1")
{
  Image image;
  image.width = 4;
  image.height = 3;
  image.encoding = encoding;
  image.step = 8;
  image.data.resize(pixels.size() * 2);
  std::memcpy(image.data.data(), pixels.data(), image.data.size());
  return image;
}

/// Expected points of a 4 x 3 image: pinhole with the test intrinsics, kept when the depth (m)
/// lies strictly inside (min_z, max_z), then moved by `pose`.
Points expected(
  const std::vector<std::uint16_t> & pixels, const Eigen::Matrix4f & pose, double min_z = 0.0,
  double max_z = 1e9, bool crop = false)
{
  Points points;
  for (std::size_t i = 0; i < pixels.size(); ++i) {
    const double z = pixels[i] / 1000.0;
    if (pixels[i] == 0 || z <= min_z || z >= max_z) {
      continue;
    }
    const double u = static_cast<double>(i % 4);
    const double v = static_cast<double>(i / 4);
    const Eigen::Vector4f p(
      static_cast<float>((u - kCx) * z / kF), static_cast<float>((v - kCy) * z / kF),
      static_cast<float>(z), 1.0F);
    const Eigen::Vector3f q = (pose * p).head<3>();
    // The crop box of the example configuration.
    const bool inside = q.x() >= -0.85F && q.x() <= 0.85F && q.y() >= -0.85F && q.y() <= 0.85F &&
      q.z() >= -0.05F && q.z() <= 1.2F;
    if (!crop || inside) {
      points.push_back(q);
    }
  }
  return points;
}

/// Same points in any order, each within 0.1 mm.
void expectSamePoints(const Points & want, const Cloud & got)
{
  ASSERT_EQ(want.size(), got.points.size());
  std::vector<bool> used(got.points.size(), false);
  for (const auto & w : want) {
    bool found = false;
    for (std::size_t i = 0; i < got.points.size() && !found; ++i) {
      if (!used[i] && (got.points[i].getVector3fMap() - w).norm() < 1e-4F) {
        used[i] = true;
        found = true;
      }
    }
    EXPECT_TRUE(found) << "missing " << w.transpose();
  }
}

void fillWithSentinel(Cloud & cloud)
{
  cloud.clear();
  cloud.points.emplace_back(7.0F, 7.0F, 7.0F);
  cloud.width = 1;
  cloud.height = 1;
}

bool holdsSentinel(const Cloud & cloud)
{
  return cloud.points.size() == 1 && cloud.points[0].x == 7.0F;
}

// Depths (mm) on the 4 x 3 grid: near, far and out-of-range values for the cuts.
const std::vector<std::uint16_t> kCamera1 = {1000, 0, 1000, 500, 0, 800, 0, 600, 700, 0, 900, 0};
const std::vector<std::uint16_t> kArmCamera = {
  100, 149, 1000, 1499, 1501, 2000, 0, 800, 0, 0, 600, 151};
const std::vector<std::uint16_t> kSideCamera = {100, 500, 1000, 1300, 0, 140, 600, 0, 0, 0, 0, 0};

class DepthCallbacks : public ::testing::Test
{
protected:
  static void SetUpTestSuite()
  {
    const std::string prefix = test_support::env("VELMARIN_INSTALL_PREFIX") + ":" +
      test_support::env("AMENT_PREFIX_PATH");
    setenv("AMENT_PREFIX_PATH", prefix.c_str(), 1);
    // Read once, at construction; a run beside this one writes a folder of its own.
    const test_support::ScratchDir dir("depth_callbacks");
    const std::string overlay = dir.file("overlay.yaml");
    std::ofstream(overlay) << kOverlay;
    driver_ = new test_support::FakeDhServer(test_support::sampleDhArrays());
    node_ = new RosTwoWrapper({overlay, test_support::configFile("real_robot_sim.yaml")});
  }
  static void TearDownTestSuite()
  {
    delete node_;
    delete driver_;
  }
  void SetUp() override
  {
    Access::camera1Flag(*node_) = false;
    Access::camera3Flag(*node_) = false;
    Access::freezeFlag(*node_) = false;
    fillWithSentinel(Access::camera1Cloud(*node_));
    fillWithSentinel(Access::armCameraCloud(*node_));
  }

  static test_support::FakeDhServer * driver_;
  static RosTwoWrapper * node_;
};

test_support::FakeDhServer * DepthCallbacks::driver_ = nullptr;
RosTwoWrapper * DepthCallbacks::node_ = nullptr;

struct RefreshCase
{
  const char * name;
  std::function<void(RosTwoWrapper &, const Image &)> callback;
  std::function<std::atomic<bool> &(RosTwoWrapper &)> flag;
  std::function<Cloud &(RosTwoWrapper &)> served;
  std::function<Cloud &(RosTwoWrapper &)> other;
  std::vector<std::uint16_t> pixels;
  std::function<Points(RosTwoWrapper &)> want;
};

TEST_F(DepthCallbacks, AsyncRefreshServesOneImagePerRequest)
{
  const std::vector<RefreshCase> cases = {
    {"camera 1", Access::depth1, Access::camera1Flag, Access::camera1Cloud,
      Access::armCameraCloud, kCamera1,
      [](RosTwoWrapper &) {return expected(kCamera1, camera1Pose());}},
    // Depths below 0.15 m or above 1.5 m are dropped before the arm's pose is applied.
    {"arm camera", Access::depth3, Access::camera3Flag, Access::armCameraCloud,
      Access::camera1Cloud, kArmCamera,
      [](RosTwoWrapper & n) {
        return expected(kArmCamera, Access::flangeAtZero(n) * armCameraOnTool(), 0.15, 1.5);
      }},
  };
  for (const auto & c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    RosTwoWrapper & n = *node_;

    // Nobody asked: the image is dropped.
    c.callback(n, depthImage(c.pixels));
    EXPECT_TRUE(holdsSentinel(c.served(n)));
    EXPECT_FALSE(c.flag(n));

    // Asked, but the images are unusable: nothing is read or stored, the request stays open.
    c.flag(n) = true;
    Image short_data = depthImage(c.pixels);
    short_data.data.resize(short_data.data.size() - 1);
    Image metres = depthImage(c.pixels, "32FC1");
    metres.data.resize(metres.data.size() * 2);
    for (const Image & bad : {short_data, metres}) {
      c.callback(n, bad);
      EXPECT_TRUE(holdsSentinel(c.served(n)));
      EXPECT_TRUE(c.flag(n));
    }

    // The next good image serves the request: its cloud replaces the old one, the other
    // camera's cloud stays, the flag is cleared.
    c.callback(n, depthImage(c.pixels));
    EXPECT_FALSE(c.flag(n));
    expectSamePoints(c.want(n), c.served(n));
    EXPECT_TRUE(holdsSentinel(c.other(n)));

    // Served once: a later image changes nothing.
    fillWithSentinel(c.served(n));
    c.callback(n, depthImage(c.pixels));
    EXPECT_TRUE(holdsSentinel(c.served(n)));
  }
}

TEST_F(DepthCallbacks, TwoCameraModeCutsTheSideCameraByHeight)
{
  RosTwoWrapper & n = *node_;
  Access::two(n, depthImage(kCamera1), depthImage(kSideCamera));
  // Camera 2 keeps its points from 0.14 m to 1.2 m above the base (0.1 m and 1.3 m go);
  // camera 1 is not cut. All lie inside the crop box and in cells of their own.
  Points want = expected(kCamera1, camera1Pose());
  const Points side = expected(kSideCamera, extrinsic(0.0F, 0.3F, 0.0F), 0.13, 1.21);
  want.insert(want.end(), side.begin(), side.end());
  expectSamePoints(want, Access::camera1Cloud(n));
  EXPECT_TRUE(holdsSentinel(Access::armCameraCloud(n)));

  // A refused image drops the pair.
  fillWithSentinel(Access::camera1Cloud(n));
  Access::two(n, depthImage(kCamera1), depthImage(kSideCamera, "8UC1"));
  EXPECT_TRUE(holdsSentinel(Access::camera1Cloud(n)));
}

TEST_F(DepthCallbacks, ThreeCameraModeStoresCamera1AndTheArmCameraUnfiltered)
{
  RosTwoWrapper & n = *node_;
  Access::three(n, depthImage(kCamera1), depthImage(kSideCamera), depthImage(kArmCamera));
  expectSamePoints(expected(kCamera1, camera1Pose()), Access::camera1Cloud(n));
  expectSamePoints(
    expected(kArmCamera, Access::flangeAtZero(n) * armCameraOnTool(), 0.15, 1.5),
    Access::armCameraCloud(n));
}

TEST_F(DepthCallbacks, SingleCameraModeCarriesCamera1OnTheArm)
{
  RosTwoWrapper & n = *node_;
  Access::single(n, depthImage(kCamera1));
  const Eigen::Matrix4f on_arm = Access::flangeAtZero(n) * camera1Pose();
  EXPECT_TRUE(Access::cameraTransform(n).isApprox(on_arm, 1e-6F));
  // The flange stands 0.94 m high, pointing up, at the zero joints: the camera looks down from
  // 2.04 m and the crop box keeps what is 1.2 m high or lower.
  const Points want = expected(kCamera1, on_arm, 0.0, 1e9, true);
  ASSERT_EQ(3U, want.size());
  expectSamePoints(want, Access::camera1Cloud(n));
}

struct FrozenCase
{
  const char * name;
  std::function<void(RosTwoWrapper &)> callback;
  bool logs;  // "not need update_obstacle" at the first check
};

TEST_F(DepthCallbacks, FrozenSynchronisedModesKeepTheClouds)
{
  const std::vector<FrozenCase> cases = {
    {"one camera", [](RosTwoWrapper & n) {Access::single(n, depthImage(kCamera1));}, true},
    {"two cameras",
      [](RosTwoWrapper & n) {Access::two(n, depthImage(kCamera1), depthImage(kSideCamera));},
      false},
    {"three cameras",
      [](RosTwoWrapper & n) {
        Access::three(n, depthImage(kCamera1), depthImage(kSideCamera), depthImage(kArmCamera));
      }, false},
  };
  for (const auto & c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    RosTwoWrapper & n = *node_;
    const Eigen::Matrix4f transform_before = Access::cameraTransform(n);
    Access::freezeFlag(n) = true;
    test_support::LogCapture capture;
    c.callback(n);
    EXPECT_TRUE(holdsSentinel(Access::camera1Cloud(n)));
    EXPECT_TRUE(holdsSentinel(Access::armCameraCloud(n)));
    EXPECT_EQ(transform_before, Access::cameraTransform(n));
    EXPECT_EQ(c.logs, capture.text().find("not need update_obstacle") != std::string::npos);
  }
}

}  // namespace
