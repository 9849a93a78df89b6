// Removal of cloud points near link meshes, surface sampling and the exact mesh tests.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <pcl/PolygonMesh.h>
#include <pcl/conversions.h>
#include <pcl/point_cloud.h>
#include <pcl/point_types.h>
#include <pcl/search/kdtree.h>

#include "log_capture.hpp"
#include "velmarin_arm_planning/pointclouds_deal.hpp"

namespace
{

using Cloud = PointcloudsDeal::Cloud;
using CloudPtr = PointcloudsDeal::CloudPtr;

pcl::PolygonMesh makeMesh(
  const std::vector<pcl::PointXYZ> & vertices, const std::vector<pcl::Indices> & faces)
{
  Cloud cloud;
  cloud.points.assign(vertices.begin(), vertices.end());
  cloud.width = static_cast<std::uint32_t>(vertices.size());
  cloud.height = 1;
  pcl::PolygonMesh mesh;
  pcl::toPCLPointCloud2(cloud, mesh.cloud);
  for (const auto & face : faces) {
    pcl::Vertices polygon;
    polygon.vertices = face;
    mesh.polygons.push_back(polygon);
  }
  return mesh;
}

// Closed axis-aligned cube with outward-facing triangles.
pcl::PolygonMesh cube(const Eigen::Vector3f & centre, float half)
{
  std::vector<pcl::PointXYZ> v;
  for (int i = 0; i < 8; ++i) {
    v.emplace_back(
      centre.x() + ((i & 1) ? half : -half), centre.y() + ((i & 2) ? half : -half),
      centre.z() + ((i & 4) ? half : -half));
  }
  return makeMesh(
    v, {{0, 2, 1}, {1, 2, 3}, {4, 5, 6}, {5, 7, 6}, {0, 1, 4}, {1, 5, 4},
      {2, 6, 3}, {3, 6, 7}, {0, 4, 2}, {2, 4, 6}, {1, 3, 5}, {3, 7, 5}});
}

CloudPtr cloudOf(const std::vector<pcl::PointXYZ> & points)
{
  auto cloud = std::make_shared<Cloud>();
  cloud->points.assign(points.begin(), points.end());
  cloud->width = static_cast<std::uint32_t>(points.size());
  cloud->height = 1;
  return cloud;
}

int count(const std::vector<std::string> & lines, const std::string & text)
{
  return static_cast<int>(std::count(lines.begin(), lines.end(), text));
}

TEST(FastRemovePointsFromMeshs, ResultCodesAndOutput)
{
  const auto big = cube({0, 0, 0}, 0.1F);
  // Three vertices and one triangle far below the sampling area: only the corners, 3 points.
  const auto tiny = makeMesh({{0, 0, 0}, {0.001F, 0, 0}, {0, 0.001F, 0}}, {{0, 1, 2}});
  const std::vector<pcl::PointXYZ> points = {{0, 0, 0.15F}, {1, 1, 1}};

  struct Case
  {
    const char * name;
    std::vector<pcl::PointXYZ> input;
    std::vector<pcl::PolygonMesh> meshes;
    int code;
    const char * log;
    std::size_t out_size;  // the sentinel cloud has one point
  };
  const std::vector<Case> cases = {
    {"empty input", {}, {big}, PointcloudsDeal::REMOVE_EMPTY_INPUT,
      "removePointsFromMesh in->points.size()<=0 ERROR!", 1},
    {"no mesh", points, {}, PointcloudsDeal::REMOVE_NO_MESH,
      "removePointsFromMeshes size==0 ERROR!", 2},
    {"mesh with too few samples", points, {big, tiny}, PointcloudsDeal::REMOVE_TOO_FEW_SAMPLES,
      "removePointsFromMesh mesh.cloud.points.size()<=3 ERROR!", 1},
    {"removed near the cube", points, {big}, PointcloudsDeal::REMOVE_OK, nullptr, 1},
  };
  for (const auto & c : cases) {
    SCOPED_TRACE(c.name);
    PointcloudsDeal deal;
    auto out = cloudOf({{9, 9, 9}});
    test_support::LogCapture log;
    EXPECT_EQ(deal.fastRemovePointsFromMeshs(cloudOf(c.input), c.meshes, out), c.code);
    EXPECT_EQ(out->points.size(), c.out_size);
    if (c.log != nullptr) {
      EXPECT_EQ(count(log.messages(), c.log), 1);
    } else {
      EXPECT_TRUE(log.messages().empty());
      ASSERT_EQ(out->points.size(), 1U);
      EXPECT_FLOAT_EQ(out->points[0].x, 1.0F);
    }
  }
}

// The removal applied to the node's obstacle clouds. Some callers clear the output cloud first,
// others pass one cloud as both input and output; whenever the removal fails, the output must
// hold every input point, or planning would see no obstacle at all.
TEST(RemoveRobotLinkPoints, KeepsTheWholeInputWhenTheRemovalFails)
{
  const auto big = cube({0, 0, 0}, 0.1F);
  const auto tiny = makeMesh({{0, 0, 0}, {0.001F, 0, 0}, {0, 0.001F, 0}}, {{0, 1, 2}});
  const std::vector<pcl::PointXYZ> points = {{0, 0, 0.15F}, {1, 1, 1}, {-1, 0.5F, 0.2F}};

  struct Case
  {
    const char * name;
    std::vector<pcl::PointXYZ> input;
    std::vector<pcl::PolygonMesh> meshes;
    bool same_cloud;
    int code;
    std::vector<pcl::PointXYZ> expected;
  };
  const std::vector<Case> cases = {
    {"too few samples, output cleared by the caller", points, {big, tiny}, false,
      PointcloudsDeal::REMOVE_TOO_FEW_SAMPLES, points},
    {"too few samples, one cloud for both", points, {big, tiny}, true,
      PointcloudsDeal::REMOVE_TOO_FEW_SAMPLES, points},
    {"no mesh", points, {}, false, PointcloudsDeal::REMOVE_NO_MESH, points},
    {"empty input", {}, {big}, false, PointcloudsDeal::REMOVE_EMPTY_INPUT, {}},
    {"removed near the cube, one cloud for both", points, {big}, true, PointcloudsDeal::REMOVE_OK,
      {{1, 1, 1}, {-1, 0.5F, 0.2F}}},
  };
  for (const auto & c : cases) {
    SCOPED_TRACE(c.name);
    PointcloudsDeal deal;
    auto in = cloudOf(c.input);
    auto out = c.same_cloud ? in : std::make_shared<Cloud>();
    EXPECT_EQ(deal.removeRobotLinkPoints(in, c.meshes, out), c.code);
    ASSERT_EQ(out->points.size(), c.expected.size());
    for (std::size_t i = 0; i < c.expected.size(); ++i) {
      EXPECT_EQ(out->points[i].getVector3fMap(), c.expected[i].getVector3fMap()) << i;
    }
  }
}

TEST(FastRemovePointsFromMeshs, RemovalRadiusIsStrictAtEightCentimetres)
{
  // A single 1 m^2 sheet (two triangles) in the plane z = 0, sampled every few millimetres, so
  // a point's nearest-sample distance is close to its distance from the sheet. The exact
  // boundary is checked on fixed samples below.
  const auto sheet = makeMesh(
    {{-0.5F, -0.5F, 0}, {0.5F, -0.5F, 0}, {0.5F, 0.5F, 0}, {-0.5F, 0.5F, 0}},
    {{0, 1, 2}, {0, 2, 3}});
  PointcloudsDeal deal;
  auto in = cloudOf({{0, 0, 0.07F}, {-0.1F, -0.1F, -0.07F}, {0.2F, 0, 0.09F}, {0, 0, -0.09F},
      {-0.57F, -0.5F, 0}, {0.61F, 0, 0}});
  auto out = std::make_shared<Cloud>();
  ASSERT_EQ(deal.fastRemovePointsFromMeshs(in, {sheet}, out), 0);
  std::vector<float> kept;
  for (const auto & p : out->points) {
    kept.push_back(p.z != 0.0F ? p.z : p.x);
  }
  EXPECT_EQ(kept, (std::vector<float>{0.09F, -0.09F, 0.61F}));
}

TEST(RemovePointsNearSamples, AnswersExactlyAsOneTreePerSampleCloud)
{
  // Random samples and query points around them, many near the removal boundary; the hashed
  // search must agree with querying every tree point by point.
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> coordinate(-0.4F, 0.4F);
  std::vector<CloudPtr> samples;
  std::vector<std::shared_ptr<pcl::search::KdTree<pcl::PointXYZ>>> trees;
  for (int m = 0; m < 4; ++m) {
    auto cloud = std::make_shared<Cloud>();
    for (int i = 0; i < 300; ++i) {
      cloud->points.emplace_back(coordinate(rng), coordinate(rng), coordinate(rng) * 0.2F);
    }
    cloud->width = static_cast<std::uint32_t>(cloud->points.size());
    cloud->height = 1;
    samples.push_back(cloud);
    auto tree = std::make_shared<pcl::search::KdTree<pcl::PointXYZ>>(true);
    tree->setInputCloud(cloud);
    trees.push_back(tree);
  }
  Cloud in;
  std::uniform_real_distribution<float> wide(-0.6F, 0.6F);
  std::uniform_int_distribution<int> pick(0, 299);
  std::uniform_real_distribution<float> unit(-1.0F, 1.0F);
  for (int i = 0; i < 20000; ++i) {
    if (i % 2 == 0) {
      in.points.emplace_back(wide(rng), wide(rng), wide(rng));
    } else {
      // Just inside or outside 0.08 m of a sample.
      const auto & s = samples[static_cast<std::size_t>(i % 4)]->points[static_cast<std::size_t>(pick(rng))];
      Eigen::Vector3f d(unit(rng), unit(rng), unit(rng));
      d = d.normalized() * (0.08F + 1e-6F * unit(rng));
      in.points.emplace_back(s.x + d.x(), s.y + d.y(), s.z + d.z());
    }
  }
  PointcloudsDeal deal;
  Cloud fast;
  deal.removePointsNearSamples(in, samples, fast, PointcloudsDeal::LINK_REMOVAL_RADIUS);
  Cloud reference;
  for (const auto & p : in.points) {
    bool near = false;
    for (const auto & tree : trees) {
      near = near || deal.isNearMesh(p, tree, PointcloudsDeal::LINK_REMOVAL_RADIUS);
    }
    if (!near) {
      reference.points.push_back(p);
    }
  }
  ASSERT_EQ(fast.points.size(), reference.points.size());
  EXPECT_GT(reference.points.size(), 1000U);
  EXPECT_LT(reference.points.size(), in.points.size() - 1000U);
  for (std::size_t i = 0; i < fast.points.size(); ++i) {
    ASSERT_EQ(fast.points[i].getVector3fMap(), reference.points[i].getVector3fMap()) << i;
  }
}

TEST(SampleMeshSurface, OneSamplePerAreaUnitRounded)
{
  struct Case
  {
    double area_units;  // triangle area in multiples of 2.5e-5 m^2
    std::size_t samples;
  };
  const std::vector<Case> cases = {{0.96, 0}, {1.4, 1}, {1.6, 2}, {10.0, 10}};
  PointcloudsDeal deal;
  for (const auto & c : cases) {
    SCOPED_TRACE(c.area_units);
    // Right triangle with legs l: area l^2 / 2.
    const auto leg = static_cast<float>(std::sqrt(2.0 * c.area_units * 2.5e-5));
    const auto mesh = makeMesh({{0, 0, 0}, {leg, 0, 0}, {0, leg, 0}}, {{0, 1, 2}});
    auto out = cloudOf({{5, 5, 5}});
    EXPECT_EQ(deal.sampleMeshSurface(mesh, out), 0);
    // The sentinel stays first, then the three corners, then the samples.
    ASSERT_EQ(out->points.size(), 1 + 3 + c.samples);
    EXPECT_FLOAT_EQ(out->points[0].x, 5.0F);
    for (std::size_t i = 4; i < out->points.size(); ++i) {
      const auto & p = out->points[i];
      EXPECT_GE(p.x, 0.0F);
      EXPECT_GE(p.y, 0.0F);
      EXPECT_LE(p.x + p.y, leg * 1.0001F);
      EXPECT_EQ(p.z, 0.0F);
    }
  }
}

TEST(SampleMeshSurface, MalformedAndHugeTrianglesNeverThrow)
{
  PointcloudsDeal deal;
  // A 1e6 m^2 triangle would ask for 4e10 samples; polygons with two indices or an index past
  // the vertex list are skipped.
  const auto mesh = makeMesh(
    {{0, 0, 0}, {2000, 0, 0}, {0, 1000, 0}}, {{0, 1, 2}, {0, 1}, {0, 1, 7}});
  auto out = std::make_shared<Cloud>();
  EXPECT_NO_THROW(deal.sampleMeshSurface(mesh, out));
  EXPECT_EQ(out->points.size(), 3U + PointcloudsDeal::MAX_SAMPLES_PER_TRIANGLE);
}

TEST(SampleTrianglePoint, StaysInsideTheTriangle)
{
  PointcloudsDeal deal;
  const Eigen::Vector3d a(0, 0, 0);
  const Eigen::Vector3d b(1, 0, 0);
  const Eigen::Vector3d c(0, 2, 0);
  EXPECT_DOUBLE_EQ(deal.triangleArea(a, b, c), 1.0);
  for (int i = 0; i < 200; ++i) {
    const auto p = deal.sampleTrianglePoint(a, b, c);
    EXPECT_GE(p.x(), 0.0);
    EXPECT_GE(p.y(), 0.0);
    EXPECT_LE(p.x() + p.y() / 2.0, 1.0 + 1e-12);
  }
}

TEST(ExactMeshTests, InsideNearAndFailingFirstMesh)
{
  PointcloudsDeal deal;
  const auto box = cube({0, 0, 0}, 0.1F);
  Cloud vertices;
  pcl::fromPCLPointCloud2(box.cloud, vertices);
  EXPECT_TRUE(deal.isPointInsideMesh({0.01F, 0.02F, 0.03F}, vertices, box.polygons));
  EXPECT_FALSE(deal.isPointInsideMesh({0.3F, 0.02F, 0.03F}, vertices, box.polygons));

  // 4 cm above the top face, next to the corner (0.1, 0.1, 0.1); then 10 cm above it, where
  // every plane through that corner is 9 cm or more away.
  EXPECT_TRUE(deal.isPointInOrNearMeshes({0.09F, 0.09F, 0.14F}, {box}));
  EXPECT_FALSE(deal.isPointInOrNearMeshes({0.01F, 0.01F, 0.2F}, {box}));

  // A first mesh with two vertices ends the test with "no" before the cube is looked at.
  const auto broken = makeMesh({{1, 1, 1}, {2, 2, 2}}, {});
  test_support::LogCapture log;
  EXPECT_FALSE(deal.isPointInOrNearMeshes({0, 0, 0}, {broken, box}));
  EXPECT_EQ(count(log.messages(), "mesh points size <3 ERROR"), 1);

  auto out = std::make_shared<Cloud>();
  // (Off the centre: a ray through a face's diagonal would cross both of its triangles.)
  EXPECT_EQ(
    deal.removePointsFromMeshs(cloudOf({{0.01F, 0.02F, 0.03F}, {1, 1, 1}}), {box}, out), 0);
  ASSERT_EQ(out->points.size(), 1U);
  EXPECT_FLOAT_EQ(out->points[0].x, 1.0F);
}

TEST(ConvertToConvexHull, OneHullPerMeshAppended)
{
  PointcloudsDeal deal;
  // A cube with a vertex at its centre and one in the middle of a face: neither is a hull point.
  auto inner = cube({0, 0, 0}, 0.1F);
  Cloud vertices;
  pcl::fromPCLPointCloud2(inner.cloud, vertices);
  vertices.points.emplace_back(0.0F, 0.0F, 0.0F);
  vertices.points.emplace_back(0.1F, 0.0F, 0.0F);
  vertices.width = static_cast<std::uint32_t>(vertices.points.size());
  pcl::toPCLPointCloud2(vertices, inner.cloud);
  // A tetrahedron moved away from the cube.
  const auto tetra = makeMesh(
    {{1, 1, 1}, {1.2F, 1, 1}, {1, 1.2F, 1}, {1, 1, 1.2F}}, {{0, 1, 2}});
  const auto flat = makeMesh({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}});

