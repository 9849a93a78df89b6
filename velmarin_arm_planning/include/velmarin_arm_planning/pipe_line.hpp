#ifndef VELMARIN_ARM_PLANNING__PIPE_LINE_HPP_
#define VELMARIN_ARM_PLANNING__PIPE_LINE_HPP_

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "velmarin_arm_planning/joint_limit_slack.hpp"
#include "velmarin_arm_planning_core/manipulator_plan_scene.hpp"
#include "velmarin_arm_planning_core/path_plan_and_post_processing.hpp"
#include "velmarin_arm_planning_core/trajectory_data.hpp"

/// The node's single entry to collision-free path planning: keeps the start and goal joints of
/// the next plan, applies a padding choice to the scene, runs the planning core's plan pipeline
/// up to twice and keeps the path closest to a straight line in joint space.
///
/// Borrows the scene, which must outlive the pipeline; never deletes it.
///
/// Thread safety: none of its own. Start, goal, padding and the scene are shared, so the
/// sequence updateStartState, setGoalState, runPipeLine of one caller must not interleave with
/// another's; the node holds its motion lock around each such sequence.
class PipeLine
{
public:
  /// Padding types of runPipeLine.
  static constexpr int RESTORE_ROBOT_PADDING = 1;
  static constexpr int PIPELINE_PADDING = 2;

  /// The planner call of one attempt (start, goal, output samples), replaceable for tests.
  using PlannerCall = std::function<int (
        std::vector<double> start, std::vector<double> goal, std::vector<TrajectoryData> & out)>;

  PipeLine(ManipulatorPlanScene * plan_scene, bool real_robot_flag);
  ~PipeLine();

  PipeLine(const PipeLine &) = delete;
  PipeLine & operator=(const PipeLine &) = delete;

  /// Sets the start of the next plan, clamped into the joint limits when its size matches the
  /// joint count (used unclamped otherwise). Returns 0.
  int updateStartState(std::vector<double> start);
  /// Sets the goal of the next plan. When its size matches the joint count, joints at most
  /// kJointLimitSlack beyond a limit are moved onto it; otherwise, and for a goal further out,
  /// it is used as given. Returns 0.
  int setGoalState(std::vector<double> goal);
  /// Robot padding (metres) that padding type PIPELINE_PADDING applies.
  void setPadding(double padding);
  int setPlannedJointGroup(std::string group);
  /// Hands `tree` to the scene's world octree. Returns 0.
  int updateSceneOctomap(std::shared_ptr<octomap::OcTree> tree);

  /**
   * Plans from the start to the goal state: applies `padding_type` to the scene, runs the
   * planner up to twice (a second time only when the first failed or its path is more than 1.1
   * times the straight joint-space distance) and keeps the shorter path relative to that
   * distance. Returns 0 with the chosen path in `path`; 0 with `path` untouched when the last
   * attempt succeeded but gave no usable path (start equal to goal); otherwise the planner's
   * code of the last attempt, `path` untouched.
   */
  int runPipeLine(std::vector<TrajectoryData> & path, int padding_type);
  /// The same with RESTORE_ROBOT_PADDING and without the per-attempt log lines.
  int runPipeLine(std::vector<TrajectoryData> & path);

  /// Sum of all joint-space steps over the straight distance from the first to the last sample
  /// (both summed absolute joint differences). NaN for an empty path or one that does not move,
  /// infinite when only the end equals the start.
  double computePathLengthRatio(const std::vector<TrajectoryData> & path);

  const std::vector<double> & startJoints() const {return start_joints_;}
  const std::vector<double> & goalJoints() const {return goal_joints_;}
  double padding() const {return padding_;}

  /// Replaces the planner call of every attempt (tests script planner outcomes with it).
  void setPlannerCall(PlannerCall call);

private:
  int runAttempts(std::vector<TrajectoryData> & path, bool log_attempts);
  int plan(std::vector<TrajectoryData> & samples);

  ManipulatorPlanScene * scene_;
  PlanSceneInterface * scene_interface_;
  std::shared_ptr<PathPlanAndPostProcessing> path_planner_;
  std::vector<double> start_joints_;  ///< rad
  std::vector<double> goal_joints_;  ///< rad
  bool is_real_robot_;
  double padding_;  ///< metres
  PlannerCall planner_call_;
};

#endif  // VELMARIN_ARM_PLANNING__PIPE_LINE_HPP_
