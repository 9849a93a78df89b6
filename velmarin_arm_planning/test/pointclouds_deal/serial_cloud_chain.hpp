#ifndef POINTCLOUDS_DEAL__SERIAL_CLOUD_CHAIN_HPP_
#define POINTCLOUDS_DEAL__SERIAL_CLOUD_CHAIN_HPP_

// Synthetic depth-camera frames and the filtering chain in its plain single-threaded form, built
// from PCL's own filters one after another. The test of the chain and its benchmark both hold
// PointcloudsDeal::processPointClouds against this form on the same frames.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include <Eigen/Core>
#include <pcl/common/transforms.h>
#include <pcl/filters/filter.h>
#include <pcl/filters/passthrough.h>
#include <pcl/filters/statistical_outlier_removal.h>
#include <pcl/filters/voxel_grid.h>
#include <pcl/point_cloud.h>
#include <pcl/point_types.h>

#include "velmarin_arm_planning/pointclouds_deal.hpp"

namespace test_support
{

struct ChainSettings
{
  double min_x = -0.85;
  double max_x = 0.85;
  double min_y = -0.85;
  double max_y = 0.85;
  double min_z = -0.85;
  double max_z = 0.85;
  int mean_k = 25;
  double stddev_mul = 2.0;
  double leaf = 0.005;

  void apply(PointcloudsDeal & deal) const
  {
    deal.setCropBox(min_x, max_x, min_y, max_y, min_z, max_z);
    deal.setOutlierRemovalParams(mean_k, stddev_mul);
    deal.setVoxelLeafSize(leaf);
  }
};

/// NaN removal, three single-axis crops, finiteness check, voxel grid and outlier removal, each
/// a separate PCL filter on one thread. Returns false (out untouched) when the crop leaves no
/// point.
inline bool serialProcessPointClouds(
  const ChainSettings & s, const PointcloudsDeal::Cloud & in, PointcloudsDeal::Cloud & out)
{
  using Cloud = PointcloudsDeal::Cloud;
  auto cloud = std::make_shared<Cloud>();
  pcl::Indices kept;
  pcl::removeNaNFromPointCloud(in, *cloud, kept);
  const char * fields[] = {"x", "y", "z"};
  const double limits[][2] = {{s.min_x, s.max_x}, {s.min_y, s.max_y}, {s.min_z, s.max_z}};
  for (int axis = 0; axis < 3; ++axis) {
    pcl::PassThrough<pcl::PointXYZ> pass;
    pass.setInputCloud(cloud);
    pass.setFilterFieldName(fields[axis]);
    pass.setFilterLimits(static_cast<float>(limits[axis][0]), static_cast<float>(limits[axis][1]));
    auto next = std::make_shared<Cloud>();
    pass.filter(*next);
    cloud = next;
  }
  if (cloud->points.empty()) {
    return false;
  }
  auto finite = std::make_shared<Cloud>();
  for (const auto & p : cloud->points) {
    if (std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z)) {
      finite->points.push_back(p);
    }
  }
  finite->width = static_cast<std::uint32_t>(finite->points.size());
  finite->height = 1;
  const auto leaf = static_cast<float>(s.leaf);
  auto thinned = std::make_shared<Cloud>();
  pcl::VoxelGrid<pcl::PointXYZ> grid;
  grid.setInputCloud(finite);
  grid.setLeafSize(leaf, leaf, leaf);
  grid.filter(*thinned);
  pcl::StatisticalOutlierRemoval<pcl::PointXYZ> sor;
  sor.setInputCloud(thinned);
  sor.setMeanK(s.mean_k);
  sor.setStddevMulThresh(s.stddev_mul);
  sor.filter(out);
  return true;
}

inline Eigen::Matrix4f rowMajor(const float (&v)[16])
{
  Eigen::Matrix4f m;
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) {
      m(i, j) = v[4 * i + j];
    }
  }
  return m;
}

/// Camera-to-base transforms: the configured default extrinsics of the two fixed cameras, and an
/// arm camera looking down.
inline const std::vector<Eigen::Matrix4f> & cameraExtrinsics()
{
  static const std::vector<Eigen::Matrix4f> extrinsics = {
    rowMajor(
      {-0.013954F, 0.07791F, -0.996863F, -0.0675956F, 0.999505F, -0.0270414F, -0.0161044F,
        -0.276547F, -0.0282113F, -0.996594F, -0.077494F, 0.485914F, 0, 0, 0, 1}),
    rowMajor(
      {-0.0108657F, 0.790284F, -0.612644F, -0.0880592F, 0.999781F, -0.00238063F, -0.0208027F,
        -0.27881F, -0.0178986F, -0.612736F, -0.790085F, 0.428541F, 0, 0, 0, 1}),
    rowMajor({0, -1, 0, 0.4F, -1, 0, 0, 0.0F, 0, 0, -1, 0.7F, 0, 0, 0, 1})};
  return extrinsics;
}

/// One organised 640 x 480 frame in the camera's frame, as a depth camera delivers it: a box
/// 0.55 m in front of the camera, a surface below it rising from 0.6 m to 1.2 m away, a wall at
/// 2.5 m above, 2 mm depth noise and 3 % of the pixels without a return (NaN). Once transformed,
/// part of each frame lies inside the default crop box, part outside it.
inline PointcloudsDeal::Cloud cameraFrame(std::mt19937 & rng)
{
  constexpr int kWidth = 640;
  constexpr int kHeight = 480;
  constexpr float kF = 525.0F;
  std::normal_distribution<float> noise(0.0F, 0.002F);
  std::uniform_real_distribution<float> dropout(0.0F, 1.0F);
  PointcloudsDeal::Cloud cloud;
  cloud.width = kWidth;
  cloud.height = kHeight;
  cloud.is_dense = false;
  cloud.points.resize(static_cast<std::size_t>(kWidth) * kHeight);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (int v = 0; v < kHeight; ++v) {
    for (int u = 0; u < kWidth; ++u) {
      auto & p = cloud.points[static_cast<std::size_t>(v) * kWidth + static_cast<std::size_t>(u)];
      if (dropout(rng) < 0.03F) {
        p.x = p.y = p.z = nan;
        continue;
      }
      float depth = 2.5F;
      if (std::abs(u - 320) < 100 && std::abs(v - 260) < 80) {
        depth = 0.55F;
      } else if (v >= 240) {
        depth = 0.6F + 0.6F * static_cast<float>(479 - v) / 240.0F;
      }
      const float z = depth + noise(rng);
      p.x = (static_cast<float>(u) - 319.5F) / kF * z;
      p.y = (static_cast<float>(v) - 239.5F) / kF * z;
      p.z = z;
    }
  }
  return cloud;
}

/// The frames of the first `cameras` cameras (1 to 3) in the base frame, merged in camera order,
/// as the camera callbacks hand them to the chain; flagged not dense.
inline PointcloudsDeal::Cloud mergedCameraFrames(int cameras, std::uint32_t seed)
{
  std::mt19937 rng(seed);
  PointcloudsDeal::Cloud merged;
  for (int c = 0; c < cameras; ++c) {
    PointcloudsDeal::Cloud in_base;
    pcl::transformPointCloud(
      cameraFrame(rng), in_base, cameraExtrinsics()[static_cast<std::size_t>(c)]);
    merged.points.insert(merged.points.end(), in_base.points.begin(), in_base.points.end());
  }
  merged.width = static_cast<std::uint32_t>(merged.points.size());
  merged.height = 1;
  merged.is_dense = false;
  return merged;
}

}  // namespace test_support

#endif  // POINTCLOUDS_DEAL__SERIAL_CLOUD_CHAIN_HPP_
