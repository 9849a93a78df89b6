#ifndef VELMARIN_ARM_SIM__TRAJECTORY_CONTROLLER_HPP_
#define VELMARIN_ARM_SIM__TRAJECTORY_CONTROLLER_HPP_

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "velmarin_arm_sim/fault_config.hpp"
#include "velmarin_arm_sim/trajectory.hpp"

namespace velmarin_arm_sim
{

enum class GoalEnd { Succeeded, Aborted, Canceled };

/// A finished goal whose result is due for sending.
struct GoalOutcome
{
  std::uint64_t goal_id = 0;
  GoalEnd end = GoalEnd::Succeeded;
  std::int32_t error_code = fjt_error::SUCCESSFUL;
  std::string error_string;
  double due_time = 0.0;  ///< seconds of the controller clock at which to send it
};

/// Answer of a joint move (the driver's `OneObjectiveJoint` service).
struct JointMoveAnswer
{
  std::uint64_t move_id = 0;
  std::int32_t success = 0;  ///< 0: arrived
  std::string message;
};

/// The arm as the driver sees it, for joint states and feedback.
struct ArmSnapshot
{
  std::vector<double> positions;
  std::vector<double> velocities;
  /// Desired state of the running goal; equals the actual state when idle.
  std::vector<double> desired_positions;
  std::vector<double> desired_velocities;
  std::optional<std::uint64_t> active_goal;
};

/// Simulated joint trajectory controller and joint-move executor of one arm.
///
/// Time is passed in by the caller (seconds of the driver's clock), so the state machine can be
/// stepped deterministically in tests. The arm follows commands exactly; faults come only from
/// the configured switches. All methods are thread-safe.
class TrajectoryController
{
public:
  /// One of: a goal result to send, a joint-move answer to send.
  struct Events
  {
    std::vector<GoalOutcome> outcomes;
    std::vector<JointMoveAnswer> joint_moves;
  };

  TrajectoryController(
    std::vector<std::string> joint_names, std::vector<double> initial_positions,
    double max_joint_speed = 1.0);

  const std::vector<std::string> & jointNames() const {return joint_names_;}

  void setFaults(const FaultConfig & faults);
  FaultConfig faults() const;

  /// The send-goal answer: true to accept.
  bool acceptGoal(const JointTrajectory & trajectory, double now) const;

  /// Starts an accepted goal. A running goal is pre-empted (aborted with INVALID_GOAL and the text
  /// a joint trajectory controller gives) and a running joint move is answered as interrupted.
  /// An invalid goal ends at once as aborted with its error code.
  void startGoal(std::uint64_t goal_id, const JointTrajectory & trajectory, double now);

  /// Cancels a goal that is still running; the arm holds where it is. False if it is not running.
  bool cancelGoal(std::uint64_t goal_id, double now);

  /// Starts a joint move to `target` at `speed_ratio` of the maximum joint speed. Returns the move
  /// id; its answer comes from update() on arrival, or at once for a refused move.
  std::uint64_t startJointMove(const std::vector<double> & target, double speed_ratio, double now);

  /// A streamed joint target: the arm is put there at once, pre-empting a running goal or move.
  /// Returns false (and ignores it) when its size does not match the arm.
  bool streamTarget(const std::vector<double> & target, double now);

  /// Advances the arm to `now` and returns what became due.
  Events update(double now);

  ArmSnapshot snapshot() const;

private:
  struct ActiveGoal
  {
    std::uint64_t id = 0;
    double start = 0.0;
    std::unique_ptr<TrajectorySampler> sampler;
    TrajectoryOutcome outcome = TrajectoryOutcome::Succeed;
    double stop_after = 0.0;      ///< aborting goals stop here, seconds after start
    std::int32_t abort_code = 0;
    double result_delay = 0.0;
  };
  struct ActiveMove
  {
    std::uint64_t id = 0;
    double start = 0.0;
    double duration = 0.0;
    std::vector<double> from;
    std::vector<double> to;
  };

  void advanceLocked(double now);
  void preemptLocked(const std::string & reason, double now);
  void queueOutcomeLocked(const ActiveGoal & goal, GoalOutcome outcome);

  const std::vector<std::string> joint_names_;
  const double max_joint_speed_;  ///< rad/s at speed ratio 1

  mutable std::mutex mutex_;
  // Everything below is guarded by mutex_.
  FaultConfig faults_;
  std::vector<double> positions_;
  std::vector<double> velocities_;
  std::vector<double> desired_positions_;
  std::vector<double> desired_velocities_;
  std::optional<ActiveGoal> goal_;
  std::optional<ActiveMove> move_;
  std::vector<GoalOutcome> pending_outcomes_;
  std::vector<JointMoveAnswer> pending_moves_;
  std::uint64_t next_move_id_ = 1;
};

}  // namespace velmarin_arm_sim

#endif  // VELMARIN_ARM_SIM__TRAJECTORY_CONTROLLER_HPP_
