#ifndef VELMARIN_ARM_PLANNING__CYLINDER_CUTS_HPP_
#define VELMARIN_ARM_PLANNING__CYLINDER_CUTS_HPP_

#include <memory>

#include <Eigen/Core>

// Declarations only, like pointclouds_deal.hpp: the sources that call these include PCL.
namespace pcl
{
struct PointXYZ;
template<typename PointT>
class PointCloud;
}  // namespace pcl

// Cuts of the obstacle cloud that clear the space a tool is about to touch (a toilet lid, a
// piece of paper), so that the planner does not see the object itself as an obstacle. Both
// keep the order of the remaining points. Neither is thread safe on a shared cloud: the caller
// holds the lock of the cloud it passes.

namespace cylinder_cuts
{

using Cloud = pcl::PointCloud<pcl::PointXYZ>;

/// Removes, in place, the points of `cloud` within the finite cylinder centred on `centre`,
/// with axis `axis` (normalised here; a zero axis makes the cylinder a ball of `radius`),
/// `radius` and total length `height`; both bounds included, compared in double. A point with
/// a NaN coordinate stays. The cloud object behind the pointer, and so every holder of it, is
/// left with the remaining points, an empty header, zero width and height and the default
/// density flag and sensor pose. Logs the sizes before and after.
void removePointsInCylinder(
  const std::shared_ptr<Cloud> & cloud, const Eigen::Vector3d & centre,
  const Eigen::Vector3d & axis, double radius, double height);

/// Appends to `out` every point of `in` outside the vertical cylinder of radius `radius` about
/// (cx, cy) between heights zmin and zmax, all bounds included. Computed in single precision,
/// as the cloud's coordinates are.
void cutVerticalCylinder(
  const Cloud & in, Cloud & out, float cx, float cy, float radius, float zmin, float zmax);

}  // namespace cylinder_cuts

#endif  // VELMARIN_ARM_PLANNING__CYLINDER_CUTS_HPP_
