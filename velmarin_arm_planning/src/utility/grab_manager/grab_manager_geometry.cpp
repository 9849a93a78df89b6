// Classification of targets and the tool-frame geometry around the base's vertical axis.

#include <algorithm>
#include <cmath>
#include <limits>

#include "velmarin_arm_planning/grab_manager.hpp"
#include "velmarin_arm_planning/logger.hpp"

namespace
{
constexpr double kOneDegree = 0.017453292519943295;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Horizontal unit vector from the base's vertical axis toward `p`. False on the axis itself,
// where there is no such direction.
bool radialDirection(const Eigen::Vector3d & p, Eigen::Vector3d & r)
{
  const double rho = std::hypot(p.x(), p.y());
  if (!(rho > 0.0) || !std::isfinite(rho)) {
    return false;
  }
  r = Eigen::Vector3d(p.x() / rho, p.y() / rho, 0.0);
  return true;
}

Eigen::Matrix4d undefinedPose()
{
  return Eigen::Matrix4d::Constant(kNaN);
}

double clampCos(double value, const char * above, const char * below)
{
  if (value > 1.0) {
    velmarinLogInfo("{}", above);
    return 1.0;
  }
  if (value < -1.0) {
    velmarinLogInfo("{}", below);
    return -1.0;
  }
  return value;
}
}  // namespace

int GrabManager::getGrabPrincipalAxisType(Eigen::Matrix4d pose)
{
  // A product of rotations can leave R(2,2) a hair outside [-1, 1]; acos would give NaN and
  // class an upward axis as OTHER_DIRECTION.
  const double c = std::clamp(pose(2, 2), -1.0, 1.0);
  const double a = std::fabs(std::acos(c));
  if (a < kOneDegree) {
    return static_cast<int>(GrabPrincipalAxisType::HORIZONTAL);
  }
  if (std::fabs(M_PI_2 - a) < kOneDegree) {
    return static_cast<int>(GrabPrincipalAxisType::VERTICAL);
  }
  return static_cast<int>(GrabPrincipalAxisType::OTHER_DIRECTION);
}

int GrabManager::getObjectShapeType(const double * size)
{
  double s[3] = {size[0], size[1], size[2]};
  std::sort(s, s + 3);
  const double r0 = s[0] / s[2];
  const double r1 = s[1] / s[2];
  // With all edges 0 the ratios are NaN and every comparison is false: OTHER_SHAPE.
  ObjectShapeType shape = ObjectShapeType::OTHER_SHAPE;
  if (r0 < 0.5 && s[0] < 0.04) {
    shape = ObjectShapeType::THIN_OBJECT;
  }
  if (r0 < 0.6 && r1 < 0.95 && s[2] > 0.1 && s[0] > 0.04) {
    shape = ObjectShapeType::LONG_OBJECT;
  }
  return static_cast<int>(shape);
}

int GrabManager::getTrashType(int class_id)
{
  TrashType type = TrashType::TRASH_TYPE_OTHER;
  switch (class_id) {
    case 0:
    case 16:
    case 18:
    case 19:
      type = TrashType::TRASH_TYPE_1;
      break;
    case 1:
      type = TrashType::TRASH_TYPE_2;
      break;
    case 4:
    case 15:
    case 17:
    case 20:
      type = TrashType::TRASH_TYPE_3;
      break;
    default:
      break;
  }
  velmarinLogInfo("Grab trash type: {}", static_cast<int>(type));
  return static_cast<int>(type);
}

Eigen::Matrix4d GrabManager::radialTopDownPose(Eigen::Matrix4d pose)
{
  Eigen::Vector3d r;
  if (!radialDirection(pose.block<3, 1>(0, 3), r)) {
    return undefinedPose();
  }
  Eigen::Matrix4d out = Eigen::Matrix4d::Identity();
  out.block<3, 1>(0, 0) = r;
  out.block<3, 1>(0, 1) = Eigen::Vector3d(r.y(), -r.x(), 0.0);
  out.block<3, 1>(0, 2) = Eigen::Vector3d(0.0, 0.0, -1.0);
  out.block<3, 1>(0, 3) = pose.block<3, 1>(0, 3);
  return out;
}

