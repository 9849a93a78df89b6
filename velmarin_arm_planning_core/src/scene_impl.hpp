#ifndef VELMARIN_ARM_PLANNING_CORE__SRC__SCENE_IMPL_HPP_
#define VELMARIN_ARM_PLANNING_CORE__SRC__SCENE_IMPL_HPP_

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "collision_world.hpp"
#include "kinematics.hpp"
#include "robot_model.hpp"
#include "velmarin_arm_planning_core/manipulator_plan_scene.hpp"

namespace velmarin_arm_planning_core
{

/// Inside of ManipulatorPlanScene, shared with the library's planner.
class ManipulatorPlanScene::Impl
{
public:
  /// Model and solver of the current planned group; replaced as a whole by a group change.
  struct ModelState
  {
    std::shared_ptr<const detail::RobotModel> robot;
    std::shared_ptr<const detail::Kinematics> kinematics;
    /// Collision geometry of each link as one triangle mesh in the link frame (may be empty).
    std::vector<detail::TriangleMesh> link_meshes;
  };

  std::shared_ptr<const ModelState> state() const
  {
    std::lock_guard<std::mutex> lock(state_mutex);
    return state_;
  }
  void setState(std::shared_ptr<const ModelState> s)
  {
    std::lock_guard<std::mutex> lock(state_mutex);
    state_ = std::move(s);
  }

  /// Valid size, finite values and inside the limits (1e-6 rad of slack for values that were
  /// clamped or read back from a driver).
  static bool inLimits(const detail::RobotModel & robot, const std::vector<double> & joints);

  bool isValid(const std::vector<double> & joints);

  /// Per planned joint: an upper bound on the distance of any collision body moved by that joint
  /// (attached objects included) from the joint's axis, metres. Turning the joints by dq moves
  /// no body point farther than sum(|dq_i| * radius_i). Empty without a model.
  std::vector<double> sweepRadii() const;

  /// The scene frozen as it stands: model, paddings, attached objects and octree. A planning
  /// query checks every state against one snapshot, so an octree or padding that changes while
  /// it runs cannot leave it with a path checked partly against one world and partly against
  /// another.
  class Snapshot
  {
public:
    bool isValid(const std::vector<double> & joints);
    /// The same answer with a margin: negative when invalid; otherwise a distance (metres) that
    /// every point of the robot may move from this state with no collision possible (0 when
    /// none is found). Joint limits are not part of the margin.
    double validMargin(const std::vector<double> & joints);
    std::vector<double> sweepRadii() const;
    /// An independent copy of the same frozen scene, for checks on another thread.
    std::unique_ptr<Snapshot> copy() const;

private:
    friend class Impl;
    std::shared_ptr<const ModelState> state_;
    std::unique_ptr<detail::CollisionWorld> collision_;
  };
  /// Null without a model.
  std::unique_ptr<Snapshot> snapshot() const;

  std::string description_dir;
  std::string urdf_text, srdf_text, joint_limits_text;
  double configured_padding = 0.0;
  std::unique_ptr<detail::CollisionWorld> collision;  // null without a model

  mutable std::mutex tool_mutex;  // guards tool_matrix
  Eigen::Matrix4d tool_matrix = Eigen::Matrix4d::Identity();

private:
  mutable std::mutex state_mutex;  // guards state_
  std::shared_ptr<const ModelState> state_;
};

}  // namespace velmarin_arm_planning_core

#endif  // VELMARIN_ARM_PLANNING_CORE__SRC__SCENE_IMPL_HPP_
