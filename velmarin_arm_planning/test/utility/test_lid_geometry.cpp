// Lid geometry: plane normals, the direction to the hinge, the opening angle, the tool
// orientations and the arcs the tool follows about the hinge.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "velmarin_arm_planning/lid_geometry.hpp"

namespace lg = lid_geometry;

namespace
{
constexpr double kPi = 3.14159265358979323846;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

double deg(double d) {return kPi * d / 180.0;}

::testing::AssertionResult near(
  const Eigen::Vector3d & expected, const Eigen::Vector3d & actual, double tol = 1e-9)
{
  if ((expected - actual).cwiseAbs().maxCoeff() > tol) {
    return ::testing::AssertionFailure() << "expected " << expected.transpose() << ", got " <<
           actual.transpose();
  }
  return ::testing::AssertionSuccess();
}

bool allNaN(const Eigen::Vector3d & v) {return v.array().isNaN().all();}

Eigen::Matrix4d translation(double x, double y, double z)
{
  Eigen::Matrix4d t = Eigen::Matrix4d::Identity();
  t.block<3, 1>(0, 3) = Eigen::Vector3d(x, y, z);
  return t;
}
}  // namespace

TEST(LidGeometry, TransformPointByInverse)
{
  Eigen::Matrix4d turned = translation(1.0, 2.0, 3.0);
  turned.block<3, 3>(0, 0) = Eigen::AngleAxisd(kPi / 2, Eigen::Vector3d::UnitZ()).matrix();
  Eigen::Matrix4d scaled = Eigen::Matrix4d::Identity();
  scaled(3, 3) = 2.0;  // not rigid: the homogeneous coordinate of the result is 0.5
  struct Case
  {
    const char * label;
    Eigen::Matrix4d pose;
    Eigen::Vector3d p;
    Eigen::Vector3d expected;
  };
  const std::vector<Case> cases = {
    {"identity", Eigen::Matrix4d::Identity(), {0.3, -0.2, 0.7}, {0.3, -0.2, 0.7}},
    {"pure translation", translation(0.5, -1.0, 2.0), {0.3, -0.2, 0.7}, {-0.2, 0.8, -1.3}},
    // The pose's x axis points along base y: a point one metre along base y from its origin lies
    // on its x axis.
    {"quarter turn about z with an offset", turned, {1.0, 3.0, 3.0}, {1.0, 0.0, 0.0}},
    {"homogeneous coordinate divided out", scaled, {0.3, -0.2, 0.7}, {0.6, -0.4, 1.4}},
  };
  for (const auto & c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_TRUE(near(c.expected, lg::transformPointByInverse(c.pose, c.p)));
  }
}

TEST(LidGeometry, PlaneNormalFollowsThePointOrder)
{
  struct Case
  {
    const char * label;
    Eigen::Vector3d a, b, c;
    Eigen::Vector3d expected;
  };
  const std::vector<Case> cases = {
    {"xy plane, counter-clockwise", {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}},
    {"long edges are normalised", {0, 0, 0}, {0, 3, 0}, {0, 0, 5}, {1, 0, 0}},
    {"tilted plane", {0, 0, 0}, {1, 0, 0}, {0, 1, 1}, {0, -std::sqrt(0.5), std::sqrt(0.5)}},
    {"collinear points give zero", {0, 0, 0}, {1, 1, 1}, {2, 2, 2}, {0, 0, 0}},
  };
  for (const auto & c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_TRUE(near(c.expected, lg::orientedPlaneNormal(c.a, c.b, c.c)));
    // Swapping the first two points turns the normal over.
    EXPECT_TRUE(near(-c.expected, lg::orientedPlaneNormal(c.b, c.a, c.c)));
  }
}

