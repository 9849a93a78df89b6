#ifndef VELMARIN_ARM_PLANNING_CORE__MANIPULATOR_PLAN_SCENE_HPP_
#define VELMARIN_ARM_PLANNING_CORE__MANIPULATOR_PLAN_SCENE_HPP_

#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <Eigen/Core>

#include "velmarin_arm_planning_core/joint_limits.hpp"
#include "velmarin_arm_planning_core/plan_scene_interface.hpp"
#include "velmarin_arm_planning_core/result_codes.hpp"
#include "velmarin_arm_planning_core/trajectory_data.hpp"

// Kept as declarations so that users of the scene do not compile PCL or octomap headers unless
// they use those types themselves.
namespace octomap
{
class OcTree;
}
namespace pcl
{
struct PolygonMesh;
}

namespace velmarin_arm_planning_core
{

/// Planning scene of one serial arm: robot model, kinematics and collision checking.
///
/// Poses are 4x4 homogeneous matrices in the frame of the robot base link (metres). Joint vectors
/// hold one value per planned joint, in the order of getPlanedJointNames (rad). The "flange" is
/// the child link of the last planned joint; forward and inverse kinematics work on its pose.
///
/// Thread safety: every operation may be called from any thread. Kinematic queries use only
/// immutable model data; operations that change or read the collision world (paddings, attached
/// objects, octree, isValid) are serialised by the scene. The scene never blocks on anything but
/// its own locks.
///
/// Construction never throws: an unusable description is logged once and leaves a scene whose
/// joint count is 0 and whose operations answer result_code::MODEL_NOT_LOADED (or false / empty).
class ManipulatorPlanScene : public PlanSceneInterface
{
public:
  /**
   * @param description_dir directory of the robot description; `urdf_file` and `srdf_file` are
   *   relative to it unless absolute. `package://` URIs inside the URDF are resolved through the
   *   ament index, falling back to paths relative to the description directory.
   * @param group planned joint group of the SRDF (a chain from the base towards the flange).
   * @param robot_padding distance added around every robot link for collision checks, metres.
   * @param robot_scale relative enlargement of every link's collision geometry (0.01 = 1 %).
   * @param gripper_link_name link that also gets the gripper padding (with the attached end
   *   effector).
   * @param dh_table the arm driver's modified DH table, rows alpha(i-1) [rad], a(i-1) [m],
   *   d(i) [m], theta offset(i) [rad], one column per joint. Compared with the URDF at
   *   construction; a disagreement is logged as an error with its size. An empty table skips the
   *   check.
   */
  ManipulatorPlanScene(
    std::string description_dir, std::string urdf_file, std::string srdf_file,
    std::string group, double robot_padding, double robot_scale, std::string gripper_link_name,
    const std::vector<std::vector<double>> & dh_table);

  ~ManipulatorPlanScene() override;

  // One scene owns collision objects and locks; a copy would share neither correctly.
  ManipulatorPlanScene(const ManipulatorPlanScene &) = delete;
  ManipulatorPlanScene & operator=(const ManipulatorPlanScene &) = delete;

  // ---- PlanSceneInterface
  int getJointLimits(std::vector<std::pair<double, double>> & joint_limits) override;
  int getJointVelAccLimits(std::vector<double> & vmax, std::vector<double> & amax) override;
  bool isValid(const std::vector<double> & joints) override;

  // ---- model
  /// Clears and fills `names` with the planned joint names; returns their count.
  int getPlanedJointNames(std::vector<std::string> & names);
  /// Root link of the URDF ("" without a model).
  std::string getRobotBaseLinkName();
  /// The URDF text as read from disk ("" without a model).
  std::string getRobotDescriptions();
  /// Planned joint count, 0 without a usable model.
  int getDof() const;
  /// Switches the planned group to another SRDF group with the same joint count. Returns 0, or
  /// UNKNOWN_NAME / INVALID_ARGUMENT leaving the current group in place.
  int setPlannedJointGroup(const std::string & group);
  /// Name of the flange link (child of the last planned joint).
  std::string getFlangeLinkName() const;

  // ---- kinematics
  /// Flange pose of `joints`. Returns 0, or INVALID_ARGUMENT (pose left unchanged).
  int forwardKinematics(std::vector<double> joints, Eigen::Matrix4d & pose);
  /// Same, written as a 4x4 dynamic matrix (resized).
  int forwardKinematics(std::vector<double> joints, Eigen::MatrixXd & pose);