void GrabManager::normalizedCrossProduct(const Point3D & a, const Point3D & b, Point3D & result)
{
  const double x = a.y * b.z - a.z * b.y;
  const double y = a.z * b.x - a.x * b.z;
  const double z = a.x * b.y - a.y * b.x;
  const double norm = std::sqrt(x * x + y * y + z * z);
  result.x = x / norm;
  result.y = y / norm;
  result.z = z / norm;
}

Eigen::Matrix4d GrabManager::rotatePoseAboutAxis(
  Eigen::Matrix4d pose, const Point3D & axis, double angle)
{
  Eigen::Matrix3d k;
  k << 0.0, -axis.z, axis.y,
    axis.z, 0.0, -axis.x,
    -axis.y, axis.x, 0.0;
  const Eigen::Matrix3d rot =
    Eigen::Matrix3d::Identity() + std::sin(angle) * k + (1.0 - std::cos(angle)) * (k * k);
  Eigen::Matrix4d out = pose;
  out.block<3, 3>(0, 0) = pose.block<3, 3>(0, 0) * rot;
  return out;
}

Eigen::Matrix4d GrabManager::tiltPoseAboutRadialNormal(Eigen::Matrix4d pose, double angle)
{
  if (angle == 0.0) {
    // The untilted pose needs no radial direction, so it stays usable on the vertical axis.
    return pose;
  }
  Eigen::Vector3d r;
  if (!radialDirection(pose.block<3, 1>(0, 3), r)) {
    return undefinedPose();
  }
  Point3D n;
  normalizedCrossProduct(Point3D{0.0, 0.0, -1.0}, Point3D{r.x(), r.y(), r.z()}, n);
  // The axis is wanted in the pose's own frame: R^-1 n = R^T n.
  const Eigen::Vector3d local =
    pose.block<3, 3>(0, 0).transpose() * Eigen::Vector3d(n.x, n.y, n.z);
  return rotatePoseAboutAxis(pose, Point3D{local.x(), local.y(), local.z()}, angle);
}

Eigen::Matrix4d GrabManager::offsetPoseInRadialPlane(
  Eigen::Matrix4d pose, double distance, double angle)
{
  if (distance == 0.0) {
    return pose;
  }
  const Eigen::Vector3d p = pose.block<3, 1>(0, 3);
  Eigen::Vector3d r;
  if (!radialDirection(p, r)) {
    return undefinedPose();
  }
  // Inward direction -r, built as two normalised cross products with the vertical.
  const double norm = p.norm();
  Point3D c;
  normalizedCrossProduct(Point3D{p.x() / norm, p.y() / norm, p.z() / norm}, Point3D{0, 0, 1}, c);
  Point3D u;
  normalizedCrossProduct(c, Point3D{0, 0, 1}, u);
  const Eigen::Vector3d d =
    std::cos(angle) * Eigen::Vector3d(0.0, 0.0, 1.0) +
    std::sin(angle) * Eigen::Vector3d(u.x, u.y, u.z);
  Eigen::Matrix4d out = pose;
  out.block<3, 1>(0, 3) = p + distance * d;
  return out;
}

void GrabManager::calRotateRangeOfToolZAxis(
  Eigen::Matrix4d pose, double & tool_axis_angle, double & radial_angle)
{
  const double c1 = clampCos(-pose(2, 2), "cos_value1 > 1.0", "cos_value1 < -1.0");
  tool_axis_angle = std::acos(c1);
  const Eigen::Vector3d p = pose.block<3, 1>(0, 3);
  const double c2 = clampCos(-p.z() / p.norm(), "cos_value2 > 1.0", "cos_value2 < -1.0");
  radial_angle = std::acos(c2);
}
