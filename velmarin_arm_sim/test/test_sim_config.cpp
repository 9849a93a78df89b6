#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "velmarin_arm_sim/sim_config.hpp"

using namespace velmarin_arm_sim;

namespace
{
const std::string kData = TEST_DATA_DIR;
}

TEST(SimConfig, WithoutFilesEverythingTakesTheNodesDefaults)
{
  const DriverConfig d = loadDriverConfig({}, "");
  EXPECT_EQ(d.action_name, "/rm_65/follow_joint_trajectory");
  EXPECT_EQ(d.joint_states_topic, "/joint_states");
  EXPECT_EQ(d.joint_names.size(), 6u);
  EXPECT_EQ(d.initial_positions, std::vector<double>(6, 0.0));

  const CameraRigConfig c = loadCameraConfig({}, "");
  ASSERT_EQ(c.cameras.size(), 3u);
  for (int i = 1; i <= 3; ++i) {
    SCOPED_TRACE(i);
    const SimCamera & cam = c.cameras[static_cast<std::size_t>(i - 1)];
    const std::string n = std::to_string(i);
    EXPECT_EQ(cam.cloud_topic, "/berxel_camera" + n + "/berxel_camera" + n + "/depth/berxel_cloudpoint");
    EXPECT_EQ(cam.depth_topic, "/berxel_camera" + n + "/berxel_camera" + n + "/depth/depth_raw");
    EXPECT_TRUE(cam.extrinsic.matrix().isApprox(defaultExtrinsic(i)));
    // The node has no intrinsics by default; the simulator renders with its own.
    EXPECT_TRUE(cam.intrinsics.valid());
  }
  EXPECT_EQ(c.cameras[2].color_topics, std::vector<std::string>{"/camera_06/color/image_raw"});
  EXPECT_NEAR(c.cameras[0].extrinsic(2, 3), 0.485914, 1e-6);
  // In simulation the node broadcasts the links itself.
  EXPECT_FALSE(c.publish_arm_camera_tool_link);
}

TEST(SimConfig, NodeFilesAreLayeredFirstFileWins)
{
  const std::vector<std::string> files = {kData + "/node_first.yaml", kData + "/node_second.yaml"};
  const DriverConfig d = loadDriverConfig(files, "");
  EXPECT_EQ(d.action_name, "/arm/follow");
  EXPECT_EQ(d.joint_states_topic, "/arm/joint_states");

  const CameraRigConfig c = loadCameraConfig(files, "");
  const SimCamera & cam1 = c.cameras[0];
  EXPECT_DOUBLE_EQ(cam1.intrinsics.fx, 615.0);
  EXPECT_DOUBLE_EQ(cam1.intrinsics.cy, 240.5);
  EXPECT_EQ(cam1.intrinsics.width, 642);
  EXPECT_EQ(cam1.intrinsics.height, 482);
  EXPECT_EQ(cam1.cloud_topic, "/cam1/points");
  EXPECT_EQ(cam1.depth_topic, "/cam1/depth");
  // Sixteen of the twenty numbers, row by row.
  EXPECT_TRUE(cam1.extrinsic.linear().isIdentity());
  EXPECT_NEAR((cam1.extrinsic.translation() - Eigen::Vector3d(0.1, 0.2, 0.3)).norm(), 0.0, 1e-7);
  const SimCamera & cam3 = c.cameras[2];
  EXPECT_EQ(cam3.color_topics,
    (std::vector<std::string>{"/camera_06/color/image_raw", "/photo/color"}));
  EXPECT_EQ(cam3.extra_depth_topics, std::vector<std::string>{"/photo/depth"});
}

TEST(SimConfig, SimulatorFileSetsDriverCamerasAndFaults)
{
  const std::string sim = kData + "/sim.yaml";
  const DriverConfig d = loadDriverConfig({kData + "/node_first.yaml"}, sim);
  EXPECT_EQ(d.joint_names, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(d.initial_positions, (std::vector<double>{0.1, 0.2, 0.3}));
  EXPECT_DOUBLE_EQ(d.joint_state_rate, 25.0);
  EXPECT_EQ(d.faults.goal_acceptance, GoalAcceptance::Reject);

  const CameraRigConfig c = loadCameraConfig({kData + "/node_first.yaml"}, sim);
  EXPECT_DOUBLE_EQ(c.rate, 2.5);
  EXPECT_DOUBLE_EQ(c.render.noise_stddev, 0.001);
  EXPECT_TRUE(c.cameras[0].enabled);
  EXPECT_FALSE(c.cameras[1].enabled);
  EXPECT_EQ(c.cameras[2].intrinsics.width, 100);
  EXPECT_EQ(c.cameras[2].intrinsics.height, 80);
  EXPECT_DOUBLE_EQ(c.cameras[2].intrinsics.fx, 400.0);
  EXPECT_TRUE(c.render_arm);
  EXPECT_DOUBLE_EQ(c.arm_radius, 0.05);
}

TEST(SimConfig, ShippedSimulatorConfigLoads)
{
  EXPECT_NO_THROW(loadDriverConfig({}, std::string(SIM_CONFIG_DIR) + "/sim_default.yaml"));
  EXPECT_NO_THROW(loadCameraConfig({}, std::string(SIM_CONFIG_DIR) + "/sim_default.yaml"));
}

TEST(SimConfig, BadSettingsAreRefusedWithTheKey)
{
  struct Case
  {
    const char * yaml;
    const char * expect;
  };
  const Case cases[] = {
    {"arm_driver: {joint_names: [a, b], initial_positions: [0]}", "initial_positions"},
    {"arm_driver: {joint_state_rate: 0}", "joint_state_rate"},
    {"faults: {goal_acceptance: sometimes}", "goal_acceptance"},
    {"cameras: {rate: -1}", "rate"},
    {"cameras: {noise_stddev: -0.1}", "noise"},
    {"cameras: {arm_radius: 0}", "arm_radius"},
    {"cameras: {camera1: {width: 0}}", "image size"},
    {"arm_driver: {joint_state_rate: fast}", "joint_state_rate"},
  };
  // A folder of this run only: a file of another run or user by the same name is not ours.
  std::string dir = ::testing::TempDir() + "bad_sim_XXXXXX";
  ASSERT_NE(nullptr, mkdtemp(dir.data()));
  const std::string path = dir + "/bad_sim.yaml";
  for (const auto & c : cases) {
    SCOPED_TRACE(c.yaml);
    {
      FILE * f = std::fopen(path.c_str(), "w");
      ASSERT_NE(f, nullptr);
      std::fputs(c.yaml, f);
      std::fclose(f);
    }
    try {
      loadDriverConfig({}, path);
      loadCameraConfig({}, path);
      ADD_FAILURE() << "accepted";
    } catch (const ConfigError & e) {
      EXPECT_NE(std::string(e.what()).find(c.expect), std::string::npos) << e.what();
    }
  }
  std::remove(path.c_str());
  rmdir(dir.c_str());
  EXPECT_THROW(loadDriverConfig({"/nonexistent.yaml"}, ""), ConfigError);
  EXPECT_THROW(loadCameraConfig({}, "/nonexistent.yaml"), ConfigError);
}
