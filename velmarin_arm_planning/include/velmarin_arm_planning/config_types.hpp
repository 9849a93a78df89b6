#ifndef VELMARIN_ARM_PLANNING__CONFIG_TYPES_HPP_
#define VELMARIN_ARM_PLANNING__CONFIG_TYPES_HPP_

#include <string>

#include <Eigen/Core>

/// Pinhole model of a depth camera. Pixels: a pixel in column u, row v at depth z lies at
/// x = (u - cx) z / fx, y = (v - cy) z / fy. The distortion coefficients are kept for reference;
/// the depth back-projection does not use them.
struct CameraIntrinsic
{
  float fx = 0.0F;
  float cx = 0.0F;
  float fy = 0.0F;
  float cy = 0.0F;
  float k1 = 0.0F;
  float k2 = 0.0F;
  float p1 = 0.0F;
  float p2 = 0.0F;
  float k3 = 0.0F;
};

/// One end-effector tool of the tool table.
struct ToolConfig
{
  /// Also the file name of the tool's mesh.
  std::string name;
  /// Pose of the tool end in the frame of the arm's last link "link6", as written.
  Eigen::Matrix4d matrix = Eigen::Matrix4d::Identity();
  /// The same pose as the rigid transform that every computation with the tool uses: `matrix`
  /// itself, or its nearest rigid transform when it was written with rounded values.
  Eigen::Matrix4d rigid_matrix = Eigen::Matrix4d::Identity();
  /// Why the entry cannot be used (its matrix is incomplete or no rigid transform); empty for a
  /// usable tool. Such an entry keeps its place in the table, so that the tools after it keep
  /// their indices.
  std::string error;

  EIGEN_MAKE_ALIGNED_OPERATOR_NEW
};

#endif  // VELMARIN_ARM_PLANNING__CONFIG_TYPES_HPP_
