// Target classification and the radial tool-frame geometry.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include <Eigen/Geometry>

#include "grab_manager/fake_grab_scene.hpp"
#include "log_capture.hpp"
#include "velmarin_arm_planning/grab_manager.hpp"

using test_support::FakeGrabScene;
using test_support::LogCapture;
using test_support::makePose;
using test_support::position;
using test_support::rotation;
using test_support::zAxis;

namespace
{
constexpr double kDeg = M_PI / 180.0;

Eigen::Matrix3d rotX(double a) {return Eigen::AngleAxisd(a, Eigen::Vector3d::UnitX()).matrix();}
Eigen::Matrix3d rotY(double a) {return Eigen::AngleAxisd(a, Eigen::Vector3d::UnitY()).matrix();}
}  // namespace

class Geometry : public ::testing::Test
{
protected:
  FakeGrabScene scene;
  GrabManager manager{&scene};
  const Eigen::Matrix3d down = rotX(M_PI);  // z axis straight down
};

TEST_F(Geometry, AxisClassOfThePoseZAxis)
{
  struct Case
  {
    const char * name;
    Eigen::Matrix3d rotation;
    GrabPrincipalAxisType expected;
  };
  const std::vector<Case> cases = {
    {"up", Eigen::Matrix3d::Identity(), GrabPrincipalAxisType::HORIZONTAL},
    {"up, tilted 0.9 deg", rotY(0.9 * kDeg), GrabPrincipalAxisType::HORIZONTAL},
    {"up, tilted 1.1 deg", rotY(1.1 * kDeg), GrabPrincipalAxisType::OTHER_DIRECTION},
    {"horizontal", rotY(90 * kDeg), GrabPrincipalAxisType::VERTICAL},
    {"horizontal, 0.9 deg off", rotY(89.1 * kDeg), GrabPrincipalAxisType::VERTICAL},
    {"down", down, GrabPrincipalAxisType::OTHER_DIRECTION},
    {"45 deg", rotX(45 * kDeg), GrabPrincipalAxisType::OTHER_DIRECTION},
  };
  for (const auto & c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(manager.getGrabPrincipalAxisType(makePose(c.rotation, {0.4, 0, 0})),
      static_cast<int>(c.expected));
  }
  // A product of rotations can leave R(2,2) just above 1: still an upward axis, and no log.
  Eigen::Matrix4d pose = Eigen::Matrix4d::Identity();
  pose(2, 2) = 1.0 + 1e-12;
  LogCapture log;
  EXPECT_EQ(manager.getGrabPrincipalAxisType(pose),
    static_cast<int>(GrabPrincipalAxisType::HORIZONTAL));
  pose(2, 2) = -1.0 - 1e-12;
  EXPECT_EQ(manager.getGrabPrincipalAxisType(pose),
    static_cast<int>(GrabPrincipalAxisType::OTHER_DIRECTION));
  EXPECT_TRUE(log.messages().empty());
}

TEST_F(Geometry, ShapeClassOfTheSortedBoxEdges)
{
  struct Case
  {
    std::vector<double> size;
    ObjectShapeType expected;
  };
  const std::vector<Case> cases = {
    {{0.03, 0.2, 0.05}, ObjectShapeType::THIN_OBJECT},
    {{0.2, 0.05, 0.03}, ObjectShapeType::THIN_OBJECT},
    {{0.05, 0.08, 0.2}, ObjectShapeType::LONG_OBJECT},
    {{0.2, 0.08, 0.05}, ObjectShapeType::LONG_OBJECT},
    {{0.1, 0.1, 0.1}, ObjectShapeType::OTHER_SHAPE},
    {{0.0, 0.0, 0.0}, ObjectShapeType::OTHER_SHAPE},
    {{0.04, 0.08, 0.2}, ObjectShapeType::OTHER_SHAPE},  // 0.04 is neither thin nor long
  };
  for (const auto & c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.size));
    EXPECT_EQ(manager.getObjectShapeType(c.size.data()), static_cast<int>(c.expected));
  }
}

TEST_F(Geometry, TrashTypeOfTheDetectorClassIsLogged)
{
  std::vector<int> expected(256, 4);
  for (int id : {0, 16, 18, 19}) {expected[id] = 1;}
  expected[1] = 2;
  for (int id : {4, 15, 17, 20}) {expected[id] = 3;}
  for (int id = 0; id < 256; ++id) {
    SCOPED_TRACE(id);
    LogCapture log;
    EXPECT_EQ(manager.getTrashType(id), expected[id]);
    ASSERT_EQ(log.messages().size(), 1u);
    EXPECT_EQ(log.messages()[0], "Grab trash type: " + std::to_string(expected[id]));
  }
}

