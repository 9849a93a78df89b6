// Point-cloud processing of the obstacle map: the filtering chain per camera frame against its
// single-threaded form and per stage, robot-link removal against its straightforward form, the
// octree rebuild against point-by-point insertion, and the back-projection of a depth image. Baselines run in the same
// binary on the same seeded inputs.
//
// Robot-link removal uses the sample arm's link meshes: set VELMARIN_SAMPLE_DESCRIPTION to the
// rm_description folder.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <octomap/OcTree.h>
#include <opencv2/core.hpp>
#include <pcl/PolygonMesh.h>
#include <pcl/filters/filter.h>
#include <pcl/point_cloud.h>
#include <pcl/point_types.h>
#include <pcl/search/kdtree.h>

#include "pointclouds_deal/serial_cloud_chain.hpp"
#include "velmarin_arm_planning/pointclouds_deal.hpp"
#include "velmarin_arm_planning_core/manipulator_plan_scene.hpp"

namespace
{

using Cloud = PointcloudsDeal::Cloud;
using CloudPtr = PointcloudsDeal::CloudPtr;

bool sameClouds(const Cloud & a, const Cloud & b)
{
  if (a.points.size() != b.points.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.points.size(); ++i) {
    if (a.points[i].getVector3fMap() != b.points[i].getVector3fMap()) {
      return false;
    }
  }
  return true;
}

// ------------------------------------------------------------------ the filtering chain

PointcloudsDeal defaultDeal()
{
  PointcloudsDeal deal;
  test_support::ChainSettings().apply(deal);
  return deal;
}

// The cameras' clouds in the base frame, merged, as the camera callbacks hand them to the chain.
const Cloud & mergedFrames(int cameras)
{
  static std::vector<Cloud> cache(4);
  auto & merged = cache[static_cast<std::size_t>(cameras)];
  if (merged.points.empty()) {
    merged = test_support::mergedCameraFrames(cameras, 20261214);
  }
  return merged;
}

// Second argument: worker threads of the outlier stage (0: one per hardware thread).
void BM_ProcessPointClouds(benchmark::State & state)
{
  const int cameras = static_cast<int>(state.range(0));
  const Cloud & frame = mergedFrames(cameras);
  auto deal = defaultDeal();
  deal.setWorkerThreads(static_cast<unsigned>(state.range(1)));
  std::size_t kept = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto in = std::make_shared<Cloud>(frame);
    auto out = std::make_shared<Cloud>();
    state.ResumeTiming();
    deal.processPointClouds(in, out);
    kept = out->points.size();
  }
  state.counters["points_in"] = static_cast<double>(frame.points.size());
  state.counters["points_out"] = static_cast<double>(kept);
  state.counters["hardware_threads"] = static_cast<double>(std::thread::hardware_concurrency());
}
BENCHMARK(BM_ProcessPointClouds)->ArgsProduct({{1, 3}, {0, 1}})->ArgNames({"cameras", "threads"})
->Unit(benchmark::kMillisecond)->UseRealTime();

// Baseline: PCL's filters one after another on one thread, on the same frames. The fast chain
// must give the very same points in the same order; a difference ends the run with an error.
void BM_ProcessPointCloudsSerialBaseline(benchmark::State & state)
{
  const int cameras = static_cast<int>(state.range(0));
  const Cloud & frame = mergedFrames(cameras);
  const test_support::ChainSettings settings;
  {
    auto deal = defaultDeal();
    auto fast = std::make_shared<Cloud>();
    deal.processPointClouds(std::make_shared<Cloud>(frame), fast);
    Cloud serial;
    test_support::serialProcessPointClouds(settings, frame, serial);
    if (!sameClouds(*fast, serial)) {
      state.SkipWithError("the fast chain differs from the serial chain");
      return;
    }
  }
  std::size_t kept = 0;
  for (auto _ : state) {
    Cloud out;
    test_support::serialProcessPointClouds(settings, frame, out);
    kept = out.points.size();
  }
  state.counters["points_in"] = static_cast<double>(frame.points.size());
  state.counters["points_out"] = static_cast<double>(kept);
}
BENCHMARK(BM_ProcessPointCloudsSerialBaseline)->Arg(1)->Arg(3)->Unit(benchmark::kMillisecond)
->UseRealTime();

// Each stage on exactly the input it gets inside the chain, so the stage times add up to the
// chain's time per frame.
enum Stage { NAN_REMOVAL, CROP, FINITENESS, VOXEL_GRID, OUTLIER_REMOVAL };

