#include <gtest/gtest.h>

#include <cmath>

#include "tf2_eigen/tf2_eigen.hpp"

namespace
{

Eigen::Isometry3d samplePose()
{
  Eigen::Isometry3d T = Eigen::Isometry3d::Identity();
  T.translate(Eigen::Vector3d(0.4, -0.2, 1.1));
  T.rotate(Eigen::AngleAxisd(0.7, Eigen::Vector3d(1, 2, 3).normalized()));
  return T;
}

TEST(Tf2Eigen, TransformsAndPosesRoundTrip)
{
  const Eigen::Isometry3d T = samplePose();
  auto msg = tf2::eigenToTransform(T);
  Eigen::Isometry3d back = tf2::transformToEigen(msg);
  EXPECT_TRUE(back.isApprox(T, 1e-12));
  auto msg_affine = tf2::eigenToTransform(Eigen::Affine3d(T.matrix()));
  EXPECT_EQ(msg_affine.transform, msg.transform);

  geometry_msgs::msg::Pose pose = tf2::toMsg(T);
  Eigen::Isometry3d from_pose;
  tf2::fromMsg(pose, from_pose);
  EXPECT_TRUE(from_pose.isApprox(T, 1e-12));
  Eigen::Affine3d affine;
  tf2::fromMsg(pose, affine);
  EXPECT_TRUE(affine.matrix().isApprox(T.matrix(), 1e-12));
  EXPECT_EQ(tf2::toMsg(affine), pose);

  Eigen::Vector3d v(1, 2, 3), v_back;
  tf2::fromMsg(tf2::toMsg(v), v_back);
  EXPECT_EQ(v, v_back);
  tf2::fromMsg(tf2::toMsg2(v), v_back);
  EXPECT_EQ(v, v_back);

  Eigen::Quaterniond q(T.linear()), q_back;
  tf2::fromMsg(tf2::toMsg(q), q_back);
  EXPECT_TRUE(q.isApprox(q_back));

  Eigen::Matrix<double, 6, 1> twist, twist_back;
  twist << 1, 2, 3, 4, 5, 6;
  tf2::fromMsg(tf2::toMsg(twist), twist_back);
  EXPECT_EQ(twist, twist_back);
}

TEST(Tf2Eigen, DoTransformMatchesTheIsometry)
{
  const Eigen::Isometry3d T = samplePose();
  const auto msg = tf2::eigenToTransform(T);
  Eigen::Vector3d p(0.3, 0.1, -0.5), p_out;
  tf2::doTransform(p, p_out, msg);
  EXPECT_TRUE(p_out.isApprox(T * p, 1e-12));
  Eigen::Isometry3d A = samplePose().inverse(), A_out;
  tf2::doTransform(A, A_out, msg);
  EXPECT_TRUE(A_out.isApprox(Eigen::Isometry3d::Identity(), 1e-12));
  Eigen::Quaterniond q = Eigen::Quaterniond::Identity(), q_out;
  tf2::doTransform(q, q_out, msg);
  EXPECT_TRUE(q_out.isApprox(Eigen::Quaterniond(T.linear()), 1e-12));
}

}  // namespace
