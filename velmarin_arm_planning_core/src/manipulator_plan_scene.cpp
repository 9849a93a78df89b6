#include "velmarin_arm_planning_core/manipulator_plan_scene.hpp"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <random>
#include <utility>

#include <octomap/OcTree.h>
#include <pcl/PolygonMesh.h>
#include <pcl/conversions.h>
#include <pcl/point_cloud.h>
#include <pcl/point_types.h>

#include "log_format.hpp"
#include "scene_impl.hpp"

namespace velmarin_arm_planning_core
{

using detail::logError;
using detail::logInfo;
using detail::logWarn;

namespace
{

bool allFinite(const std::vector<double> & v)
{
  return std::all_of(v.begin(), v.end(), [](double x) {return std::isfinite(x);});
}

/// A 4x4 finite matrix with a rotation block (orthonormal, determinant +1) and a last row of
/// (0, 0, 0, 1), to 1e-6.
bool isRigidTransform(const Eigen::MatrixXd & m)
{
  if (m.rows() != 4 || m.cols() != 4 || !m.allFinite()) {
    return false;
  }
  const Eigen::Matrix3d r = m.topLeftCorner<3, 3>();
  return (r.transpose() * r - Eigen::Matrix3d::Identity()).norm() < 1e-6 &&
         std::abs(r.determinant() - 1.0) < 1e-6 &&
         (m.row(3) - Eigen::RowVector4d(0, 0, 0, 1)).norm() < 1e-9;
}

Eigen::Isometry3d toIsometry(const Eigen::MatrixXd & m)
{
  Eigen::Isometry3d t = Eigen::Isometry3d::Identity();
  t.linear() = m.topLeftCorner<3, 3>();
  t.translation() = m.topRightCorner<3, 1>();
  return t;
}

/// Flange pose from a modified (proximal) DH table: per joint RotX(alpha) TransX(a) RotZ(q +
/// offset) TransZ(d).
Eigen::Isometry3d dhFlange(const std::vector<std::vector<double>> & dh, const std::vector<double> & q)
{
  Eigen::Isometry3d t = Eigen::Isometry3d::Identity();
  for (size_t i = 0; i < q.size(); ++i) {
    t = t * Eigen::AngleAxisd(dh[0][i], Eigen::Vector3d::UnitX()) *
      Eigen::Translation3d(dh[1][i], 0, 0) *
      Eigen::AngleAxisd(q[i] + dh[3][i], Eigen::Vector3d::UnitZ()) *
      Eigen::Translation3d(0, 0, dh[2][i]);
  }
  return t;
}

/// rad: the largest disagreement between a DH table and a URDF of the same arm that values
/// written to a few decimals explain. Angles such as pi/2 are written 1.571 (3 decimals, off by
/// 2e-4 rad; at worst 5e-4), in the table or in the URDF's joint frames, and a few of them add
/// up along the chain: the sample arm's table written to 3 decimals differs from its URDF by
/// 6e-4 rad and 2.4e-4 m. A wrong table (a swapped row, a missing offset, a wrong length) is off
/// by a centimetre or a degree and more.
constexpr double DH_ROUNDING_ROTATION = 2e-3;

/// Compares the driver's DH table with the URDF over a fixed set of postures and logs the
/// largest difference. Arms whose URDF base or flange frame differ from the DH frames 0 and n
/// are compared after removing the constant offsets seen at the zero posture. Differences that
/// rounding explains (see DH_ROUNDING_ROTATION; in position, that angle over the arm's length)
/// are a warning, larger ones an error.
void checkDhTable(const detail::RobotModel & robot, const std::vector<std::vector<double>> & dh)
{
  if (dh.empty()) {
    logWarn("no DH table given: the URDF kinematics are used unchecked");
    return;
  }
  const size_t n = static_cast<size_t>(robot.dof());
  bool shape_ok = dh.size() == 4;
  for (const auto & row : dh) {
    shape_ok = shape_ok && row.size() == n && allFinite(row);
  }
  if (!shape_ok) {
    logError("DH table has ", dh.size(), " rows of sizes ",
      dh.empty() ? 0 : dh[0].size(), "...; expected 4 rows of ", n,
      " finite values: the URDF kinematics are used unchecked");
    return;
  }
  std::vector<double> zero(n, 0.0);
  const Eigen::Isometry3d urdf0 = robot.flangePose(zero.data());
  const Eigen::Isometry3d dh0 = dhFlange(dh, zero);
  // URDF flange = B * DH flange * F for constant B, F; with B = identity, F = dh0^-1 urdf0.
  const Eigen::Isometry3d flange_offset = dh0.inverse() * urdf0;
  std::mt19937 rng(7);
  double max_position = 0.0, max_rotation = 0.0;
  std::vector<double> q(n);
  for (int sample = 0; sample < 50; ++sample) {
    for (size_t i = 0; i < n; ++i) {
      const auto & joint = robot.joints()[robot.plannedJoints()[i]];
      std::uniform_real_distribution<double> dist(std::max(joint.lower, -M_PI),
        std::min(joint.upper, M_PI));
      q[i] = dist(rng);
    }
    const Eigen::Isometry3d a = robot.flangePose(q.data());
    const Eigen::Isometry3d b = dhFlange(dh, q) * flange_offset;
    max_position = std::max(max_position, (a.translation() - b.translation()).norm());
    max_rotation = std::max(max_rotation,
      Eigen::AngleAxisd(a.linear().transpose() * b.linear()).angle());
  }
  const double offset_position = flange_offset.translation().norm();
  const double offset_rotation = Eigen::AngleAxisd(flange_offset.linear()).angle();
  double length = 0.0;  // m: no lever in the chain is longer
  for (size_t i = 0; i < n; ++i) {
    length += std::abs(dh[1][i]) + std::abs(dh[2][i]);
  }
  const double rounding_position = DH_ROUNDING_ROTATION * length;
  const bool rounding = std::max(max_position, offset_position) <= rounding_position &&
    std::max(max_rotation, offset_rotation) <= DH_ROUNDING_ROTATION;
  const bool varying = max_position > 1e-4 || max_rotation > 1e-4;
  const bool constant = offset_position > 1e-4 || offset_rotation > 1e-4;
  if ((varying || constant) && rounding) {
    logWarn("DH table differs from the URDF within rounding: flange differs by up to ",
      max_position, " m and ", max_rotation, " rad over 50 postures and by a constant ",
      offset_position, " m and ", offset_rotation, " rad, no more than values written to 3 "
      "decimals explain (", rounding_position, " m, ", DH_ROUNDING_ROTATION, " rad)");
  } else if (varying) {
    logError("DH TABLE DISAGREES WITH THE URDF: flange differs by up to ", max_position,
      " m and ", max_rotation, " rad over 50 postures; check the arm driver's DH table and the "
      "robot description");
  } else if (constant) {
    logError("DH TABLE DISAGREES WITH THE URDF: the flange frames differ by a constant ",
      offset_position, " m and ", offset_rotation, " rad");
  } else {
    logInfo("DH table agrees with the URDF (largest difference ", max_position, " m, ",
      max_rotation, " rad)");
  }
}

}  // namespace

bool ManipulatorPlanScene::Impl::inLimits(const detail::RobotModel & robot,
  const std::vector<double> & joints)
{
  if (static_cast<int>(joints.size()) != robot.dof() || !allFinite(joints)) {
    return false;
  }
  for (size_t i = 0; i < joints.size(); ++i) {
    const auto & joint = robot.joints()[robot.plannedJoints()[i]];
    if (joints[i] < joint.lower - 1e-6 || joints[i] > joint.upper + 1e-6) {
      return false;
    }
  }
  return true;
}

namespace
{

bool validIn(const ManipulatorPlanScene::Impl::ModelState * s, detail::CollisionWorld * collision,
  const std::vector<double> & joints)
{
  if (!s || !collision || !ManipulatorPlanScene::Impl::inLimits(*s->robot, joints)) {
    return false;
  }
  thread_local std::vector<Eigen::Isometry3d> poses;
  s->robot->linkPoses(joints.data(), poses);
  return collision->isCollisionFree(poses);
}

std::vector<double> sweepRadiiIn(const ManipulatorPlanScene::Impl::ModelState * s,
  const detail::CollisionWorld * collision)
{
  if (!s || !collision) {
    return {};
  }
  const auto & robot = *s->robot;
  const auto & links = robot.links();
  const std::vector<double> link_radius = collision->linkBoundingRadii();
  std::vector<double> radii;
  for (int j : robot.plannedJoints()) {
    // Walk the subtree below the joint; a link's origin is at most the sum of the joint offsets
    // on the way from the joint's own frame (which lies on its axis).
    const int root = robot.joints()[j].child_link;
    std::vector<double> reach(links.size(), -1.0);
    reach[root] = 0.0;
    double radius = link_radius[root];
    for (size_t l = static_cast<size_t>(root) + 1; l < links.size(); ++l) {
      const int parent = links[l].parent_link;
      if (parent < 0 || reach[parent] < 0.0) {
        continue;
      }
      reach[l] = reach[parent] + robot.joints()[links[l].parent_joint].origin.translation().norm();
      radius = std::max(radius, reach[l] + link_radius[l]);
    }
    radii.push_back(radius);
  }
  return radii;
}

}  // namespace

bool ManipulatorPlanScene::Impl::isValid(const std::vector<double> & joints)
{
  return validIn(state().get(), collision.get(), joints);
}

std::vector<double> ManipulatorPlanScene::Impl::sweepRadii() const
{
  return sweepRadiiIn(state().get(), collision.get());
}

bool ManipulatorPlanScene::Impl::Snapshot::isValid(const std::vector<double> & joints)
{
  return validIn(state_.get(), collision_.get(), joints);
}

double ManipulatorPlanScene::Impl::Snapshot::validMargin(const std::vector<double> & joints)
{
  if (!state_ || !collision_ || !inLimits(*state_->robot, joints)) {
    return -1.0;
  }
  thread_local std::vector<Eigen::Isometry3d> poses;
  state_->robot->linkPoses(joints.data(), poses);
  return collision_->collisionFreeMargin(poses);
}

std::vector<double> ManipulatorPlanScene::Impl::Snapshot::sweepRadii() const
{
  return sweepRadiiIn(state_.get(), collision_.get());
}

std::unique_ptr<ManipulatorPlanScene::Impl::Snapshot> ManipulatorPlanScene::Impl::Snapshot::copy()
const
{
  auto snap = std::make_unique<Snapshot>();
  snap->state_ = state_;
  snap->collision_ = collision_ ? collision_->snapshot() : nullptr;
  return snap;
}

std::unique_ptr<ManipulatorPlanScene::Impl::Snapshot> ManipulatorPlanScene::Impl::snapshot() const
{
  auto s = state();
  if (!s || !collision) {
    return nullptr;
  }
  auto snap = std::make_unique<Snapshot>();
  snap->state_ = std::move(s);
  snap->collision_ = collision->snapshot();
  return snap;
}

ManipulatorPlanScene::ManipulatorPlanScene(
  std::string description_dir, std::string urdf_file, std::string srdf_file,
  std::string group, double robot_padding, double robot_scale, std::string gripper_link_name,
  const std::vector<std::vector<double>> & dh_table)
: impl_(std::make_unique<Impl>())
{
  detail::installOmplOutputHandler();
  impl_->description_dir = description_dir;
  impl_->configured_padding = robot_padding;
  try {
    if (!std::isfinite(robot_padding) || robot_padding < 0.0 || !std::isfinite(robot_scale) ||
      robot_scale <= -1.0)
    {
      throw detail::ModelLoadError("robot padding must be >= 0 and robot scale > -1");
    }
    auto robot = detail::RobotModel::load(description_dir, urdf_file, srdf_file, group);
    auto state = std::make_shared<Impl::ModelState>();
    state->robot = robot;
    state->kinematics = std::make_shared<detail::Kinematics>(robot);
    // Link geometry in its link frame never changes: tessellate it once.
    state->link_meshes.assign(robot->links().size(), detail::TriangleMesh());
    for (size_t l = 0; l < robot->links().size(); ++l) {
      for (const auto & g : robot->links()[l].collision) {
        state->link_meshes[l].append(detail::tessellate(g), g.origin);
      }
    }
    impl_->urdf_text = robot->urdfText();
    checkDhTable(*robot, dh_table);
    impl_->collision = std::make_unique<detail::CollisionWorld>(robot, robot_padding, robot_scale,
        gripper_link_name);
    Eigen::Isometry3d tool;
    if (robot->fixedTransformFromFlange("tool_link", tool)) {
      impl_->tool_matrix = tool.matrix();
    }
    impl_->setState(state);
    logInfo("planning scene ready: group '", group, "', ", robot->dof(), " joints, base '",
      robot->baseLinkName(), "', flange '", robot->links()[robot->flangeLink()].name, "'");
  } catch (const std::exception & e) {
    logError("cannot build the planning scene from '", description_dir, "' (", urdf_file, ", ",
      srdf_file, ", group '", group, "'): ", e.what());
    impl_->collision.reset();
    impl_->setState(nullptr);
  }
}

ManipulatorPlanScene::~ManipulatorPlanScene() = default;

int ManipulatorPlanScene::getJointLimits(std::vector<std::pair<double, double>> & joint_limits)
{
  joint_limits.clear();
  const auto s = impl_->state();
  if (!s) {
    return 0;
  }
  for (int j : s->robot->plannedJoints()) {
    joint_limits.emplace_back(s->robot->joints()[j].lower, s->robot->joints()[j].upper);
  }
  return s->robot->dof();
}

int ManipulatorPlanScene::getJointVelAccLimits(std::vector<double> & vmax, std::vector<double> & amax)
{
  vmax.clear();
  amax.clear();
  const auto s = impl_->state();
  if (!s) {
    return 0;
  }
  for (int j : s->robot->plannedJoints()) {
    vmax.push_back(s->robot->joints()[j].max_velocity);
    amax.push_back(s->robot->joints()[j].max_acceleration);
  }
  return s->robot->dof();
}

bool ManipulatorPlanScene::isValid(const std::vector<double> & joints)
{
  return impl_->isValid(joints);
}

int ManipulatorPlanScene::getPlanedJointNames(std::vector<std::string> & names)
{
  names.clear();
  const auto s = impl_->state();
  if (!s) {
    return 0;
  }
  for (int j : s->robot->plannedJoints()) {
    names.push_back(s->robot->joints()[j].name);
  }
  return static_cast<int>(names.size());
}

std::string ManipulatorPlanScene::getRobotBaseLinkName()
{
  const auto s = impl_->state();
  return s ? s->robot->baseLinkName() : std::string();
}

std::string ManipulatorPlanScene::getRobotDescriptions()
{
  // Immutable after construction: no lock needed for the main thread's periodic publication.
  return impl_->urdf_text;
}

int ManipulatorPlanScene::getDof() const
{
  const auto s = impl_->state();
  return s ? s->robot->dof() : 0;
}

std::string ManipulatorPlanScene::getFlangeLinkName() const
{
  const auto s = impl_->state();
  return s ? s->robot->links()[s->robot->flangeLink()].name : std::string();
}

int ManipulatorPlanScene::setPlannedJointGroup(const std::string & group)
{
  const auto s = impl_->state();
  if (!s) {
    return result_code::MODEL_NOT_LOADED;
  }
  if (group == s->robot->groupName()) {
    return result_code::SUCCESS;
  }
  try {
    const std::vector<int> chain = s->robot->chainOfGroup(group);
    if (chain.size() != s->robot->plannedJoints().size()) {
      logError("setPlannedJointGroup: group '", group, "' has ", chain.size(),
        " joints, the scene plans ", s->robot->dof(), "; keeping '", s->robot->groupName(), "'");
      return result_code::INVALID_ARGUMENT;
    }
    if (chain == s->robot->plannedJoints()) {
      return result_code::SUCCESS;
    }
    logError("setPlannedJointGroup: group '", group, "' plans other joints; switching the chain "
      "at run time is not supported, keeping '", s->robot->groupName(), "'");
    return result_code::INVALID_ARGUMENT;
  } catch (const std::exception & e) {
    logError("setPlannedJointGroup: ", e.what());
    return result_code::UNKNOWN_NAME;
  }
}

int ManipulatorPlanScene::forwardKinematics(std::vector<double> joints, Eigen::Matrix4d & pose)
{
  const auto s = impl_->state();
  if (!s) {
    return result_code::MODEL_NOT_LOADED;
  }
  if (static_cast<int>(joints.size()) != s->robot->dof() || !allFinite(joints)) {
    logError("forwardKinematics: expected ", s->robot->dof(), " finite joint values, got ",
      joints.size());
    return result_code::INVALID_ARGUMENT;
  }
  pose = s->robot->flangePose(joints.data()).matrix();
  return result_code::SUCCESS;
}

int ManipulatorPlanScene::forwardKinematics(std::vector<double> joints, Eigen::MatrixXd & pose)
{
  Eigen::Matrix4d fixed;
  const int rc = forwardKinematics(std::move(joints), fixed);
  if (rc == result_code::SUCCESS) {
    pose = fixed;
  }
  return rc;
}

int ManipulatorPlanScene::inverseKinematics(const Eigen::MatrixXd & pose,
  std::vector<std::vector<double>> & solutions)
{
  const auto s = impl_->state();
  if (!s) {
    solutions.clear();
    return result_code::MODEL_NOT_LOADED;
  }
  if (!isRigidTransform(pose)) {
    solutions.clear();
    logError("inverseKinematics: target is not a finite 4x4 rigid transform");
    return result_code::INVALID_ARGUMENT;
  }
  // Refills the caller's list in place (its inner vectors are reused).
  if (s->kinematics->solveAll(toIsometry(pose), solutions) == 0) {
    return result_code::NO_IK_SOLUTION;
  }
  return result_code::SUCCESS;
}

int ManipulatorPlanScene::inverseKinematics(const Eigen::MatrixXd & pose,
  std::vector<double> & solution)
{
  const auto s = impl_->state();
  if (!s) {
    return result_code::MODEL_NOT_LOADED;
  }
  const auto & robot = *s->robot;
  std::vector<double> seed = solution;
  if (static_cast<int>(seed.size()) != robot.dof() || !allFinite(seed)) {
    seed.assign(robot.dof(), 0.0);
    for (size_t i = 0; i < seed.size(); ++i) {
      const auto & joint = robot.joints()[robot.plannedJoints()[i]];
      seed[i] = std::clamp(0.0, joint.lower, joint.upper);
    }
  }
  std::vector<std::vector<double>> all;
  const int rc = inverseKinematics(pose, all);
  if (rc != result_code::SUCCESS) {
    return rc;
  }
  std::vector<double> best, candidate;
  double best_distance = 0.0;
  for (const auto & q : all) {
    // A branch that lies on a limit comes out a rounding error past it; it is that limit.
    candidate = q;
    bool inside = true;
    for (size_t i = 0; i < candidate.size() && inside; ++i) {
      const auto & joint = robot.joints()[robot.plannedJoints()[i]];
      inside = candidate[i] >= joint.lower - JOINT_LIMIT_SLACK &&
        candidate[i] <= joint.upper + JOINT_LIMIT_SLACK;
      candidate[i] = std::clamp(candidate[i], joint.lower, joint.upper);
    }
    if (!inside) {
      continue;
    }
    double d = 0.0;
    for (size_t i = 0; i < candidate.size(); ++i) {
      d += (candidate[i] - seed[i]) * (candidate[i] - seed[i]);
    }
    if (best.empty() || d < best_distance) {
      best.swap(candidate);
      best_distance = d;
    }
  }
  if (best.empty()) {
    logInfo("inverseKinematics: ", all.size(), " solutions, none inside the joint limits");
    return result_code::NO_IK_SOLUTION;
  }
  solution = std::move(best);
  return result_code::SUCCESS;
}

Eigen::Matrix4d ManipulatorPlanScene::getToolEndTransform(const std::vector<double> & joints)
{
  Eigen::Matrix4d flange;
  if (forwardKinematics(joints, flange) != result_code::SUCCESS) {
    return Eigen::Matrix4d::Identity();
  }
  std::lock_guard<std::mutex> lock(impl_->tool_mutex);
  return flange * impl_->tool_matrix;
}

void ManipulatorPlanScene::setToolMatrix(const Eigen::Matrix4d & flange_to_tool)
{
  std::lock_guard<std::mutex> lock(impl_->tool_mutex);
  impl_->tool_matrix = flange_to_tool;
}

Eigen::Matrix4d ManipulatorPlanScene::getToolMatrix() const
{
  std::lock_guard<std::mutex> lock(impl_->tool_mutex);
  return impl_->tool_matrix;
}

std::vector<LinkTransform> ManipulatorPlanScene::getLinkTransforms(double * joints)
{
  return getLinkTransforms(static_cast<const double *>(joints));
}

std::vector<LinkTransform> ManipulatorPlanScene::getLinkTransforms(const double * joints)
{
  const auto s = impl_->state();
  if (!s || !joints) {
    return {};
  }
  return getLinkTransforms(std::vector<double>(joints, joints + s->robot->dof()));
}

std::vector<LinkTransform> ManipulatorPlanScene::getLinkTransforms(const std::vector<double> & joints)
{
  std::vector<LinkTransform> result;
  const auto s = impl_->state();
  if (!s || static_cast<int>(joints.size()) != s->robot->dof() || !allFinite(joints)) {
    return result;
  }
  const auto & robot = *s->robot;
  std::vector<Eigen::Isometry3d> poses;
  robot.linkPoses(joints.data(), poses);
  for (size_t l = 1; l < robot.links().size(); ++l) {
    const auto & link = robot.links()[l];
    LinkTransform t;
    t.link_pose = (poses[link.parent_link].inverse() * poses[l]).matrix();
    t.link_name = link.name;
    t.parent_link_name = robot.links()[link.parent_link].name;
    result.push_back(std::move(t));
  }
  return result;
}

int ManipulatorPlanScene::getLinkPolygonMeshs(const std::vector<double> & joints,
  std::vector<pcl::PolygonMesh> & meshes)
{
  meshes.clear();
  const auto s = impl_->state();
  if (!s) {
    return result_code::MODEL_NOT_LOADED;
  }
  if (static_cast<int>(joints.size()) != s->robot->dof() || !allFinite(joints)) {
    logError("getLinkPolygonMeshs: expected ", s->robot->dof(), " finite joint values, got ",
      joints.size());
    return result_code::INVALID_ARGUMENT;
  }
  const auto & robot = *s->robot;
  std::vector<Eigen::Isometry3d> poses;
  robot.linkPoses(joints.data(), poses);

  const auto & local_meshes = s->link_meshes;

  auto toPcl = [](const detail::TriangleMesh & local, const Eigen::Isometry3d & pose) {
      pcl::PointCloud<pcl::PointXYZ> cloud;
      cloud.reserve(local.vertices.size());
      for (const auto & v : local.vertices) {
        const Eigen::Vector3d p = pose * v;
        cloud.push_back(pcl::PointXYZ(static_cast<float>(p.x()), static_cast<float>(p.y()),
          static_cast<float>(p.z())));
      }
      pcl::PolygonMesh mesh;
      pcl::toPCLPointCloud2(cloud, mesh.cloud);
      mesh.polygons.reserve(local.triangles.size());
      for (const auto & t : local.triangles) {
        pcl::Vertices v;
        v.vertices.assign(t.begin(), t.end());
        mesh.polygons.push_back(std::move(v));
      }
      return mesh;
    };

  for (size_t l = 0; l < robot.links().size(); ++l) {
    if (!local_meshes[l].triangles.empty()) {
      meshes.push_back(toPcl(local_meshes[l], poses[l]));
    }
  }
  for (const auto & [link, mesh] : impl_->collision->endEffectorMeshes()) {
    meshes.push_back(toPcl(mesh, poses[link]));
  }
  return result_code::SUCCESS;
}

int ManipulatorPlanScene::updateWorldOctomap(std::shared_ptr<const octomap::OcTree> tree)
{
  if (!impl_->collision) {
    return result_code::MODEL_NOT_LOADED;
  }
  impl_->collision->setOctree(std::move(tree));
  return result_code::SUCCESS;
}

void ManipulatorPlanScene::setRobotPadding(double padding)
{
  if (!impl_->collision) {
    return;
  }
  if (!std::isfinite(padding) || padding < 0.0) {
    logError("setRobotPadding: ignoring invalid padding ", padding);
    return;
  }
  impl_->collision->setRobotPadding(padding);
}

void ManipulatorPlanScene::setGripperPadding(double padding)
{
  if (!impl_->collision) {
    return;
  }
  if (!std::isfinite(padding) || padding < 0.0) {
    logError("setGripperPadding: ignoring invalid padding ", padding);
    return;
  }
  impl_->collision->setGripperPadding(padding);
}

void ManipulatorPlanScene::recoverRobotPadding()
{
  if (impl_->collision) {
    impl_->collision->setRobotPadding(impl_->configured_padding);
  }
}

double ManipulatorPlanScene::getRobotPadding() const
{
  return impl_->collision ? impl_->collision->robotPadding() : 0.0;
}

double ManipulatorPlanScene::getGripperPadding() const
{
  return impl_->collision ? impl_->collision->gripperPadding() : 0.0;
}

int ManipulatorPlanScene::addAttachedCollisionObjectToLink(
  const std::string & name, const std::string & link, const std::set<std::string> & touch_links,
  const Eigen::Matrix4d & pose, const double * size, double scale, double padding)
{
  const auto s = impl_->state();
  if (!s || !impl_->collision) {
    return result_code::MODEL_NOT_LOADED;
  }
  if (name.empty() || !size || !isRigidTransform(pose) || !std::isfinite(scale) || scale <= 0.0 ||
    !std::isfinite(padding) || padding < 0.0)
  {
    logError("addAttachedCollisionObjectToLink '", name, "': invalid name, pose, size, scale or "
      "padding");
    return result_code::INVALID_ARGUMENT;
  }
  const Eigen::Vector3d edges(size[0], size[1], size[2]);
  if (!edges.allFinite() || edges.minCoeff() <= 0.0) {
    logError("addAttachedCollisionObjectToLink '", name, "': box edges must be positive");
    return result_code::INVALID_ARGUMENT;
  }
  detail::CollisionWorld::AttachedObject object;
  object.name = name;
  object.link = s->robot->linkIndex(link);
  if (object.link < 0) {
    logError("addAttachedCollisionObjectToLink '", name, "': unknown link '", link, "'");
    return result_code::UNKNOWN_NAME;
  }
  for (const auto & t : touch_links) {
    const int index = s->robot->linkIndex(t);
    if (index < 0) {
      logWarn("addAttachedCollisionObjectToLink '", name, "': unknown touch link '", t, "' ignored");
    } else {
      object.touch_links.insert(index);
    }
  }
  object.pose = toIsometry(pose);
  object.box_size = edges * scale;
  object.padding = padding;
  impl_->collision->attach(object);
  return result_code::SUCCESS;
}

int ManipulatorPlanScene::addAttachedEndEffectorToLink(
  const std::string & id, const std::string & link, const std::set<std::string> & touch_links,
  const Eigen::Matrix4d & pose, const std::string & mesh_uri, double scale, double padding)
{
  const auto s = impl_->state();
  if (!s || !impl_->collision) {
    return result_code::MODEL_NOT_LOADED;
  }
  if (id.empty() || !isRigidTransform(pose) || !std::isfinite(scale) || scale <= 0.0 ||
    !std::isfinite(padding) || padding < 0.0)
  {
    logError("addAttachedEndEffectorToLink '", id, "': invalid id, pose, scale or padding");
    return result_code::INVALID_ARGUMENT;
  }
  detail::CollisionWorld::AttachedObject object;
  object.name = id;
  object.end_effector = true;
  object.link = s->robot->linkIndex(link);
  if (object.link < 0) {
    logError("addAttachedEndEffectorToLink '", id, "': unknown link '", link, "'");
    return result_code::UNKNOWN_NAME;
  }
  for (const auto & t : touch_links) {
    const int index = s->robot->linkIndex(t);
    if (index < 0) {
      logWarn("addAttachedEndEffectorToLink '", id, "': unknown touch link '", t, "' ignored");
    } else {
      object.touch_links.insert(index);
    }
  }
  const std::string path = detail::resolveResourcePath(mesh_uri, impl_->description_dir);
  if (path.empty()) {
    logError("addAttachedEndEffectorToLink '", id, "': mesh '", mesh_uri, "' not found");
    return result_code::MESH_NOT_FOUND;
  }
  try {
    object.mesh = detail::loadMesh(path, Eigen::Vector3d::Constant(scale));
  } catch (const std::exception & e) {
    logError("addAttachedEndEffectorToLink '", id, "': ", e.what());
    return result_code::MESH_LOAD_FAILED;
  }
  object.pose = toIsometry(pose);
  object.padding = padding;
  impl_->collision->attach(object);
  return result_code::SUCCESS;
}

int ManipulatorPlanScene::removeAttachedCollisionObjectFromLink(const std::string & name)
{
  if (impl_->collision) {
    impl_->collision->detach(name);
  }
  return result_code::SUCCESS;
}

std::vector<std::string> ManipulatorPlanScene::getAttachedObjectNames()
{
  return impl_->collision ? impl_->collision->attachedNames() : std::vector<std::string>();
}

}  // namespace velmarin_arm_planning_core
