#ifndef VELMARIN_ARM_PLANNING__GRAB_MANAGER_HPP_
#define VELMARIN_ARM_PLANNING__GRAB_MANAGER_HPP_

#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include <Eigen/Core>

#include "velmarin_arm_planning/grab_manager_scene.hpp"
#include "velmarin_arm_planning/grab_manager_types.hpp"
#include "velmarin_arm_planning/joint_limit_slack.hpp"
#include "velmarin_arm_planning_core/plan_scene_interface.hpp"
#include "velmarin_arm_planning_core/trajectory_data.hpp"
// Light (std and Eigen only); included so that users of getTrajectoryGenerator can call it.
#include "velmarin_arm_planning_core/trajectory_generator.hpp"

/**
 * Grasp and place goal generator over the node's planning scene.
 *
 * Poses are 4x4 homogeneous transforms in the robot base frame (metres, radians). A goal pose is
 * the pose of the tool end; the tool matrix is the flange-to-tool-end transform, and inverse
 * kinematics is always asked for goal * tool^-1, the flange pose. Joint vectors hold one value
 * per planned joint, in the scene's order; solution lists keep the order inverse kinematics gave.
 * Every search returns 0 or a negative code and stops at its first accepted candidate.
 *
 * Paddings are scene-wide: each search sets the paddings it needs and leaves them so (the grab
 * goal search leaves robot and gripper padding at 0, the release point searches leave the robot
 * padding at 0.01 m, the transition searches leave the configured one); the next motion sets
 * the padding it needs.
 *
 * Thread safety: the object itself does not change after start-up apart from the types stored by
 * the grab search. The scene it drives is shared with the motion layer, so a search must not
 * overlap a plan on another thread. When a scene mutex is given (setSceneMutex), every search and
 * solver holds it for its whole run; the motion layer holds the same (recursive) mutex around its
 * plans, so a search never changes a padding under a running plan, and a caller that already
 * holds it around a search and the motion that follows is not blocked. The octree hand-over
 * (updateSceneOctomap) does not take it: the scene serialises the swap itself, and the octree
 * rebuild holds its own mutex while calling here.
 *
 * The scene is borrowed and must outlive the grab manager.
 */
class GrabManager
{
public:
  /// Reads the joint limits and the joint count from `scene` and builds a trajectory generator
  /// on it.
  explicit GrabManager(PlanSceneInterface * scene);
  ~GrabManager();

  // Owns the trajectory generator; a copy would delete it twice.
  GrabManager(const GrabManager &) = delete;
  GrabManager & operator=(const GrabManager &) = delete;

  // ---- scene services
  void setToolMatrix(Eigen::Matrix4d tool_matrix);
  PlanSceneInterface * getPlanSceneInterface();
  /// The grab manager keeps ownership.
  velmarin_arm_planning_core::TrajectoryGenerator * getTrajectoryGenerator();
  /// Hands the octree to the scene (the scene keeps the pointer). Always 0.
  int updateSceneOctomap(std::shared_ptr<octomap::OcTree> octree);
  /// The lock that keeps motions apart; null (the default) means callers serialise themselves.
  void setSceneMutex(std::recursive_mutex * mutex);

  /// True when `joints` is unusable: wrong length, a non-finite value, or a joint more than
  /// kJointLimitSlack beyond its (inclusive) limits.
  bool CheckOutOfRange(std::vector<double> joints);
  /// The opposite of CheckOutOfRange, and a usable `joints` is moved into the limits: a joint
  /// at most kJointLimitSlack beyond one is set to it. An unusable `joints` is left as it was.
  bool clampIntoRange(std::vector<double> & joints);
  /// Keeps the in-range vectors of `candidates`, in order, each moved into the limits as
  /// clampIntoRange does. Always 0.
  int filterOutOfRangeResults(
    std::vector<std::vector<double>> candidates, std::vector<std::vector<double>> & in_range);
  /// Moves each joint one full turn toward the reference when they differ by more than 3 pi / 2.
  void wrapJointAngles(const std::vector<double> & reference, std::vector<double> & joints);