void BM_ProcessPointCloudsStage(benchmark::State & state)
{
  const int cameras = static_cast<int>(state.range(0));
  const auto stage = static_cast<Stage>(state.range(1));
  auto deal = defaultDeal();
  // Intermediates of the chain.
  const Cloud & frame = mergedFrames(cameras);
  auto no_nan = std::make_shared<Cloud>();
  std::vector<int> kept;
  pcl::removeNaNFromPointCloud(frame, *no_nan, kept);
  auto cropped = std::make_shared<Cloud>(*no_nan);
  deal.passThroughFilter(cropped);
  auto finite = std::make_shared<Cloud>();
  deal.removeInfinatePointClouds(cropped, finite);
  auto thinned = std::make_shared<Cloud>();
  deal.voxelFilter(finite, thinned);

  for (auto _ : state) {
    switch (stage) {
      case NAN_REMOVAL: {
          Cloud out;
          std::vector<int> indices;
          pcl::removeNaNFromPointCloud(frame, out, indices);
          benchmark::DoNotOptimize(out.points.data());
          break;
        }
      case CROP: {
          state.PauseTiming();
          auto cloud = std::make_shared<Cloud>(*no_nan);
          state.ResumeTiming();
          deal.passThroughFilter(cloud);
          break;
        }
      case FINITENESS: {
          auto out = std::make_shared<Cloud>();
          deal.removeInfinatePointClouds(cropped, out);
          break;
        }
      case VOXEL_GRID: {
          auto out = std::make_shared<Cloud>();
          deal.voxelFilter(finite, out);
          break;
        }
      case OUTLIER_REMOVAL: {
          auto out = std::make_shared<Cloud>();
          deal.statisticalOutlierFilter(thinned, out);
          break;
        }
    }
  }
  const std::size_t sizes[] = {frame.points.size(), no_nan->points.size(),
    cropped->points.size(), finite->points.size(), thinned->points.size()};
  state.counters["points_in"] = static_cast<double>(sizes[stage]);
}
BENCHMARK(BM_ProcessPointCloudsStage)
->ArgsProduct({{1, 3}, {NAN_REMOVAL, CROP, FINITENESS, VOXEL_GRID, OUTLIER_REMOVAL}})
->ArgNames({"cameras", "stage"})
->Unit(benchmark::kMillisecond);

// ------------------------------------------------------------------ robot-link removal

struct LinkScene
{
  std::vector<pcl::PolygonMesh> meshes;
  std::vector<CloudPtr> samples;
  std::string error;
};

const LinkScene & linkScene()
{
  static LinkScene scene = [] {
      LinkScene s;
      const char * dir = std::getenv("VELMARIN_SAMPLE_DESCRIPTION");
      if (dir == nullptr) {
        s.error = "VELMARIN_SAMPLE_DESCRIPTION is not set";
        return s;
      }
      ManipulatorPlanScene plan_scene(
        dir, "urdf/rm_arm.urdf", "srdf/rm_arm.srdf", "arm", 0.01, 0.01, "tool_link", {});
      if (plan_scene.getDof() != 6 ||
        plan_scene.getLinkPolygonMeshs({0.3, 0.4, 0.9, 0.1, 0.6, 0.2}, s.meshes) != 0 ||
        s.meshes.empty())
      {
        s.error = "the sample arm gives no link meshes";
        return s;
      }
      PointcloudsDeal deal;
      for (const auto & mesh : s.meshes) {
        auto cloud = std::make_shared<Cloud>();
        deal.sampleMeshSurface(mesh, cloud);
        s.samples.push_back(cloud);
      }
      return s;
    }();
  return scene;
}

// A cloud of `n` points in the crop box: a third on and around the arm's links (within 0.15 m
// of a surface sample), the rest spread over the box like a processed obstacle cloud.
Cloud linkRemovalCloud(std::size_t n)
{
  const auto & scene = linkScene();
  std::mt19937 rng(static_cast<std::uint32_t>(n));
  std::uniform_real_distribution<float> box(-0.85F, 0.85F);
  std::uniform_real_distribution<float> offset(-0.15F, 0.15F);
  std::vector<pcl::PointXYZ> all;
  for (const auto & s : scene.samples) {
    all.insert(all.end(), s->points.begin(), s->points.end());
  }
  std::uniform_int_distribution<std::size_t> pick(0, all.size() - 1);
  Cloud cloud;
  for (std::size_t i = 0; i < n; ++i) {
    if (i % 3 == 0) {
      const auto & s = all[pick(rng)];
      cloud.points.emplace_back(s.x + offset(rng), s.y + offset(rng), s.z + offset(rng));
    } else {
      cloud.points.emplace_back(box(rng), box(rng), box(rng));
    }
  }
  cloud.width = static_cast<std::uint32_t>(n);
  cloud.height = 1;
  return cloud;
}

