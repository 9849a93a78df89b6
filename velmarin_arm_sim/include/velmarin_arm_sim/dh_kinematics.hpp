#ifndef VELMARIN_ARM_SIM__DH_KINEMATICS_HPP_
#define VELMARIN_ARM_SIM__DH_KINEMATICS_HPP_

#include <stdexcept>
#include <string>
#include <vector>

#include <Eigen/Geometry>

#include "velmarin_arm_sim/scene.hpp"

namespace velmarin_arm_sim
{

/// Modified (proximal) DH table, one column per joint:
/// T(i-1, i) = RotX(alpha(i-1)) TransX(a(i-1)) RotZ(q(i) + theta_offset(i)) TransZ(d(i)).
/// Angles in radians, lengths in metres.
struct DhTable
{
  std::vector<double> alpha;
  std::vector<double> a;
  std::vector<double> d;
  std::vector<double> theta_offset;

  std::size_t joints() const {return alpha.size();}
  /// All four rows present, equally long, non-empty and finite.
  bool valid() const;

  /// The rows in the order the node keeps them: alpha, a, d, theta offset.
  std::vector<std::vector<double>> rows() const {return {alpha, a, d, theta_offset};}
};

/// Reads a DH table from YAML. Accepted forms: the driver's answer `dh_paras_1` to `dh_paras_4`
/// (alpha, a, theta offset, d: the service's field order); a map with the sequences `alpha`, `a`, `d` and
/// `theta` (or `theta_offset`), either at the top or under `dh` / `dh_table` / `mdh`; or a
/// sequence of four rows in the order alpha, a, d, theta offset.
/// @throws std::runtime_error when the file is unreadable or the table malformed.
DhTable loadDhTable(const std::string & path);
DhTable parseDhTable(const std::string & yaml_text);

/// Pose of the last DH frame (the flange) in the base frame. Joints beyond the table are ignored;
/// missing joints count as 0.
Eigen::Isometry3d dhForwardKinematics(const DhTable & table, const std::vector<double> & joints);

/// The arm as the cameras see it: a cylinder of `radius` along each non-zero DH offset (the
/// a(i-1) step along the previous x axis, then the d(i) step along the joint's z axis) and a
/// sphere of the same radius at every frame origin, posed at `joints`. A stand-in for the link
/// shapes, close enough to them that the node's link removal takes these points away.
std::vector<Solid> dhArmSolids(
  const DhTable & table, const std::vector<double> & joints, double radius);

}  // namespace velmarin_arm_sim

#endif  // VELMARIN_ARM_SIM__DH_KINEMATICS_HPP_
