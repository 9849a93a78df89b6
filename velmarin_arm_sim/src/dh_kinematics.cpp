#include "velmarin_arm_sim/dh_kinematics.hpp"

#include <cmath>

#include <yaml-cpp/yaml.h>

namespace velmarin_arm_sim
{
namespace
{

bool finiteRow(const std::vector<double> & row)
{
  for (double v : row) {
    if (!std::isfinite(v)) {
      return false;
    }
  }
  return true;
}

DhTable fromNode(const YAML::Node & root)
{
  DhTable t;
  if (root.IsSequence()) {
    if (root.size() != 4) {
      throw std::runtime_error("DH table: a sequence form needs exactly four rows");
    }
    t.alpha = root[0].as<std::vector<double>>();
    t.a = root[1].as<std::vector<double>>();
    t.d = root[2].as<std::vector<double>>();
    t.theta_offset = root[3].as<std::vector<double>>();
  } else if (root.IsMap()) {
    if (root["dh_paras_1"]) {
      // The driver's service field order: alpha, a, theta offset, d.
      auto row = [&root](const char * k) {
          if (!root[k]) {
            throw std::runtime_error(std::string("DH table: missing row '") + k + "'");
          }
          return root[k].as<std::vector<double>>();
        };
      t.alpha = row("dh_paras_1");
      t.a = row("dh_paras_2");
      t.theta_offset = row("dh_paras_3");
      t.d = row("dh_paras_4");
      if (!t.valid()) {
        throw std::runtime_error("DH table: rows must be non-empty, equally long and finite");
      }
      return t;
    }
    for (const char * key : {"dh", "dh_table", "mdh", "dh_parameters"}) {
      if (root[key]) {
        return fromNode(root[key]);
      }
    }
    auto row = [&root](std::initializer_list<const char *> keys) {
        for (const char * k : keys) {
          if (root[k]) {
            return root[k].as<std::vector<double>>();
          }
        }
        throw std::runtime_error(std::string("DH table: missing row '") + *keys.begin() + "'");
      };
    t.alpha = row({"alpha"});
    t.a = row({"a"});
    t.d = row({"d"});
    t.theta_offset = row({"theta", "theta_offset", "offset"});
  } else {
    throw std::runtime_error("DH table: expected a map or a sequence of rows");
  }
  if (!t.valid()) {
    throw std::runtime_error("DH table: rows must be non-empty, equally long and finite");
  }
  return t;
}

}  // namespace

bool DhTable::valid() const
{
  const std::size_t n = alpha.size();
  return n > 0 && a.size() == n && d.size() == n && theta_offset.size() == n &&
         finiteRow(alpha) && finiteRow(a) && finiteRow(d) && finiteRow(theta_offset);
}

DhTable parseDhTable(const std::string & yaml_text)
{
  try {
    return fromNode(YAML::Load(yaml_text));
  } catch (const YAML::Exception & e) {
    throw std::runtime_error(std::string("DH table: ") + e.what());
  }
}

DhTable loadDhTable(const std::string & path)
{
  try {
    return fromNode(YAML::LoadFile(path));
  } catch (const YAML::Exception & e) {
    throw std::runtime_error("DH table '" + path + "': " + e.what());
  }
}

Eigen::Isometry3d dhForwardKinematics(const DhTable & table, const std::vector<double> & joints)
{
  Eigen::Isometry3d pose = Eigen::Isometry3d::Identity();
  for (std::size_t i = 0; i < table.joints(); ++i) {
    const double q = (i < joints.size() ? joints[i] : 0.0) + table.theta_offset[i];
    pose.rotate(Eigen::AngleAxisd(table.alpha[i], Eigen::Vector3d::UnitX()));
    pose.translate(Eigen::Vector3d(table.a[i], 0, 0));
    pose.rotate(Eigen::AngleAxisd(q, Eigen::Vector3d::UnitZ()));
    pose.translate(Eigen::Vector3d(0, 0, table.d[i]));
  }
  return pose;
}

namespace
{

/// Cylinder of `radius` from `from` to `to`; nothing when they (nearly) coincide.
void addSegment(
  std::vector<Solid> & solids, const std::string & name, const Eigen::Vector3d & from,
  const Eigen::Vector3d & to, double radius)
{
  const Eigen::Vector3d axis = to - from;
  const double length = axis.norm();
  if (length < 1e-6) {
    return;
  }
  Solid s;
  s.name = name;
  s.shape = SolidShape::Cylinder;
  s.pose = Eigen::Isometry3d::Identity();
  s.pose.translate(0.5 * (from + to));
  s.pose.rotate(Eigen::Quaterniond::FromTwoVectors(Eigen::Vector3d::UnitZ(), axis / length));
  s.half_extents = Eigen::Vector3d(radius, radius, 0.5 * length);
  s.color = {{230, 230, 235}};
  solids.push_back(std::move(s));
}

void addJoint(
  std::vector<Solid> & solids, const std::string & name, const Eigen::Vector3d & at, double radius)
{
  Solid s;
  s.name = name;
  s.shape = SolidShape::Sphere;
  s.pose = Eigen::Isometry3d::Identity();
  s.pose.translate(at);
  s.half_extents = Eigen::Vector3d::Constant(radius);
  s.color = {{230, 230, 235}};
  solids.push_back(std::move(s));
}

}  // namespace

std::vector<Solid> dhArmSolids(
  const DhTable & table, const std::vector<double> & joints, double radius)
{
  std::vector<Solid> solids;
  if (!(radius > 0.0)) {
    return solids;
  }
  Eigen::Isometry3d pose = Eigen::Isometry3d::Identity();
  addJoint(solids, "arm_frame0", pose.translation(), radius);
  for (std::size_t i = 0; i < table.joints(); ++i) {
    const std::string index = std::to_string(i + 1);
    const double q = (i < joints.size() ? joints[i] : 0.0) + table.theta_offset[i];
    pose.rotate(Eigen::AngleAxisd(table.alpha[i], Eigen::Vector3d::UnitX()));
    const Eigen::Vector3d start = pose.translation();
    pose.translate(Eigen::Vector3d(table.a[i], 0, 0));
    const Eigen::Vector3d elbow = pose.translation();
    pose.rotate(Eigen::AngleAxisd(q, Eigen::Vector3d::UnitZ()));
    pose.translate(Eigen::Vector3d(0, 0, table.d[i]));
    addSegment(solids, "arm_a" + index, start, elbow, radius);
    addSegment(solids, "arm_d" + index, elbow, pose.translation(), radius);
    addJoint(solids, "arm_frame" + index, pose.translation(), radius);
  }
  return solids;
}

}  // namespace velmarin_arm_sim