TEST(LidGeometry, DirectionToLine)
{
  struct Case
  {
    const char * label;
    Eigen::Vector3d a, b, p;
    Eigen::Vector3d expected;
  };
  const std::vector<Case> cases = {
    {"point beside the segment", {0, 0, 0}, {2, 0, 0}, {1, 1, 0}, {0, -1, 0}},
    {"foot beyond the second point", {0, 0, 0}, {1, 0, 0}, {3, 0, -2}, {0, 0, 1}},
    {"oblique line", {0, 0, 0}, {1, 1, 0}, {1, 0, 0}, {-std::sqrt(0.5), std::sqrt(0.5), 0}},
    {"point on the line gives zero", {0, 0, 0}, {2, 0, 0}, {5, 0, 0}, {0, 0, 0}},
  };
  for (const auto & c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_TRUE(near(c.expected, lg::directionToLine(c.a, c.b, c.p)));
  }
  // Two equal points define no line: the result is NaN, which the inverse kinematics refuses,
  // rather than a made-up direction.
  EXPECT_TRUE(allNaN(lg::directionToLine({1, 1, 1}, {1, 1, 1}, {0, 0, 0})));
  EXPECT_TRUE(lg::normalisedOrSame({kNaN, 1, 0}).hasNaN()) << "NaN is not hidden as zero";
}

TEST(LidGeometry, DihedralAngle)
{
  struct Case
  {
    const char * label;
    Eigen::Vector3d a, b, c, d;
    double expected;
  };
  const std::vector<Case> cases = {
    {"plane with itself", {0, 0, 0}, {0, 1, 0}, {1, 0, 0}, {2, 0, 0}, 0.0},
    {"right angle", {0, 0, 0}, {0, 1, 0}, {1, 0, 0}, {0, 0, 1}, kPi / 2},
    {"folded flat open", {0, 0, 0}, {0, 1, 0}, {1, 0, 0}, {-1, 0, 0}, kPi},
    {"lid opened by 100 degrees", {0, -1, 0}, {0, 1, 0}, {1, 0, 0},
      {std::cos(deg(100)), 0, std::sin(deg(100))}, deg(100)},
    {"hinge order does not matter", {0, 1, 0}, {0, -1, 0}, {1, 0, 0}, {0, 0, 1}, kPi / 2},
    {"point on the edge line", {0, 0, 0}, {0, 1, 0}, {0, 3, 0}, {0, 0, 1}, 0.0},
    {"equal hinge points", {0, 0, 0}, {0, 0, 0}, {1, 0, 0}, {0, 0, 1}, 0.0},
  };
  for (const auto & c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_NEAR(c.expected, lg::dihedralAngle(c.a, c.b, c.c, c.d), 1e-9);
  }
}

TEST(LidGeometry, ArcAngles)
{
  const double step = deg(10);
  struct Case
  {
    const char * label;
    bool ends_at_bound;  // arcAnglesEndingAt, else arcAnglesUpTo
    double bound;
    double step;
    std::vector<double> expected;
  };
  const std::vector<Case> cases = {
    {"opening of 95 degrees ends exactly there", true, deg(95), step,
      {0, deg(10), deg(20), deg(30), deg(40), deg(50), deg(60), deg(70), deg(80), deg(90),
        deg(95)}},
    {"first closing arc of 20 degrees", true, deg(20), step, {0, deg(10), deg(20)}},
    {"no opening: only the end", true, -0.1, step, {-0.1}},
    {"zero opening", true, 0.0, step, {0.0}},
    {"zero step would never end", true, deg(90), 0.0, {}},
    {"negative step", true, deg(90), -step, {}},
    {"NaN end", true, kNaN, step, {}},
    // Four sums of the step land on 40 degrees exactly, so the bound is included.
    {"second closing arc of 40 degrees", false, deg(40), step,
      {0, deg(10), deg(20), deg(30), deg(40)}},
    {"bound between steps is not added", false, deg(25), step, {0, deg(10), deg(20)}},
    {"zero bound keeps the start", false, 0.0, step, {0.0}},
    {"negative bound has no start", false, -deg(5), step, {}},
    {"zero step", false, deg(40), 0.0, {}},
  };
  for (const auto & c : cases) {
    SCOPED_TRACE(c.label);
    const auto angles = c.ends_at_bound ? lg::arcAnglesEndingAt(c.bound, c.step) :
      lg::arcAnglesUpTo(c.bound, c.step);
    ASSERT_EQ(c.expected.size(), angles.size());
    for (std::size_t i = 0; i < angles.size(); ++i) {
      EXPECT_NEAR(c.expected[i], angles[i], 1e-12) << i;
    }
  }
}

