#include "velmarin_arm_planning/lid_geometry.hpp"

#include <cmath>

#include "velmarin_arm_planning/stepped_bound.hpp"

namespace lid_geometry
{

Eigen::Vector3d normalisedOrSame(const Eigen::Vector3d & v)
{
  const double squared = v.squaredNorm();
  // A NaN length fails the test too, so NaN input stays NaN instead of becoming zero.
  if (squared > 0.0) {
    return v / std::sqrt(squared);
  }
  return v;
}

Eigen::Vector3d transformPointByInverse(const Eigen::Matrix4d & pose, const Eigen::Vector3d & p)
{
  const Eigen::Vector4d r = pose.inverse() * Eigen::Vector4d(p.x(), p.y(), p.z(), 1.0);
  return Eigen::Vector3d(r(0) / r(3), r(1) / r(3), r(2) / r(3));
}

Eigen::Vector3d orientedPlaneNormal(
  const Eigen::Vector3d & a, const Eigen::Vector3d & b, const Eigen::Vector3d & c)
{
  return normalisedOrSame((b - a).cross(c - a));
}

Eigen::Vector3d directionToLine(
  const Eigen::Vector3d & a, const Eigen::Vector3d & b, const Eigen::Vector3d & p)
{
  const Eigen::Vector3d line = b - a;
  const double t = (p - a).dot(line) / line.squaredNorm();
  const Eigen::Vector3d foot = a + t * line;
  return normalisedOrSame(foot - p);
}

double dihedralAngle(
  const Eigen::Vector3d & a, const Eigen::Vector3d & b, const Eigen::Vector3d & c,
  const Eigen::Vector3d & d)
{
  const Eigen::Vector3d m1 = (b - a).cross(c - a);
  const Eigen::Vector3d m2 = (b - a).cross(d - a);
  const double k = m1.dot(m2) / (m1.norm() * m2.norm());
  // Written so that a NaN k (a degenerate plane) ends at 1, i.e. an angle of 0.
  const double upper = k < 1.0 ? k : 1.0;
  const double clamped = -1.0 < upper ? upper : -1.0;
  return std::acos(clamped);
}

Eigen::Quaterniond orientationFromAxes(
  const Eigen::Vector3d & x_axis, const Eigen::Vector3d & y_axis, const Eigen::Vector3d & z_axis)
{
  Eigen::Matrix3d rotation;
  rotation.col(0) = x_axis;
  rotation.col(1) = y_axis;
  rotation.col(2) = z_axis;
  return Eigen::Quaterniond(rotation);
}

Eigen::Quaterniond lidToolOrientation(
  const Eigen::Vector3d & h1, const Eigen::Vector3d & h2, const Eigen::Vector3d & point,
  bool reversed)
{
  const double sign = reversed ? -1.0 : 1.0;
  const Eigen::Vector3d z_axis = sign * orientedPlaneNormal(h1, h2, point);
  const Eigen::Vector3d x_axis = sign * directionToLine(h1, h2, point);
  const Eigen::Vector3d y_axis = normalisedOrSame(z_axis.cross(x_axis));
  return orientationFromAxes(x_axis, y_axis, z_axis);
}

Eigen::Vector3d rotateAboutLine(
  const Eigen::Vector3d & point, const Eigen::Vector3d & pivot, const Eigen::Vector3d & axis,
  double angle)
{
  const double s = std::sin(angle / 2.0);
  const Eigen::Quaterniond r(std::cos(angle / 2.0), axis.x() * s, axis.y() * s, axis.z() * s);
  const Eigen::Vector3d v = point - pivot;
  const Eigen::Quaterniond turned = r * Eigen::Quaterniond(0.0, v.x(), v.y(), v.z()) * r.inverse();
  return pivot + turned.vec();
}

Eigen::Quaterniond turnAboutOwnY(const Eigen::Quaterniond & q, double angle)
{
  return q * Eigen::Quaterniond(std::cos(angle / 2.0), 0.0, std::sin(angle / 2.0), 0.0);
}

Eigen::Matrix4d poseMatrix(const Eigen::Vector3d & position, const Eigen::Quaterniond & q)
{
  Eigen::Matrix4d pose = Eigen::Matrix4d::Identity();
  pose.block<3, 3>(0, 0) = q.toRotationMatrix();
  pose.block<3, 1>(0, 3) = position;
  return pose;
}

namespace
{
bool usableStep(double step) {return std::isfinite(step) && step > 0.0;}
}  // namespace

std::vector<double> arcAnglesEndingAt(double end, double step)
{
  std::vector<double> angles;
  if (!usableStep(step) || !std::isfinite(end)) {
    return angles;
  }
  // Accumulated, not multiplied: the stepped angles are the sums the arm has always been given.
  // A sum a rounding error short of the end is the end, which follows once after the loop.
  const double last_below = end - kOnBoundFraction * step;
  for (double angle = 0.0; angle < last_below; angle += step) {
    angles.push_back(angle);
  }
  angles.push_back(end);
  return angles;
}

std::vector<double> arcAnglesUpTo(double bound, double step)
{
  std::vector<double> angles;
  if (!usableStep(step) || !std::isfinite(bound) || bound < 0.0) {
    return angles;
  }
  const double last = inclusiveEnd(bound, step);
  for (double angle = 0.0; angle <= last; angle += step) {
    angles.push_back(angle);
  }
  return angles;
}

}  // namespace lid_geometry
