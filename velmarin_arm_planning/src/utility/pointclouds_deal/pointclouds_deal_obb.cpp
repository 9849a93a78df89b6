// Oriented-box cuts and other small cloud utilities of PointcloudsDeal.

#include <algorithm>
#include <array>

#include <Eigen/Geometry>
#include <pcl/io/pcd_io.h>
#include <pcl/point_cloud.h>
#include <pcl/point_types.h>

#include "velmarin_arm_planning/logger.hpp"
#include "velmarin_arm_planning/pointclouds_deal.hpp"

namespace
{

// The tested box is at least this tall along its own z axis on each side of its centre, so that
// a flat detection box still cuts the object's points out of the cloud.
constexpr double kMinHalfHeight = 0.1;
// The second box of removePointsInTwoObbs (the gripper region) is always doubled.
constexpr double kSecondBoxScale = 2.0;

}  // namespace

double PointcloudsDeal::getMaxMinZofOBB(
  const Eigen::Matrix4d & pose, const Eigen::Vector3d & size, double & max_z, double & min_z)
{
  const Eigen::Vector3d centre = pose.block<3, 1>(0, 3);
  const Eigen::Vector3d ax = size.x() * pose.block<3, 1>(0, 0) / 2.0;
  const Eigen::Vector3d ay = size.y() * pose.block<3, 1>(0, 1) / 2.0;
  const Eigen::Vector3d az = size.z() * pose.block<3, 1>(0, 2) / 2.0;
  bool first = true;
  double highest = 0.0;
  double lowest = 0.0;
  for (int i : {-1, 1}) {
    for (int j : {-1, 1}) {
      for (int k : {-1, 1}) {
        const double z = (centre + i * ax + j * ay + k * az).z();
        if (first) {
          highest = z;
          lowest = z;
          first = false;
        }
        if (z > highest) {
          highest = z;
        }
        if (z < lowest) {
          lowest = z;
        }
      }
    }
  }
  velmarinLogInfo("getMaxMinZofOBB: {}, {}", highest, lowest);
  max_z = highest;
  min_z = lowest;
  return max_z;
}

bool PointcloudsDeal::isPointInObb(
  const Eigen::Matrix4d & pose, const Eigen::Vector3d & size, pcl::PointXYZ point,
  double scale, double margin)
{
  const Eigen::Vector3d d =
    Eigen::Vector3d(point.x, point.y, point.z) - pose.block<3, 1>(0, 3);
  const std::array<double, 3> half = {
    size.x() * scale / 2.0 + margin, size.y() * scale / 2.0 + margin,
    std::max(size.z() * scale / 2.0 + margin, kMinHalfHeight)};
  for (int axis = 0; axis < 3; ++axis) {
    const double local = pose.block<3, 1>(0, axis).dot(d);
    // Written as two "outside" tests so that a NaN coordinate, which fails both, counts as
    // inside: such a point is dropped rather than kept as an obstacle of unknown place.
    if (local > half[axis] || local < -half[axis]) {
      return false;
    }
  }
  return true;
}

void PointcloudsDeal::removePointsInObb(
  CloudPtr in, CloudPtr out, const Eigen::Matrix4d & pose, const Eigen::Vector3d & size,
  double scale, double margin)
{
  out->clear();
  for (const auto & point : in->points) {
    if (!isPointInObb(pose, size, point, scale, margin)) {
      out->points.push_back(point);
    }
  }
  out->width = static_cast<std::uint32_t>(out->points.size());
  out->height = out->points.empty() ? 0 : 1;
}

void PointcloudsDeal::removePointsInTwoObbs(
  CloudPtr in, CloudPtr out, const Eigen::Matrix4d & pose1, const Eigen::Vector3d & size1,
  double scale1, double margin1, const Eigen::Matrix4d & pose2, const Eigen::Vector3d & size2,
  double margin2)
{
  out->clear();
  for (const auto & point : in->points) {
    if (isPointInObb(pose1, size1, point, scale1, margin1)) {
      continue;
    }
    if (isPointInObb(pose2, size2, point, kSecondBoxScale, margin2)) {
      continue;
    }
    out->points.push_back(point);
  }
  out->width = static_cast<std::uint32_t>(out->points.size());
  out->height = out->points.empty() ? 0 : 1;
}

double PointcloudsDeal::getMinZOfBox(const Eigen::Matrix4d & pose, const Eigen::Vector3d & size)
{
  static const std::array<std::array<int, 3>, 8> kCorners = {{
    {1, 1, 1}, {-1, 1, 1}, {-1, -1, 1}, {-1, -1, -1},
    {1, -1, 1}, {1, -1, -1}, {1, 1, -1}, {-1, 1, -1}}};
  double lowest = 1.0;
  for (const auto & corner : kCorners) {
    Eigen::Matrix4d offset = Eigen::Matrix4d::Identity();
    offset(0, 3) = corner[0] * size.x() / 2.0;
    offset(1, 3) = corner[1] * size.y() / 2.0;
    offset(2, 3) = corner[2] * size.z() / 2.0;
    lowest = std::min(lowest, (pose * offset)(2, 3));
  }
  return lowest;
}

void PointcloudsDeal::savePcdFile(CloudPtr cloud, const std::string & file_name)
{
  try {
    pcl::PCDWriter writer;
    writer.write(file_name, *cloud, false);
  } catch (const pcl::IOException & e) {
    velmarinLogInfo("write pcd error: {}", e.what());
  }
}