TEST(LidGeometry, ArcsReachABoundThatIsAWholeNumberOfSteps)
{
  // Degrees as configured, converted as the lid task converts them. The running sum of steps
  // misses such a bound by a rounding error to either side.
  struct Case
  {
    const char * label;
    bool ends_at_bound;  // arcAnglesEndingAt, else arcAnglesUpTo
    double bound;  // degrees
    double step;  // degrees
    std::size_t count;
  };
  const std::vector<Case> cases = {
    {"6 up to 48", false, 48, 6, 9},
    {"6 up to 54", false, 54, 6, 10},
    {"6 up to 60", false, 60, 6, 11},
    {"7.5 up to 82.5", false, 82.5, 7.5, 12},
    {"7.5 up to 90", false, 90, 7.5, 13},
    {"5 up to 90, the sum a little below", false, 90, 5, 19},
    // Bounds between steps end on the last step below them.
    {"6 up to 50", false, 50, 6, 9},
    {"7.5 up to 85", false, 85, 7.5, 12},
    {"6 up to a hair below 48", false, 47.99999, 6, 8},
    // The end once, and no stepped angle a rounding error before it.
    {"1 ending at 7", true, 7, 1, 8},
    {"2 ending at 26", true, 26, 2, 14},
    {"2.5 ending at 32.5", true, 32.5, 2.5, 14},
    {"10 ending at 95", true, 95, 10, 11},
    {"6 ending a hair past 48", true, 48.00001, 6, 10},
  };
  for (const auto & c : cases) {
    SCOPED_TRACE(c.label);
    const double step = deg(c.step);
    const auto angles = c.ends_at_bound ? lg::arcAnglesEndingAt(deg(c.bound), step) :
      lg::arcAnglesUpTo(deg(c.bound), step);
    ASSERT_EQ(c.count, angles.size());
    const std::size_t stepped = c.ends_at_bound ? c.count - 1 : c.count;
    for (std::size_t i = 0; i < stepped; ++i) {
      EXPECT_NEAR(static_cast<double>(i) * step, angles[i], 1e-12) << i;
    }
    if (c.ends_at_bound) {
      EXPECT_EQ(deg(c.bound), angles.back());
    }
  }
}

TEST(LidGeometry, RotationsAboutLineAndOwnAxis)
{
  struct Case
  {
    const char * label;
    Eigen::Vector3d point, pivot, axis;
    double angle;
    Eigen::Vector3d expected;
  };
  const std::vector<Case> cases = {
    {"quarter turn about z through the origin", {1, 0, 0}, {0, 0, 0}, {0, 0, 1}, kPi / 2,
      {0, 1, 0}},
    {"quarter turn about a line through an offset pivot", {2, 1, 5}, {1, 1, 5}, {0, 0, 1},
      kPi / 2, {1, 2, 5}},
    {"negative axis turns the other way", {1, 0, 0}, {0, 0, 0}, {0, 0, -1}, kPi / 2,
      {0, -1, 0}},
    {"point on the axis stays", {0, 0, 3}, {0, 0, 0}, {0, 0, 1}, 1.0, {0, 0, 3}},
  };
  for (const auto & c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_TRUE(near(c.expected, lg::rotateAboutLine(c.point, c.pivot, c.axis, c.angle)));
  }
  // Turning about the tool's own y axis: with the tool's y along base y, z swings towards x.
  const Eigen::Quaterniond turned = lg::turnAboutOwnY(Eigen::Quaterniond::Identity(), kPi / 2);
  EXPECT_TRUE(near({1, 0, 0}, turned * Eigen::Vector3d::UnitZ()));
  // The tool frame is on the right: a tool already turned about base z turns about its own y.
  const Eigen::Quaterniond yawed(Eigen::AngleAxisd(kPi / 2, Eigen::Vector3d::UnitZ()));
  EXPECT_TRUE(near({0, 1, 0}, lg::turnAboutOwnY(yawed, kPi / 2) * Eigen::Vector3d::UnitZ()));
}

