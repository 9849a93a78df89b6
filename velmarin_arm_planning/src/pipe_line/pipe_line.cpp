#include "velmarin_arm_planning/pipe_line.hpp"

#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>

#include "velmarin_arm_planning/logger.hpp"

namespace
{

// A path whose length ratio is at or above this is never taken; also the score while no path
// has been chosen.
constexpr double kNoPathScore = 100000.0;
// A path at most this much longer than the straight joint-space line needs no second attempt.
constexpr double kGoodEnoughRatio = 1.1;
constexpr int kMaxAttempts = 2;
// The planner gives the same path for the same seed, and its own fallback searches take the next
// few seeds: each attempt starts this far from the previous one.
constexpr std::uint32_t kSeedsPerAttempt = 1000;

}  // namespace

PipeLine::PipeLine(ManipulatorPlanScene * plan_scene, bool real_robot_flag)
: scene_(plan_scene),
  scene_interface_(plan_scene),
  path_planner_(std::make_shared<PathPlanAndPostProcessing>(scene_interface_)),
  is_real_robot_(real_robot_flag),
  padding_(0.0)
{
}

PipeLine::~PipeLine() = default;

int PipeLine::updateStartState(std::vector<double> start)
{
  start_joints_ = start;
  std::vector<std::pair<double, double>> limits;
  const int joint_count = scene_interface_->getJointLimits(limits);
  velmarinLogInfo("\033[41m joints_num is {} \033[0m", start.size());
  velmarinLogInfo("\033[41m flag is {} \033[0m", joint_count);
  if (joint_count >= 0 && start.size() == static_cast<std::size_t>(joint_count) &&
    limits.size() == start.size())
  {
    for (std::size_t i = 0; i < start.size(); ++i) {
      if (limits[i].first > start[i]) {
        start_joints_[i] = limits[i].first;
      } else if (start[i] > limits[i].second) {
        start_joints_[i] = limits[i].second;
      }
    }
  } else {
    velmarinLogInfo("\033[41m get joint space bounds failed! \033[0m");
  }
  return 0;
}

int PipeLine::setGoalState(std::vector<double> goal)
{
  // The planner refuses a goal the least bit outside the limits, yet goals are often the arm's
  // own reading (the return to where a task started) or a rounded copy of a limit. Unlike the
  // start, a goal further out stays as given: the planner's refusal is the answer for it.
  std::vector<std::pair<double, double>> limits;
  if (scene_interface_->getJointLimits(limits) >= 0) {
    clampIntoJointLimits(goal, limits);
  }
  goal_joints_ = std::move(goal);
  return 0;
}

void PipeLine::setPadding(double padding)
{
  padding_ = padding;
}

int PipeLine::setPlannedJointGroup(std::string group)
{
  return scene_->setPlannedJointGroup(group);
}

int PipeLine::updateSceneOctomap(std::shared_ptr<octomap::OcTree> tree)
{
  velmarinLogInfo("PipeLine start update scene octomap");
  scene_->updateWorldOctomap(std::shared_ptr<const octomap::OcTree>(std::move(tree)));
  return 0;
}

void PipeLine::setPlannerCall(PlannerCall call)
{
  planner_call_ = std::move(call);
}

double PipeLine::computePathLengthRatio(const std::vector<TrajectoryData> & path)
{
  if (path.empty()) {
    return std::numeric_limits<double>::quiet_NaN();
  }
  const std::size_t joints = path.front().positions.size();
  double length = 0.0;
  for (std::size_t i = 0; i + 1 < path.size(); ++i) {
    const auto & from = path[i].positions;
    const auto & to = path[i + 1].positions;
    // A short sample cannot be measured; it must not be read past its end.
    if (from.size() < joints || to.size() < joints) {
      return std::numeric_limits<double>::quiet_NaN();
    }
    for (std::size_t j = 0; j < joints; ++j) {
      length += std::fabs(to[j] - from[j]);
    }
  }
  const auto & first = path.front().positions;
  const auto & last = path.back().positions;
  if (last.size() < joints) {
    return std::numeric_limits<double>::quiet_NaN();
  }
  double direct = 0.0;
  for (std::size_t j = 0; j < joints; ++j) {
    direct += std::fabs(last[j] - first[j]);
  }
  return length / direct;
}

int PipeLine::plan(std::vector<TrajectoryData> & samples)
{
  if (planner_call_) {
    return planner_call_(start_joints_, goal_joints_, samples);
  }
  if (is_real_robot_) {
    return path_planner_->runPlanPipeline(start_joints_, goal_joints_, samples);
  }
  return path_planner_->runPlanPipelineSimulation(start_joints_, goal_joints_, samples);
}

int PipeLine::runAttempts(std::vector<TrajectoryData> & path, bool log_attempts)
{
  int code = -1;
  int attempt = 0;
  double best = kNoPathScore;
  std::vector<TrajectoryData> samples;
  // A second attempt with the first one's seed would only find the first path again. The
  // planner's options are put back afterwards, so every query starts from the same seed.
  const PathPlanAndPostProcessing::Options options = path_planner_->getOptions();
  struct RestoreOptions
  {
    PathPlanAndPostProcessing & planner;
    const PathPlanAndPostProcessing::Options & options;
    ~RestoreOptions() {planner.setOptions(options);}
  } restore{*path_planner_, options};
  do {
    PathPlanAndPostProcessing::Options attempt_options = options;
    attempt_options.seed = options.seed + static_cast<std::uint32_t>(attempt) * kSeedsPerAttempt;
    path_planner_->setOptions(attempt_options);
    code = plan(samples);
    if (code == 0) {
      const double ratio = computePathLengthRatio(samples);
      // NaN (no motion) never compares below the best score, so such a path is never taken.
      if (ratio < best) {
        best = ratio;
        path = samples;
      }
    }
    if (log_attempts) {
      velmarinLogInfo("Path plan try_num: {}", attempt);
      velmarinLogInfo("Path plan plan_score: {}", best);
      velmarinLogInfo("Path plan error code: {}", code);
    }
    ++attempt;
  } while (best > kGoodEnoughRatio && attempt < kMaxAttempts);

  if (best < kNoPathScore && code != 0) {
    code = 0;
  }
  if (code == 0) {
    return 0;
  }
  velmarinLogInfo("Path plan and post processing error!");
  return code;
}

int PipeLine::runPipeLine(std::vector<TrajectoryData> & path, int padding_type)
{
  if (padding_type == RESTORE_ROBOT_PADDING) {
    scene_->recoverRobotPadding();
  } else if (padding_type == PIPELINE_PADDING) {
    scene_->setRobotPadding(padding_);
  } else {
    velmarinLogInfo("other padding type");
  }
  return runAttempts(path, true);
}

int PipeLine::runPipeLine(std::vector<TrajectoryData> & path)
{
  scene_->recoverRobotPadding();
  return runAttempts(path, false);
}
