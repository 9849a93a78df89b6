#include "velmarin_arm_planning/pointclouds_deal.hpp"

#include <cmath>
#include <vector>

#include <pcl/common/transforms.h>
#include <pcl/filters/filter.h>
#include <pcl/filters/passthrough.h>
#include <pcl/filters/statistical_outlier_removal.h>
#include <pcl/filters/voxel_grid.h>
#include <pcl/point_cloud.h>
#include <pcl/point_types.h>

#include "velmarin_arm_planning/logger.hpp"

namespace
{

using Cloud = PointcloudsDeal::Cloud;

// PCL leaves an empty filter output with height 1; the node's clouds are 0 x 0 when empty, so
// that an empty cloud looks the same whichever operation produced it.
void setUnorganisedLayout(Cloud & cloud)
{
  if (cloud.points.empty()) {
    cloud.width = 0;
    cloud.height = 0;
  } else {
    cloud.width = static_cast<std::uint32_t>(cloud.points.size());
    cloud.height = 1;
  }
}

// One axis of a crop: PCL's PassThrough keeps limit values (it compares in single precision)
// and always drops non-finite points.
void cropAxis(
  const PointcloudsDeal::CloudPtr & in, Cloud & out, const char * field, double min, double max)
{
  pcl::PassThrough<pcl::PointXYZ> pass;
  pass.setInputCloud(in);
  pass.setFilterFieldName(field);
  pass.setFilterLimits(static_cast<float>(min), static_cast<float>(max));
  pass.setNegative(false);
  pass.filter(out);
  setUnorganisedLayout(out);
}

}  // namespace

PointcloudsDeal::PointcloudsDeal()
: crop_min_x_(-0.85),
  crop_max_x_(0.85),
  crop_min_y_(-0.85),
  crop_max_y_(0.85),
  crop_min_z_(-0.85),
  crop_max_z_(0.85),
  outlier_mean_k_(50),
  outlier_stddev_mul_thresh_(1.0),
  voxel_leaf_size_(0.005)
{
}

PointcloudsDeal::~PointcloudsDeal() = default;

void PointcloudsDeal::setCropBox(
  double min_x, double max_x, double min_y, double max_y, double min_z, double max_z)
{
  crop_min_x_ = min_x;
  crop_max_x_ = max_x;
  crop_min_y_ = min_y;
  crop_max_y_ = max_y;
  crop_min_z_ = min_z;
  crop_max_z_ = max_z;
}

void PointcloudsDeal::setOutlierRemovalParams(int mean_k, double stddev_mul_thresh)
{
  outlier_mean_k_ = mean_k;
  outlier_stddev_mul_thresh_ = stddev_mul_thresh;
}

void PointcloudsDeal::setVoxelLeafSize(double leaf_size)
{
  voxel_leaf_size_ = leaf_size;
}

void PointcloudsDeal::processPointClouds(CloudPtr in, CloudPtr out)
{
  auto cropped = std::make_shared<Cloud>();
  std::vector<int> kept;
  pcl::removeNaNFromPointCloud(*in, *cropped, kept);
  if (kept.size() < in->points.size()) {
    velmarinLogInfo(
      "\033[33m {} NaN points exist in pointclouds! \033[0m", in->points.size() - kept.size());
  }

  passThroughFilter(cropped);
  if (cropped->points.empty()) {
    // The caller's cloud is left as it was: with in == out it keeps every point, unfiltered.
    velmarinLogInfo("size of point clouds is 0\n");
    return;
  }

  auto thinned = std::make_shared<Cloud>();
  removeInfinatePointClouds(cropped, thinned);
  voxelFilter(thinned, thinned);
  out->clear();
  statisticalOutlierFilter(thinned, out);
}

void PointcloudsDeal::passThroughFilter(CloudPtr cloud)
{
  cropAxis(cloud, *cloud, "x", crop_min_x_, crop_max_x_);
  cropAxis(cloud, *cloud, "y", crop_min_y_, crop_max_y_);
  cropAxis(cloud, *cloud, "z", crop_min_z_, crop_max_z_);
}

void PointcloudsDeal::cropPointCloud(
  CloudPtr in, CloudPtr out, double min_x, double max_x, double min_y, double max_y,
  double min_z, double max_z)
{
  cropAxis(in, *out, "x", min_x, max_x);
  cropAxis(out, *out, "y", min_y, max_y);
  cropAxis(out, *out, "z", min_z, max_z);
}

void PointcloudsDeal::filterByHeight(const Cloud & in, Cloud & out, double min_z, double max_z)
{
  out.clear();
  for (const auto & point : in.points) {
    const double z = point.z;
    if (z < max_z && z > min_z) {
      out.points.push_back(point);
    }
  }
  setUnorganisedLayout(out);
}

void PointcloudsDeal::removeInfinatePointClouds(CloudPtr in, CloudPtr out)
{
  out->clear();
  for (const auto & point : in->points) {
    if (std::isfinite(point.x) && std::isfinite(point.y) && std::isfinite(point.z)) {
      out->points.push_back(point);
    } else {
      velmarinLogInfo("\033[41m ERROR: point is not finite valid\033[0m");
    }
  }
  setUnorganisedLayout(*out);
}

void PointcloudsDeal::voxelFilter(CloudPtr in, CloudPtr out)
{
  const auto leaf = static_cast<float>(voxel_leaf_size_);
  pcl::VoxelGrid<pcl::PointXYZ> grid;
  grid.setInputCloud(in);
  grid.setLeafSize(leaf, leaf, leaf);
  grid.filter(*out);
  setUnorganisedLayout(*out);
}

void PointcloudsDeal::statisticalOutlierFilter(CloudPtr in, CloudPtr out)
{
  pcl::StatisticalOutlierRemoval<pcl::PointXYZ> sor;
  sor.setInputCloud(in);
  sor.setMeanK(outlier_mean_k_);
  sor.setStddevMulThresh(outlier_stddev_mul_thresh_);
  sor.setNegative(false);
  sor.filter(*out);
  setUnorganisedLayout(*out);
}

void PointcloudsDeal::transformCloud(
  const Cloud & in, CloudPtr out, const Eigen::Matrix4f & transform)
{
  if (in.points.empty()) {
    // PCL warns on every empty input (a camera that sees nothing in range, frame after frame).
    out->clear();
    out->width = 0;
    out->height = 0;
    out->header = in.header;
    return;
  }
  pcl::transformPointCloud(in, *out, transform);
}

void PointcloudsDeal::mergePointClouds(CloudPtr a, CloudPtr b, CloudPtr out)
{
  out->clear();
  out->points.reserve(a->points.size() + b->points.size());
  out->points.insert(out->points.end(), a->points.begin(), a->points.end());
  out->points.insert(out->points.end(), b->points.begin(), b->points.end());
  setUnorganisedLayout(*out);
}

void PointcloudsDeal::appendPointCloud(CloudPtr dst, CloudPtr src)
{
  if (src->points.empty()) {
    return;
  }
  dst->points.insert(dst->points.end(), src->points.begin(), src->points.end());
  setUnorganisedLayout(*dst);
}

void PointcloudsDeal::translatePointCloud(
  CloudPtr in, CloudPtr out, const Eigen::Vector3d & offset)
{
  out->clear();
  out->points.reserve(in->points.size());
  for (const auto & point : in->points) {
    out->points.emplace_back(
      static_cast<float>(point.x + offset.x()), static_cast<float>(point.y + offset.y()),
      static_cast<float>(point.z + offset.z()));
  }
  setUnorganisedLayout(*out);
}