  /// Every joint solution of a flange pose, without limit or collision filtering: each
  /// closed-form branch with angles in (-pi, pi], followed by its copies shifted by multiples of
  /// 2 pi that stay inside the joint limits. Deterministic order. Each solution reproduces the
  /// pose to 1e-6 m and 1e-6 rad. `solutions` is cleared first. Returns 0 with at least one
  /// solution, NO_IK_SOLUTION, or INVALID_ARGUMENT for a pose that is not 4x4, not finite or not
  /// a proper rigid transform.
  int inverseKinematics(const Eigen::MatrixXd & pose, std::vector<std::vector<double>> & solutions);

  /// The in-limit solution nearest (Euclidean in joint space) to the seed held in `solution`
  /// on entry; an entry of the wrong size (e.g. empty) uses the home posture (all zeros clamped
  /// into the limits). A solution whose joints lie at most JOINT_LIMIT_SLACK beyond a limit counts
  /// as in limits, with those joints moved onto the limit. On 0 `solution` holds the result;
  /// otherwise it is left unchanged.
  int inverseKinematics(const Eigen::MatrixXd & pose, std::vector<double> & solution);

  /// Pose of the tool end: flange pose times the tool matrix. The tool matrix starts as the
  /// fixed transform from the flange to the URDF's `tool_link` (identity without one) and can
  /// be replaced with setToolMatrix. Identity for invalid joints.
  Eigen::Matrix4d getToolEndTransform(const std::vector<double> & joints);
  void setToolMatrix(const Eigen::Matrix4d & flange_to_tool);
  Eigen::Matrix4d getToolMatrix() const;

  /// Every link of the URDF except the root, each relative to its parent link, parents before
  /// children. `joints` must point to getDof() values. Empty for a null pointer or a
  /// non-finite value.
  std::vector<LinkTransform> getLinkTransforms(double * joints);
  std::vector<LinkTransform> getLinkTransforms(const double * joints);
  std::vector<LinkTransform> getLinkTransforms(const std::vector<double> & joints);

  /// One triangle mesh per link that has collision geometry (URDF order, attached end effector
  /// last), posed at `joints` in the base frame, with float x, y, z fields. `meshes` is cleared
  /// first. Returns 0 or INVALID_ARGUMENT / MODEL_NOT_LOADED.
  int getLinkPolygonMeshs(const std::vector<double> & joints, std::vector<pcl::PolygonMesh> & meshes);

  // ---- collision world
  /// Replaces the world obstacles with the occupied leaves of `tree` (null clears them). The
  /// scene keeps the pointer: the caller must not modify that tree afterwards; hand over a new
  /// tree instead. Returns 0.
  int updateWorldOctomap(std::shared_ptr<const octomap::OcTree> tree);

  /// Robot padding (metres) for every link, in force until changed.
  void setRobotPadding(double padding);
  /// Additional padding (metres) for the gripper link and the attached end effector.
  void setGripperPadding(double padding);
  /// Restores the robot padding the scene was built with.
  void recoverRobotPadding();
  double getRobotPadding() const;
  double getGripperPadding() const;

  /**
   * Attaches a box to `link`. A box with the same name is replaced.
   * @param pose box centre pose in the link's frame
   * @param size three edge lengths, metres (must point to three positive finite values)
   * @param scale factor on the edge lengths
   * @param padding distance added on every side, metres
   * @param touch_links links the box may touch; contacts with them are not collisions
   * Returns 0, INVALID_ARGUMENT or UNKNOWN_NAME.
   */
  int addAttachedCollisionObjectToLink(
    const std::string & name, const std::string & link, const std::set<std::string> & touch_links,
    const Eigen::Matrix4d & pose, const double * size, double scale, double padding);

  /// Attaches a mesh (file path or `package://` URI; STL, DAE, OBJ...) to `link`, placed at
  /// `pose` in the link's frame, scaled by `scale` and grown by `padding` (metres). It is
  /// checked against the world and the robot except `touch_links`, and gets the gripper padding.
  /// An object with the same id is replaced. Returns 0, INVALID_ARGUMENT, UNKNOWN_NAME,
  /// MESH_NOT_FOUND (no such file) or MESH_LOAD_FAILED (a file that is no readable mesh).
  int addAttachedEndEffectorToLink(
    const std::string & id, const std::string & link, const std::set<std::string> & touch_links,
    const Eigen::Matrix4d & pose, const std::string & mesh_uri, double scale, double padding);

  /// Detaches the box or end effector `name`. Returns 0 whether or not it was attached.
  int removeAttachedCollisionObjectFromLink(const std::string & name);

  /// Names of the attached objects, sorted.
  std::vector<std::string> getAttachedObjectNames();

  class Impl;
  /// For the library's own planner; not part of the node-facing interface.
  Impl & impl() {return *impl_;}

private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace velmarin_arm_planning_core

using velmarin_arm_planning_core::ManipulatorPlanScene;

#endif  // VELMARIN_ARM_PLANNING_CORE__MANIPULATOR_PLAN_SCENE_HPP_
