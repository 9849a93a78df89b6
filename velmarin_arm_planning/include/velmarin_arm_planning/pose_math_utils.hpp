#ifndef VELMARIN_ARM_PLANNING__POSE_MATH_UTILS_HPP_
#define VELMARIN_ARM_PLANNING__POSE_MATH_UTILS_HPP_

#include <Eigen/Core>
#include <Eigen/Geometry>

// Conversions between unit quaternions, rotation matrices, Euler angles (x, then y, then z about
// the moving axes), rotation vectors and 4x4 homogeneous transforms. Pure functions, safe on any
// thread; angles in radians. They keep external linkage and plain global names because the
// executable exports them to the libraries loaded into the process.

/// Rotation of `q` after normalising it; the all-zero quaternion gives the identity.
Eigen::Matrix3d QuaternionToRotationMatrix(const Eigen::Quaterniond & q);

/// Eigen's matrix-to-quaternion conversion, not normalised afterwards.
Eigen::Quaterniond RotationMatrixToQuaternion(const Eigen::Matrix3d & R);

/// (a0, a1, a2) with R(q) = Rx(a0) Ry(a1) Rz(a2), a0 in [0, pi], a1 and a2 in [-pi, pi].
Eigen::Vector3d QuaternionToEulerAngles(const Eigen::Quaterniond & q);

/// q(e0 about x) * q(e1 about y) * q(e2 about z).
Eigen::Quaterniond EulerAnglesToQuaternion(const Eigen::Vector3d & e);

/// (a0, a1, a2) with R = Rx(a0) Ry(a1) Rz(a2), a0 in [0, pi], a1 and a2 in [-pi, pi].
Eigen::Vector3d RotationMatrixToEulerAngles(const Eigen::Matrix3d & R);

/// Rotation matrix of EulerAnglesToQuaternion(e).
Eigen::Matrix3d EulerAnglesToRotationMatrix(const Eigen::Vector3d & e);

/// Homogeneous transform with rotation R and translation t.
Eigen::Matrix4d RotationMatrixToSE3Matrix(Eigen::Matrix3d R, Eigen::Vector3d t);

/// Top-left 3x3 block of T.
Eigen::Matrix3d SE3MatrixToRotationMatrix(Eigen::Matrix4d T);

/// Translation column of T.
Eigen::Vector3d SE3MatrixToplacechange(Eigen::Matrix4d T);

/// Transform rotating by |r| about r / |r| (the identity for r = 0) and translating by t.
Eigen::Matrix4d computeHomogeneousMatrix(const Eigen::Vector3d & r, const Eigen::Vector3d & t);

/// Moore-Penrose pseudo-inverse (n x m for an m x n matrix) by a thin SVD; singular values of
/// 1e-6 or less are treated as zero.
Eigen::MatrixXd pseudoInverse(const Eigen::MatrixXd & A);

#endif  // VELMARIN_ARM_PLANNING__POSE_MATH_UTILS_HPP_
