// Rendering one 640 x 480 frame of the default scene from each of the example cameras: the ray
// fan (per-origin work done once, bounding-sphere culling before the exact test) against the
// plain per-ray scene query.

#include <benchmark/benchmark.h>

#include <string>

#include "velmarin_arm_sim/depth_renderer.hpp"
#include "velmarin_arm_sim/scene.hpp"

namespace
{

using velmarin_arm_sim::PinholeIntrinsics;
using velmarin_arm_sim::Scene;

const Scene & scene()
{
  static const Scene s = Scene::fromYamlFile(std::string(SIM_CONFIG_DIR) + "/scene_default.yaml");
  return s;
}

// Camera 1 of the example configuration: 0.9 m up, looking along +x and 45 degrees down.
Eigen::Isometry3d camera()
{
  Eigen::Isometry3d c = Eigen::Isometry3d::Identity();
  c.linear() << 0.0, -0.7071068, 0.7071068,
    -1.0, 0.0, 0.0,
    0.0, -0.7071068, -0.7071068;
  c.translation() = Eigen::Vector3d(-0.40, 0.0, 0.90);
  return c;
}

const PinholeIntrinsics kIntrinsics{525.0, 525.0, 319.5, 239.5, 640, 480};

void rayFan(benchmark::State & state)
{
  const velmarin_arm_sim::DepthRenderer renderer(scene());
  const Eigen::Isometry3d pose = camera();
  for (auto _ : state) {
    benchmark::DoNotOptimize(renderer.render(kIntrinsics, pose, velmarin_arm_sim::RenderOptions()));
  }
}

// The same image through Scene::intersect, one independent query per pixel.
void perRayQueryBaseline(benchmark::State & state)
{
  const Eigen::Isometry3d pose = camera();
  std::vector<std::uint16_t> depth(640 * 480);
  for (auto _ : state) {
    velmarin_arm_sim::RayHit hit;
    for (int v = 0; v < 480; ++v) {
      for (int u = 0; u < 640; ++u) {
        const Eigen::Vector3d d = pose.linear() *
          Eigen::Vector3d((u - 319.5) / 525.0, (v - 239.5) / 525.0, 1.0);
        depth[static_cast<std::size_t>(v * 640 + u)] = scene().intersect(
          pose.translation(), d, 1e-9, 10.0, hit) ? static_cast<std::uint16_t>(hit.t * 1000) : 0;
      }
    }
    benchmark::DoNotOptimize(depth.data());
  }
}

}  // namespace

BENCHMARK(rayFan)->Unit(benchmark::kMillisecond);
BENCHMARK(perRayQueryBaseline)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
