// Straight-line tool path between two configurations, solved pose by pose and timed.

#include <iostream>

#include <Eigen/Geometry>

#include "velmarin_arm_planning/grab_manager.hpp"
#include "velmarin_arm_planning/logger.hpp"
#include "velmarin_arm_planning_core/trajectory_generator.hpp"

namespace
{
// Below this the interpolated quaternion has no direction to normalise to (possible because
// the interpolation does not align the signs of the two end quaternions).
constexpr double kMinQuaternionNorm = 1e-9;
}  // namespace

int GrabManager::generateCartesianPath(
  const std::vector<double> & start, const std::vector<double> & end,
  std::vector<TrajectoryData> & out, int n)
{
  auto lock = lockScene();
  if (n < 3) {
    velmarinLogInfo("generateCartesianPath input n= {} <3 error!", n);
    return -1;
  }
  Eigen::Matrix4d start_pose = Eigen::Matrix4d::Identity();
  Eigen::Matrix4d end_pose = Eigen::Matrix4d::Identity();
  if (scene_->forwardKinematics(start, start_pose) != 0 ||
    scene_->forwardKinematics(end, end_pose) != 0)
  {
    velmarinLogInfo("generateCartesianPath: forward kinematics of the end configurations failed");
    return -2;
  }
  const double steps = static_cast<double>(n - 1);
  const Eigen::Vector3d d = (end_pose.block<3, 1>(0, 3) - start_pose.block<3, 1>(0, 3)) / steps;
  const Eigen::Quaterniond qs(Eigen::Matrix3d(start_pose.block<3, 3>(0, 0)));
  const Eigen::Quaterniond qe(Eigen::Matrix3d(end_pose.block<3, 3>(0, 0)));
  std::cout << qs.w() << qs.x() << qs.y() << qs.z() << std::endl;
  // Component-wise interpolation without sign alignment: kept as it is, a path between
  // quaternions of opposite hemispheres turns the long way round.
  const Eigen::Vector4d dq = (qe.coeffs() - qs.coeffs()) / steps;

  std::vector<Eigen::Matrix4d> poses;
  poses.reserve(static_cast<std::size_t>(n));
  poses.push_back(start_pose);
  for (int i = 1; i <= n - 2; ++i) {
    Eigen::Quaterniond q;
    q.coeffs() = qs.coeffs() + static_cast<double>(i) * dq;
    if (q.norm() < kMinQuaternionNorm) {
      velmarinLogInfo("generateCartesianPath: degenerate rotation at path pose {}", i);
      return -2;
    }
    q.normalize();
    Eigen::Matrix4d pose = Eigen::Matrix4d::Identity();
    pose.block<3, 3>(0, 0) = q.toRotationMatrix();
    pose.block<3, 1>(0, 3) = start_pose.block<3, 1>(0, 3) + static_cast<double>(i) * d;
    poses.push_back(pose);
  }
  poses.push_back(end_pose);

  std::vector<std::vector<double>> path;
  path.reserve(poses.size());
  for (std::size_t i = 0; i < poses.size(); ++i) {
    std::vector<double> joints;
    // The timing needs one full joint vector per path point: stop at the first pose that has
    // no solution instead of handing it an empty one.
    if (generateMoveGoal(poses[i], Eigen::Matrix4d::Identity(), joints) != 0) {
      velmarinLogInfo("generateCartesianPath: no joint solution for path pose {}", i);
      return -2;
    }
    path.push_back(std::move(joints));
  }
  velmarinLogInfo("generateCartesianPath path plan success");

  std::vector<double> vmax;
  std::vector<double> amax;
  const int count = plan_scene_interface_->getVmaxAndAmax(vmax, amax);
  if (count < 1) {
    velmarinLogInfo("getVmaxAndAmax error!");
    return -3;
  }
  // Sized from the joint count the scene reports, never a fixed arm size.
  const std::size_t joints = static_cast<std::size_t>(count);
  std::vector<double> vmax_array(joints, 0.0);
  std::vector<double> amax_array(joints, 0.0);
  for (std::size_t j = 0; j < joints && j < vmax.size() && j < amax.size(); ++j) {
    vmax_array[j] = vmax[j];
    amax_array[j] = amax[j];
  }
  velmarinLogInfo("generateCartesianPath start calculate path time");
  const int code = trajectory_generator_->generateTrajectoryData(
    path, vmax_array.data(), amax_array.data(), out);
  if (code != 0) {
    // Whatever samples a failed timing leaves are no trajectory to follow.
    velmarinLogError("generateCartesianPath: trajectory timing failed ({})", code);
    return code;
  }
  velmarinLogInfo("generateCartesianPath calculate path time success,point size: {}", out.size());
  return 0;
}
