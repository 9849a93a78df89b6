// fromROSMsg reads the message buffer directly; the baseline is the usual route through a
// pcl::PCLPointCloud2 copy and pcl::fromPCLPointCloud2. Same seeded camera-sized clouds.
#include <benchmark/benchmark.h>

#include <random>

#include <pcl/point_types.h>

#include "pcl_conversions/pcl_conversions.h"

namespace
{

sensor_msgs::msg::PointCloud2 makeMessage(int width, int height)
{
  pcl::PointCloud<pcl::PointXYZ> cloud;
  cloud.resize(static_cast<std::size_t>(width) * height);
  cloud.width = width;
  cloud.height = height;
  std::mt19937 rng(42);
  std::uniform_real_distribution<float> d(-2.0f, 2.0f);
  for (auto & p : cloud) {
    p.x = d(rng);
    p.y = d(rng);
    p.z = d(rng);
  }
  sensor_msgs::msg::PointCloud2 msg;
  pcl::toROSMsg(cloud, msg);
  return msg;
}

void BM_FromRosMsgDirect(benchmark::State & state)
{
  const auto msg = makeMessage(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  pcl::PointCloud<pcl::PointXYZ> cloud;
  for (auto _ : state) {
    pcl::fromROSMsg(msg, cloud);
    benchmark::DoNotOptimize(cloud.points.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * msg.data.size());
}

void BM_FromRosMsgViaPCLPointCloud2(benchmark::State & state)
{
  const auto msg = makeMessage(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  pcl::PointCloud<pcl::PointXYZ> cloud;
  for (auto _ : state) {
    pcl::PCLPointCloud2 pc2;
    pcl_conversions::toPCL(msg, pc2);
    pcl::fromPCLPointCloud2(pc2, cloud);
    benchmark::DoNotOptimize(cloud.points.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * msg.data.size());
}

}  // namespace

BENCHMARK(BM_FromRosMsgDirect)->Args({640, 480})->Args({20000, 1})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FromRosMsgViaPCLPointCloud2)->Args({640, 480})->Args({20000, 1})
->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
