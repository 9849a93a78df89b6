// The obstacle road of "/move_to_goal": a camera cloud holding a pillar in the arm's reach and the
// arm's own links reaches the node (simulation mode), a joint goal behind the pillar is sent,
// and then
// - the obstacle cloud the node publishes holds the pillar and nothing of the arm's links,
// - the trajectory the controller receives ends at the goal and every one of its joint states is
//   collision-free against the pillar, although the straight joint-space line is not.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <octomap/OcTree.h>
#include <pcl/PolygonMesh.h>
#include <pcl/point_cloud.h>
#include <pcl/point_types.h>
#include <pcl_conversions/pcl_conversions.h>
#include <sensor_msgs/msg/point_cloud2.hpp>
#include <std_msgs/msg/float64_multi_array.hpp>

#include "motion/scripted_controller.hpp"
#include "process_support.hpp"
#include "velmarin_arm_planning/pointclouds_deal.hpp"
#include "velmarin_arm_planning_core/manipulator_plan_scene.hpp"

using namespace std::chrono_literals;
using test_support::Behaviour;
using test_support::FakeDhServer;
using test_support::NodeProcess;
using test_support::ScriptedController;
using test_support::waitForSubscriber;

namespace
{

using Cloud = pcl::PointCloud<pcl::PointXYZ>;

// The node starts at all-zero joints (no joint state is published).
const std::vector<double> kStart(6, 0.0);
const std::vector<double> kGoal = {0.92, 0.71, 1.22, 0.0, 0.46, 0.0};
const Eigen::Vector3f kPillarCentre(0.42F, 0.22F, 0.24F);
const Eigen::Vector3f kPillarHalf(0.04F, 0.04F, 0.30F);

Cloud pillarFaces()
{
  Cloud cloud;
  const Eigen::Vector3f lo = kPillarCentre - kPillarHalf;
  const Eigen::Vector3f hi = kPillarCentre + kPillarHalf;
  for (float z = lo.z(); z <= hi.z(); z += 0.005F) {
    for (float s = 0.0F; s <= 1.0F; s += 0.0625F) {
      const float x = lo.x() + s * (hi.x() - lo.x());
      const float y = lo.y() + s * (hi.y() - lo.y());
      cloud.points.emplace_back(lo.x(), y, z);
      cloud.points.emplace_back(hi.x(), y, z);
      cloud.points.emplace_back(x, lo.y(), z);
      cloud.points.emplace_back(x, hi.y(), z);
    }
  }
  return cloud;
}

class ObstacleRoad : public ::testing::Test
{
protected:
  void SetUp() override
  {
    scene_ = std::make_unique<ManipulatorPlanScene>(
      test_support::env("VELMARIN_SAMPLE_DESCRIPTION"), "urdf/rm_arm.urdf", "srdf/rm_arm.srdf",
      "arm", 0.0, 0.0, "tool_link", std::vector<std::vector<double>>{});
    ASSERT_EQ(scene_->getDof(), 6);
    std::vector<pcl::PolygonMesh> meshes;
    ASSERT_EQ(scene_->getLinkPolygonMeshs(kStart, meshes), 0);
    PointcloudsDeal deal;
    for (const auto & mesh : meshes) {
      auto samples = std::make_shared<Cloud>();
      deal.sampleMeshSurface(mesh, samples);
      link_samples_.push_back(samples);
    }
  }

