#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "velmarin_arm_planning/pose_math_utils.hpp"

namespace
{
constexpr double kPi = 3.14159265358979323846;

Eigen::Matrix3d rotX(double a) {return Eigen::AngleAxisd(a, Eigen::Vector3d::UnitX()).matrix();}

::testing::AssertionResult near(const Eigen::MatrixXd & expected, const Eigen::MatrixXd & actual,
  double tol = 1e-9)
{
  if (expected.rows() != actual.rows() || expected.cols() != actual.cols()) {
    return ::testing::AssertionFailure() << "size " << actual.rows() << "x" << actual.cols();
  }
  if ((expected - actual).cwiseAbs().maxCoeff() > tol) {
    return ::testing::AssertionFailure() << "expected\n" << expected << "\nactual\n" << actual;
  }
  return ::testing::AssertionSuccess();
}
}  // namespace

TEST(PoseMath, QuaternionToRotationMatrixNormalisesFirst)
{
  struct Case
  {
    const char * label;
    Eigen::Quaterniond q;
    Eigen::Matrix3d expected;
  };
  const std::vector<Case> cases = {
    {"unnormalised half turn about x", Eigen::Quaterniond(0, 2, 0, 0),
      Eigen::Vector3d(1, -1, -1).asDiagonal()},
    {"all zero gives identity", Eigen::Quaterniond(0, 0, 0, 0), Eigen::Matrix3d::Identity()},
    {"identity", Eigen::Quaterniond::Identity(), Eigen::Matrix3d::Identity()},
    {"scaled quarter turn about z", Eigen::Quaterniond(3, 0, 0, 3),
      Eigen::AngleAxisd(kPi / 2, Eigen::Vector3d::UnitZ()).matrix()},
  };
  for (const auto & c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_TRUE(near(c.expected, QuaternionToRotationMatrix(c.q)));
  }
  // The zero quaternion also has well-defined Euler angles (those of the identity).
  EXPECT_TRUE(near(Eigen::Vector3d::Zero(), QuaternionToEulerAngles(Eigen::Quaterniond(0, 0, 0, 0))));
}

TEST(PoseMath, EulerDecompositionKeepsItsRange)
{
  // Eigen's range: first angle in [0, pi]; a negative x rotation comes out as pi - a with the
  // other two angles at +-pi, which is the same rotation.
  const Eigen::Vector3d positive = RotationMatrixToEulerAngles(rotX(0.5));
  EXPECT_TRUE(near(Eigen::Vector3d(0.5, 0, 0), positive));

  const Eigen::Vector3d negative = RotationMatrixToEulerAngles(rotX(-0.5));
  EXPECT_NEAR(kPi - 0.5, negative(0), 1e-9);
  EXPECT_NEAR(kPi, std::abs(negative(1)), 1e-9);
  EXPECT_NEAR(kPi, std::abs(negative(2)), 1e-9);
  EXPECT_TRUE(near(rotX(-0.5), EulerAnglesToRotationMatrix(negative)));

  std::mt19937 rng(42);
  std::uniform_real_distribution<double> angle(-kPi, kPi);
  for (int i = 0; i < 200; ++i) {
    const Eigen::Vector3d e(angle(rng), angle(rng) / 2, angle(rng));
    SCOPED_TRACE(::testing::Message() << e.transpose());
    const Eigen::Matrix3d R = EulerAnglesToRotationMatrix(e);
    const Eigen::Vector3d back = RotationMatrixToEulerAngles(R);
    EXPECT_GE(back(0), -1e-12);
    EXPECT_LE(back(0), kPi + 1e-12);
    EXPECT_LE(std::abs(back(1)), kPi + 1e-12);
    EXPECT_LE(std::abs(back(2)), kPi + 1e-12);
    EXPECT_TRUE(near(R, EulerAnglesToRotationMatrix(back), 1e-9));
    EXPECT_TRUE(near(R, QuaternionToRotationMatrix(RotationMatrixToQuaternion(R)), 1e-9));
    EXPECT_TRUE(near(R, EulerAnglesToRotationMatrix(
      QuaternionToEulerAngles(EulerAnglesToQuaternion(e))), 1e-9));
  }
}

