// From a joint goal received to the trajectory ready to send, on the end-to-end scene (that of
// test/process/test_process_goal_with_simulator.cpp: the sample arm at its start joints, a pillar
// in its reach between it and the same goal, the simulator's camera settings): the kept obstacle
// cloud is grown by the cloud the camera callback left, filtered again, cleared of the arm's
// links, turned into an octree and handed to the scene, then the plan pipeline plans, as
// "/move_to_goal" does. The camera callback's own filtering runs before the goal arrives and is
// timed on its own (stage 0). Messaging is left out.
//
// Set VELMARIN_SAMPLE_DESCRIPTION to the rm_description folder.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <octomap/OcTree.h>
#include <pcl/PolygonMesh.h>
#include <pcl/point_cloud.h>
#include <pcl/point_types.h>

#include "velmarin_arm_planning/pipe_line.hpp"
#include "velmarin_arm_planning/pointclouds_deal.hpp"
#include "velmarin_arm_planning_core/manipulator_plan_scene.hpp"

namespace
{

using Cloud = PointcloudsDeal::Cloud;
using CloudPtr = PointcloudsDeal::CloudPtr;

const std::vector<double> kStart = {0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
const std::vector<double> kGoal = {0.92, 0.71, 1.22, 0.0, 0.46, 0.0};

struct Road
{
  std::unique_ptr<ManipulatorPlanScene> scene;
  std::unique_ptr<PipeLine> pipe_line;
  PointcloudsDeal deal;
  Cloud camera_cloud;
  // What the camera callback keeps of camera_cloud: the obstacle input of a goal.
  Cloud camera_filtered;
  std::string error;
};

// The pillar's faces every 3 mm with 2 mm noise, the floor just below the crop box, and the arm's
// own links as the cameras would see them.
Cloud cameraCloud(ManipulatorPlanScene & scene)
{
  std::mt19937 rng(5);
  std::normal_distribution<float> noise(0.0F, 0.002F);
  Cloud cloud;
  const float cx = 0.42F;
  const float cy = 0.22F;
  for (float z = -0.06F; z <= 0.54F; z += 0.003F) {
    for (float s = -0.04F; s <= 0.04F; s += 0.003F) {
      cloud.points.emplace_back(cx - 0.04F + noise(rng), cy + s, z);
      cloud.points.emplace_back(cx + 0.04F + noise(rng), cy + s, z);
      cloud.points.emplace_back(cx + s, cy - 0.04F + noise(rng), z);
      cloud.points.emplace_back(cx + s, cy + 0.04F + noise(rng), z);
    }
  }
  for (float x = -0.8F; x <= 0.8F; x += 0.01F) {
    for (float y = -0.8F; y <= 0.8F; y += 0.01F) {
      cloud.points.emplace_back(x, y, -0.06F + noise(rng));
    }
  }
  std::vector<pcl::PolygonMesh> meshes;
  scene.getLinkPolygonMeshs(kStart, meshes);
  PointcloudsDeal deal;
  auto links = std::make_shared<Cloud>();
  for (const auto & mesh : meshes) {
    deal.sampleMeshSurface(mesh, links);
  }
  for (const auto & p : links->points) {
    cloud.points.emplace_back(p.x + noise(rng), p.y + noise(rng), p.z + noise(rng));
  }
  cloud.width = static_cast<std::uint32_t>(cloud.points.size());
  cloud.height = 1;
  return cloud;
}

Road & road()
{
  static Road r = [] {
      Road road;
      const char * dir = std::getenv("VELMARIN_SAMPLE_DESCRIPTION");
      if (dir == nullptr) {
        road.error = "VELMARIN_SAMPLE_DESCRIPTION is not set";
        return road;
      }
      road.scene = std::make_unique<ManipulatorPlanScene>(
        dir, "urdf/rm_arm.urdf", "srdf/rm_arm.srdf", "arm", 0.01, 0.01, "tool_link",
        std::vector<std::vector<double>>{});
      if (road.scene->getDof() != 6) {
        road.error = "the sample arm did not load";
        return road;
      }
      road.pipe_line = std::make_unique<PipeLine>(road.scene.get(), false);
      // The simulator's example configuration.
      road.deal.setCropBox(-0.85, 0.85, -0.85, 0.85, -0.05, 1.2);
      road.deal.setOutlierRemovalParams(25, 2.0);
      road.deal.setVoxelLeafSize(0.02);
      road.camera_cloud = cameraCloud(*road.scene);
      auto filtered = std::make_shared<Cloud>();
      road.deal.processPointClouds(std::make_shared<Cloud>(road.camera_cloud), filtered);
      road.camera_filtered = *filtered;
      return road;
    }();
  return r;
}

constexpr double kResolution = 0.02;

// One request: returns the planner's result.
int goalToTrajectory(Road & r, Cloud & obstacles, std::vector<TrajectoryData> & samples)
{
  auto working = std::make_shared<Cloud>(obstacles);
  r.deal.appendPointCloud(working, std::make_shared<Cloud>(r.camera_filtered));
  r.deal.processPointClouds(working, working);
  std::vector<pcl::PolygonMesh> meshes;
  r.scene->getLinkPolygonMeshs(kStart, meshes);
  auto input = std::make_shared<Cloud>(*working);
  r.deal.fastRemovePointsFromMeshs(input, meshes, working);
  obstacles = *working;
  r.scene->updateWorldOctomap(PointcloudsDeal::buildOctree(*working, kResolution));
  r.pipe_line->updateStartState(kStart);
  r.pipe_line->setGoalState(kGoal);
  samples.clear();
  return r.pipe_line->runPipeLine(samples, PipeLine::RESTORE_ROBOT_PADDING);
}

void BM_GoalToTrajectory(benchmark::State & state)
{
  auto & r = road();
  if (!r.error.empty()) {
    state.SkipWithError(r.error.c_str());
    return;
  }
  std::vector<TrajectoryData> samples;
  int result = 0;
  for (auto _ : state) {
    // Each request as the first goal after start: no obstacle cloud kept from an earlier one.
    Cloud obstacles;
    result = goalToTrajectory(r, obstacles, samples);
    if (result != 0) {
      state.SkipWithError("planning failed");
      return;
    }
  }
  state.counters["samples"] = static_cast<double>(samples.size());
}
BENCHMARK(BM_GoalToTrajectory)->Unit(benchmark::kMillisecond)->MinTime(5.0);

enum Stage { FILTER, LINK_REMOVAL, OCTREE, PLAN };

void BM_GoalToTrajectoryStage(benchmark::State & state)
{
  auto & r = road();
  if (!r.error.empty()) {
    state.SkipWithError(r.error.c_str());
    return;
  }
  const auto stage = static_cast<Stage>(state.range(0));
  auto filtered = std::make_shared<Cloud>(r.camera_cloud);
  r.deal.processPointClouds(filtered, filtered);
  std::vector<pcl::PolygonMesh> meshes;
  r.scene->getLinkPolygonMeshs(kStart, meshes);
  auto cleared = std::make_shared<Cloud>();
  r.deal.fastRemovePointsFromMeshs(filtered, meshes, cleared);
  r.scene->updateWorldOctomap(PointcloudsDeal::buildOctree(*cleared, kResolution));
  std::vector<TrajectoryData> samples;
  for (auto _ : state) {
    switch (stage) {
      case FILTER: {
          auto working = std::make_shared<Cloud>(r.camera_cloud);
          r.deal.processPointClouds(working, working);
          break;
        }
      case LINK_REMOVAL: {
          std::vector<pcl::PolygonMesh> posed;
          r.scene->getLinkPolygonMeshs(kStart, posed);
          auto out = std::make_shared<Cloud>();
          r.deal.fastRemovePointsFromMeshs(filtered, posed, out);
          break;
        }
      case OCTREE:
        r.scene->updateWorldOctomap(PointcloudsDeal::buildOctree(*cleared, kResolution));
        break;
      case PLAN:
        r.pipe_line->updateStartState(kStart);
        r.pipe_line->setGoalState(kGoal);
        samples.clear();
        if (r.pipe_line->runPipeLine(samples, PipeLine::RESTORE_ROBOT_PADDING) != 0) {
          state.SkipWithError("planning failed");
          return;
        }
        break;
    }
  }
  state.counters["points"] = static_cast<double>(
    stage == FILTER ? r.camera_cloud.points.size() :
    stage == LINK_REMOVAL ? filtered->points.size() : cleared->points.size());
}
BENCHMARK(BM_GoalToTrajectoryStage)
->Arg(FILTER)->Arg(LINK_REMOVAL)->Arg(OCTREE)->Arg(PLAN)
->ArgName("stage")->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
