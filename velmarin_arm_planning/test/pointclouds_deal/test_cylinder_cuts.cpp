// The cylinder cuts that clear a toilet lid's suction points and a paper's wiping region out of
// the obstacle cloud.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <pcl/point_cloud.h>
#include <pcl/point_types.h>

#include "log_capture.hpp"
#include "velmarin_arm_planning/cylinder_cuts.hpp"

namespace
{
using Cloud = pcl::PointCloud<pcl::PointXYZ>;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

std::shared_ptr<Cloud> cloudOf(const std::vector<pcl::PointXYZ> & points)
{
  auto cloud = std::make_shared<Cloud>();
  for (const auto & p : points) {
    // push_back keeps width and height in step with the point count.
    cloud->push_back(p);
  }
  cloud->header.frame_id = "base_link";
  // The header gets a frame and a stamp so the test can see what the cut does to them.
  cloud->header.stamp = 42;
  return cloud;
}

// std::to_string prints six decimals; the text is only used in failure messages.
std::string text(const Cloud & cloud)
{
  std::string out;
  for (const auto & p : cloud.points) {
    out += "(" + std::to_string(p.x) + ", " + std::to_string(p.y) + ", " + std::to_string(p.z) +
      ") ";
  }
  return out;
}

::testing::AssertionResult holdsExactly(
  const Cloud & cloud, const std::vector<pcl::PointXYZ> & expected)
{
  // The sizes must match first; the loop then stops at the first differing point.
  bool same = cloud.points.size() == expected.size();
  for (std::size_t i = 0; same && i < expected.size(); ++i) {
    const auto & a = cloud.points[i];
    const auto & b = expected[i];
    // NaN never equals itself: compare its bit pattern's meaning instead.
    const auto eq = [](float u, float v) {return u == v || (std::isnan(u) && std::isnan(v));};
    same = eq(a.x, b.x) && eq(a.y, b.y) && eq(a.z, b.z);
  }
  if (same) {
    return ::testing::AssertionSuccess();
  }
  Cloud wanted;
  for (const auto & p : expected) {
    wanted.push_back(p);
  }
  // The failure shows both point lists in full.
  return ::testing::AssertionFailure() << "kept " << text(cloud) << "\nwanted " << text(wanted);
}
}  // namespace

TEST(CylinderCuts, RemovePointsInCylinder)
{
  const pcl::PointXYZ on_rim(0.25F, 0.0F, 0.25F);
  const pcl::PointXYZ above(0.25F, 0.0F, 0.375F);
  const pcl::PointXYZ outside(0.3F, 0.0F, 0.0F);
  const pcl::PointXYZ centre(0.0F, 0.0F, 0.0F);
  const pcl::PointXYZ below_rim(0.0F, 0.1F, -0.25F);
  const pcl::PointXYZ nan_point(kNaN, 0.0F, 0.0F);
  struct Case
  {
    const char * label;
    Eigen::Vector3d centre, axis;
    double radius, height;
    std::vector<pcl::PointXYZ> in, kept;
  };
  // Height 0.5 spans z from -0.25 to 0.25 about the centre. on_rim (radial 0.25, z 0.25) and
  // below_rim (z -0.25) are removed on the bounds, while above at z 0.375 stays.
  const std::vector<Case> cases = {
    {"both bounds included", {0, 0, 0}, {0, 0, 1}, 0.25, 0.5,
      {above, on_rim, outside, centre, below_rim}, {above, outside}},
    {"axis length does not matter", {0, 0, 0}, {0, 0, 7}, 0.25, 0.5,
      {above, on_rim, outside}, {above, outside}},
    // 0.1f widened to double lies just above 0.1.
    {"float coordinates compared in double", {0, 0, 0}, {0, 0, 1}, 0.1, 1.0,
      {pcl::PointXYZ(0.1F, 0.0F, 0.0F), pcl::PointXYZ(0.09F, 0.0F, 0.0F)},
      {pcl::PointXYZ(0.1F, 0.0F, 0.0F)}},
    {"tilted axis through an offset centre", {1, 1, 1}, {1, 0, 0}, 0.05, 0.2,
      {pcl::PointXYZ(1.09F, 1.0F, 1.04F), pcl::PointXYZ(1.11F, 1.0F, 1.0F),
        pcl::PointXYZ(0.95F, 1.06F, 1.0F)},
      {pcl::PointXYZ(1.11F, 1.0F, 1.0F), pcl::PointXYZ(0.95F, 1.06F, 1.0F)}},
    {"zero axis cuts a ball", {0, 0, 0}, {0, 0, 0}, 0.25, 0.01,
      {pcl::PointXYZ(0.0F, 0.0F, 0.2F), pcl::PointXYZ(0.0F, 0.0F, 0.3F), outside},
      {pcl::PointXYZ(0.0F, 0.0F, 0.3F), outside}},
    {"a point with NaN stays", {0, 0, 0}, {0, 0, 1}, 0.25, 0.5, {nan_point, centre},
      {nan_point}},
    {"empty cloud", {0, 0, 0}, {0, 0, 1}, 0.25, 0.5, {}, {}},
  };
  for (const auto & c : cases) {
    SCOPED_TRACE(c.label);
    test_support::LogCapture log;
    auto cloud = cloudOf(c.in);
    // A second holder of the same pointer shows whether the call swaps in a new cloud object or
    // changes the old one.
    const auto other_holder = cloud;
    cylinder_cuts::removePointsInCylinder(cloud, c.centre, c.axis, c.radius, c.height);
    EXPECT_EQ(cloud, other_holder) << "the cloud object itself is changed";
    EXPECT_TRUE(holdsExactly(*other_holder, c.kept));
    EXPECT_EQ(0U, cloud->width);
    EXPECT_EQ(0U, cloud->height);
    // cloudOf set frame base_link and stamp 42, so these checks show the call leaves them cleared.
    EXPECT_EQ("", cloud->header.frame_id);
    EXPECT_EQ(0U, cloud->header.stamp);
    const auto lines = log.messages();
    // Exactly two log lines: the point count before the cut and the count after it.
    ASSERT_EQ(2U, lines.size()) << log.text();
    EXPECT_EQ("cloud->size: " + std::to_string(c.in.size()), lines[0]);
    EXPECT_EQ("filtered_cloud->size: " + std::to_string(c.kept.size()), lines[1]);
  }
}