// The straightforward form: one tree per link, every point queried against every tree.
void removeBaseline(const Cloud & in, const std::vector<CloudPtr> & samples, Cloud & out)
{
  PointcloudsDeal deal;
  std::vector<PointcloudsDeal::SearchPtr> trees;
  for (const auto & s : samples) {
    auto tree = std::make_shared<pcl::search::KdTree<pcl::PointXYZ>>(true);
    tree->setInputCloud(s);
    trees.push_back(tree);
  }
  out.clear();
  for (const auto & p : in.points) {
    bool near = false;
    for (const auto & tree : trees) {
      if (deal.isNearMesh(p, tree, PointcloudsDeal::LINK_REMOVAL_RADIUS)) {
        near = true;
      }
    }
    if (!near) {
      out.points.push_back(p);
    }
  }
}

void BM_LinkRemovalBaseline(benchmark::State & state)
{
  const auto & scene = linkScene();
  if (!scene.error.empty()) {
    state.SkipWithError(scene.error.c_str());
    return;
  }
  const Cloud in = linkRemovalCloud(static_cast<std::size_t>(state.range(0)));
  Cloud out;
  for (auto _ : state) {
    removeBaseline(in, scene.samples, out);
  }
  state.counters["removed"] = static_cast<double>(in.points.size() - out.points.size());
}
BENCHMARK(BM_LinkRemovalBaseline)->Arg(50000)->Arg(150000)->Unit(benchmark::kMillisecond);

void BM_LinkRemovalHashed(benchmark::State & state)
{
  const auto & scene = linkScene();
  if (!scene.error.empty()) {
    state.SkipWithError(scene.error.c_str());
    return;
  }
  const Cloud in = linkRemovalCloud(static_cast<std::size_t>(state.range(0)));
  PointcloudsDeal deal;
  Cloud out;
  Cloud expected;
  removeBaseline(in, scene.samples, expected);
  deal.removePointsNearSamples(in, scene.samples, out, PointcloudsDeal::LINK_REMOVAL_RADIUS);
  if (!sameClouds(out, expected)) {
    state.SkipWithError("output differs from the baseline");
    return;
  }
  for (auto _ : state) {
    deal.removePointsNearSamples(in, scene.samples, out, PointcloudsDeal::LINK_REMOVAL_RADIUS);
  }
  state.counters["removed"] = static_cast<double>(in.points.size() - out.points.size());
}
BENCHMARK(BM_LinkRemovalHashed)->Arg(50000)->Arg(150000)->Unit(benchmark::kMillisecond);

// The whole call as the node makes it, surface sampling of every link included.
void BM_FastRemovePointsFromMeshs(benchmark::State & state)
{
  const auto & scene = linkScene();
  if (!scene.error.empty()) {
    state.SkipWithError(scene.error.c_str());
    return;
  }
  auto in = std::make_shared<Cloud>(linkRemovalCloud(static_cast<std::size_t>(state.range(0))));
  PointcloudsDeal deal;
  auto out = std::make_shared<Cloud>();
  for (auto _ : state) {
    deal.fastRemovePointsFromMeshs(in, scene.meshes, out);
  }
  std::size_t samples = 0;
  for (const auto & s : scene.samples) {
    samples += s->points.size();
  }
  state.counters["samples"] = static_cast<double>(samples);
}
BENCHMARK(BM_FastRemovePointsFromMeshs)->Arg(50000)->Arg(150000)->Unit(benchmark::kMillisecond);

// ------------------------------------------------------------------ octree rebuild

// An obstacle cloud after the chain: surfaces (floor patch, box faces, a wall) at about one
// point per 5 mm voxel, with small jitter, cut to `n` points.
Cloud octreeCloud(std::size_t n)
{
  std::mt19937 rng(static_cast<std::uint32_t>(n) + 1);
  std::uniform_real_distribution<float> jitter(-0.002F, 0.002F);
  Cloud cloud;
  const float step = 0.005F;
  for (float x = -0.85F; x < 0.85F && cloud.points.size() < n; x += step) {
    for (float y = -0.85F; y < 0.85F && cloud.points.size() < n; y += step) {
      cloud.points.emplace_back(x + jitter(rng), y + jitter(rng), -0.3F + jitter(rng));
      if (x > 0.3F && x < 0.6F && y > -0.2F && y < 0.2F) {
        cloud.points.emplace_back(x + jitter(rng), y + jitter(rng), 0.0F + jitter(rng));
      }
    }
  }
  for (float y = -0.85F; y < 0.85F && cloud.points.size() < n; y += step) {
    for (float z = -0.3F; z < 0.85F && cloud.points.size() < n; z += step) {
      cloud.points.emplace_back(-0.6F + jitter(rng), y + jitter(rng), z + jitter(rng));
    }
  }
  cloud.points.resize(std::min(n, cloud.points.size()));
  cloud.width = static_cast<std::uint32_t>(cloud.points.size());
  cloud.height = 1;
  return cloud;
}

