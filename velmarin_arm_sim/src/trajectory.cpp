#include "velmarin_arm_sim/trajectory.hpp"

#include <algorithm>
#include <cmath>
#include <set>

namespace velmarin_arm_sim
{
namespace
{

bool allFinite(const std::vector<double> & v)
{
  return std::all_of(v.begin(), v.end(), [](double x) {return std::isfinite(x);});
}

std::vector<double> reorder(const std::vector<double> & v, const std::vector<std::size_t> & order)
{
  if (v.empty()) {
    return {};
  }
  std::vector<double> out(order.size());
  for (std::size_t j = 0; j < order.size(); ++j) {
    out[j] = v[order[j]];
  }
  return out;
}

}  // namespace

std::vector<std::size_t> jointOrder(
  const std::vector<std::string> & names, const std::vector<std::string> & controller_joints)
{
  std::vector<std::size_t> order;
  if (names.size() != controller_joints.size() ||
    std::set<std::string>(names.begin(), names.end()).size() != names.size())
  {
    return order;
  }
  for (const auto & joint : controller_joints) {
    const auto it = std::find(names.begin(), names.end(), joint);
    if (it == names.end()) {
      return {};
    }
    order.push_back(static_cast<std::size_t>(it - names.begin()));
  }
  return order;
}

ValidationResult validateTrajectory(
  const JointTrajectory & traj, const std::vector<std::string> & controller_joints, double now)
{
  ValidationResult r;
  auto fail = [&r](std::int32_t code, std::string text) {
      r.error_code = code;
      r.message = std::move(text);
      return r;
    };
  if (traj.joint_names.empty()) {
    return fail(fjt_error::INVALID_JOINTS, "Empty joint names on incoming trajectory.");
  }
  for (const auto & name : traj.joint_names) {
    if (std::find(controller_joints.begin(), controller_joints.end(), name) ==
      controller_joints.end())
    {
      return fail(fjt_error::INVALID_JOINTS,
               "Incoming joint " + name + " doesn't match the controller's joints.");
    }
  }
  if (jointOrder(traj.joint_names, controller_joints).empty()) {
    return fail(fjt_error::INVALID_JOINTS,
             "Joints on incoming trajectory don't match the controller joints (each exactly once).");
  }
  if (traj.points.empty()) {
    return fail(fjt_error::INVALID_GOAL, "Empty trajectory received.");
  }
  const std::size_t n = traj.joint_names.size();
  double previous = -1.0;
  for (std::size_t i = 0; i < traj.points.size(); ++i) {
    const TrajectoryPoint & p = traj.points[i];
    const std::string at = " at point " + std::to_string(i) + ".";
    if (!std::isfinite(p.time_from_start) || p.time_from_start < 0.0) {
      return fail(fjt_error::INVALID_GOAL, "Negative or non-finite time_from_start" + at);
    }
    if (i > 0 && p.time_from_start <= previous) {
      return fail(fjt_error::INVALID_GOAL,
               "Time between points " + std::to_string(i - 1) + " and " + std::to_string(i) +
               " is not strictly increasing.");
    }
    previous = p.time_from_start;
    if (p.positions.size() != n) {
      return fail(fjt_error::INVALID_GOAL, "Mismatched joint count in positions" + at);
    }
    if (!p.velocities.empty() && p.velocities.size() != n) {
      return fail(fjt_error::INVALID_GOAL, "Mismatched joint count in velocities" + at);
    }
    if (!p.accelerations.empty() && p.accelerations.size() != n) {
      return fail(fjt_error::INVALID_GOAL, "Mismatched joint count in accelerations" + at);
    }
    if (!allFinite(p.positions) || !allFinite(p.velocities) || !allFinite(p.accelerations)) {
      return fail(fjt_error::INVALID_GOAL, "Non-finite value" + at);
    }
  }
  if (traj.start_time > 0.0 && traj.start_time + traj.points.back().time_from_start < now) {
    return fail(fjt_error::OLD_HEADER_TIMESTAMP,
             "Received trajectory with non-zero start time that ends in the past.");
  }
  return r;
}

TrajectorySampler::TrajectorySampler(
  const JointTrajectory & traj, const std::vector<std::size_t> & order,
  const std::vector<double> & start_positions)
{
  const std::size_t n = order.size();
  Knot start;
  start.time = 0.0;
  start.positions = start_positions;
  start.positions.resize(n, 0.0);
  // The arm is taken as resting when the trajectory begins.
  start.velocities.assign(n, 0.0);
  start.accelerations.assign(n, 0.0);
  const bool first_at_zero = !traj.points.empty() && traj.points.front().time_from_start <= 0.0;
  if (!first_at_zero) {
    knots_.push_back(start);
  }
  for (const auto & p : traj.points) {
    Knot k;
    k.time = p.time_from_start;
    k.positions = reorder(p.positions, order);
    k.velocities = reorder(p.velocities, order);
    k.accelerations = reorder(p.accelerations, order);
    knots_.push_back(std::move(k));
  }
  if (knots_.empty()) {
    knots_.push_back(start);
  }
}

TrajectorySampler::State TrajectorySampler::sample(double t) const
{
  State s;
  const std::size_t n = knots_.front().positions.size();
  s.velocities.assign(n, 0.0);
  s.accelerations.assign(n, 0.0);
  if (t <= knots_.front().time) {
    s.positions = knots_.front().positions;
    return s;
  }
  if (t >= knots_.back().time) {
    s.positions = knots_.back().positions;
    return s;
  }
  std::size_t k = 1;
  while (knots_[k].time < t) {
    ++k;
  }
  const Knot & a = knots_[k - 1];
  const Knot & b = knots_[k];
  const double T = b.time - a.time;
  const double x = t - a.time;
  const bool has_vel = !b.velocities.empty();
  const bool has_acc = has_vel && !b.accelerations.empty();
  s.positions.resize(n);
  for (std::size_t j = 0; j < n; ++j) {
    const double p0 = a.positions[j];
    const double p1 = b.positions[j];
    if (!has_vel) {
      const double slope = (p1 - p0) / T;
      s.positions[j] = p0 + slope * x;
      s.velocities[j] = slope;
      continue;
    }
    const double v0 = a.velocities.empty() ? 0.0 : a.velocities[j];
    const double v1 = b.velocities[j];
    if (!has_acc) {
      // Cubic Hermite through both end positions and velocities.
      const double c2 = (3 * (p1 - p0) - (2 * v0 + v1) * T) / (T * T);
      const double c3 = (2 * (p0 - p1) + (v0 + v1) * T) / (T * T * T);
      s.positions[j] = p0 + v0 * x + c2 * x * x + c3 * x * x * x;
      s.velocities[j] = v0 + 2 * c2 * x + 3 * c3 * x * x;
      s.accelerations[j] = 2 * c2 + 6 * c3 * x;
      continue;
    }
    const double a0 = a.accelerations.empty() ? 0.0 : a.accelerations[j];
    const double a1 = b.accelerations[j];
    // Quintic through positions, velocities and accelerations at both ends.
    const double T2 = T * T;
    const double T3 = T2 * T;
    const double T4 = T3 * T;
    const double T5 = T4 * T;
    const double c0 = p0;
    const double c1 = v0;
    const double c2 = a0 / 2.0;
    const double c3 = (20 * (p1 - p0) - (8 * v1 + 12 * v0) * T - (3 * a0 - a1) * T2) / (2 * T3);
    const double c4 = (30 * (p0 - p1) + (14 * v1 + 16 * v0) * T + (3 * a0 - 2 * a1) * T2) /
      (2 * T4);
    const double c5 = (12 * (p1 - p0) - (6 * v1 + 6 * v0) * T - (a0 - a1) * T2) / (2 * T5);
    s.positions[j] = c0 + c1 * x + c2 * x * x + c3 * x * x * x + c4 * x * x * x * x +
      c5 * x * x * x * x * x;
    s.velocities[j] = c1 + 2 * c2 * x + 3 * c3 * x * x + 4 * c4 * x * x * x + 5 * c5 * x * x * x * x;
    s.accelerations[j] = 2 * c2 + 6 * c3 * x + 12 * c4 * x * x + 20 * c5 * x * x * x;
  }
  return s;
}

}  // namespace velmarin_arm_sim