TEST(CylinderCuts, CutVerticalCylinderAroundTheWipe)
{
  // The paper at z = 0.3, the region 0.01 below and 0.04 above it (the defaults), about a centre
  // at (0.5, 0.1). The radius is a binary fraction so that the rim point lies on it exactly.
  const float cx = 0.5F;
  const float cy = 0.1F;
  const float radius = 0.25F;
  // 0.29 and 0.34 are computed in double and then narrowed to float, so the bound cases sit
  // exactly on the limits.
  const float zmin = static_cast<float>(0.3 - 0.01);
  const float zmax = static_cast<float>(0.04 + 0.3);
  struct Case
  {
    const char * label;
    pcl::PointXYZ point;
    bool kept;
  };
  const std::vector<Case> cases = {
    {"centre at the paper's height", {cx, cy, 0.3F}, false},
    {"on the rim", {cx + radius, cy, 0.3F}, false},
    {"at the lower bound", {cx, cy, zmin}, false},
    {"at the upper bound", {cx, cy, zmax}, false},
    {"0.05 above the paper", {cx, cy, 0.35F}, true},
    {"just below the region", {cx, cy, 0.28F}, true},
    {"beside the circle", {cx, cy + 0.26F, 0.3F}, true},
    {"NaN height", {cx, cy, kNaN}, true},
  };
  // All cases go into one cloud in order, and the expected list keeps the kept points in that same
  // order.
  Cloud in;
  std::vector<pcl::PointXYZ> expected;
  for (const auto & c : cases) {
    in.push_back(c.point);
    if (c.kept) {
      expected.push_back(c.point);
    }
  }
  // The copy lets the test check that the cut leaves its input unchanged.
  const Cloud before = in;
  Cloud out;
  cylinder_cuts::cutVerticalCylinder(in, out, cx, cy, radius, zmin, zmax);
  EXPECT_TRUE(holdsExactly(out, expected));
  EXPECT_TRUE(holdsExactly(in, std::vector<pcl::PointXYZ>(before.points.begin(), before.points.end())))
    << "the input is left as it was";

  // A cut that keeps nothing leaves an empty cloud.
  Cloud inside;
  inside.push_back(pcl::PointXYZ(cx, cy, 0.3F));
  Cloud none;
  cylinder_cuts::cutVerticalCylinder(inside, none, cx, cy, radius, zmin, zmax);
  EXPECT_TRUE(none.points.empty());
}