TEST_F(Geometry, RadialTopDownPoseLooksDownWithXAwayFromTheBase)
{
  struct Case
  {
    Eigen::Vector3d position;
    Eigen::Matrix3d expected;
  };
  Eigen::Matrix3d on_x;
  on_x << 1, 0, 0,
    0, -1, 0,
    0, 0, -1;
  Eigen::Matrix3d on_y;
  on_y << 0, 1, 0,
    1, 0, 0,
    0, 0, -1;
  for (const auto & c : std::vector<Case>{{{0.5, 0, 0.2}, on_x}, {{0, 0.5, 0.2}, on_y}}) {
    SCOPED_TRACE(::testing::PrintToString(c.position.transpose()));
    const Eigen::Matrix4d out = manager.radialTopDownPose(makePose(rotX(0.7), c.position));
    EXPECT_TRUE(rotation(out).isApprox(c.expected, 1e-12));
    EXPECT_EQ(position(out), c.position);
    EXPECT_EQ(out.row(3), Eigen::RowVector4d(0, 0, 0, 1));
  }
}

TEST_F(Geometry, TiltTurnsAboutTheBaseFrameRadialNormal)
{
  const Eigen::Matrix4d top_down = manager.radialTopDownPose(makePose(down, {0.5, 0, 0.2}));
  const Eigen::Matrix4d tilted = manager.tiltPoseAboutRadialNormal(top_down, 30 * kDeg);
  EXPECT_TRUE(zAxis(tilted).isApprox(Eigen::Vector3d(0.5, 0, -std::sqrt(3) / 2), 1e-12));
  EXPECT_EQ(position(tilted), position(top_down));

  // For any orientation the result is Rot(n, angle) * R with n = (ry, -rx, 0).
  const Eigen::Vector3d p(0.3, -0.4, 0.1);
  const Eigen::Matrix3d r = (Eigen::AngleAxisd(0.4, Eigen::Vector3d(1, 2, 3).normalized()))
    .toRotationMatrix();
  const Eigen::Vector3d n(-0.8, -0.6, 0.0);
  const Eigen::Matrix4d out = manager.tiltPoseAboutRadialNormal(makePose(r, p), -0.35);
  EXPECT_TRUE(rotation(out).isApprox(Eigen::AngleAxisd(-0.35, n).matrix() * r, 1e-12));
}

TEST_F(Geometry, OffsetMovesInTheVerticalPlaneTowardTheBase)
{
  struct Case
  {
    double angle;
    Eigen::Vector3d expected;
  };
  const std::vector<Case> cases = {
    {0.0, {0.5, 0, 0.3}},
    {M_PI_2, {0.4, 0, 0.2}},
    {M_PI_4, {0.5 - 0.1 / std::sqrt(2), 0, 0.2 + 0.1 / std::sqrt(2)}},
    {-M_PI_2, {0.6, 0, 0.2}},
  };
  const Eigen::Matrix4d pose = makePose(rotX(0.3), {0.5, 0, 0.2});
  for (const auto & c : cases) {
    SCOPED_TRACE(c.angle);
    const Eigen::Matrix4d out = manager.offsetPoseInRadialPlane(pose, 0.1, c.angle);
    EXPECT_TRUE(position(out).isApprox(c.expected, 1e-12));
    EXPECT_EQ(rotation(out), rotation(pose));
  }
}

TEST_F(Geometry, ToolAxisAndPositionAnglesAgainstStraightDown)
{
  double tool = -1.0;
  double radial = -1.0;
  manager.calRotateRangeOfToolZAxis(makePose(down, {0.5, 0, 0}), tool, radial);
  EXPECT_NEAR(tool, 0.0, 1e-12);
  EXPECT_NEAR(radial, M_PI_2, 1e-12);

  struct Case
  {
    double r22;
    double expected;
    std::string message;
  };
  for (const auto & c : std::vector<Case>{{-1.0000000001, 0.0, "cos_value1 > 1.0"},
      {1.0000000001, M_PI, "cos_value1 < -1.0"}})
  {
    SCOPED_TRACE(c.message);
    Eigen::Matrix4d pose = Eigen::Matrix4d::Identity();
    pose(2, 2) = c.r22;
    pose(0, 3) = 0.5;
    LogCapture log;
    manager.calRotateRangeOfToolZAxis(pose, tool, radial);
    EXPECT_EQ(tool, c.expected);
    ASSERT_EQ(log.messages().size(), 1u);
    EXPECT_EQ(log.messages()[0], c.message);
  }
}

TEST_F(Geometry, OnTheBaseAxisOnlyTheUnmovedPoseIsDefined)
{
  const Eigen::Matrix4d on_axis = makePose(down, {0.0, 0.0, 0.3});
  EXPECT_FALSE(manager.radialTopDownPose(on_axis).allFinite());
  EXPECT_FALSE(manager.tiltPoseAboutRadialNormal(on_axis, 0.1).allFinite());
  EXPECT_FALSE(manager.offsetPoseInRadialPlane(on_axis, 0.05, 0.0).allFinite());
  EXPECT_EQ(manager.tiltPoseAboutRadialNormal(on_axis, 0.0), on_axis);
  EXPECT_EQ(manager.offsetPoseInRadialPlane(on_axis, 0.0, 0.3), on_axis);
}
