#include "velmarin_arm_planning/rigid_transform_check.hpp"

#include <limits>
#include <string>
#include <utility>

#include <Eigen/LU>
#include <Eigen/SVD>
#include <fmt/format.h>

namespace
{
// The planning core checks ||R^T R - I|| < 1e-6 and |det R - 1| < 1e-6. With R's singular values
// 1 + e_i, the first is about 2 ||e|| and the second at most about sqrt(3) ||e||, where ||e|| is
// the distance d measured here: up to 4e-7 both stay below the core's bound.
constexpr double kRigidDistance = 4e-7;
// Each of the nine entries of a rotation rounded to three decimals is off by at most 5e-4, so the
// written block lies within 3 x 5e-4 = 1.5e-3 of the intended rotation, and nearer still to its
// nearest one. A scale or a shear of a few per cent lies far beyond this.
constexpr double kRoundedDistance = 2e-3;
// As the planning core holds it.
constexpr double kBottomRowTolerance = 1e-9;
}  // namespace

RigidTransformCheck checkRigidTransform(const Eigen::Matrix4d & matrix)
{
  RigidTransformCheck check;
  check.rigid = matrix;
  const auto refuse = [&check](std::string reason) {
      check.kind = RigidTransformCheck::Kind::NOT_RIGID;
      check.reason = std::move(reason);
      return check;
    };
  if (!matrix.allFinite()) {
    check.distance = std::numeric_limits<double>::quiet_NaN();
    return refuse("a value is not finite");
  }
  if (!((matrix.row(3) - Eigen::RowVector4d(0.0, 0.0, 0.0, 1.0)).norm() < kBottomRowTolerance)) {
    check.distance = std::numeric_limits<double>::quiet_NaN();
    return refuse("bottom row not 0 0 0 1");
  }
  // Polar decomposition: the orthogonal matrix nearest to R = U S V^T is U V^T. It is a rotation
  // exactly when det R > 0; otherwise the written block turns space inside out.
  const Eigen::Matrix3d block = matrix.topLeftCorner<3, 3>();
  const Eigen::JacobiSVD<Eigen::Matrix3d> svd(block, Eigen::ComputeFullU | Eigen::ComputeFullV);
  const Eigen::Matrix3d nearest = svd.matrixU() * svd.matrixV().transpose();
  check.distance = (block - nearest).norm();
  const double determinant = block.determinant();
  if (determinant < 0.0) {
    return refuse(fmt::format("a mirror, determinant {:.3g}", determinant));
  }
  if (check.distance <= kRigidDistance) {
    check.kind = RigidTransformCheck::Kind::RIGID;
    return check;
  }
  if (check.distance <= kRoundedDistance) {
    check.kind = RigidTransformCheck::Kind::ROUNDED;
    check.rigid = Eigen::Matrix4d::Identity();
    check.rigid.topLeftCorner<3, 3>() = nearest;
    check.rigid.topRightCorner<3, 1>() = matrix.topRightCorner<3, 1>();
    return check;
  }
  return refuse(fmt::format("its rotation block is {:.1e} from a rotation", check.distance));
}

std::string roundedMatrixWarning(const std::string & what, const RigidTransformCheck & check)
{
  return fmt::format(
    "{} is {:.1e} from a rotation (rounded values?): using the nearest rigid transform", what,
    check.distance);
}
