#ifndef VELMARIN_ARM_PLANNING__GRAB_MANAGER_SCENE_HPP_
#define VELMARIN_ARM_PLANNING__GRAB_MANAGER_SCENE_HPP_

#include <memory>
#include <vector>

#include <Eigen/Core>

namespace octomap
{
class OcTree;
}

namespace velmarin_arm_planning_core
{
class PlanSceneInterface;
}

/// The scene operations the grab manager needs beyond `PlanSceneInterface` (which carries only
/// the joint limits and the validity check): kinematics, paddings and the octree hand-over.
///
/// The planning core's `ManipulatorPlanScene` offers them as plain member functions; the grab
/// manager reaches them through this interface so that a test scene can script the answers and
/// record the calls. A scene object that derives from both `PlanSceneInterface` and this class
/// is used directly; a `ManipulatorPlanScene` is wrapped by an adapter.
class GrabSceneAccess
{
public:
  virtual ~GrabSceneAccess() = default;

  /// Flange pose of `joints` in the base frame. 0 on success; otherwise `pose` is unchanged.
  virtual int forwardKinematics(const std::vector<double> & joints, Eigen::Matrix4d & pose) = 0;
  /// Every inverse-kinematics solution of a flange pose; 0 means at least one was written.
  virtual int inverseKinematics(
    const Eigen::MatrixXd & pose, std::vector<std::vector<double>> & solutions) = 0;
  /// One solution of a flange pose, seeded by what `solution` holds; 0 on success.
  virtual int inverseKinematics(const Eigen::MatrixXd & pose, std::vector<double> & solution) = 0;
  virtual void setRobotPadding(double padding) = 0;
  virtual void setGripperPadding(double padding) = 0;
  virtual void recoverRobotPadding() = 0;
  virtual int updateWorldOctomap(std::shared_ptr<const octomap::OcTree> tree) = 0;
};

/// Finds the scene operations of `scene`: the scene itself when it implements GrabSceneAccess,
/// an adapter over a ManipulatorPlanScene, or, for any other scene, an object that answers
/// every kinematic query with a failure and ignores padding and octree calls. Never null.
std::unique_ptr<GrabSceneAccess> makeGrabSceneAccess(
  velmarin_arm_planning_core::PlanSceneInterface * scene, bool * supported = nullptr);

#endif  // VELMARIN_ARM_PLANNING__GRAB_MANAGER_SCENE_HPP_
