#include "velmarin_arm_planning/cylinder_cuts.hpp"

#include <cmath>

#include <pcl/point_cloud.h>
#include <pcl/point_types.h>

#include "velmarin_arm_planning/lid_geometry.hpp"
#include "velmarin_arm_planning/logger.hpp"

namespace cylinder_cuts
{

void removePointsInCylinder(
  const std::shared_ptr<Cloud> & cloud, const Eigen::Vector3d & centre,
  const Eigen::Vector3d & axis, double radius, double height)
{
  velmarinLogInfo("cloud->size: {}", cloud->size());
  const Eigen::Vector3d unit_axis = lid_geometry::normalisedOrSame(axis);
  Cloud filtered;
  for (const auto & point : cloud->points) {
    const Eigen::Vector3d v =
      Eigen::Vector3d(point.x, point.y, point.z) - centre;
    const double along = v.dot(unit_axis);
    if (std::abs(along) <= height / 2.0) {
      const double radial = (v - along * unit_axis).norm();
      if (radial > radius) {
        filtered.points.push_back(point);
      }
    } else {
      // Also where a NaN coordinate makes the comparison above false.
      filtered.points.push_back(point);
    }
  }
  velmarinLogInfo("filtered_cloud->size: {}", filtered.points.size());
  // Swapped into the shared object rather than re-pointed: every holder of the cloud sees the cut.
  cloud->swap(filtered);
}

void cutVerticalCylinder(
  const Cloud & in, Cloud & out, float cx, float cy, float radius, float zmin, float zmax)
{
  for (const auto & point : in.points) {
    const float dx = point.x - cx;
    const float dy = point.y - cy;
    const float distance = std::sqrt(dx * dx + dy * dy);
    if (distance <= radius && zmin <= point.z && point.z <= zmax) {
      continue;
    }
    out.push_back(point);
  }
}

}  // namespace cylinder_cuts
