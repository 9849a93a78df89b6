#ifndef GRAB_MANAGER__FAKE_GRAB_SCENE_HPP_
#define GRAB_MANAGER__FAKE_GRAB_SCENE_HPP_

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <Eigen/Core>

#include "velmarin_arm_planning/grab_manager_scene.hpp"
#include "velmarin_arm_planning_core/plan_scene_interface.hpp"

namespace test_support
{

/// A planning scene whose answers are scripted and whose calls are recorded, so that the
/// searches' candidate orders, counts and scene side effects can be checked exactly.
class FakeGrabScene : public PlanSceneInterface, public GrabSceneAccess
{
public:
  struct IkAnswer
  {
    int code = -2;
    std::vector<std::vector<double>> solutions;
  };

  explicit FakeGrabScene(int n_dof = 6, double limit = 3.0)
  {
    for (int i = 0; i < n_dof; ++i) {
      limits.emplace_back(-limit, limit);
      vmax.push_back(1.0);
      amax.push_back(2.0);
    }
  }

  // ---- scripting
  std::vector<std::pair<double, double>> limits;
  std::vector<double> vmax;
  std::vector<double> amax;
  int vel_acc_count = -1;  ///< returned by getJointVelAccLimits; -1 means the limit count
  /// All-solutions IK: called with the flange target and the call's index; default: no solution.
  std::function<IkAnswer(const Eigen::Matrix4d &, std::size_t)> ik =
    [](const Eigen::Matrix4d &, std::size_t) {return IkAnswer{};};
  /// Validity; default: everything valid.
  std::function<bool(const std::vector<double> &)> valid =
    [](const std::vector<double> &) {return true;};
  /// Forward kinematics; default: the fixed pose `fk_pose`.
  Eigen::Matrix4d fk_pose = Eigen::Matrix4d::Identity();
  std::function<int(const std::vector<double> &, Eigen::Matrix4d &)> fk;
  int single_ik_code = 0;
  std::vector<double> single_ik_solution;

  // ---- records
  std::vector<Eigen::Matrix4d> ik_targets;
  std::vector<std::vector<double>> valid_calls;
  std::vector<std::vector<double>> fk_calls;
  std::vector<Eigen::Matrix4d> single_ik_targets;
  std::vector<std::vector<double>> single_ik_seeds;
  std::vector<std::string> padding_calls;  ///< "robot <m>", "gripper <m>", "recover"
  std::vector<std::shared_ptr<const octomap::OcTree>> octrees;

  // ---- PlanSceneInterface
  int getJointLimits(std::vector<std::pair<double, double>> & out) override
  {
    out = limits;
    return static_cast<int>(limits.size());
  }
  int getJointVelAccLimits(std::vector<double> & v, std::vector<double> & a) override
  {
    v = vmax;
    a = amax;
    return vel_acc_count >= 0 ? vel_acc_count : static_cast<int>(limits.size());
  }
  bool isValid(const std::vector<double> & joints) override
  {
    valid_calls.push_back(joints);
    return valid(joints);
  }

  // ---- GrabSceneAccess
  int forwardKinematics(const std::vector<double> & joints, Eigen::Matrix4d & pose) override
  {
    fk_calls.push_back(joints);
    if (fk) {
      return fk(joints, pose);
    }
    pose = fk_pose;
    return 0;
  }
  int inverseKinematics(
    const Eigen::MatrixXd & pose, std::vector<std::vector<double>> & solutions) override
  {
    const Eigen::Matrix4d target = pose;
    ik_targets.push_back(target);
    IkAnswer answer = ik(target, ik_targets.size() - 1);
    if (answer.code == 0) {
      solutions = answer.solutions;
    }
    return answer.code;
  }
  int inverseKinematics(const Eigen::MatrixXd & pose, std::vector<double> & solution) override
  {
    single_ik_targets.push_back(pose);
    single_ik_seeds.push_back(solution);
    if (single_ik_code == 0) {
      solution = single_ik_solution;
    }
    return single_ik_code;
  }
  void setRobotPadding(double padding) override
  {
    padding_calls.push_back("robot " + std::to_string(padding));
  }
  void setGripperPadding(double padding) override
  {
    padding_calls.push_back("gripper " + std::to_string(padding));
  }
  void recoverRobotPadding() override {padding_calls.push_back("recover");}
  int updateWorldOctomap(std::shared_ptr<const octomap::OcTree> tree) override
  {
    octrees.push_back(std::move(tree));
    return 0;
  }
};

/// A pose from a rotation and a position.
inline Eigen::Matrix4d makePose(const Eigen::Matrix3d & rotation, const Eigen::Vector3d & position)
{
  Eigen::Matrix4d pose = Eigen::Matrix4d::Identity();
  pose.block<3, 3>(0, 0) = rotation;
  pose.block<3, 1>(0, 3) = position;
  return pose;
}

/// Position and rotation of a pose (also usable inside assertion macros).
inline Eigen::Vector3d position(const Eigen::Matrix4d & pose) {return pose.block<3, 1>(0, 3);}
inline Eigen::Matrix3d rotation(const Eigen::Matrix4d & pose) {return pose.block<3, 3>(0, 0);}
inline Eigen::Vector3d zAxis(const Eigen::Matrix4d & pose) {return pose.block<3, 1>(0, 2);}

/// Signed angle from `from` to `to` about `axis` (all unit vectors, both normal to `axis`).
inline double signedAngle(
  const Eigen::Vector3d & from, const Eigen::Vector3d & to, const Eigen::Vector3d & axis)
{
  return std::atan2(from.cross(to).dot(axis), from.dot(to));
}

}  // namespace test_support

#endif  // GRAB_MANAGER__FAKE_GRAB_SCENE_HPP_
