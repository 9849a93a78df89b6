// The example configurations shipped in config/ must read cleanly and describe the sample arm.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "config_owner.hpp"
#include "log_capture.hpp"
#include "velmarin_arm_planning/camera_input_choice.hpp"
#include "velmarin_arm_planning/config_read_in.hpp"
#include "velmarin_arm_planning/tool_table.hpp"

namespace fs = std::filesystem;

namespace
{
std::string configDir() {return std::getenv("VELMARIN_CONFIG_DIR");}

struct ReadResult
{
  ConfigOwner owner;
  std::vector<std::string> messages;
};

std::unique_ptr<ReadResult> readExample(const std::string & name)
{
  auto result = std::make_unique<ReadResult>();
  test_support::LogCapture capture;
  LayeredYamlConfig config({configDir() + "/" + name});
  ConfigReadIn<ConfigOwner>::run(
    result->owner, config, [] {return loadToolTable(configDir() + "/tools_config.yaml");},
    VELMARIN_LOG_LOCATION);
  result->messages = capture.messages();
  return result;
}
}  // namespace

TEST(ExampleConfigs, BothModesReachTheSampleArmWithoutErrors)
{
  for (const std::string name : {"sim_robot.yaml", "real_robot_sim.yaml"}) {
    SCOPED_TRACE(name);
    const auto r = readExample(name);
    for (const auto & m : r->messages) {
      EXPECT_EQ(std::string::npos, m.find("needs ")) << m;
      EXPECT_EQ(std::string::npos, m.find(" = ")) << m;
    }
    // The description path is relative to the file, so it works from the source tree and from
    // the install tree alike.
    EXPECT_TRUE(fs::exists(r->owner.robot_descriptions_path_ + r->owner.urdf_path_))
      << r->owner.robot_descriptions_path_ + r->owner.urdf_path_;
    EXPECT_TRUE(fs::exists(r->owner.robot_descriptions_path_ + r->owner.srdf_path_));
    EXPECT_EQ(6, r->owner.ground_grab_waypoints_.size());
    EXPECT_TRUE(r->owner.grab_garbage_flag_);
  }
}

TEST(ExampleConfigs, RealRobotModeUsesSynchronisedCloudsWithIntrinsics)
{
  const auto r = readExample("real_robot_sim.yaml");
  const auto & o = r->owner;
  EXPECT_TRUE(o.real_robot_flag_);
  EXPECT_EQ(CameraInputChoice::TWO_CLOUDS,
    chooseCameraInputs(o.async_update_camera_topic_flag_, o.cameras_num_,
    o.close_obstacle_pointcloud_flag_, o.pointcloud_input_source_));
  for (const CameraIntrinsic * c : {&o.camera1_intrinsic_, &o.camera2_intrinsic_,
      &o.camera3_intrinsic_})
  {
    EXPECT_GT(c->fx, 0.0F);
    EXPECT_GT(c->fy, 0.0F);
  }
  for (const Eigen::Matrix4f * m : {&o.camera1_to_robot_base_, &o.camera2_to_robot_base_,
      &o.camera3_to_robot_tcp_})
  {
    const Eigen::Matrix3f rotation = m->block<3, 3>(0, 0);
    EXPECT_TRUE((rotation * rotation.transpose()).isIdentity(1e-5F)) << *m;
    EXPECT_NEAR(1.0F, rotation.determinant(), 1e-5F);
  }
}

TEST(ExampleConfigs, ToolTableNamesMeshesOfTheSampleArm)
{
  const auto tools = loadToolTable(configDir() + "/tools_config.yaml");
  ASSERT_EQ(2u, tools.size());
  for (const auto & tool : tools) {
    SCOPED_TRACE(tool.name);
    EXPECT_TRUE(fs::exists(std::string(std::getenv("VELMARIN_SAMPLE_DESCRIPTION")) +
      "/meshes/tool/" + tool.name));
    EXPECT_EQ(Eigen::RowVector4d(0, 0, 0, 1), tool.matrix.row(3));
  }
}
