#ifndef VELMARIN_ARM_PLANNING__RIGID_TRANSFORM_CHECK_HPP_
#define VELMARIN_ARM_PLANNING__RIGID_TRANSFORM_CHECK_HPP_

#include <string>

#include <Eigen/Core>

/// How a 4x4 pose written by hand (a tool matrix) stands to a rigid transform. The planning core
/// takes only rigid transforms (a rotation block to 1e-6, bottom row 0 0 0 1), while people write
/// rotations to a few decimals.
struct RigidTransformCheck
{
  enum class Kind
  {
    /// A rigid transform as written, within what the planning core accepts.
    RIGID,
    /// A rotation written with rounded values: `rigid` is the nearest rigid transform.
    ROUNDED,
    /// Neither: `reason` says why; `rigid` is the matrix as written.
    NOT_RIGID,
  };

  Kind kind = Kind::RIGID;
  /// Frobenius norm of R - R*, R the written rotation block and R* its nearest rotation; NaN when
  /// it was not measured (a value not finite, a wrong bottom row).
  double distance = 0.0;
  /// The transform to compute with: the nearest rigid transform (R*, the written translation,
  /// bottom row 0 0 0 1) for ROUNDED, the matrix as written otherwise.
  Eigen::Matrix4d rigid = Eigen::Matrix4d::Identity();
  /// For NOT_RIGID: "its rotation block is D from a rotation", "a mirror, determinant D",
  /// "bottom row not 0 0 0 1" or "a value is not finite"; empty otherwise.
  std::string reason;

  EIGEN_MAKE_ALIGNED_OPERATOR_NEW
};

/// Sorts `matrix` into the three kinds above (thresholds and their reasons in the source).
/// Pure, safe on any thread.
RigidTransformCheck checkRigidTransform(const Eigen::Matrix4d & matrix);

/// The warning for a ROUNDED `check` of the matrix that the log calls `what`: how far it is from
/// a rotation, and that its nearest rigid transform is used.
std::string roundedMatrixWarning(const std::string & what, const RigidTransformCheck & check);

#endif  // VELMARIN_ARM_PLANNING__RIGID_TRANSFORM_CHECK_HPP_
