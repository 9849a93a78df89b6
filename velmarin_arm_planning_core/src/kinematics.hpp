#ifndef VELMARIN_ARM_PLANNING_CORE__SRC__KINEMATICS_HPP_
#define VELMARIN_ARM_PLANNING_CORE__SRC__KINEMATICS_HPP_

#include <array>
#include <memory>
#include <vector>

#include <Eigen/Geometry>

#include "robot_model.hpp"

namespace velmarin_arm_planning_core
{
namespace detail
{

class NumericIk;

/// An angle in (-pi, pi] with its cosine and sine.
struct TrigAngle
{
  double q, c, s;
};

/// Inverse kinematics of the planned chain's flange.
///
/// For a six-revolute-joint arm whose first two axes intersect and whose last three axes meet in
/// one point (a spherical wrist), the pose is solved in closed form with the product-of-
/// exponentials subproblems: the wrist centre fixes the elbow angle (distance to the shoulder
/// point), then the shoulder pair, then the wrist's three angles. Each of the three steps has
/// up to two answers, so a generic pose has eight branches. Other arms fall back to a numeric
/// solver started from a fixed set of seeds.
///
/// Descriptions that write their joint frames' angles rounded (rpy="1.5708 0 0") describe such an
/// arm only nearly: its axes miss each other by a little. The closed form then solves the nearest
/// ideal arm (the same axes moved onto common points) and each branch is refined by Newton steps
/// on the arm as described, so the solutions are exact for the description as written.
///
/// Immutable after construction; safe to use from several threads.
class Kinematics
{
public:
  explicit Kinematics(std::shared_ptr<const RobotModel> model);
  ~Kinematics();

  bool closedForm() const {return closed_form_;}

  /// Every solution: verified branches in (-pi, pi], each followed by its in-limit 2 pi copies.
  /// Returns the number of solutions.
  size_t solveAll(const Eigen::Isometry3d & flange, std::vector<std::vector<double>> & out) const;

  /// Verified distinct branches only, angles in (-pi, pi].
  void branches(const Eigen::Isometry3d & flange, std::vector<std::vector<double>> & out) const;

  /// True when FK(q) matches `flange` within 1e-6 m and 1e-6 rad.
  bool verify(const std::vector<double> & q, const Eigen::Isometry3d & flange) const;

  /// A few Newton steps towards `flange`; true when `q` then passes verify.
  bool polish(std::vector<double> & q, const Eigen::Isometry3d & flange) const;

  /// Appends `q` and its copies shifted by 2 pi k that stay within the joint limits.
  void appendShiftedCopies(const std::vector<double> & q, std::vector<std::vector<double>> & out)
  const;

private:
  /// Writes the copies into out[used...], reusing existing elements, and advances `used`.
  void writeShiftedCopies(const double * q, size_t n, std::vector<std::vector<double>> & out,
    size_t & used) const;

  /// Verified distinct closed-form branches, angles in (-pi, pi]; returns their number.
  using Branches = std::array<std::array<double, 6>, 8>;
  int verifiedBranches(const Eigen::Isometry3d & flange, Branches & found) const;

  /// One closed-form branch: angles in (-pi, pi] with their cosines and sines. Branches of one
  /// `arm` share the first three angles (the wrist's two answers for one elbow and shoulder).
  struct RawBranch
  {
    std::array<double, 6> q, c, s;
    int arm;
  };
  void closedFormBranches(const Eigen::Isometry3d & flange, std::array<RawBranch, 8> & raw,
    int & count) const;
  /// Newton steps from a branch of the ideal arm to `flange` on the arm as described, with the
  /// described arm's Jacobian; true (and `q` wrapped) once FK(q) matches.
  bool refine(const RawBranch & raw, const Eigen::Isometry3d & flange, std::array<double, 6> & q)
  const;