  // ---- IK funnel and selection
  /// In-range, collision-free solutions of goal * tool^-1. 0, -1 (no IK), -3 (none in range),
  /// -2 (all collide, `solutions` then empty). On -1 and -3 `solutions` is untouched.
  int solveValidIkResults(
    Eigen::Matrix4d goal, Eigen::Matrix4d tool_matrix,
    std::vector<std::vector<double>> & solutions);
  /// In-range solutions of goal * tool^-1, no collision check. 0, -1 or -3.
  int solveInRangeIkResults(
    Eigen::Matrix4d goal, Eigen::Matrix4d tool_matrix,
    std::vector<std::vector<double>> & solutions);
  /// The collision-free in-range solution of the flange pose `target` nearest to `reference`.
  /// 0, -1, -3 or -2.
  int solveValidCleastResult(
    Eigen::Matrix4d target, std::vector<double> reference, std::vector<double> & result);
  /// Preference for small |q1| + |q2|, then small |q0|, then (six joints) small |q3|.
  /// 0, -1 (empty list) or -2 (fewer than four joints).
  int selectSuitableOne(
    const std::vector<std::vector<double>> & candidates, std::vector<double> & result);
  /// The candidate nearest to `reference` in L1 over joints 0 to 3. 0, -1 or -2.
  int selectSuitableOne(
    const std::vector<std::vector<double>> & candidates, std::vector<double> & result,
    std::vector<double> reference);

  // ---- classification and radial geometry
  int getGrabPrincipalAxisType(Eigen::Matrix4d pose);
  /// `size` points to three edge lengths in metres, in any order.
  int getObjectShapeType(const double * size);
  int getTrashType(int class_id);
  // The radial operations need the horizontal direction from the base's vertical axis to the
  // pose's position. For a position on that axis there is none: they then return a pose with
  // NaN entries, which the solvers refuse without asking inverse kinematics. A zero tilt or a
  // zero offset needs no direction and returns the input unchanged.
  Eigen::Matrix4d radialTopDownPose(Eigen::Matrix4d pose);
  Eigen::Matrix4d tiltPoseAboutRadialNormal(Eigen::Matrix4d pose, double angle);
  Eigen::Matrix4d offsetPoseInRadialPlane(Eigen::Matrix4d pose, double distance, double angle);
  /// Rotation about `axis` (unit length, in the pose's own frame) by `angle`, right-handed.
  Eigen::Matrix4d rotatePoseAboutAxis(Eigen::Matrix4d pose, const Point3D & axis, double angle);
  void normalizedCrossProduct(const Point3D & a, const Point3D & b, Point3D & result);
  /// Angle of the tool z axis against straight down, and of the position direction against
  /// straight down, both in [0, pi].
  void calRotateRangeOfToolZAxis(
    Eigen::Matrix4d pose, double & tool_axis_angle, double & radial_angle);

  // ---- grab goal search
  /// One inverse-kinematics solution of goal * tool_matrix_^-1 (the stored tool matrix); no
  /// filtering, no padding change. 0 or the scene's code.
  int generateMoveGoal(Eigen::Matrix4d goal, std::vector<double> & result);
  int generateMoveGoalWithTypes(
    Eigen::Matrix4d goal, Eigen::Matrix4d tool_matrix, const double * object_size,
    std::vector<double> reference, TrashType trash_type, EnvType env_type,
    std::vector<double> & result, Eigen::Matrix4d & tool_end_pose);
  int generateMoveGoalWithTypes(
    Eigen::Matrix4d goal, Eigen::Matrix4d tool_matrix, const double * object_size,
    TrashType trash_type, EnvType env_type, std::vector<double> & result,
    Eigen::Matrix4d & tool_end_pose);
  /// Grab paddings (robot and gripper 0), full search, choice nearest to `reference`.
  /// 0, -1 (search failed) or -2 (selection failed).
  int generateMoveGoal(
    Eigen::Matrix4d goal, Eigen::Matrix4d tool_matrix, const double * object_size,
    std::vector<double> reference, std::vector<double> & result, Eigen::Matrix4d & tool_end_pose);
  int generateMoveGoal(
    Eigen::Matrix4d goal, Eigen::Matrix4d tool_matrix, const double * object_size,
    std::vector<double> & result, Eigen::Matrix4d & tool_end_pose);
  /// Path paddings (robot restored, gripper 0.01), simple search, reference-free choice.
  int generateMoveGoal(
    Eigen::Matrix4d goal, Eigen::Matrix4d tool_matrix, std::vector<double> & result);
  /// Simple search: the goal, then 18 tilts of 5 degrees. 0 or -1.
  int generateMoveGoals(
    Eigen::Matrix4d goal, Eigen::Matrix4d tool_matrix,
    std::vector<std::vector<double>> & solutions);
  /// Full search by axis class, env type, shape and trash type. 0 or -1. `tool_end_pose` is
  /// the goal on failure, the accepted candidate on success (see the source for the 2 cm
  /// height gain that makes it differ from the solved pose in two branches).
  int generateMoveGoals(
    Eigen::Matrix4d goal, Eigen::Matrix4d tool_matrix, const double * object_size,
    std::vector<std::vector<double>> & solutions, Eigen::Matrix4d & tool_end_pose);

