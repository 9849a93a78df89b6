#include "kinematics.hpp"

#include <algorithm>
#include <cmath>

#include "log_format.hpp"
#include "numeric_ik.hpp"

namespace velmarin_arm_planning_core
{
namespace detail
{
namespace
{

constexpr double GEOMETRY_TOLERANCE = 1e-9;  // m, rad: axes meeting "exactly" in the URDF
// m: the largest axis offset for which the closed form of the nearest ideal arm still serves,
// its branches refined on the arm as described. Descriptions exported from CAD write the angles
// that turn the joint frames rounded (1.571 for pi/2: off by up to 5e-4 rad at 3 decimals), and
// an axis turned by that much misses a point 1 m away by 0.5 mm; the wrist and shoulder offsets
// that rounding leaves are the angle errors times the link lengths between the axes, so 1 mm
// takes 3-decimal angles on arms with links of up to 2 m. A wrist built with a real offset of
// a few millimetres has no closed form worth refining (its branches are no small correction of
// an ideal arm's) and stays with the numeric solver.
constexpr double NEAR_IDEAL_TOLERANCE = 1e-3;
constexpr int REFINE_STEPS = 16;
constexpr double CHORD_STEP = 1e-3;  // rad: steps up to this keep the Jacobian
constexpr double REFINED = 1e-7;  // rad: joint step below which refine() stops
constexpr double VERIFY_POSITION = 1e-6;     // m
constexpr double VERIFY_ROTATION = 1e-6;     // rad
constexpr int NUMERIC_SEEDS = 32;

/// Closest point of line 1 to line 2 and the distance between the lines; false when parallel.
bool lineIntersection(const Eigen::Vector3d & p1, const Eigen::Vector3d & w1,
  const Eigen::Vector3d & p2, const Eigen::Vector3d & w2, Eigen::Vector3d & point, double & distance)
{
  const Eigen::Vector3d n = w1.cross(w2);
  const double nn = n.squaredNorm();
  if (nn < 1e-12) {
    return false;
  }
  const Eigen::Vector3d d = p2 - p1;
  distance = std::abs(d.dot(n)) / std::sqrt(nn);
  const double t1 = d.cross(w2).dot(n) / nn;
  point = p1 + t1 * w1;
  return true;
}

double distanceToLine(const Eigen::Vector3d & x, const Eigen::Vector3d & p, const Eigen::Vector3d & w)
{
  return (x - p).cross(w).norm();
}

/// `v` without its component along the unit axis `w`.
inline Eigen::Vector3d across(const Eigen::Vector3d & w, const Eigen::Vector3d & v)
{
  return v - w * w.dot(v);
}

/// The angle atan2(y, x) with its cosine and sine, (x, y) not zero. The cosine and sine are
/// x / r and y / r: a square root and two divisions instead of a second trigonometric call, and
/// as accurate.
inline TrigAngle angleOf(double y, double x)
{
  const double r = std::sqrt(x * x + y * y);
  return {wrapAngle(std::atan2(y, x)), x / r, y / r};
}

/// What subproblem 1 returns for a vector on the axis: any angle works, and 0 is what a singular
/// wrist or shoulder reports for its free angle.
constexpr TrigAngle FREE_ANGLE{0.0, 1.0, 0.0};
constexpr double ON_AXIS = 1e-20;  ///< squared length across the axis below which a vector is on it

/// Subproblem 1: the angle that turns u into v about the unit axis w, given their parts across w
/// (see across(); vectors relative to a point on the axis).
inline TrigAngle angleAcross(const Eigen::Vector3d & w, const Eigen::Vector3d & u_across,
  const Eigen::Vector3d & v_across)
{
  if (u_across.squaredNorm() < ON_AXIS || v_across.squaredNorm() < ON_AXIS) {
    return FREE_ANGLE;
  }
  // (x, y) is |u| |v| (cos, sin) of the angle, far from zero length given the check above.
  return angleOf(w.dot(u_across.cross(v_across)), u_across.dot(v_across));
}

/// The point nearest (least squares) to the lines through p[i] along the unit w[i], i in
/// [first, last].
Eigen::Vector3d nearestPoint(const std::array<Eigen::Vector3d, 6> & p,
  const std::array<Eigen::Vector3d, 6> & w, int first, int last)
{
  Eigen::Matrix3d a = Eigen::Matrix3d::Zero();
  Eigen::Vector3d b = Eigen::Vector3d::Zero();
  for (int i = first; i <= last; ++i) {
    const Eigen::Matrix3d across_axis = Eigen::Matrix3d::Identity() - w[i] * w[i].transpose();
    a += across_axis;
    b += across_axis * p[i];
  }
  return a.ldlt().solve(b);
}

/// Turns the angle whose cosine and sine are (c, s) by `d`. Refinement steps are mostly tiny, and
/// for |d| < 1e-3 the series below are exact to double precision (their next terms are below
/// 1e-20), at a fraction of a cosine and sine.
inline void turnAngle(double d, double & c, double & s)
{
  double cd, sd;
  if (std::abs(d) < 1e-3) {
    const double d2 = d * d;
    cd = 1.0 - d2 / 2.0 + d2 * d2 / 24.0;
    sd = d * (1.0 - d2 / 6.0 + d2 * d2 / 120.0);
  } else {
    cd = std::cos(d);
    sd = std::sin(d);
  }
  const double c0 = c;
  c = c0 * cd - s * sd;
  s = s * cd + c0 * sd;
}

/// True when a reached flange pose is within 1e-6 m and 1e-6 rad of the target.
bool matches(const Eigen::Isometry3d & reached, const Eigen::Isometry3d & flange)
{
  // For small angles the Frobenius norm of the difference is sqrt(2) times the angle.
  return (reached.translation() - flange.translation()).norm() <= VERIFY_POSITION &&
         (reached.linear() - flange.linear()).norm() <= VERIFY_ROTATION * std::sqrt(2.0);
}

}  // namespace

Kinematics::Kinematics(std::shared_ptr<const RobotModel> model)
: model_(std::move(model))
{
  const auto & planned = model_->plannedJoints();
  for (int j : planned) {
    const Joint & joint = model_->joints()[j];
    Shifts shift;
    shift.lower = joint.lower;
    shift.upper = joint.upper;
    shift.any_turn = joint.type != Joint::Type::PRISMATIC;
    for (int k = -3; k <= 3 && joint.type != Joint::Type::PRISMATIC; ++k) {
      // Shifted angles span (-pi + 2 pi k, pi + 2 pi k]; margins keep every k that the exact
      // test in writeShiftedCopies could accept.
      if (k != 0 && -M_PI + 2.0 * M_PI * k <= joint.upper + 1e-6 &&
        M_PI + 2.0 * M_PI * k >= joint.lower - 1e-6)
      {
        shift.turns[static_cast<size_t>(shift.count++)] = k;
      }
    }
    shifts_.push_back(shift);
  }
  std::vector<double> zeros(planned.size(), 0.0);
  home_inverse_ = model_->flangePose(zeros.data()).inverse();

  bool all_revolute = planned.size() == 6;
  for (int j : planned) {
    all_revolute = all_revolute && model_->joints()[j].type != Joint::Type::PRISMATIC;
  }
  if (all_revolute) {
    std::vector<Eigen::Isometry3d> poses;
    model_->linkPoses(zeros.data(), poses);
    for (size_t i = 0; i < 6; ++i) {
      const Joint & joint = model_->joints()[planned[i]];
      const Eigen::Isometry3d & frame = poses[joint.child_link];
      w_[i] = (frame.linear() * joint.axis).normalized();
      p_[i] = frame.translation();
    }
    double d12 = 1.0, d45 = 1.0;
    const bool shoulder_ok = lineIntersection(p_[0], w_[0], p_[1], w_[1], shoulder_, d12);
    const bool wrist_ok = lineIntersection(p_[3], w_[3], p_[4], w_[4], wrist_, d45);
    if (shoulder_ok && wrist_ok) {
      axis_offset_ = std::max({d12, d45, distanceToLine(wrist_, p_[5], w_[5])});
    }
    near_ideal_ = axis_offset_ >= GEOMETRY_TOLERANCE && axis_offset_ <= NEAR_IDEAL_TOLERANCE;
    if (near_ideal_) {
      // The nearest ideal arm: each axis moved, parallel to itself, onto the point nearest to
      // the axes that should meet there.
      shoulder_ = nearestPoint(p_, w_, 0, 1);
      wrist_ = nearestPoint(p_, w_, 3, 5);
    }
    closed_form_ = shoulder_ok && wrist_ok && axis_offset_ <= NEAR_IDEAL_TOLERANCE &&
      w_[4].cross(w_[5]).norm() > 1e-6 &&
      distanceToLine(wrist_, p_[2], w_[2]) > 1e-6;
    near_ideal_ = near_ideal_ && closed_form_;
    if (closed_form_) {
      wrist_probe_ = w_[5];
      // Any direction off axis 6 pins the last angle; the one farthest from it is best.
      Eigen::Vector3d c = w_[5].cross(Eigen::Vector3d::UnitX());
      if (c.norm() < 0.5) {
        c = w_[5].cross(Eigen::Vector3d::UnitY());
      }
      roll_probe_ = c.normalized();
      auto pair = [this](int first, int second) {
          AxisPair axes;
          axes.first = first;
          axes.second = second;
          axes.cos_angle = w_[first].dot(w_[second]);
          axes.denom = axes.cos_angle * axes.cos_angle - 1.0;
          axes.cross = w_[first].cross(w_[second]);
          axes.cross_norm2 = axes.cross.squaredNorm();
          axes.a21 = across(w_[second], w_[first]);
          axes.a12 = across(w_[first], w_[second]);
          axes.a21_norm2 = axes.a21.squaredNorm();
          axes.a12_norm2 = axes.a12.squaredNorm();
          axes.a21_x_w2 = axes.a21.cross(w_[second]);
          axes.n_x_w2 = axes.cross.cross(w_[second]);
          axes.w1_x_a12 = w_[first].cross(axes.a12);
          axes.w1_x_n = w_[first].cross(axes.cross);
          return axes;
        };
      shoulder_axes_ = pair(0, 1);
      wrist_axes_ = pair(3, 4);
      elbow_arm_ = wrist_ - p_[2];
      const Eigen::Vector3d elbow_shoulder = shoulder_ - p_[2];
      const Eigen::Vector3d wrist_across = across(w_[2], elbow_arm_);
      const Eigen::Vector3d shoulder_across = across(w_[2], elbow_shoulder);
      elbow_along_ = w_[2].dot(elbow_arm_ - elbow_shoulder);
      elbow_radius_wrist_ = wrist_across.norm();
      elbow_radius_shoulder_ = shoulder_across.norm();
      elbow_zero_angle_ = std::atan2(w_[2].dot(wrist_across.cross(shoulder_across)),
        wrist_across.dot(shoulder_across));
      wrist_probe_across_ = across(w_[4], wrist_probe_);
      roll_probe_across_ = across(w_[5], roll_probe_);
      wrist_in_flange_ = home_inverse_ * wrist_;
      if (near_ideal_) {
        // The nearest ideal arm moves the shoulder and wrist centres by up to the axis offset,
        // so its reach differs from the described arm's by about twice that; a margin of four
        // times that in the centres' distance, as a margin in the cosine of the elbow angle.
        const double reach = std::hypot(elbow_along_, elbow_radius_wrist_ + elbow_radius_shoulder_);
        elbow_slack_ = 4.0 * axis_offset_ * reach / (elbow_radius_wrist_ * elbow_radius_shoulder_);
        elbow_seed_ = std::acos(1.0 - std::min(elbow_slack_, 1.0));
      }
    }
  }
  if (closed_form_ && !near_ideal_) {
    logInfo("inverse kinematics: closed form (spherical wrist) for group '", model_->groupName(),
      "'");
  } else if (closed_form_) {
    logInfo("inverse kinematics: closed form (spherical wrist) for group '", model_->groupName(),
      "': largest axis offset ", axis_offset_, " m (tolerance ", NEAR_IDEAL_TOLERANCE,
      " m), solved for the nearest ideal arm and refined on the description as written");
  } else {
    const std::string offset = axis_offset_ < 0.0 ? std::string() : concat(
      " (largest axis offset ", axis_offset_, " m; closed form tolerance ", NEAR_IDEAL_TOLERANCE,
      " m)");
    logWarn("inverse kinematics: group '", model_->groupName(), "' is not a six-joint arm with "
      "intersecting shoulder axes and a spherical wrist; using the seeded numeric solver", offset);
    numeric_ = std::make_unique<NumericIk>(model_);
  }
}

Kinematics::~Kinematics() = default;

int Kinematics::elbowAngles(double delta, double t[2], bool & beyond) const
{
  const double nu = elbow_radius_wrist_;
  const double nv = elbow_radius_shoulder_;
  const double delta_p2 = delta * delta - elbow_along_ * elbow_along_;
  if (nu < 1e-12 || nv < 1e-12 || delta_p2 < -1e-12) {
    return 0;
  }
  double cos_phi = (nu * nu + nv * nv - std::max(0.0, delta_p2)) / (2.0 * nu * nv);
  beyond = std::abs(cos_phi) > 1.0 + 1e-9;
  if (std::abs(cos_phi) > 1.0 + 1e-9 + elbow_slack_) {
    return 0;
  }
  double phi;
  if (beyond) {
    // Out of the ideal arm's reach by less than its axis offsets can make up: the arm as
    // described may still reach the pose with the elbow a little off straight (or folded), on
    // either side. Both sides start from elbow_seed_, off the singular posture, from where the
    // refinement closes in on the side it starts on.
    phi = cos_phi > 0.0 ? elbow_seed_ : M_PI - elbow_seed_;
  } else {
    cos_phi = std::clamp(cos_phi, -1.0, 1.0);
    phi = std::acos(cos_phi);
  }
  t[0] = elbow_zero_angle_ + phi;
  t[1] = elbow_zero_angle_ - phi;
  return 2;
}

int Kinematics::subproblem2(const AxisPair & axes, const Eigen::Vector3d & u,
  const Eigen::Vector3d & u_across, const Eigen::Vector3d & v, const Eigen::Vector3d & v_across,
  TrigAngle t1[2], TrigAngle t2[2]) const
{
  const Eigen::Vector3d & w1 = w_[axes.first];
  const Eigen::Vector3d & w2 = w_[axes.second];
  const double c = axes.cos_angle;
  const double alpha = (c * w2.dot(u) - w1.dot(v)) / axes.denom;
  const double beta = (c * w1.dot(v) - w2.dot(u)) / axes.denom;
  const double gamma2 = (u.squaredNorm() - alpha * alpha - beta * beta - 2.0 * alpha * beta * c) /
    axes.cross_norm2;
  if (gamma2 < -1e-9 * std::max(1.0, u.squaredNorm())) {
    return 0;
  }
  const double gamma = std::sqrt(std::max(0.0, gamma2));
  // The middle vector z = alpha w1 + beta w2 +- gamma n has the parts alpha a21 +- gamma n across
  // w2 and beta a12 +- gamma n across w1 (a21: w1 across w2, a12: w2 across w1, n = w1 x w2
  // orthogonal to both). So both answers' subproblem 1 dot and triple products split into these
  // shared products with the fixed vectors of the axis pair.
  const bool u_on_axis = u_across.squaredNorm() < ON_AXIS;
  const bool v_on_axis = v_across.squaredNorm() < ON_AXIS;
  const double z2_across2 = alpha * alpha * axes.a21_norm2 + gamma * gamma * axes.cross_norm2;
  const double z1_across2 = beta * beta * axes.a12_norm2 + gamma * gamma * axes.cross_norm2;
  // About w2, from u to z: x = u . z, y = w2 . (u x z) = u . (z x w2).
  const double u_a = u_across.dot(axes.a21), u_n = u_across.dot(axes.cross);
  const double u_ya = u_across.dot(axes.a21_x_w2), u_yn = u_across.dot(axes.n_x_w2);
  // About w1, from z to v: x = z . v, y = w1 . (z x v) = v . (w1 x z).
  const double v_a = v_across.dot(axes.a12), v_n = v_across.dot(axes.cross);
  const double v_ya = v_across.dot(axes.w1_x_a12), v_yn = v_across.dot(axes.w1_x_n);
  for (int s = 0; s < 2; ++s) {
    const double g = s == 0 ? gamma : -gamma;
    t2[s] = u_on_axis || z2_across2 < ON_AXIS ? FREE_ANGLE :
      angleOf(alpha * u_ya + g * u_yn, alpha * u_a + g * u_n);
    t1[s] = v_on_axis || z1_across2 < ON_AXIS ? FREE_ANGLE :
      angleOf(beta * v_ya + g * v_yn, beta * v_a + g * v_n);
  }
  return 2;
}

void Kinematics::closedFormBranches(const Eigen::Isometry3d & flange,
  std::array<RawBranch, 8> & raw, int & count) const
{
  // Each angle comes with its cosine and sine: the rotations below and the forward kinematics
  // that verifies the branch both use them.
  using Angle = TrigAngle;
  // Only two directions of the wrist frame matter below, so rotations act on vectors (Rodrigues)
  // and no rotation matrix is built.
  auto turn = [this](int i, const Angle & a, const Eigen::Vector3d & v) -> Eigen::Vector3d {
      return a.c * v + a.s * w_[i].cross(v) + (1.0 - a.c) * w_[i].dot(v) * w_[i];
    };
  auto turnBack = [this](int i, const Angle & a, const Eigen::Vector3d & v) -> Eigen::Vector3d {
      return a.c * v - a.s * w_[i].cross(v) + (1.0 - a.c) * w_[i].dot(v) * w_[i];
    };
  count = 0;
  const Eigen::Isometry3d g = flange * home_inverse_;
  const Eigen::Vector3d wrist_target = g * wrist_;
  const double delta = (wrist_target - shoulder_).norm();
  const Eigen::Vector3d wrist_probe_target = g.linear() * wrist_probe_;
  const Eigen::Vector3d roll_probe_target = g.linear() * roll_probe_;
  // The parts of the subproblems that one level of branches shares are computed once for it.
  const Eigen::Vector3d shoulder_v = wrist_target - shoulder_;
  const Eigen::Vector3d shoulder_v_across = across(w_[0], shoulder_v);

  double t3[2];
  bool beyond = false;
  const int n3 = elbowAngles(delta, t3, beyond);
  for (int a = 0; a < n3; ++a) {
    const double q3 = wrapAngle(t3[a]);
    const Angle a3{q3, std::cos(q3), std::sin(q3)};
    Eigen::Vector3d shoulder_u = turn(2, a3, elbow_arm_) + p_[2] - shoulder_;
    if (beyond) {
      // A seeded elbow does not put the wrist centre at the target's distance; the shoulder
      // pair then aims the arm at the target's direction.
      shoulder_u *= delta / shoulder_u.norm();
    }
    Angle t1[2], t2[2];
    const int n12 = subproblem2(shoulder_axes_, shoulder_u, across(w_[1], shoulder_u), shoulder_v,
      shoulder_v_across, t1, t2);
    for (int b = 0; b < n12; ++b) {
      const Angle & a1 = t1[b], & a2 = t2[b];
      // The target's probes seen from the wrist's base: (R1 R2 R3)^T applied to them.
      auto toWrist = [&](const Eigen::Vector3d & v) -> Eigen::Vector3d {
          return turnBack(2, a3, turnBack(1, a2, turnBack(0, a1, v)));
        };
      const Eigen::Vector3d wrist_probe = toWrist(wrist_probe_target);
      const Eigen::Vector3d roll_probe = toWrist(roll_probe_target);
      Angle t4[2], t5[2];
      const int n45 = subproblem2(wrist_axes_, wrist_probe_, wrist_probe_across_, wrist_probe,
        across(w_[3], wrist_probe), t4, t5);
      for (int c = 0; c < n45; ++c) {
        const Angle & a4 = t4[c], & a5 = t5[c];
        const Angle a6 = angleAcross(w_[5], roll_probe_across_,
          across(w_[5], turnBack(4, a5, turnBack(3, a4, roll_probe))));
        RawBranch & r = raw[count++];
        r.arm = 2 * a + b;
        const Angle * all[6] = {&a1, &a2, &a3, &a4, &a5, &a6};
        for (int i = 0; i < 6; ++i) {
          r.q[i] = all[i]->q;
          r.c[i] = all[i]->c;
          r.s[i] = all[i]->s;
        }
      }
    }
  }
}

bool Kinematics::polish(std::vector<double> & q, const Eigen::Isometry3d & flange) const
{
  // Gauss-Newton on the pose error: near the elbow and shoulder singularities the closed form
  // loses a few digits, and a couple of steps bring a branch back within the tolerance.
  auto error = [&](const std::vector<double> & x) {
      const Eigen::Isometry3d reached = model_->flangePose(x.data());
      Eigen::Matrix<double, 6, 1> e;
      e.head<3>() = flange.translation() - reached.translation();
      const Eigen::AngleAxisd r(flange.linear() * reached.linear().transpose());
      e.tail<3>() = r.axis() * r.angle();
      return e;
    };
  const size_t n = q.size();
  for (int iteration = 0; iteration < 4; ++iteration) {
    const Eigen::Matrix<double, 6, 1> e = error(q);
    Eigen::MatrixXd jacobian(6, n);
    for (size_t j = 0; j < n; ++j) {
      std::vector<double> shifted = q;
      shifted[j] += 1e-7;
      jacobian.col(static_cast<Eigen::Index>(j)) = (e - error(shifted)) / 1e-7;
    }
    const Eigen::VectorXd step = jacobian.completeOrthogonalDecomposition().solve(e);
    for (size_t j = 0; j < n; ++j) {
      q[j] += step[static_cast<Eigen::Index>(j)];
    }
    if (verify(q, flange)) {
      return true;
    }
  }
  return false;
}

bool Kinematics::refine(const RawBranch & raw, const Eigen::Isometry3d & flange,
  std::array<double, 6> & q) const
{
  // The ideal arm's branch is off by about the axis offset. Newton steps on the linearised pose
  // error close it, with the Jacobian of the arm as described taken from the chain walk that
  // measures the error. After a small step (up to CHORD_STEP) the Jacobian is kept (a chord
  // method): it is then as good as a fresh one (each step shrinks the error by about the
  // previous step's size in radians), and a plain forward kinematics is all the next step costs.
  // Larger steps, as from an elbow seeded off straight, and steps that do not shrink fast take a
  // fresh one: a kept Jacobian far from the solution can lead to another solution nearby.
  // Passing verify is not enough to stop: near singular postures a pose within 1e-6 still allows
  // joints well away from the exact solution, which is the one to return. The next step's size
  // is how far the joints still are from it, so the steps stop at a verified posture whose next
  // step would be below REFINED.
  std::array<double, 6> c = raw.c, s = raw.s;
  q = raw.q;
  // The linearised system: joint changes whose flange motion (linear velocity at the wrist
  // centre, as carried by the flange, and angular velocity) is the pose error. Per joint the
  // motion is axis x (centre - origin) and axis. Joints 4 to 6 pass within the axis offset of
  // the centre, so with A, C the linear and angular parts of joints 1 to 3 and B, D those of
  // joints 4 to 6 (B near zero, D their axes), the 6x6 system splits into 3x3 ones:
  // x1 = (A - B D^-1 C)^-1 (b1 - B D^-1 b2), x2 = D^-1 (b2 - C x1), which Eigen solves with
  // closed-form 3x3 inverses. Only a wrist near its singular posture (D near singular) takes the
  // general 6x6 solve.
  Eigen::Matrix3d b, c_block, d_inverse, schur_inverse;
  bool schur = false;
  Eigen::PartialPivLU<Eigen::Matrix<double, 6, 6>> general;
  std::array<Eigen::Vector3d, 6> axes, origins;
  bool fresh = true;  // the next walk also takes the Jacobian
  double last_step = 0.0;
  bool verified = false;
  for (int step = 0; step <= REFINE_STEPS; ++step) {
    const Eigen::Isometry3d reached = fresh ?
      model_->flangePoseAndAxes(q.data(), c.data(), s.data(), axes.data(), origins.data()) :
      model_->flangePose(q.data(), c.data(), s.data());
    verified = matches(reached, flange);
    if (step == REFINE_STEPS) {
      break;
    }
    const Eigen::Vector3d centre = reached * wrist_in_flange_;
    const bool refreshed = fresh;
    if (fresh) {
      Eigen::Matrix3d a, d;
      for (int i = 0; i < 3; ++i) {
        a.col(i) = axes[i].cross(centre - origins[i]);
        b.col(i) = axes[i + 3].cross(centre - origins[i + 3]);
        c_block.col(i) = axes[i];
        d.col(i) = axes[i + 3];
      }
      bool d_invertible = false;
      schur = false;
      d.computeInverseWithCheck(d_inverse, d_invertible, 1e-6);
      if (d_invertible) {
        (a - b * d_inverse * c_block).computeInverseWithCheck(schur_inverse, schur, 1e-12);
      }
      if (!schur) {
        Eigen::Matrix<double, 6, 6> jacobian;
        jacobian << a, b, c_block, d;
        general.compute(jacobian);
      }
      fresh = false;
    }
    // The error: the rotation as the axial vector of the skew part of R_target R_reached^T (the
    // sine of the angle times the axis, as good as the angle here), the translation that of the
    // wrist centre.
    const Eigen::Matrix3d turn = flange.linear() * reached.linear().transpose();
    const Eigen::Vector3d b2 = 0.5 * Eigen::Vector3d(turn(2, 1) - turn(1, 2),
      turn(0, 2) - turn(2, 0), turn(1, 0) - turn(0, 1));
    const Eigen::Vector3d b1 = flange.translation() - reached.translation() +
      b2.cross(centre - reached.translation());
    Eigen::Matrix<double, 6, 1> delta;
    if (schur) {
      delta.head<3>() = schur_inverse * (b1 - b * (d_inverse * b2));
      delta.tail<3>() = d_inverse * (b2 - c_block * delta.head<3>());
    } else {
      Eigen::Matrix<double, 6, 1> error;
      error << b1, b2;
      delta = general.solve(error);
    }
    const double largest = delta.cwiseAbs().maxCoeff();
    if (!delta.allFinite() || !(largest < 1.0)) {
      break;  // not a refinement any more (or not finite): left to polish()
    }
    // A kept Jacobian's step tells the distance left only while the steps shrink fast.
    const bool trusted = refreshed || largest < 0.1 * last_step;
    if (verified && trusted && largest < REFINED) {
      break;
    }
    fresh = !trusted || largest > CHORD_STEP;
    last_step = largest;
    for (int i = 0; i < 6; ++i) {
      q[i] += delta[i];
      turnAngle(delta[i], c[i], s[i]);
    }
  }
  if (!verified) {
    return false;
  }
  for (double & v : q) {
    v = wrapAngle(v);
  }
  return true;
}

bool Kinematics::verify(const std::vector<double> & q, const Eigen::Isometry3d & flange) const
{
  return matches(model_->flangePose(q.data()), flange);
}

int Kinematics::verifiedBranches(const Eigen::Isometry3d & flange, Branches & found) const
{
  std::array<RawBranch, 8> raw;
  int count = 0;
  closedFormBranches(flange, raw, count);
  int used = 0;
  // Branches of one arm differ in the wrist angles only: the chain up to the wrist is walked once
  // for them.
  RobotModel::ChainPrefix arm_pose;
  int arm = -1;
  for (int k = 0; k < count; ++k) {
    const RawBranch & r = raw[k];
    std::array<double, 6> q = r.q;
    bool verified = false;
    if (near_ideal_) {
      verified = refine(r, flange, q);
    } else {
      if (r.arm != arm) {
        arm = r.arm;
        arm_pose = model_->chainPrefix(3, r.q.data(), r.c.data(), r.s.data());
      }
      verified = matches(model_->flangePoseFrom(arm_pose, r.q.data(), r.c.data(), r.s.data()),
        flange);
    }
    if (!verified) {
      std::vector<double> polished(r.q.begin(), r.q.end());
      if (!polish(polished, flange)) {
        continue;
      }
      for (size_t i = 0; i < 6; ++i) {
        q[i] = wrapAngle(polished[i]);
      }
    }
    // Singular poses make two branches coincide; keep one representative.
    bool duplicate = false;
    for (int u = 0; u < used && !duplicate; ++u) {
      const auto & f = found[u];
      size_t i = 0;
      while (i < 6 && std::abs(wrapAngle(f[i] - q[i])) < 1e-7) {
        ++i;
      }
      duplicate = i == 6;
    }
    if (!duplicate) {
      found[used++] = q;
    }
  }
  return used;
}

void Kinematics::branches(const Eigen::Isometry3d & flange,
  std::vector<std::vector<double>> & out) const
{
  if (!closed_form_) {
    out = numeric_->solveFromSeeds(flange, NumericIk::defaultSeeds(*model_, NUMERIC_SEEDS));
    return;
  }
  Branches found;
  const int count = verifiedBranches(flange, found);
  // The caller's inner vectors are reused: a repeated call allocates nothing.
  out.resize(static_cast<size_t>(count));
  for (int k = 0; k < count; ++k) {
    out[k].assign(found[k].begin(), found[k].end());
  }
}

void Kinematics::appendShiftedCopies(const std::vector<double> & q,
  std::vector<std::vector<double>> & out) const
{
  size_t used = out.size();
  writeShiftedCopies(q.data(), q.size(), out, used);
  out.resize(used);
}

void Kinematics::writeShiftedCopies(const double * q, size_t n,
  std::vector<std::vector<double>> & out, size_t & used) const
{
  // Reuse the caller's vectors where there are any: repeated calls then allocate nothing.
  auto next = [&out, &used]() -> std::vector<double> & {
      if (used == out.size()) {
        out.emplace_back();
      }
      return out[used++];
    };
  const size_t first = used;
  next().assign(q, q + n);
  // From the last joint to the first, the copies so far are repeated once per in-limit shifted
  // value of the joint. That lists the combinations with the last joint changing fastest and the
  // unshifted values first, and it touches only the joints that have copies.
  for (size_t i = n; i-- > 0; ) {
    const Shifts & shift = shifts_[i];
    if (!shift.any_turn) {
      continue;
    }
    // The precomputed turns hold for wrapped angles; any other value tries every turn.
    const bool wrapped = q[i] > -M_PI && q[i] <= M_PI;
    const size_t block_end = used;
    for (int t = 0; t < (wrapped ? shift.count : 7); ++t) {
      const int k = wrapped ? shift.turns[static_cast<size_t>(t)] : t - 3;
      const double shifted = q[i] + 2.0 * M_PI * k;
      if (k == 0 || shifted < shift.lower - 1e-12 || shifted > shift.upper + 1e-12) {
        continue;
      }
      for (size_t b = first; b < block_end; ++b) {
        std::vector<double> & copy = next();
        copy = out[b];
        copy[i] = shifted;
      }
    }
  }
}

size_t Kinematics::solveAll(const Eigen::Isometry3d & flange,
  std::vector<std::vector<double>> & out) const
{
  size_t used = 0;
  if (closed_form_) {
    // Straight from the branches on the stack into the caller's reused vectors.
    Branches found;
    const int count = verifiedBranches(flange, found);
    for (int k = 0; k < count; ++k) {
      writeShiftedCopies(found[k].data(), found[k].size(), out, used);
    }
  } else {
    std::vector<std::vector<double>> found;
    branches(flange, found);
    for (const auto & q : found) {
      writeShiftedCopies(q.data(), q.size(), out, used);
    }
  }
  out.resize(used);
  return used;
}

}  // namespace detail
}  // namespace velmarin_arm_planning_core