TEST(PoseMath, EulerCompositionRotatesAboutMovingAxesXYZ)
{
  const Eigen::Quaterniond q = EulerAnglesToQuaternion(Eigen::Vector3d(0, 0, kPi / 2));
  EXPECT_NEAR(std::sqrt(0.5), q.w(), 1e-12);
  EXPECT_NEAR(0.0, q.x(), 1e-12);
  EXPECT_NEAR(0.0, q.y(), 1e-12);
  EXPECT_NEAR(std::sqrt(0.5), q.z(), 1e-12);

  const Eigen::Vector3d e(0.3, -0.2, 1.1);
  const Eigen::Matrix3d expected = rotX(0.3) *
    Eigen::AngleAxisd(-0.2, Eigen::Vector3d::UnitY()).matrix() *
    Eigen::AngleAxisd(1.1, Eigen::Vector3d::UnitZ()).matrix();
  EXPECT_TRUE(near(expected, EulerAnglesToRotationMatrix(e)));
}

TEST(PoseMath, HomogeneousTransformsSplitAndJoin)
{
  const Eigen::Matrix4d T = RotationMatrixToSE3Matrix(Eigen::Matrix3d::Identity(), {1, 2, 3});
  Eigen::Matrix4d expected = Eigen::Matrix4d::Identity();
  expected.block<3, 1>(0, 3) << 1, 2, 3;
  EXPECT_TRUE(near(expected, T));
  EXPECT_TRUE(near(Eigen::Matrix3d::Identity(), SE3MatrixToRotationMatrix(T)));
  EXPECT_TRUE(near(Eigen::Vector3d(1, 2, 3), SE3MatrixToplacechange(T)));

  // A seven-number pose x, y, z, qw, qx, qy, qz with qw first: (0,0,0, 0,0,0,1) is a half turn
  // about z.
  const Eigen::Matrix4d half_turn = RotationMatrixToSE3Matrix(
    QuaternionToRotationMatrix(Eigen::Quaterniond(0, 0, 0, 1)), Eigen::Vector3d::Zero());
  EXPECT_TRUE(near(Eigen::Vector4d(-1, -1, 1, 1).asDiagonal().toDenseMatrix(), half_turn));
}

TEST(PoseMath, RotationVectorTransform)
{
  struct Case
  {
    const char * label;
    Eigen::Vector3d r;
    Eigen::Matrix3d rotation;
  };
  const std::vector<Case> cases = {
    {"zero vector is a pure translation", Eigen::Vector3d::Zero(), Eigen::Matrix3d::Identity()},
    {"quarter turn about z", Eigen::Vector3d(0, 0, kPi / 2),
      Eigen::AngleAxisd(kPi / 2, Eigen::Vector3d::UnitZ()).matrix()},
    {"angle is the length", Eigen::Vector3d(0.3, 0, 0), rotX(0.3)},
  };
  for (const auto & c : cases) {
    SCOPED_TRACE(c.label);
    const Eigen::Matrix4d T = computeHomogeneousMatrix(c.r, Eigen::Vector3d(0.1, 0.2, 0.3));
    EXPECT_TRUE(near(c.rotation, T.block<3, 3>(0, 0)));
    EXPECT_TRUE(near(Eigen::Vector3d(0.1, 0.2, 0.3), T.block<3, 1>(0, 3)));
    EXPECT_TRUE(near(Eigen::RowVector4d(0, 0, 0, 1), T.row(3)));
  }
}

TEST(PoseMath, PseudoInverseDropsTinySingularValues)
{
  const Eigen::Matrix2d singular = Eigen::Vector2d(2, 1e-7).asDiagonal();
  EXPECT_TRUE(near(Eigen::Vector2d(0.5, 0).asDiagonal().toDenseMatrix(), pseudoInverse(singular)));

  Eigen::MatrixXd wide(2, 3);
  wide << 1, 2, 3, 4, 5, 6;
  const Eigen::MatrixXd p = pseudoInverse(wide);
  ASSERT_EQ(3, p.rows());
  ASSERT_EQ(2, p.cols());
  // Moore-Penrose conditions.
  EXPECT_TRUE(near(wide, wide * p * wide, 1e-9));
  EXPECT_TRUE(near(p, p * wide * p, 1e-9));
  EXPECT_TRUE(near(Eigen::Matrix2d::Identity(), wide * p, 1e-9));

  // Rank-deficient: the zero matrix has the zero pseudo-inverse, not infinities.
  EXPECT_TRUE(near(Eigen::MatrixXd::Zero(3, 2), pseudoInverse(Eigen::MatrixXd::Zero(2, 3))));
}