  /// Two intersecting axes (indices into w_) with what subproblem 2 needs of them alone.
  struct AxisPair
  {
    int first = 0, second = 0;
    Eigen::Vector3d cross = Eigen::Vector3d::Zero();  ///< w_first x w_second
    double cos_angle = 0.0;    ///< w_first . w_second
    double denom = 0.0;        ///< cos_angle^2 - 1
    double cross_norm2 = 0.0;  ///< |cross|^2
    // The middle vector's parts across the axes are combinations of these (see subproblem2).
    Eigen::Vector3d a21 = Eigen::Vector3d::Zero();  ///< w_first without its part along w_second
    Eigen::Vector3d a12 = Eigen::Vector3d::Zero();  ///< w_second without its part along w_first
    double a21_norm2 = 0.0, a12_norm2 = 0.0;
    Eigen::Vector3d a21_x_w2 = Eigen::Vector3d::Zero(), n_x_w2 = Eigen::Vector3d::Zero();
    Eigen::Vector3d w1_x_a12 = Eigen::Vector3d::Zero(), w1_x_n = Eigen::Vector3d::Zero();
  };
  /// Subproblem 3 for the elbow: angles of axis 3 that put the wrist centre at `delta` from the
  /// shoulder point. For a near-ideal arm, a `delta` just beyond the ideal arm's reach gives
  /// starting angles for the refinement instead, and sets `beyond`.
  int elbowAngles(double delta, double t[2], bool & beyond) const;
  /// Subproblem 2: angles (t1, t2) with Rot(w_first, t1) Rot(w_second, t2) u = v (vectors
  /// relative to the axes' common point), given u across w_second and v across w_first. Up to
  /// two answers; none when v is out of reach.
  int subproblem2(const AxisPair & axes, const Eigen::Vector3d & u,
    const Eigen::Vector3d & u_across, const Eigen::Vector3d & v, const Eigen::Vector3d & v_across,
    TrigAngle t1[2], TrigAngle t2[2]) const;

  std::shared_ptr<const RobotModel> model_;
  bool closed_form_ = false;
  /// Closed form for an arm whose axes meet only nearly: branches are refined (see refine()).
  bool near_ideal_ = false;
  /// m: the largest distance by which the shoulder axes miss each other or the wrist axes miss
  /// the wrist centre in the description; negative for an arm that is not six revolute joints.
  double axis_offset_ = -1.0;
  // Product-of-exponentials data at zero joints, base frame.
  std::array<Eigen::Vector3d, 6> w_;  ///< joint axis directions (unit)
  std::array<Eigen::Vector3d, 6> p_;  ///< a point on each axis
  Eigen::Isometry3d home_inverse_;     ///< inverse of the flange pose at zero joints
  Eigen::Vector3d shoulder_;           ///< intersection of axes 1 and 2 (of the ideal arm)
  Eigen::Vector3d wrist_;              ///< intersection of axes 4, 5, 6 (of the ideal arm)
  Eigen::Vector3d wrist_probe_;        ///< a direction along axis 6 (moved by the wrist pair)
  Eigen::Vector3d roll_probe_;         ///< a direction off axis 6 (fixes the last angle)
  // Parts of the subproblems that depend on the arm alone, computed once at load.
  AxisPair shoulder_axes_, wrist_axes_;  ///< axes 1-2 and 4-5
  Eigen::Vector3d elbow_arm_;            ///< wrist centre relative to axis 3's point
  double elbow_along_ = 0.0;             ///< (wrist - shoulder) along axis 3
  double elbow_radius_wrist_ = 0.0;      ///< distance of the wrist centre from axis 3
  double elbow_radius_shoulder_ = 0.0;   ///< distance of the shoulder point from axis 3
  double elbow_zero_angle_ = 0.0;        ///< angle about axis 3 from the wrist to the shoulder
  double elbow_slack_ = 0.0;  ///< near-ideal arm: how far the elbow's cosine may pass +-1
  double elbow_seed_ = 0.0;   ///< rad: elbow angle off straight that starts such a pose
  Eigen::Vector3d wrist_probe_across_;   ///< wrist_probe_ without its part along axis 5
  Eigen::Vector3d roll_probe_across_;    ///< roll_probe_ without its part along axis 6
  Eigen::Vector3d wrist_in_flange_;      ///< wrist_ in the flange frame (moves with it)
  std::unique_ptr<NumericIk> numeric_;
  /// Per planned joint: its limits and the turns k (|k| <= 3, k != 0) by which some angle in
  /// (-pi, pi] can be shifted into them; none for a prismatic joint.
  struct Shifts
  {
    double lower = 0.0, upper = 0.0;
    bool any_turn = false;  ///< revolute: turns apply at all
    int count = 0;
    std::array<int, 6> turns{};
  };
  std::vector<Shifts> shifts_;
};

}  // namespace detail
}  // namespace velmarin_arm_planning_core

#endif  // VELMARIN_ARM_PLANNING_CORE__SRC__KINEMATICS_HPP_