  // ---- transition point
  /// Approach point near the grasp pose FK(grab_goal_joints) * tool_matrix. 0, or -1
  /// (HORIZONTAL, VERTICAL), -33 / -44 (OTHER_DIRECTION rising / falling sweep).
  int generateTransitionPoint(
    std::vector<double> grab_goal_joints, Eigen::Matrix4d tool_matrix,
    std::vector<double> & transition_joints, double obb_max_z);

  // ---- release, return and place points (each 0 or -1)
  int generateReleaseTransitionPoint(
    std::vector<double> reference, Eigen::Matrix4d tool_matrix, std::vector<double> & result);
  int generateReturnTransitionPoint(
    std::vector<double> reference, Eigen::Matrix4d tool_matrix, std::vector<double> & result);
  int generatePlaceTransitionPoint(
    std::vector<double> reference, Eigen::Matrix4d tool_matrix, std::vector<double> & result);
  int generateReleasePoint(
    std::vector<double> reference, Eigen::Matrix4d tool_matrix, std::vector<double> & result);
  int generateReleaseBackPoint(
    std::vector<double> reference, Eigen::Matrix4d tool_matrix, std::vector<double> & result);
  /// `place_area`: base angle min, max (rad), horizontal radius min, max (m).
  int generateRandomXyOfPose(
    std::vector<double> start_joints, Eigen::Matrix4d tool_matrix, std::vector<double> place_area,
    std::vector<double> & result, Eigen::Matrix4d & tool_end_pose);

  // ---- Cartesian path
  /// `n` flange poses from FK(start) to FK(end), each solved and the path timed into `out`.
  /// 0, -1 (n < 3), -2 (a pose without solution or a degenerate rotation), -3 (no limits), or
  /// the trajectory generator's own non-zero code when it cannot time the path (logged as such).
  int generateCartesianPath(
    const std::vector<double> & start, const std::vector<double> & end,
    std::vector<TrajectoryData> & out, int n);

private:
  struct RadialCandidate
  {
    double angle;
    double distance;
  };
  // Shared loop of the release, return and place searches.
  int radialSearch(
    const std::vector<double> & reference, const Eigen::Matrix4d & tool_matrix,
    const std::vector<RadialCandidate> & candidates, std::vector<double> & result,
    double * accepted_distance);
  std::unique_lock<std::recursive_mutex> lockScene();

  PlanSceneInterface * plan_scene_interface_;
  Eigen::Matrix4d tool_matrix_;
  std::vector<std::pair<double, double>> joint_limits_;  ///< (lower, upper) rad per joint
  int n_dof_;
  std::unique_ptr<velmarin_arm_planning_core::TrajectoryGenerator> trajectory_generator_;
  int trash_type_;  ///< a TrashType, set by generateMoveGoalWithTypes
  int env_type_;    ///< an EnvType, set by generateMoveGoalWithTypes
  std::unique_ptr<GrabSceneAccess> scene_;
  std::recursive_mutex * scene_mutex_;  ///< borrowed from the motion layer, may be null
};

#endif  // VELMARIN_ARM_PLANNING__GRAB_MANAGER_HPP_
