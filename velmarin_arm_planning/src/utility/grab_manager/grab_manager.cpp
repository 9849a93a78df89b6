#include "velmarin_arm_planning/grab_manager.hpp"

#include <cmath>
#include <limits>
#include <utility>

#include "velmarin_arm_planning/joint_limit_slack.hpp"
#include "velmarin_arm_planning/log_helpers.hpp"
#include "velmarin_arm_planning/logger.hpp"
#include "velmarin_arm_planning_core/joint_limits.hpp"
#include "velmarin_arm_planning_core/trajectory_generator.hpp"

// A joint value the node takes as on a limit must be one the planning core takes the same way.
static_assert(kJointLimitSlack == velmarin_arm_planning_core::JOINT_LIMIT_SLACK);

namespace
{
constexpr double kWrapThreshold = 4.71238898038469;  // 3 pi / 2
constexpr double kTwoPi = 2.0 * M_PI;
}  // namespace

GrabManager::GrabManager(PlanSceneInterface * scene)
: plan_scene_interface_(scene),
  tool_matrix_(Eigen::Matrix4d::Identity()),
  n_dof_(0),
  trash_type_(0),
  env_type_(0),
  scene_mutex_(nullptr)
{
  bool supported = true;
  scene_ = makeGrabSceneAccess(scene, &supported);
  if (!supported) {
    velmarinLogError("GrabManager: the planning scene offers no kinematics, no goal can be found");
  }
  n_dof_ = plan_scene_interface_->getJointLimits(joint_limits_);
  // The generator reads the same limits for itself; if it throws, the members built so far are
  // released by their own destructors.
  trajectory_generator_ =
    std::make_unique<velmarin_arm_planning_core::TrajectoryGenerator>(plan_scene_interface_);
}

GrabManager::~GrabManager() = default;

void GrabManager::setToolMatrix(Eigen::Matrix4d tool_matrix)
{
  tool_matrix_ = tool_matrix;
}

PlanSceneInterface * GrabManager::getPlanSceneInterface()
{
  return plan_scene_interface_;
}

velmarin_arm_planning_core::TrajectoryGenerator * GrabManager::getTrajectoryGenerator()
{
  return trajectory_generator_.get();
}

int GrabManager::updateSceneOctomap(std::shared_ptr<octomap::OcTree> octree)
{
  velmarinLogInfo("GrabManager start update scene octomap");
  // The scene's answer carries nothing the octree rebuild could act on.
  scene_->updateWorldOctomap(std::shared_ptr<const octomap::OcTree>(std::move(octree)));
  return 0;
}

void GrabManager::setSceneMutex(std::recursive_mutex * mutex)
{
  scene_mutex_ = mutex;
}

std::unique_lock<std::recursive_mutex> GrabManager::lockScene()
{
  if (scene_mutex_ == nullptr) {
    return std::unique_lock<std::recursive_mutex>();
  }
  return std::unique_lock<std::recursive_mutex>(*scene_mutex_);
}

bool GrabManager::CheckOutOfRange(std::vector<double> joints)
{
  return !clampIntoRange(joints);
}

bool GrabManager::clampIntoRange(std::vector<double> & joints)
{
  if (static_cast<int>(joints.size()) != n_dof_ || joint_limits_.size() != joints.size()) {
    velmarinLogInfo("GrabManager::CheckOutOfRange n!=n_dof_");
    return false;
  }
  // The closed form puts a branch that lies on a limit a rounding error beyond it. Moved onto the
  // limit, the solution still reaches the pose within the rounding of the pose itself.
  return clampIntoJointLimits(joints, joint_limits_);
}

int GrabManager::filterOutOfRangeResults(
  std::vector<std::vector<double>> candidates, std::vector<std::vector<double>> & in_range)
{
  in_range.clear();
  for (auto & candidate : candidates) {
    if (clampIntoRange(candidate)) {
      in_range.push_back(std::move(candidate));
    }
  }
  return 0;
}

void GrabManager::wrapJointAngles(
  const std::vector<double> & reference, std::vector<double> & joints)
{
  const std::size_t n = std::min(reference.size(), joints.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (std::fabs(reference[i] - joints[i]) > kWrapThreshold) {
      joints[i] += reference[i] > joints[i] ? kTwoPi : -kTwoPi;
    }
  }
}
