#include "numeric_ik.hpp"

#include <algorithm>
#include <cmath>
#include <random>

#include <kdl/chain.hpp>
#include <kdl/chainfksolverpos_recursive.hpp>
#include <kdl/chainiksolverpos_nr_jl.hpp>
#include <kdl/chainiksolvervel_pinv.hpp>
#include <kdl/frames.hpp>

namespace velmarin_arm_planning_core
{
namespace detail
{

namespace
{
KDL::Frame toKdl(const Eigen::Isometry3d & t)
{
  const Eigen::Matrix3d & r = t.linear();
  return KDL::Frame(
    KDL::Rotation(r(0, 0), r(0, 1), r(0, 2), r(1, 0), r(1, 1), r(1, 2), r(2, 0), r(2, 1), r(2, 2)),
    KDL::Vector(t.translation().x(), t.translation().y(), t.translation().z()));
}
}  // namespace

NumericIk::NumericIk(std::shared_ptr<const RobotModel> model)
: model_(std::move(model)), chain_(std::make_unique<KDL::Chain>())
{
  // Walk root -> flange: every joint becomes a fixed segment for its origin, then a moving one.
  std::vector<int> path;
  for (int l = model_->flangeLink(); model_->links()[l].parent_joint >= 0;
    l = model_->links()[l].parent_link)
  {
    path.insert(path.begin(), model_->links()[l].parent_joint);
  }
  const auto & planned = model_->plannedJoints();
  for (int j : path) {
    const Joint & joint = model_->joints()[j];
    chain_->addSegment(KDL::Segment(KDL::Joint(KDL::Joint::None), toKdl(joint.origin)));
    const bool is_planned = std::find(planned.begin(), planned.end(), j) != planned.end();
    if (is_planned) {
      const KDL::Vector axis(joint.axis.x(), joint.axis.y(), joint.axis.z());
      const auto type = joint.type == Joint::Type::PRISMATIC ? KDL::Joint::TransAxis :
        KDL::Joint::RotAxis;
      chain_->addSegment(KDL::Segment(KDL::Joint(joint.name, KDL::Vector::Zero(), axis, type),
        KDL::Frame::Identity()));
    }
  }
  const unsigned n = chain_->getNrOfJoints();
  KDL::JntArray lower(n), upper(n);
  for (unsigned i = 0; i < n; ++i) {
    lower(i) = model_->joints()[planned[i]].lower;
    upper(i) = model_->joints()[planned[i]].upper;
  }
  fk_ = std::make_unique<KDL::ChainFkSolverPos_recursive>(*chain_);
  ik_velocity_ = std::make_unique<KDL::ChainIkSolverVel_pinv>(*chain_);
  solver_ = std::make_unique<KDL::ChainIkSolverPos_NR_JL>(*chain_, lower, upper, *fk_,
      *ik_velocity_, 200, 1e-10);
}

NumericIk::~NumericIk() = default;

bool NumericIk::solve(const Eigen::Isometry3d & flange, const std::vector<double> & seed,
  std::vector<double> & solution) const
{
  const unsigned n = chain_->getNrOfJoints();
  if (seed.size() != n) {
    return false;
  }
  KDL::JntArray in(n), out(n);
  for (unsigned i = 0; i < n; ++i) {
    in(i) = seed[i];
  }
  int rc;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    rc = solver_->CartToJnt(in, toKdl(flange), out);
  }
  if (rc < 0) {
    return false;
  }
  solution.resize(n);
  for (unsigned i = 0; i < n; ++i) {
    solution[i] = out(i);
  }
  const Eigen::Isometry3d reached = model_->flangePose(solution.data());
  return (reached.translation() - flange.translation()).norm() < 1e-6 &&
         (reached.linear() - flange.linear()).norm() < 1e-6;
}

std::vector<std::vector<double>> NumericIk::solveFromSeeds(const Eigen::Isometry3d & flange,
  const std::vector<std::vector<double>> & seeds) const
{
  std::vector<std::vector<double>> found;
  std::vector<double> q;
  for (const auto & seed : seeds) {
    if (!solve(flange, seed, q)) {
      continue;
    }
    for (size_t i = 0; i < q.size(); ++i) {
      if (model_->joints()[model_->plannedJoints()[i]].type != Joint::Type::PRISMATIC) {
        q[i] = wrapAngle(q[i]);
      }
    }
    bool known = false;
    for (const auto & f : found) {
      double d = 0.0;
      for (size_t i = 0; i < q.size(); ++i) {
        d = std::max(d, std::abs(wrapAngle(f[i] - q[i])));
      }
      known = known || d < 1e-5;
    }
    if (!known) {
      found.push_back(q);
    }
  }
  return found;
}

std::vector<std::vector<double>> NumericIk::defaultSeeds(const RobotModel & model, size_t count)
{
  std::vector<std::vector<double>> seeds;
  seeds.emplace_back(model.dof(), 0.0);
  std::mt19937 rng(1234);
  for (size_t s = 1; s < count; ++s) {
    std::vector<double> q;
    for (int j : model.plannedJoints()) {
      const Joint & joint = model.joints()[j];
      std::uniform_real_distribution<double> dist(std::max(joint.lower, -M_PI),
        std::min(joint.upper, M_PI));
      q.push_back(dist(rng));
    }
    seeds.push_back(q);
  }
  return seeds;
}

}  // namespace detail
}  // namespace velmarin_arm_planning_core
