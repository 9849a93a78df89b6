#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <Eigen/Geometry>

#include "velmarin_arm_planning/rigid_transform_check.hpp"

namespace
{
using Kind = RigidTransformCheck::Kind;

const Eigen::Vector3d kTranslation(0.02, -0.01, 0.12);

Eigen::Matrix4d pose(const Eigen::Matrix3d & block)
{
  Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
  m.topLeftCorner<3, 3>() = block;
  m.topRightCorner<3, 1>() = kTranslation;
  return m;
}

const Eigen::Matrix3d kTurn30AboutZ =
  Eigen::AngleAxisd(M_PI / 6.0, Eigen::Vector3d::UnitZ()).toRotationMatrix();
const Eigen::Matrix3d kGeneralTurn =
  Eigen::AngleAxisd(1.1, Eigen::Vector3d(1.0, -2.0, 3.0).normalized()).toRotationMatrix();

/// The rotation block as a person writes it: every entry to `decimals` decimals.
Eigen::Matrix3d rounded(const Eigen::Matrix3d & block, int decimals)
{
  const double scale = std::pow(10.0, decimals);
  return block.unaryExpr([scale](double v) {return std::round(v * scale) / scale;});
}

/// The planning core's test of a pose it is handed: rotation block orthonormal with determinant
/// 1, bottom row 0 0 0 1.
bool coreAccepts(const Eigen::Matrix4d & m)
{
  const Eigen::Matrix3d r = m.topLeftCorner<3, 3>();
  return m.allFinite() &&
         (r.transpose() * r - Eigen::Matrix3d::Identity()).norm() < 1e-6 &&
         std::abs(r.determinant() - 1.0) < 1e-6 &&
         (m.row(3) - Eigen::RowVector4d(0, 0, 0, 1)).norm() < 1e-9;
}

struct Case
{
  const char * label;
  Eigen::Matrix4d matrix;
  Kind kind;
  std::string reason;
  /// The rotation the writer meant (ROUNDED rows), and how far a value written to that many
  /// decimals may lie from it: nine entries each off by half a unit of the last decimal, at most
  /// 1.5 units in the Frobenius norm; the nearest rotation lies at most twice that far.
  Eigen::Matrix3d intended = Eigen::Matrix3d::Identity();
  int decimals = 0;
};

}  // namespace

TEST(RigidTransformCheck, SortsWrittenMatricesAndRepairsRoundedRotations)
{
  Eigen::Matrix4d nan = pose(kTurn30AboutZ);
  nan(1, 3) = std::numeric_limits<double>::quiet_NaN();
  Eigen::Matrix4d infinite = pose(kTurn30AboutZ);
  infinite(0, 0) = std::numeric_limits<double>::infinity();
  Eigen::Matrix4d one_to_sixteen;
  one_to_sixteen << 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16;
  Eigen::Matrix4d wrong_bottom_row = pose(Eigen::Matrix3d::Identity());
  wrong_bottom_row(3, 2) = 1e-6;
  Eigen::Matrix3d shear = Eigen::Matrix3d::Identity();
  shear(0, 1) = 0.05;

  const std::vector<Case> cases = {
    {"identity", Eigen::Matrix4d::Identity(), Kind::RIGID, ""},
    {"translation only", pose(Eigen::Matrix3d::Identity()), Kind::RIGID, ""},
    {"30 degrees about z", pose(kTurn30AboutZ), Kind::RIGID, ""},
    {"general rotation", pose(kGeneralTurn), Kind::RIGID, ""},
    {"30 degrees about z to 7 decimals", pose(rounded(kTurn30AboutZ, 7)), Kind::RIGID, ""},
    {"30 degrees about z to 3 decimals", pose(rounded(kTurn30AboutZ, 3)), Kind::ROUNDED, "",
      kTurn30AboutZ, 3},
    {"30 degrees about z to 4 decimals", pose(rounded(kTurn30AboutZ, 4)), Kind::ROUNDED, "",
      kTurn30AboutZ, 4},
    {"30 degrees about z to 5 decimals", pose(rounded(kTurn30AboutZ, 5)), Kind::ROUNDED, "",
      kTurn30AboutZ, 5},
    {"general rotation to 3 decimals", pose(rounded(kGeneralTurn, 3)), Kind::ROUNDED, "",
      kGeneralTurn, 3},
    {"general rotation to 4 decimals", pose(rounded(kGeneralTurn, 4)), Kind::ROUNDED, "",
      kGeneralTurn, 4},
    {"general rotation to 5 decimals", pose(rounded(kGeneralTurn, 5)), Kind::ROUNDED, "",
      kGeneralTurn, 5},
    // Either side of the 2e-3 bound (a uniform scale s is sqrt(3) |s - 1| from a rotation).
    {"scale 1.001", pose(1.001 * kTurn30AboutZ), Kind::ROUNDED, "", kTurn30AboutZ, 3},
    {"scale 1.0013", pose(1.0013 * kTurn30AboutZ), Kind::NOT_RIGID,
      "its rotation block is 2.3e-03 from a rotation"},
    {"scale 1.01", pose(1.01 * kTurn30AboutZ), Kind::NOT_RIGID,
      "its rotation block is 1.7e-02 from a rotation"},
    {"shear 0.05", pose(shear * kGeneralTurn), Kind::NOT_RIGID,
      "its rotation block is 3.5e-02 from a rotation"},
    {"mirror", pose(Eigen::Vector3d(1.0, 1.0, -1.0).asDiagonal()), Kind::NOT_RIGID,
      "a mirror, determinant -1"},
    {"rounded mirror", pose(rounded(kTurn30AboutZ * Eigen::Vector3d(1.0, -1.0, 1.0).asDiagonal(),
      3)), Kind::NOT_RIGID, "a mirror, determinant -1"},
    {"numbers 1 to 16", one_to_sixteen, Kind::NOT_RIGID, "bottom row not 0 0 0 1"},
    {"bottom row 0 0 1e-6 1", wrong_bottom_row, Kind::NOT_RIGID, "bottom row not 0 0 0 1"},
    {"NaN", nan, Kind::NOT_RIGID, "a value is not finite"},
    {"infinity", infinite, Kind::NOT_RIGID, "a value is not finite"},
  };
  for (const auto & c : cases) {
    SCOPED_TRACE(c.label);
    const RigidTransformCheck check = checkRigidTransform(c.matrix);
    EXPECT_EQ(c.kind, check.kind) << "distance " << check.distance;
    EXPECT_EQ(c.reason, check.reason);
    if (c.kind != Kind::ROUNDED) {
      // Used (or refused) as written, NaN included.
      EXPECT_TRUE(
        (check.rigid.array() == c.matrix.array() || check.rigid.array().isNaN()).all())
        << check.rigid;
    }
    if (c.kind == Kind::NOT_RIGID) {
      continue;
    }
    // Whatever is let through, the planning core takes as it is.
    EXPECT_TRUE(coreAccepts(check.rigid)) << check.rigid;
    if (c.kind == Kind::ROUNDED) {
      EXPECT_GT(check.distance, 4e-7);
      EXPECT_LE(check.distance, 2e-3);
      const double allowance = 2.0 * 1.5 * std::pow(10.0, -c.decimals);
      EXPECT_LE((check.rigid.topLeftCorner<3, 3>() - c.intended).norm(), allowance);
      EXPECT_EQ(kTranslation, Eigen::Vector3d(check.rigid.topRightCorner<3, 1>()));
      EXPECT_EQ(Eigen::RowVector4d(0, 0, 0, 1), check.rigid.row(3));
    }
  }
}