// A closed lid lying flat at 0.4 m with its hinge along y at x = 0.5, gripped at x = 0.9.
TEST(LidGeometry, LiftOrientationAndArcOfAFlatLid)
{
  const Eigen::Vector3d h1(0.5, -0.2, 0.4);
  const Eigen::Vector3d h2(0.5, 0.2, 0.4);
  const Eigen::Vector3d c(0.9, 0.0, 0.4);
  const Eigen::Matrix3d rotation = lg::lidToolOrientation(h1, h2, c, false).toRotationMatrix();
  EXPECT_TRUE(near({-1, 0, 0}, rotation.col(0))) << "x from the grip towards the hinge";
  EXPECT_TRUE(near({0, 1, 0}, rotation.col(1)));
  EXPECT_TRUE(near({0, 0, -1}, rotation.col(2))) << "z along the lid normal, into the lid";

  // The lift turns the grip point about -(h2 - h1) and the tool about its own y.
  const Eigen::Vector3d axis = -(h2 - h1).normalized();
  const Eigen::Vector3d position = lg::rotateAboutLine(c, h1, axis, deg(60));
  EXPECT_TRUE(near({0.7, 0.0, 0.4 + 0.4 * std::sin(deg(60))}, position, 1e-9));
  const Eigen::Quaterniond q =
    lg::turnAboutOwnY(lg::lidToolOrientation(h1, h2, c, false), deg(60));
  const Eigen::Matrix4d pose = lg::poseMatrix(position, q);
  EXPECT_TRUE(near({-std::sin(deg(60)), 0, -0.5}, pose.block<3, 1>(0, 2)));
  EXPECT_TRUE(near(position, pose.block<3, 1>(0, 3)));
}

TEST(LidGeometry, ReleaseOrientationGripsTheOpenLidFromOutside)
{
  // The lid opened by 100 degrees about the hinge along -y at x = 0.55, leaning past upright.
  const Eigen::Vector3d h1(0.55, 0.12, 0.2);
  const Eigen::Vector3d h2(0.55, -0.12, 0.2);
  const Eigen::Vector3d o(0.55 - 0.17 * std::cos(deg(100)), 0.0, 0.2 + 0.17 * std::sin(deg(100)));
  const Eigen::Matrix3d rotation = lg::lidToolOrientation(h1, h2, o, true).toRotationMatrix();
  // z presses on the lid's face that looks towards the robot (at the origin), x runs from the
  // hinge up the lid.
  EXPECT_TRUE(near({std::sin(deg(100)), 0, std::cos(deg(100))}, rotation.col(2), 1e-9));
  EXPECT_TRUE(near((o - Eigen::Vector3d(0.55, 0.0, 0.2)).normalized(), rotation.col(0), 1e-9));
  EXPECT_NEAR(1.0, rotation.determinant(), 1e-9);

  // Both closing arcs turn the grip point about h2 - h1: the lid closes towards the robot.
  const Eigen::Vector3d axis = (h2 - h1).normalized();
  const Eigen::Vector3d closed = lg::rotateAboutLine(o, h1, axis, deg(100));
  EXPECT_TRUE(near({0.55 - 0.17, 0.0, 0.2}, closed, 1e-9));
}
