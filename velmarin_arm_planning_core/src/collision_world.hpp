#ifndef VELMARIN_ARM_PLANNING_CORE__SRC__COLLISION_WORLD_HPP_
#define VELMARIN_ARM_PLANNING_CORE__SRC__COLLISION_WORLD_HPP_

#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <Eigen/Geometry>

#include "mesh_loader.hpp"
#include "robot_model.hpp"

namespace octomap
{
class OcTree;
}

namespace velmarin_arm_planning_core
{
namespace detail
{

/// Collision checking of the robot against itself, its attached objects and the world octree,
/// with FCL.
///
/// Padding and scale are applied by rebuilding the collision shapes enlarged (primitives
/// exactly; meshes by stretching about their bounding-box centre so that the box grows by the
/// padding on every side), so a check costs no more with padding than without.
///
/// Pairs that are never checked: links of one rigid body (joined by fixed joints only), links of
/// bodies joined by one movable joint, the SRDF's disabled pairs, an attached object and its
/// touch links or its own rigid body, and two attached objects on one rigid body.
///
/// Thread safety: all public operations lock one mutex; isValid from several threads runs one at
/// a time.
class CollisionWorld
{
public:
  CollisionWorld(std::shared_ptr<const RobotModel> model, double robot_padding, double robot_scale,
    const std::string & gripper_link);
  ~CollisionWorld();

  /// Collision-free at the given link poses (one per model link, base frame)?
  bool isCollisionFree(const std::vector<Eigen::Isometry3d> & link_poses);

  /// The same answer with a margin: negative when not collision-free; otherwise a distance
  /// (metres) that every point of the robot and its attached objects may move from these poses
  /// with no collision possible, or 0 when none is found (a body near the octree or another
  /// body).
  double collisionFreeMargin(const std::vector<Eigen::Isometry3d> & link_poses);

  void setRobotPadding(double padding);
  void setGripperPadding(double padding);
  double robotPadding() const;
  double gripperPadding() const;

  void setOctree(std::shared_ptr<const octomap::OcTree> tree);
  std::shared_ptr<const octomap::OcTree> octree() const;

  struct AttachedObject
  {
    std::string name;
    int link = -1;
    std::set<int> touch_links;
    Eigen::Isometry3d pose = Eigen::Isometry3d::Identity();  ///< in the link frame
    bool end_effector = false;
    Eigen::Vector3d box_size = Eigen::Vector3d::Zero();  ///< box edges after scale, metres
    std::shared_ptr<const TriangleMesh> mesh;            ///< end effector, scaled
    double padding = 0.0;
  };
  void attach(const AttachedObject & object);
  bool detach(const std::string & name);
  std::vector<std::string> attachedNames() const;
  /// Per link: the largest distance from the link origin of any point of its (padded) collision
  /// bodies and attached objects; 0 for links without any.
  std::vector<double> linkBoundingRadii() const;

  /// Attached end effectors as meshes in their link frame (unpadded), with their link index.
  std::vector<std::pair<int, TriangleMesh>> endEffectorMeshes() const;

  /// An independent world with the paddings, attached objects and octree in force now; later
  /// changes of this world do not reach it. Shares the (immutable) collision geometry, so it is
  /// cheap to make: a planning query checks against one such copy from start to end.
  std::unique_ptr<CollisionWorld> snapshot() const;

private:
  CollisionWorld();
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace detail
}  // namespace velmarin_arm_planning_core

#endif  // VELMARIN_ARM_PLANNING_CORE__SRC__COLLISION_WORLD_HPP_