  // The hulls are appended to what the vector holds.
  std::vector<pcl::PolygonMesh> hulls(1);
  EXPECT_EQ(deal.convertToConvexHull({inner, tetra}, hulls), 0);
  ASSERT_EQ(hulls.size(), 3U);

  struct Expected
  {
    std::vector<pcl::PointXYZ> corners;
    double area;
  };
  const std::vector<Expected> expected = {
    {{{-0.1F, -0.1F, -0.1F}, {0.1F, -0.1F, -0.1F}, {-0.1F, 0.1F, -0.1F}, {0.1F, 0.1F, -0.1F},
      {-0.1F, -0.1F, 0.1F}, {0.1F, -0.1F, 0.1F}, {-0.1F, 0.1F, 0.1F}, {0.1F, 0.1F, 0.1F}},
      6 * 0.2 * 0.2},
    {{{1, 1, 1}, {1.2F, 1, 1}, {1, 1.2F, 1}, {1, 1, 1.2F}},
      3 * 0.02 + std::sqrt(3.0) / 4 * 2 * 0.2 * 0.2},
  };
  for (std::size_t h = 0; h < expected.size(); ++h) {
    SCOPED_TRACE(::testing::Message() << "hull " << h);
    Cloud hull_points;
    pcl::fromPCLPointCloud2(hulls[h + 1].cloud, hull_points);
    // The hull points are exactly the corners, in whatever order.
    ASSERT_EQ(hull_points.points.size(), expected[h].corners.size());
    for (const auto & corner : expected[h].corners) {
      EXPECT_EQ(
        1, std::count_if(
          hull_points.points.begin(), hull_points.points.end(), [&](const pcl::PointXYZ & p) {
            return (p.getVector3fMap() - corner.getVector3fMap()).norm() < 1e-6F;
          })) << corner;
    }
    // The polygons close the surface: their areas add up to the solid's surface.
    double area = 0.0;
    for (const auto & polygon : hulls[h + 1].polygons) {
      ASSERT_GE(polygon.vertices.size(), 3U);
      for (std::size_t i = 1; i + 1 < polygon.vertices.size(); ++i) {
        area += deal.triangleArea(
          hull_points.points[polygon.vertices[0]].getVector3fMap().cast<double>(),
          hull_points.points[polygon.vertices[i]].getVector3fMap().cast<double>(),
          hull_points.points[polygon.vertices[i + 1]].getVector3fMap().cast<double>());
      }
    }
    EXPECT_NEAR(area, expected[h].area, 1e-5);
  }

  // Errors: no mesh at all; a mesh of three vertices stops the conversion, the hulls before it
  // stay.
  struct ErrorCase
  {
    const char * name;
    std::vector<pcl::PolygonMesh> meshes;
    int code;
    std::size_t appended;
    const char * log;
  };
  const std::vector<ErrorCase> errors = {
    {"no mesh", {}, -1, 0, "convertToConvexHull mesh size==0 ERROR!\n"},
    {"three vertices after a tetrahedron", {tetra, flat, inner}, -2, 1,
      "convertToConvexHull mesh.cloud.points.size()<=3 ERROR!\n"},
  };
  for (const auto & c : errors) {
    SCOPED_TRACE(c.name);
    std::vector<pcl::PolygonMesh> out;
    test_support::LogCapture log;
    EXPECT_EQ(deal.convertToConvexHull(c.meshes, out), c.code);
    EXPECT_EQ(out.size(), c.appended);
    EXPECT_EQ(count(log.messages(), c.log), 1);
  }
}

}  // namespace
