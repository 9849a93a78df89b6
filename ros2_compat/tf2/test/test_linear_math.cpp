#include <gtest/gtest.h>

#include <cmath>

#include "tf2/LinearMath/Matrix3x3.h"
#include "tf2/LinearMath/Quaternion.h"
#include "tf2/LinearMath/Transform.h"
#include "tf2/LinearMath/Vector3.h"

namespace
{

TEST(LinearMath, RollPitchYawRoundTripsThroughQuaternionAndMatrix)
{
  const double cases[][3] = {
    {0, 0, 0}, {0.3, 0, 0}, {0, -0.7, 0}, {0, 0, 2.9}, {0.1, 0.2, 0.3}, {-2.5, 1.2, -0.4},
    {3.0, -1.5, 3.1},
  };
  for (const auto & c : cases) {
    SCOPED_TRACE(testing::Message() << c[0] << " " << c[1] << " " << c[2]);
    tf2::Quaternion q;
    q.setRPY(c[0], c[1], c[2]);
    EXPECT_NEAR(q.length(), 1.0, 1e-12);
    tf2::Matrix3x3 m(q);
    tf2::Matrix3x3 direct;
    direct.setRPY(c[0], c[1], c[2]);
    for (int r = 0; r < 3; ++r) {
      for (int k = 0; k < 3; ++k) {
        EXPECT_NEAR(m[r][k], direct[r][k], 1e-12);
      }
    }
    double roll, pitch, yaw;
    m.getRPY(roll, pitch, yaw);
    EXPECT_NEAR(roll, c[0], 1e-9);
    EXPECT_NEAR(pitch, c[1], 1e-9);
    EXPECT_NEAR(yaw, c[2], 1e-9);
    tf2::Quaternion back;
    m.getRotation(back);
    EXPECT_NEAR(std::fabs(back.dot(q)), 1.0, 1e-12);
  }
}

TEST(LinearMath, TransformComposesAndInverts)
{
  tf2::Quaternion q;
  q.setRPY(0.0, 0.0, M_PI / 2);
  tf2::Transform a(q, tf2::Vector3(1, 0, 0));
  tf2::Vector3 p = a(tf2::Vector3(1, 0, 0));
  EXPECT_NEAR(p.x(), 1.0, 1e-12);
  EXPECT_NEAR(p.y(), 1.0, 1e-12);
  tf2::Transform identity = a * a.inverse();
  EXPECT_NEAR(identity.getOrigin().length(), 0.0, 1e-12);
  EXPECT_NEAR(identity.getRotation().w(), 1.0, 1e-12);
  tf2::Transform b = a.inverseTimes(a * a);
  EXPECT_NEAR((b.getOrigin() - a.getOrigin()).length(), 0.0, 1e-12);
  tf2::Vector3 r = tf2::quatRotate(q, tf2::Vector3(0, 1, 0));
  EXPECT_NEAR(r.x(), -1.0, 1e-12);
}

TEST(LinearMath, SlerpFollowsTheShorterArc)
{
  tf2::Quaternion a, b;
  a.setRPY(0, 0, 0.1);
  b.setRPY(0, 0, -0.1);
  b = -b;  // same rotation, other hemisphere
  tf2::Quaternion mid = a.slerp(b, 0.5);
  tf2::Matrix3x3 m(mid);
  double roll, pitch, yaw;
  m.getRPY(roll, pitch, yaw);
  EXPECT_NEAR(yaw, 0.0, 1e-12);
  EXPECT_NEAR(a.slerp(b, 0.0).dot(a), 1.0, 1e-12);
}

}  // namespace