// The straightforward form: clear the tree in place, one non-lazy update per point, inner nodes
// last, then the node count that the rebuild logs.
std::size_t insertPointByPoint(octomap::OcTree & tree, const Cloud & cloud)
{
  if (tree.calcNumNodes() != 0) {
    tree.clear();
  }
  for (const auto & p : cloud.points) {
    tree.updateNode(octomap::point3d(p.x, p.y, p.z), true, false);
  }
  tree.updateInnerOccupancy();
  return tree.calcNumNodes();
}

void BM_OctreePointByPoint(benchmark::State & state)
{
  const Cloud cloud = octreeCloud(static_cast<std::size_t>(state.range(0)));
  octomap::OcTree tree(0.005);
  std::size_t nodes = 0;
  for (auto _ : state) {
    nodes = insertPointByPoint(tree, cloud);
  }
  state.counters["nodes"] = static_cast<double>(nodes);
}
BENCHMARK(BM_OctreePointByPoint)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_OctreeHitCounting(benchmark::State & state)
{
  const Cloud cloud = octreeCloud(static_cast<std::size_t>(state.range(0)));
  octomap::OcTree expected(0.005);
  insertPointByPoint(expected, cloud);
  std::ostringstream a;
  std::ostringstream b;
  expected.writeData(a);
  PointcloudsDeal::buildOctree(cloud, 0.005)->writeData(b);
  if (a.str() != b.str()) {
    state.SkipWithError("tree differs from point-by-point insertion");
    return;
  }
  std::size_t nodes = 0;
  for (auto _ : state) {
    // A new tree per rebuild, its kept node count read for the log line as the node does,
    // released when the next replaces it.
    nodes = PointcloudsDeal::buildOctree(cloud, 0.005)->size();
  }
  state.counters["nodes"] = static_cast<double>(nodes);
}
BENCHMARK(BM_OctreeHitCounting)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace

// ---- depth-image back-projection of one 640 x 480 frame (16-bit millimetres, one pixel in five
// without a measurement). Baseline: the undistorting back-projection on the same image with zero
// distortion, which copies the image through OpenCV first.
namespace
{
std::vector<std::uint16_t> depthFrame()
{
  std::mt19937 rng(11);
  std::uniform_int_distribution<int> depth(300, 4000);
  std::vector<std::uint16_t> pixels(640 * 480);
  for (std::size_t i = 0; i < pixels.size(); ++i) {
    pixels[i] = i % 5 == 0 ? 0 : static_cast<std::uint16_t>(depth(rng));
  }
  return pixels;
}

CameraIntrinsic depthIntrinsic()
{
  CameraIntrinsic c{};
  c.fx = 525.0F;
  c.cx = 319.5F;
  c.fy = 525.0F;
  c.cy = 239.5F;
  return c;
}
}  // namespace

void BM_DepthBackProjection(benchmark::State & state)
{
  const auto pixels = depthFrame();
  PointcloudsDeal deal;
  auto out = std::make_shared<pcl::PointCloud<pcl::PointXYZ>>();
  for (auto _ : state) {
    deal.depthToPointCloud(
      out, reinterpret_cast<const std::uint8_t *>(pixels.data()), pixels.size() * 2, 640, 480,
      depthIntrinsic());
    benchmark::DoNotOptimize(out->points.data());
  }
  state.counters["points"] = static_cast<double>(out->points.size());
}
BENCHMARK(BM_DepthBackProjection)->Unit(benchmark::kMillisecond);

void BM_DepthBackProjectionUndistortedBaseline(benchmark::State & state)
{
  auto pixels = depthFrame();
  const cv::Mat image(480, 640, CV_16UC1, pixels.data());
  PointcloudsDeal deal;
  auto out = std::make_shared<pcl::PointCloud<pcl::PointXYZ>>();
  for (auto _ : state) {
    deal.undistortedDepthToPointCloud(out, image, depthIntrinsic());
    benchmark::DoNotOptimize(out->points.data());
  }
  state.counters["points"] = static_cast<double>(out->points.size());
}
BENCHMARK(BM_DepthBackProjectionUndistortedBaseline)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