  std::unique_ptr<ManipulatorPlanScene> scene_;
  std::vector<PointcloudsDeal::CloudPtr> link_samples_;
};

TEST_F(ObstacleRoad, PlansAroundThePillarAndKeepsTheArmOutOfTheMap)
{
  // The pillar itself, at a fine resolution: the node works on a coarser map (0.02 m cells from
  // voxel centroids), and what must not be touched is the real pillar, not its cells. The scene
  // is only a test of avoidance when the direct joint-space line hits the pillar.
  const Cloud pillar = pillarFaces();
  scene_->updateWorldOctomap(PointcloudsDeal::buildOctree(pillar, 0.005));
  bool direct_line_blocked = false;
  for (int i = 0; i <= 100 && !direct_line_blocked; ++i) {
    std::vector<double> q(6);
    for (std::size_t j = 0; j < 6; ++j) {
      q[j] = kStart[j] + (kGoal[j] - kStart[j]) * i / 100.0;
    }
    direct_line_blocked = !scene_->isValid(q);
  }
  ASSERT_TRUE(direct_line_blocked) << "the pillar is not between start and goal";
  ASSERT_TRUE(scene_->isValid(kStart));
  ASSERT_TRUE(scene_->isValid(kGoal));

  FakeDhServer driver(test_support::sampleDhArrays());
  ScriptedController controller;
  NodeProcess node({"--robot-para-file", test_support::configFile("sim_robot.yaml")});
  ASSERT_TRUE(node.waitFor("spinThread3 start", 60s)) << node.output();

  auto probe = std::make_shared<rclcpp::Node>("obstacle_road_probe");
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
  auto camera = probe->create_publisher<sensor_msgs::msg::PointCloud2>("/pointcloud/output", 3);
  auto goals = probe->create_publisher<std_msgs::msg::Float64MultiArray>("/move_to_goal", 10);
  test_support::BackgroundSpinner spinner(probe);

  ASSERT_TRUE(waitForSubscriber(*probe, "/pointcloud/output", 30s));
  ASSERT_TRUE(waitForSubscriber(*probe, "/move_to_goal", 30s));

  // The camera sees the pillar and the arm itself.
  Cloud seen = pillar;
  for (const auto & samples : link_samples_) {
    seen.points.insert(seen.points.end(), samples->points.begin(), samples->points.end());
  }
  seen.width = static_cast<std::uint32_t>(seen.points.size());
  seen.height = 1;
  sensor_msgs::msg::PointCloud2 msg;
  pcl::toROSMsg(seen, msg);
  msg.header.frame_id = "base_link";
  {
    // The node republishes the camera cloud as it takes it; until then, send it again.
    std::unique_lock<std::mutex> lock(mutex);
    bool taken = false;
    for (int attempt = 0; attempt < 10 && !taken; ++attempt) {
      camera->publish(msg);
      taken = cv.wait_for(lock, 2s, [&]() {
            return !published.empty() && published.back().points.size() == seen.points.size();
          });
    }
    ASSERT_TRUE(taken) << node.output();
  }

  const std::size_t before = [&]() {
      std::lock_guard<std::mutex> lock(mutex);
      return published.size();
    }();
  std_msgs::msg::Float64MultiArray goal;
  goal.data = kGoal;
  goals->publish(goal);
  ASSERT_TRUE(node.waitFor("\033[42m arrive the goal point\033[0m", 60s)) << node.output();

  // The motion's own publication is the one with fewer points than the raw camera cloud.
  Cloud map;
  {
    std::unique_lock<std::mutex> lock(mutex);
    ASSERT_TRUE(cv.wait_for(lock, 10s, [&]() {
        for (std::size_t i = before; i < published.size(); ++i) {
          if (published[i].points.size() != seen.points.size()) {
            map = published[i];
            return true;
          }
        }
        return false;
      }));
  }
  ASSERT_FALSE(map.points.empty());
  std::size_t on_pillar = 0;
  for (const auto & p : map.points) {
    const Eigen::Vector3f d = (p.getVector3fMap() - kPillarCentre).cwiseAbs();
    if ((d.array() <= kPillarHalf.array() + 0.03F).all()) {
      ++on_pillar;
    }
  }
  EXPECT_GT(on_pillar, 0U);
  EXPECT_EQ(on_pillar, map.points.size()) << "points other than the pillar's remain";
  // Nothing within 7 cm of the arm's surface (the node removes what lies within 8 cm of its own
  // samples).
  PointcloudsDeal deal;
  Cloud far_from_arm;
  deal.removePointsNearSamples(map, link_samples_, far_from_arm, 0.07);
  EXPECT_EQ(far_from_arm.points.size(), map.points.size());

  const auto trajectory = controller.lastTrajectory();
  ASSERT_GT(trajectory.size(), 1U);
  for (std::size_t j = 0; j < 6; ++j) {
    EXPECT_NEAR(trajectory.back()[j], kGoal[j], 1e-6);
  }
  for (std::size_t i = 0; i < trajectory.size(); ++i) {
    EXPECT_TRUE(scene_->isValid(trajectory[i])) << "trajectory point " << i << " hits the pillar";
  }
}

}  // namespace
