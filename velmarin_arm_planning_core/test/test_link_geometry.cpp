// Link transforms and link meshes: they chain back to the flange pose and move with the joints.
#include <gtest/gtest.h>

#include <map>
#include <random>

#include <pcl/PolygonMesh.h>
#include <pcl/conversions.h>
#include <pcl/point_cloud.h>
#include <pcl/point_types.h>

#include "test_utils.hpp"

namespace
{

class SampleArmGeometry : public ::testing::Test
{
protected:
  void SetUp() override {scene_ = test_utils::makeSampleScene();}
  std::unique_ptr<ManipulatorPlanScene> scene_;
};

TEST_F(SampleArmGeometry, LinkTransformsChainBackToForwardKinematics)
{
  std::mt19937 rng(9);
  for (int i = 0; i < 20; ++i) {
    auto q = test_utils::randomJoints(*scene_, rng);
    const auto transforms = scene_->getLinkTransforms(q.data());
    ASSERT_EQ(transforms.size(), 10u);  // every link but the root
    std::map<std::string, Eigen::Matrix4d> in_base{{"base_link", Eigen::Matrix4d::Identity()}};
    for (const auto & t : transforms) {
      ASSERT_EQ(t.link_pose.rows(), 4);
      ASSERT_EQ(t.link_pose.cols(), 4);
      ASSERT_TRUE(in_base.count(t.parent_link_name)) << t.link_name << " before its parent";
      in_base[t.link_name] = in_base[t.parent_link_name] * t.link_pose;
    }
    Eigen::Matrix4d flange;
    ASSERT_EQ(scene_->forwardKinematics(q, flange), 0);
    EXPECT_TRUE(in_base["link6"].isApprox(flange, 1e-12));
    EXPECT_TRUE(in_base["tool_link"].isApprox(scene_->getToolEndTransform(q), 1e-12));
    for (const char * frame : {"arm_base_link", "tool_camera_link", "arm_camera_tool_link"}) {
      EXPECT_TRUE(in_base.count(frame)) << frame;
    }
  }
}

pcl::PointCloud<pcl::PointXYZ> vertices(const pcl::PolygonMesh & mesh)
{
  pcl::PointCloud<pcl::PointXYZ> cloud;
  pcl::fromPCLPointCloud2(mesh.cloud, cloud);
  return cloud;
}

TEST_F(SampleArmGeometry, OneTriangleMeshPerCollisionLinkMovingWithTheJoints)
{
  const std::vector<double> home(6, 0.0);
  std::vector<pcl::PolygonMesh> at_home, moved;
  ASSERT_EQ(scene_->getLinkPolygonMeshs(home, at_home), 0);
  // base_link, link1..link6 and the camera have collision geometry.
  ASSERT_EQ(at_home.size(), 8u);
  for (const auto & mesh : at_home) {
    ASSERT_FALSE(mesh.polygons.empty());
    const auto cloud = vertices(mesh);
    for (const auto & p : mesh.polygons) {
      ASSERT_EQ(p.vertices.size(), 3u);
      for (auto v : p.vertices) {
        ASSERT_LT(static_cast<size_t>(v), cloud.size());
      }
    }
    std::vector<std::string> fields;
    for (const auto & f : mesh.cloud.fields) {
      fields.push_back(f.name);
      EXPECT_EQ(f.datatype, pcl::PCLPointField::FLOAT32);
    }
    EXPECT_EQ(fields, (std::vector<std::string>{"x", "y", "z"}));
  }
  // Upright at home: the flange disc sits just below z = 0.94 m.
  const auto flange_cloud = vertices(at_home[6]);
  for (const auto & p : flange_cloud) {
    EXPECT_NEAR(p.z, 0.93, 0.0101);
  }

  // Turning joint 2 by 90 degrees lays the arm along +x: links 2..6 move, the base stays.
  const std::vector<double> bent{0.0, M_PI / 2, 0.0, 0.0, 0.0, 0.0};
  ASSERT_EQ(scene_->getLinkPolygonMeshs(bent, moved), 0);
  ASSERT_EQ(moved.size(), at_home.size());
  EXPECT_EQ(vertices(moved[0]).points[0].x, vertices(at_home[0]).points[0].x);
  const auto flange_moved = vertices(moved[6]);
  for (const auto & p : flange_moved) {
    EXPECT_NEAR(p.x, 0.69, 0.0101);
    EXPECT_NEAR(p.z, 0.24, 0.036);
  }
}

TEST_F(SampleArmGeometry, AttachedEndEffectorAddsItsMesh)
{
  const std::vector<double> home(6, 0.0);
  ASSERT_EQ(scene_->addAttachedEndEffectorToLink("end_effector", "link6", {"link5", "link6"},
    Eigen::Matrix4d::Identity(), "package://rm_description/meshes/tool/gripper.stl", 1.0, 0.0), 0);
  std::vector<pcl::PolygonMesh> meshes;
  ASSERT_EQ(scene_->getLinkPolygonMeshs(home, meshes), 0);
  ASSERT_EQ(meshes.size(), 9u);
  float top = 0;
  for (const auto & p : vertices(meshes.back())) {
    top = std::max(top, p.z);
  }
  EXPECT_NEAR(top, 0.94 + 0.15, 1e-5);  // finger tips 0.15 m beyond the flange
  scene_->removeAttachedCollisionObjectFromLink("end_effector");
  ASSERT_EQ(scene_->getLinkPolygonMeshs(home, meshes), 0);
  EXPECT_EQ(meshes.size(), 8u);
}

}  // namespace
