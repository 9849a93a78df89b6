#ifndef GRAB_REQUESTS_HPP_
#define GRAB_REQUESTS_HPP_

// Grab requests of the tests.

#include <memory>

#include <Eigen/Core>
#include <velmarin_protocol/srv/arm_grab.hpp>

namespace test_support
{

/// A grasp from straight above at (x, y, z) of an item whose box, of `size` edges, has its centre
/// `depth` metres further along the tool's z axis (negative: above the grasp point).
inline std::shared_ptr<velmarin_protocol::srv::ArmGrab::Request> topGrasp(
  double x, double y, double z, double depth,
  const Eigen::Vector3d & size = Eigen::Vector3d::Constant(0.06))
{
  auto r = std::make_shared<velmarin_protocol::srv::ArmGrab::Request>();
  r->trash_type = 1;
  r->target_pose.position.x = x;
  r->target_pose.position.y = y;
  r->target_pose.position.z = z;
  // Half a turn about x: the tool's z axis points down (a message quaternion starts with w = 1).
  r->target_pose.orientation.w = 0.0;
  r->target_pose.orientation.x = 1.0;
  r->obb_pose.orientation.w = 1.0;
  r->obb_pose.position.z = depth;
  r->obb_size.x = size.x();
  r->obb_size.y = size.y();
  r->obb_size.z = size.z();
  return r;
}

}  // namespace test_support

#endif  // GRAB_REQUESTS_HPP_
