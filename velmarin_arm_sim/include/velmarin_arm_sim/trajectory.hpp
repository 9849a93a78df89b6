#ifndef VELMARIN_ARM_SIM__TRAJECTORY_HPP_
#define VELMARIN_ARM_SIM__TRAJECTORY_HPP_

#include <cstdint>
#include <string>
#include <vector>

namespace velmarin_arm_sim
{

/// Result codes of a FollowJointTrajectory goal, as control_msgs defines them.
namespace fjt_error
{
constexpr std::int32_t SUCCESSFUL = 0;
constexpr std::int32_t INVALID_GOAL = -1;
constexpr std::int32_t INVALID_JOINTS = -2;
constexpr std::int32_t OLD_HEADER_TIMESTAMP = -3;
constexpr std::int32_t PATH_TOLERANCE_VIOLATED = -4;
constexpr std::int32_t GOAL_TOLERANCE_VIOLATED = -5;
}  // namespace fjt_error

/// One waypoint. Velocities and accelerations are optional (empty) and, when given, hold one
/// value per joint. Radians, rad/s, rad/s^2; time in seconds from the trajectory start.
struct TrajectoryPoint
{
  std::vector<double> positions;
  std::vector<double> velocities;
  std::vector<double> accelerations;
  double time_from_start = 0.0;
};

/// A trajectory as received, independent of the transport.
struct JointTrajectory
{
  /// Absolute start time in seconds of the controller's clock; 0 starts at once.
  double start_time = 0.0;
  std::vector<std::string> joint_names;
  std::vector<TrajectoryPoint> points;
};

struct ValidationResult
{
  std::int32_t error_code = fjt_error::SUCCESSFUL;
  std::string message;
  explicit operator bool() const {return error_code == fjt_error::SUCCESSFUL;}
};

/// Checks a trajectory against the controller's joints the way a joint trajectory controller
/// does: every controller joint named exactly once, points present, per-point sizes right, times
/// non-negative and strictly increasing, values finite, and a stamped trajectory not already over.
ValidationResult validateTrajectory(
  const JointTrajectory & trajectory, const std::vector<std::string> & controller_joints,
  double now);

/// Samples a validated trajectory, reordered into the controller's joint order, starting from the
/// state the arm is in when it is accepted. Segments are quintic where both ends give velocities
/// and accelerations, cubic where they give velocities, and linear otherwise, so a trajectory of
/// bare positions is followed along straight lines in joint space.
class TrajectorySampler
{
public:
  struct State
  {
    std::vector<double> positions;
    std::vector<double> velocities;
    std::vector<double> accelerations;
  };

  /// @param order for each controller joint, its index in the trajectory's joint list
  TrajectorySampler(
    const JointTrajectory & trajectory, const std::vector<std::size_t> & order,
    const std::vector<double> & start_positions);

  /// Duration from start to the last point, seconds.
  double duration() const {return knots_.back().time;}
  /// State at `t` seconds after the start; clamps to the first and last knot.
  State sample(double t) const;
  const std::vector<double> & finalPositions() const {return knots_.back().positions;}

private:
  struct Knot
  {
    double time = 0.0;
    std::vector<double> positions;
    std::vector<double> velocities;     // empty: not given
    std::vector<double> accelerations;  // empty: not given
  };
  std::vector<Knot> knots_;
};

/// Index of each controller joint in `names`; empty when a joint is missing or repeated.
std::vector<std::size_t> jointOrder(
  const std::vector<std::string> & names, const std::vector<std::string> & controller_joints);

}  // namespace velmarin_arm_sim

#endif  // VELMARIN_ARM_SIM__TRAJECTORY_HPP_
