#ifndef VELMARIN_ARM_PLANNING__LID_GEOMETRY_HPP_
#define VELMARIN_ARM_PLANNING__LID_GEOMETRY_HPP_

#include <vector>

#include <Eigen/Core>
#include <Eigen/Geometry>

// Geometry of a toilet lid turning about its hinge: where the suction tool touches it, how the
// tool is oriented, and the arcs the tool follows while the lid opens or closes. Pure functions
// of their arguments, in metres and radians; no ROS, no clouds, no state.
//
// "Normalised" means divided by the length when the squared length is above zero: a zero vector
// stays zero and a vector with a NaN component stays NaN, so degenerate input shows up as a zero
// or NaN pose that inverse kinematics then refuses.

namespace lid_geometry
{

/// `v` divided by its length when that is above zero; otherwise `v` unchanged.
Eigen::Vector3d normalisedOrSame(const Eigen::Vector3d & v);

/// `p` expressed in the frame that `pose` describes: inverse(pose) * (p, 1), divided by the
/// homogeneous coordinate (1 for a rigid pose; `pose` need not be rigid).
Eigen::Vector3d transformPointByInverse(const Eigen::Matrix4d & pose, const Eigen::Vector3d & p);

/// Normalised (b - a) x (c - a): the right-hand normal of the plane through a, b, c in this order.
/// Swapping a and b reverses it; collinear points give the zero vector.
Eigen::Vector3d orientedPlaneNormal(
  const Eigen::Vector3d & a, const Eigen::Vector3d & b, const Eigen::Vector3d & c);

/// Unit vector from `p` to its foot on the line through a and b; zero for a point on the line,
/// NaN when a equals b.
Eigen::Vector3d directionToLine(
  const Eigen::Vector3d & a, const Eigen::Vector3d & b, const Eigen::Vector3d & p);

/// Angle in [0, pi] between the planes (a, b, c) and (a, b, d), which share the edge a-b. A
/// degenerate plane (c or d on the edge line) gives 0.
double dihedralAngle(
  const Eigen::Vector3d & a, const Eigen::Vector3d & b, const Eigen::Vector3d & c,
  const Eigen::Vector3d & d);

/// Rotation whose columns are the tool axes x, y and z, as a quaternion.
Eigen::Quaterniond orientationFromAxes(
  const Eigen::Vector3d & x_axis, const Eigen::Vector3d & y_axis, const Eigen::Vector3d & z_axis);

/// Tool orientation for gripping a lid at `point` with its hinge through h1 and h2: z along the
/// lid normal orientedPlaneNormal(h1, h2, point), x from the point towards the hinge line, y = z x x.
/// The release grips the open lid from the other side: pass `reversed` to turn both z and x.
Eigen::Quaterniond lidToolOrientation(
  const Eigen::Vector3d & h1, const Eigen::Vector3d & h2, const Eigen::Vector3d & point,
  bool reversed);

/// `point` turned by `angle` about the line through `pivot` along the unit vector `axis`, by the
/// right-hand rule.
Eigen::Vector3d rotateAboutLine(
  const Eigen::Vector3d & point, const Eigen::Vector3d & pivot, const Eigen::Vector3d & axis,
  double angle);

/// `q` turned by `angle` about its own y axis: q * (cos(angle / 2), 0, sin(angle / 2), 0).
Eigen::Quaterniond turnAboutOwnY(const Eigen::Quaterniond & q, double angle);

/// 4x4 pose with the rotation of `q` (taken as given) and translation `position`.
Eigen::Matrix4d poseMatrix(const Eigen::Vector3d & position, const Eigen::Quaterniond & q);

/// Angles of an arc that must end exactly at `end`: 0, step, 2 step, ... (each the previous one
/// plus step) for as long as they stay below `end` by more than 1e-9 step, then `end` itself.
/// `end` <= 0 gives only {end}. Empty when `step` is not a positive finite number or `end` is
/// not finite: such an arc would never end.
std::vector<double> arcAnglesEndingAt(double end, double step);

/// Angles 0, step, 2 step, ... (each the previous one plus step) up to and including `bound`;
/// nothing is added at `bound` unless a step lands on it, that is within 1e-9 step of it (the
/// sum is kept as it is). Empty when `step` is not a positive finite number, `bound` is not
/// finite, or `bound` is negative.
std::vector<double> arcAnglesUpTo(double bound, double step);

}  // namespace lid_geometry

#endif  // VELMARIN_ARM_PLANNING__LID_GEOMETRY_HPP_
