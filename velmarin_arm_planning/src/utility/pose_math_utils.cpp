#include "velmarin_arm_planning/pose_math_utils.hpp"

#include <Eigen/SVD>

namespace
{
Eigen::Quaterniond normalisedOrUnchanged(const Eigen::Quaterniond & q)
{
  Eigen::Quaterniond n = q;
  // Eigen's normalize() leaves a zero quaternion unchanged instead of dividing by zero; its
  // rotation matrix is then the identity.
  n.normalize();
  return n;
}
}  // namespace

Eigen::Matrix3d QuaternionToRotationMatrix(const Eigen::Quaterniond & q)
{
  const Eigen::Quaterniond n = normalisedOrUnchanged(q);
  if (n.squaredNorm() <= 0.0) {
    return Eigen::Matrix3d::Identity();
  }
  return n.toRotationMatrix();
}

Eigen::Quaterniond RotationMatrixToQuaternion(const Eigen::Matrix3d & R)
{
  return Eigen::Quaterniond(R);
}

Eigen::Vector3d QuaternionToEulerAngles(const Eigen::Quaterniond & q)
{
  return RotationMatrixToEulerAngles(QuaternionToRotationMatrix(q));
}

Eigen::Quaterniond EulerAnglesToQuaternion(const Eigen::Vector3d & e)
{
  return Eigen::AngleAxisd(e(0), Eigen::Vector3d::UnitX()) *
         Eigen::AngleAxisd(e(1), Eigen::Vector3d::UnitY()) *
         Eigen::AngleAxisd(e(2), Eigen::Vector3d::UnitZ());
}

Eigen::Vector3d RotationMatrixToEulerAngles(const Eigen::Matrix3d & R)
{
  return R.eulerAngles(0, 1, 2);
}

Eigen::Matrix3d EulerAnglesToRotationMatrix(const Eigen::Vector3d & e)
{
  return EulerAnglesToQuaternion(e).toRotationMatrix();
}

Eigen::Matrix4d RotationMatrixToSE3Matrix(Eigen::Matrix3d R, Eigen::Vector3d t)
{
  Eigen::Matrix4d T = Eigen::Matrix4d::Zero();
  T.block<3, 3>(0, 0) = R;
  T.block<3, 1>(0, 3) = t;
  T(3, 3) = 1.0;
  return T;
}

Eigen::Matrix3d SE3MatrixToRotationMatrix(Eigen::Matrix4d T)
{
  return T.block<3, 3>(0, 0);
}

Eigen::Vector3d SE3MatrixToplacechange(Eigen::Matrix4d T)
{
  return T.block<3, 1>(0, 3);
}

Eigen::Matrix4d computeHomogeneousMatrix(const Eigen::Vector3d & r, const Eigen::Vector3d & t)
{
  const double angle = r.norm();
  const Eigen::Vector3d axis = r.squaredNorm() > 0.0 ? Eigen::Vector3d(r / angle) : r;
  Eigen::Matrix4d T = Eigen::Matrix4d::Identity();
  // A zero axis with a zero angle is the identity rotation (AngleAxis gives I + 0 terms).
  T.block<3, 3>(0, 0) = Eigen::AngleAxisd(angle, axis).toRotationMatrix();
  T.block<3, 1>(0, 3) = t;
  return T;
}

Eigen::MatrixXd pseudoInverse(const Eigen::MatrixXd & A)
{
  Eigen::JacobiSVD<Eigen::MatrixXd> svd(A, Eigen::ComputeThinU | Eigen::ComputeThinV);
  const Eigen::VectorXd & s = svd.singularValues();
  const Eigen::Index k = s.size();
  Eigen::MatrixXd s_inv = Eigen::MatrixXd::Zero(k, k);
  for (Eigen::Index i = 0; i < k; ++i) {
    if (s(i) > 1e-6) {
      s_inv(i, i) = 1.0 / s(i);
    }
  }
  return (svd.matrixV() * s_inv) * svd.matrixU().transpose();
}
