#include "velmarin_arm_sim/trajectory_controller.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

namespace velmarin_arm_sim
{
namespace
{
constexpr char kPreemptedByGoal[] = "Current goal cancelled due to new incoming action.";
}

TrajectoryController::TrajectoryController(
  std::vector<std::string> joint_names, std::vector<double> initial_positions,
  double max_joint_speed)
: joint_names_(std::move(joint_names)),
  max_joint_speed_(max_joint_speed > 0 ? max_joint_speed : 1.0),
  positions_(std::move(initial_positions))
{
  positions_.resize(joint_names_.size(), 0.0);
  velocities_.assign(joint_names_.size(), 0.0);
  desired_positions_ = positions_;
  desired_velocities_ = velocities_;
}

void TrajectoryController::setFaults(const FaultConfig & faults)
{
  std::lock_guard<std::mutex> lock(mutex_);
  faults_ = faults;
}

FaultConfig TrajectoryController::faults() const
{
  std::lock_guard<std::mutex> lock(mutex_);
  return faults_;
}

bool TrajectoryController::acceptGoal(const JointTrajectory & trajectory, double now) const
{
  std::lock_guard<std::mutex> lock(mutex_);
  switch (faults_.goal_acceptance) {
    case GoalAcceptance::Reject:
      return false;
    case GoalAcceptance::RejectInvalid:
      return static_cast<bool>(validateTrajectory(trajectory, joint_names_, now));
    case GoalAcceptance::Accept:
      break;
  }
  return true;
}

void TrajectoryController::queueOutcomeLocked(const ActiveGoal & goal, GoalOutcome outcome)
{
  // A controller that "never answers" keeps every result of the goals it took under that switch.
  if (goal.outcome == TrajectoryOutcome::Never) {
    return;
  }
  outcome.goal_id = goal.id;
  pending_outcomes_.push_back(std::move(outcome));
}

void TrajectoryController::preemptLocked(const std::string & reason, double now)
{
  if (goal_) {
    // Aborted, not canceled: an action goal can only end as canceled after a cancel request,
    // and a pre-empted goal never had one.
    GoalOutcome o;
    o.end = GoalEnd::Aborted;
    o.error_code = fjt_error::INVALID_GOAL;
    o.error_string = reason;
    o.due_time = now;
    queueOutcomeLocked(*goal_, std::move(o));
    goal_.reset();
  }
  if (move_) {
    pending_moves_.push_back({move_->id, 2, "joint move interrupted by a new command"});
    move_.reset();
  }
  std::fill(velocities_.begin(), velocities_.end(), 0.0);
  desired_positions_ = positions_;
  desired_velocities_ = velocities_;
}

void TrajectoryController::startGoal(
  std::uint64_t goal_id, const JointTrajectory & trajectory, double now)
{
  std::lock_guard<std::mutex> lock(mutex_);
  advanceLocked(now);
  preemptLocked(kPreemptedByGoal, now);

  ActiveGoal g;
  g.id = goal_id;
  g.outcome = faults_.trajectory_result;
  g.result_delay = faults_.result_delay;
  g.abort_code = faults_.abort_error_code;

  const ValidationResult valid = validateTrajectory(trajectory, joint_names_, now);
  if (!valid) {
    GoalOutcome o;
    o.end = GoalEnd::Aborted;
    o.error_code = valid.error_code;
    o.error_string = valid.message;
    o.due_time = now + g.result_delay;
    // An invalid goal is answered even under "never": the controller did not take it on.
    g.outcome = TrajectoryOutcome::Succeed;
    queueOutcomeLocked(g, std::move(o));
    return;
  }
  g.start = trajectory.start_time > 0.0 ? trajectory.start_time : now;
  g.sampler = std::make_unique<TrajectorySampler>(
    trajectory, jointOrder(trajectory.joint_names, joint_names_), positions_);
  g.stop_after = g.sampler->duration() * faults_.abort_at_fraction;
  goal_ = std::move(g);
}

bool TrajectoryController::cancelGoal(std::uint64_t goal_id, double now)
{
  std::lock_guard<std::mutex> lock(mutex_);
  advanceLocked(now);
  if (!goal_ || goal_->id != goal_id) {
    return false;
  }
  GoalOutcome o;
  o.end = GoalEnd::Canceled;
  o.error_code = fjt_error::SUCCESSFUL;
  o.error_string = "Goal cancelled on request.";
  o.due_time = now;
  queueOutcomeLocked(*goal_, std::move(o));
  goal_.reset();
  std::fill(velocities_.begin(), velocities_.end(), 0.0);
  desired_positions_ = positions_;
  desired_velocities_ = velocities_;
  return true;
}

std::uint64_t TrajectoryController::startJointMove(
  const std::vector<double> & target, double speed_ratio, double now)
{
  std::lock_guard<std::mutex> lock(mutex_);
  advanceLocked(now);
  const std::uint64_t id = next_move_id_++;
  if (faults_.movj_error_code != 0) {
    pending_moves_.push_back({id, faults_.movj_error_code, "simulated joint move failure"});
    return id;
  }
  const bool finite = std::all_of(target.begin(), target.end(), [](double v) {return std::isfinite(v);});
  if (target.size() != joint_names_.size() || !finite) {
    pending_moves_.push_back({id, 1, "joint target must hold " +
        std::to_string(joint_names_.size()) + " finite values"});
    return id;
  }
  preemptLocked("Current goal cancelled due to a joint move command.", now);
  // Unit speed ratios outside (0, 1] fall back to the nearest sensible value rather than
  // stalling the arm or exceeding its speed.
  const double ratio = std::clamp(std::isfinite(speed_ratio) ? speed_ratio : 1.0, 0.05, 1.0);
  double largest = 0.0;
  for (std::size_t j = 0; j < target.size(); ++j) {
    largest = std::max(largest, std::abs(target[j] - positions_[j]));
  }
  ActiveMove m;
  m.id = id;
  m.start = now;
  m.duration = largest / (max_joint_speed_ * ratio);
  m.from = positions_;
  m.to = target;
  move_ = std::move(m);
  advanceLocked(now);
  return id;
}

bool TrajectoryController::streamTarget(const std::vector<double> & target, double now)
{
  std::lock_guard<std::mutex> lock(mutex_);
  const bool finite = std::all_of(target.begin(), target.end(), [](double v) {return std::isfinite(v);});
  if (target.size() != joint_names_.size() || !finite) {
    return false;
  }
  advanceLocked(now);
  if (goal_ || move_) {
    preemptLocked("Current goal cancelled due to a streamed joint command.", now);
  }
  positions_ = target;
  std::fill(velocities_.begin(), velocities_.end(), 0.0);
  desired_positions_ = positions_;
  desired_velocities_ = velocities_;
  return true;
}

void TrajectoryController::advanceLocked(double now)
{
  if (goal_) {
    ActiveGoal & g = *goal_;
    double t = now - g.start;
    const bool aborting = g.outcome == TrajectoryOutcome::Abort;
    const double end = aborting ? g.stop_after : g.sampler->duration();
    if (t >= 0.0) {
      const auto s = g.sampler->sample(std::min(t, end));
      positions_ = s.positions;
      velocities_ = t >= end ? std::vector<double>(positions_.size(), 0.0) : s.velocities;
      desired_positions_ = positions_;
      desired_velocities_ = velocities_;
    }
    if (t >= end) {
      GoalOutcome o;
      if (aborting) {
        o.end = GoalEnd::Aborted;
        o.error_code = g.abort_code;
        o.error_string = "Simulated controller fault: aborted with error code " +
          std::to_string(g.abort_code) + ".";
      } else {
        o.end = GoalEnd::Succeeded;
        o.error_code = fjt_error::SUCCESSFUL;
        o.error_string = "";
      }
      o.due_time = g.start + end + g.result_delay;
      queueOutcomeLocked(g, std::move(o));
      goal_.reset();
    }
  }
  if (move_) {
    ActiveMove & m = *move_;
    const double t = now - m.start;
    const double s = m.duration > 0 ? std::clamp(t / m.duration, 0.0, 1.0) : 1.0;
    for (std::size_t j = 0; j < positions_.size(); ++j) {
      positions_[j] = m.from[j] + s * (m.to[j] - m.from[j]);
      velocities_[j] = s < 1.0 ? (m.to[j] - m.from[j]) / m.duration : 0.0;
    }
    desired_positions_ = positions_;
    desired_velocities_ = velocities_;
    if (s >= 1.0) {
      pending_moves_.push_back({m.id, 0, "arrived"});
      move_.reset();
    }
  }
}

TrajectoryController::Events TrajectoryController::update(double now)
{
  std::lock_guard<std::mutex> lock(mutex_);
  advanceLocked(now);
  Events e;
  auto due = std::stable_partition(pending_outcomes_.begin(), pending_outcomes_.end(),
      [now](const GoalOutcome & o) {return o.due_time <= now;});
  e.outcomes.assign(std::make_move_iterator(pending_outcomes_.begin()), std::make_move_iterator(due));
  pending_outcomes_.erase(pending_outcomes_.begin(), due);
  e.joint_moves = std::move(pending_moves_);
  pending_moves_.clear();
  return e;
}

ArmSnapshot TrajectoryController::snapshot() const
{
  std::lock_guard<std::mutex> lock(mutex_);
  ArmSnapshot s;
  s.positions = positions_;
  s.velocities = velocities_;
  s.desired_positions = desired_positions_;
  s.desired_velocities = desired_velocities_;
  if (goal_) {
    s.active_goal = goal_->id;
  }
  return s;
}

}  // namespace velmarin_arm_sim
