// The filtering chain, its stages and the small cloud operations of PointcloudsDeal.

#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <pcl/io/pcd_io.h>
#include <pcl/point_cloud.h>
#include <pcl/point_types.h>

#include "log_capture.hpp"
#include "pointclouds_deal/serial_cloud_chain.hpp"
#include "velmarin_arm_planning/pointclouds_deal.hpp"

namespace
{

using Cloud = PointcloudsDeal::Cloud;
using CloudPtr = PointcloudsDeal::CloudPtr;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Builds an unorganised cloud of one row. The height is 0 for no points, so width times height
// still equals the point count. The dense flag lets a test mark a cloud that holds non-finite
// points as not dense.
CloudPtr makeCloud(const std::vector<pcl::PointXYZ> & points, bool dense = true)
{
  auto cloud = std::make_shared<Cloud>();
  cloud->points.assign(points.begin(), points.end());
  cloud->width = static_cast<std::uint32_t>(points.size());
  cloud->height = points.empty() ? 0 : 1;
  cloud->is_dense = dense;
  return cloud;
}

// A dense block of points on a 2 mm grid: every voxel of the 5 mm grid holds several points and
// every point has plenty of neighbours, so the outlier filter keeps the block.
std::vector<pcl::PointXYZ> block(float x0, float y0, float z0, int n)
{
  std::vector<pcl::PointXYZ> points;
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) {
      for (int k = 0; k < n; ++k) {
        // With n = 10 this gives 1000 points, spanning 0.018 m on each axis from the given corner.
        points.emplace_back(x0 + 0.002F * i, y0 + 0.002F * j, z0 + 0.002F * k);
      }
    }
  }
  return points;
}

int count(const std::vector<std::string> & lines, const std::string & text)
{
  // Matches whole captured log lines only, so the expected text must include any trailing newline
  // or colour escape codes.
  return static_cast<int>(std::count(lines.begin(), lines.end(), text));
}

PointcloudsDeal configured()
{
  // The tests depend on these values: a crop box of ±0.85 m on every axis, so 0.85 is inside and
  // 0.851 is outside; 25 neighbours at 2.0 standard deviations for the outlier filter; and 5 mm
  // voxels.
  PointcloudsDeal deal;
  deal.setCropBox(-0.85, 0.85, -0.85, 0.85, -0.85, 0.85);
  deal.setOutlierRemovalParams(25, 2.0);
  deal.setVoxelLeafSize(0.005);
  return deal;
}

TEST(ProcessPointClouds, KeepsOutputWhenNothingSurvivesTheCrop)
{
  struct Case
  {
    const char * name;
    std::vector<pcl::PointXYZ> input;
    bool same_cloud;
  };
  const std::vector<Case> cases = {
    {"empty input", {}, false},
    {"every point outside the box", {{0.9F, 0, 0}, {0, -2.0F, 0}, {0, 0, 0.851F}}, false},
    {"in and out the same cloud", {{0.9F, 0, 0}, {0, 0, 3.0F}}, true},
  };
  for (const auto & c : cases) {
    SCOPED_TRACE(c.name);
    auto deal = configured();
    auto in = makeCloud(c.input);
    // With same_cloud, out is the input object itself, so before is the input size. Otherwise out
    // starts with two points that must survive untouched.
    auto out = c.same_cloud ? in : makeCloud({{1, 2, 3}, {4, 5, 6}});
    const auto before = out->points.size();
    test_support::LogCapture log;
    deal.processPointClouds(in, out);
    // A crop that leaves nothing must not overwrite what the output already held.
    EXPECT_EQ(out->points.size(), before);
    // The message is logged exactly once per call, whichever way the output is passed.
    EXPECT_EQ(count(log.messages(), "size of point clouds is 0\n"), 1);
  }
}

TEST(ProcessPointClouds, CountsNaNPointsOnlyInCloudsFlaggedNotDense)
{
  for (const bool dense : {false, true}) {
    SCOPED_TRACE(dense ? "dense" : "not dense");
    auto deal = configured();
    auto points = block(0.1F, 0.1F, 0.1F, 10);
    // Three NaN points, each with a single NaN coordinate, appended after the 1000 finite block
    // points.
    points.insert(points.end(), {{kNaN, 0, 0}, {0, kNaN, 0}, {0, 0, kNaN}});
    auto in = makeCloud(points, dense);
    auto out = std::make_shared<Cloud>();
    test_support::LogCapture log;
    deal.processPointClouds(in, out);
    // The NaN count is only checked and logged when is_dense is false, so a dense flag produces no
    // message at all.
    EXPECT_EQ(
      count(log.messages(), "\033[33m 3 NaN points exist in pointclouds! \033[0m"),
      dense ? 0 : 1);
    // Either way the NaN points never reach the output (the crop drops them).
    ASSERT_FALSE(out->points.empty());
    for (const auto & p : out->points) {
      EXPECT_TRUE(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z));
    }
  }
}

TEST(ProcessPointClouds, CropsThinsAndRemovesOutliersInPlace)
{
  auto deal = configured();
  // A 2 cm block (4 x 4 x 4 voxels of 5 mm, fully occupied), a lone point far from it inside the
  // box (an outlier) and a point outside the box.
  auto points = block(0.2F, 0.2F, 0.2F, 10);
  points.emplace_back(-0.5F, -0.5F, -0.5F);
  // The lone point at -0.5 lies inside the box but far from the block, so only the outlier filter
  // can drop it; this point lies beyond x = 0.85, so the crop drops it.
  points.emplace_back(0.9F, 0.0F, 0.0F);
  auto cloud = makeCloud(points);
  // Input and output are the same object, so every stage must work in place.
  deal.processPointClouds(cloud, cloud);
  // The result is unorganised again: one row whose width equals the surviving point count.
  EXPECT_EQ(cloud->height, 1U);
  EXPECT_EQ(cloud->width, cloud->points.size());
  // 64 is one point for each of the 4 x 4 x 4 occupied voxels; the lower bound of 27 = 3 x 3 x 3
  // leaves room for fewer.
  EXPECT_LE(cloud->points.size(), 64U);
  EXPECT_GE(cloud->points.size(), 27U);
  for (const auto & p : cloud->points) {
    // Every survivor lies within the block's x span of 0.2 to 0.218, with a little slack, so
    // neither extra point got through.
    EXPECT_GT(p.x, 0.19F);
    EXPECT_LT(p.x, 0.221F);
  }
}

// Bit for bit: the same coordinates, the same count, the same order.
::testing::AssertionResult samePoints(const Cloud & actual, const Cloud & expected)
{
  // The sizes are compared first so the index loop below stays in range of both clouds.
  if (actual.points.size() != expected.points.size()) {
    return ::testing::AssertionFailure() << actual.points.size() << " points instead of " <<
           expected.points.size();
  }
  for (std::size_t i = 0; i < actual.points.size(); ++i) {
    const auto & a = actual.points[i];
    const auto & e = expected.points[i];
    // memcmp compares bit patterns: 0 and -0 differ, and a NaN matches only a NaN with the same
    // bits.
    if (std::memcmp(&a.x, &e.x, sizeof(float)) != 0 ||
      std::memcmp(&a.y, &e.y, sizeof(float)) != 0 || std::memcmp(&a.z, &e.z, sizeof(float)) != 0)
    {
      return ::testing::AssertionFailure() << "point " << i << " is " << a << " instead of " << e;
    }
  }
  return ::testing::AssertionSuccess();
}

// A few points scattered over the crop box, too few for the outlier filter's neighbour count.
std::vector<pcl::PointXYZ> scattered(std::size_t n, std::uint32_t seed)
{
  // A fixed seed makes the cloud the same on every run. uniform_real_distribution yields values in
  // [-0.8, 0.8), inside the ±0.85 crop box.
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> coordinate(-0.8F, 0.8F);
  std::vector<pcl::PointXYZ> points;
  for (std::size_t i = 0; i < n; ++i) {
    points.emplace_back(coordinate(rng), coordinate(rng), coordinate(rng));
  }
  return points;
}

TEST(ProcessPointClouds, KeepsExactlyThePointsOfTheSerialChainWhateverTheThreadCount)
{
  struct Case
  {
    const char * name;
    Cloud input;
    test_support::ChainSettings settings;
  };
  test_support::ChainSettings strict;  // the constructor's outlier settings
  strict.mean_k = 50;
  strict.stddev_mul = 1.0;
  // A cloud flagged dense that holds non-finite points anyway: the NaN stage passes them, the
  // crop must drop them.
  auto flagged_dense = block(0.1F, 0.1F, 0.1F, 8);
  // A NaN point, an infinite point and a point at 0.5 far from the 512-point block at 0.1.
  flagged_dense.insert(flagged_dense.end(), {{kNaN, 0, 0}, {0, kInf, 0}, {0.5F, 0.5F, 0.5F}});
  auto dense_with_nan = *makeCloud(flagged_dense, true);
  // Few points far apart with a shifted box: every point has fewer than k + 1 neighbours in all.
  auto sparse = scattered(12, 3);
  test_support::ChainSettings shifted;
  shifted.min_x = -0.2;
  // Only these two limits are set here; the rest keep the ChainSettings defaults.
  shifted.max_z = 0.3;
  std::vector<Case> cases = {
    {"one camera", test_support::mergedCameraFrames(1, 7), {}},
    {"three cameras merged", test_support::mergedCameraFrames(3, 8), {}},
    {"one camera, strict outlier settings", test_support::mergedCameraFrames(1, 9), strict},
    {"flagged dense with non-finite points", dense_with_nan, {}},
    {"fewer points than neighbours", *makeCloud(sparse, false), shifted},
    {"two points", *makeCloud({{0, 0, 0}, {0.3F, 0.1F, 0}}), {}},
    {"one point", *makeCloud({{0.2F, 0.2F, 0.2F}}), {}},
  };
  for (const auto & c : cases) {
    SCOPED_TRACE(c.name);
    Cloud expected;
    // The reference comes from the serial chain once per case. It must succeed and be non-empty,
    // or matching it would prove little.
    ASSERT_TRUE(test_support::serialProcessPointClouds(c.settings, c.input, expected));
    ASSERT_FALSE(expected.points.empty());
    // Every thread count must give bit-identical points, in the same order, as the serial
    // reference.
    for (const unsigned threads : {0U, 1U, 3U}) {
      SCOPED_TRACE(::testing::Message() << threads << " threads");
      PointcloudsDeal deal;
      c.settings.apply(deal);
      deal.setWorkerThreads(threads);
      auto out = std::make_shared<Cloud>();
      // Each run gets its own copy of the input, so every thread count starts from the same data
      // and c.input stays unchanged.
      deal.processPointClouds(std::make_shared<Cloud>(c.input), out);
      EXPECT_TRUE(samePoints(*out, expected));
      EXPECT_EQ(out->width, out->points.size());
      EXPECT_EQ(out->height, 1U);
    }
  }
}

TEST(CropStages, LimitsAreInclusiveAndNonFinitePointsDropped)
{
  auto deal = configured();
  struct Case
  {
    pcl::PointXYZ point;
    bool kept;
  };
  // Exactly 0.85 is kept, so the limits are inclusive. 0.8500001F lies just above the limit, and
  // an infinite or NaN coordinate is dropped.
  const std::vector<Case> cases = {
    {{0.85F, 0, 0}, true}, {{0.9F, 0, 0}, false}, {{-0.85F, 0.85F, -0.85F}, true},
    {{0, 0, 0.8500001F}, false}, {{kInf, 0, 0}, false}, {{0, 0, kNaN}, false},
  };
  for (const auto & c : cases) {
    SCOPED_TRACE(::testing::Message() << c.point);
    // The cloud is flagged not dense because some cases carry non-finite coordinates.
    auto cloud = makeCloud({c.point}, false);
    deal.passThroughFilter(cloud);
    EXPECT_EQ(cloud->points.size(), c.kept ? 1U : 0U);
    auto out = std::make_shared<Cloud>();
    // The explicit-limit crop must give the same verdict as passThroughFilter with the configured
    // box.
    deal.cropPointCloud(makeCloud({c.point}, false), out, -0.85, 0.85, -0.85, 0.85, -0.85, 0.85);
    EXPECT_EQ(out->points.size(), c.kept ? 1U : 0U);
  }
}

TEST(FilterByHeight, BothLimitsStrict)
{
  auto deal = configured();
  const Cloud in = *makeCloud({{0, 0, 0.15F}, {0, 0, 0.16F}, {0, 0, 2.0F}, {0, 0, 1.99F}});
  Cloud out;
  // 0.15 and 2.0 equal the limits exactly and are dropped, leaving 0.16 and 1.99 in input order.
  deal.filterByHeight(in, out, 0.15F, 2.0F);
  ASSERT_EQ(out.points.size(), 2U);
  EXPECT_FLOAT_EQ(out.points[0].z, 0.16F);
  EXPECT_FLOAT_EQ(out.points[1].z, 1.99F);
  EXPECT_EQ(out.width, 2U);
  EXPECT_EQ(out.height, 1U);
}

TEST(RemoveInfinatePointClouds, LogsEveryRejectedPoint)
{
  auto deal = configured();
  auto in = makeCloud({{0, 0, 0}, {kInf, 0, 0}, {0, kNaN, 0}, {1, 1, 1}}, false);
  auto out = makeCloud({{9, 9, 9}});
  test_support::LogCapture log;
  // The output's old point (9, 9, 9) is replaced by the two finite points. Each of the two
  // non-finite points logs one line.
  deal.removeInfinatePointClouds(in, out);
  EXPECT_EQ(out->points.size(), 2U);
  EXPECT_EQ(count(log.messages(), "\033[41m ERROR: point is not finite valid\033[0m"), 2);
}

TEST(VoxelFilter, OnePointPerOccupiedCellAndAcceptsTheSameCloud)
{
  auto deal = configured();
  auto cloud = makeCloud(
    {{0.001F, 0.001F, 0.001F}, {0.004F, 0.004F, 0.004F}, {0.101F, 0.001F, 0.001F}});
  // The first two points share the 5 mm cell starting at the origin, and the third lies 0.1 m away
  // in x. Two cells give two points, even with input and output being the same object.
  deal.voxelFilter(cloud, cloud);
  EXPECT_EQ(cloud->points.size(), 2U);
}

TEST(SmallOperations, MergeAppendTranslateAndTransform)
{
  auto deal = configured();
  auto a = makeCloud({{1, 0, 0}, {2, 0, 0}});
  auto b = makeCloud({{3, 0, 0}});
  auto empty = makeCloud({});

  auto merged = makeCloud({{7, 7, 7}});
  // The old content of merged is replaced by a's points followed by b's.
  deal.mergePointClouds(a, b, merged);
  ASSERT_EQ(merged->points.size(), 3U);
  EXPECT_FLOAT_EQ(merged->points[0].x, 1.0F);
  EXPECT_FLOAT_EQ(merged->points[2].x, 3.0F);

  // Merging two empty clouds leaves width and height both 0, not a 0 x 1 layout.
  deal.mergePointClouds(empty, makeCloud({}), merged);
  EXPECT_TRUE(merged->points.empty());
  EXPECT_EQ(merged->width, 0U);
  EXPECT_EQ(merged->height, 0U);

  auto dst = makeCloud({{5, 5, 5}});
  deal.appendPointCloud(dst, empty);
  EXPECT_EQ(dst->points.size(), 1U);
  // a's points go after dst's existing point, giving x values 5, 1, 2; width follows the new size.
  deal.appendPointCloud(dst, a);
  ASSERT_EQ(dst->points.size(), 3U);
  EXPECT_FLOAT_EQ(dst->points[2].x, 2.0F);
  EXPECT_EQ(dst->width, 3U);

  auto moved = makeCloud({{9, 9, 9}});
  // Translating an empty cloud clears the output's old point.
  deal.translatePointCloud(empty, moved, Eigen::Vector3d(1, 2, 3));
  EXPECT_TRUE(moved->points.empty());
  deal.translatePointCloud(a, moved, Eigen::Vector3d(0.5, -1.0, 2.0));
  ASSERT_EQ(moved->points.size(), 2U);
  // (2, 0, 0) + (0.5, -1, 2) = (2.5, -1, 2).
  EXPECT_FLOAT_EQ(moved->points[1].x, 2.5F);
  EXPECT_FLOAT_EQ(moved->points[1].y, -1.0F);
  EXPECT_FLOAT_EQ(moved->points[1].z, 2.0F);

  // An organised 2 x 1 cloud keeps its layout through the transform.
  Cloud organised;
  organised.points = {{1, 0, 0}, {0, 1, 0}};
  organised.width = 2;
  organised.height = 1;
  Eigen::Matrix4f turn = Eigen::Matrix4f::Identity();
  // A 90 degree turn about z maps (x, y) to (-y, x); turn(2, 3) then lifts every point by 0.5 in
  // z.
  turn.block<3, 3>(0, 0) << 0, -1, 0, 1, 0, 0, 0, 0, 1;
  turn(2, 3) = 0.5F;
  auto turned = std::make_shared<Cloud>();
  deal.transformCloud(organised, turned, turn);
  ASSERT_EQ(turned->points.size(), 2U);
  // (1, 0, 0) becomes (0, 1, 0.5), and (0, 1, 0) becomes (-1, 0, 0.5).
  EXPECT_NEAR(turned->points[0].y, 1.0F, 1e-6);
  EXPECT_NEAR(turned->points[1].x, -1.0F, 1e-6);
  EXPECT_NEAR(turned->points[1].z, 0.5F, 1e-6);
  EXPECT_EQ(turned->width, 2U);
}

// ---------------------------------------------------------------------------- oriented boxes

Eigen::Matrix4d boxPose(const Eigen::Vector3d & centre, const Eigen::Matrix3d & rotation)
{
  // A homogeneous pose: rotation in the top-left 3 x 3 block, centre in the last column.
  Eigen::Matrix4d pose = Eigen::Matrix4d::Identity();
  pose.block<3, 3>(0, 0) = rotation;
  pose.block<3, 1>(0, 3) = centre;
  return pose;
}

// A fresh folder per test under the temporary directory, removed afterwards.
class ScratchFolder
{
public:
  ScratchFolder()
  {
    std::string pattern = (std::filesystem::temp_directory_path() / "pcd_XXXXXX").string();
    // mkdtemp rewrites the XXXXXX in place, hence the mutable buffer. On failure path_ stays
    // empty, which the tests assert against.
    if (mkdtemp(pattern.data()) != nullptr) {
      path_ = pattern;
    }
  }
  ~ScratchFolder()
  {
    std::error_code ignored;
    // The error_code overload keeps the destructor from throwing; any removal error is ignored.
    std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path & path() const {return path_;}

private:
  std::filesystem::path path_;
};

TEST(SavePcdFile, WritesAsciiAndOnlyLogsWriterErrors)
{
  ScratchFolder folder;
  ASSERT_FALSE(folder.path().empty());
  auto deal = configured();
  const auto cloud = makeCloud({{0.125F, -1.5F, 2.0F}, {-0.333F, 0.0F, 12.75F}, {3, 4, 5}});

  const std::string file = (folder.path() / "cloud.pcd").string();
  deal.savePcdFile(cloud, file);
  std::ifstream stream(file);
  const std::string text(
    (std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
  // The writer must produce the ASCII form, found by its DATA header line.
  EXPECT_NE(text.find("\nDATA ascii\n"), std::string::npos) << text;
  Cloud loaded;
  // loadPCDFile returns 0 on success. The values are read back within EXPECT_FLOAT_EQ's 4 ulps.
  ASSERT_EQ(0, pcl::io::loadPCDFile(file, loaded));
  ASSERT_EQ(loaded.points.size(), cloud->points.size());
  for (std::size_t i = 0; i < loaded.points.size(); ++i) {
    EXPECT_FLOAT_EQ(loaded.points[i].x, cloud->points[i].x);
    EXPECT_FLOAT_EQ(loaded.points[i].y, cloud->points[i].y);
    EXPECT_FLOAT_EQ(loaded.points[i].z, cloud->points[i].z);
  }

  // A folder that does not exist, and a cloud whose size disagrees with its width and height: the
  // writer refuses, the call only logs.
  auto stale = makeCloud({{1, 2, 3}});
  // makeCloud set the height to 1, so width 4 with a single point breaks width times height equals
  // size.
  stale->width = 4;
  struct Case
  {
    const char * name;
    std::string file;
    CloudPtr cloud;
  };
  const std::vector<Case> failures = {
    {"missing folder", (folder.path() / "missing" / "cloud.pcd").string(), cloud},
    {"size not width times height", (folder.path() / "stale.pcd").string(), stale},
  };
  for (const auto & c : failures) {
    SCOPED_TRACE(c.name);
    test_support::LogCapture log;
    EXPECT_NO_THROW(deal.savePcdFile(c.cloud, c.file));
    const auto messages = log.messages();
    ASSERT_EQ(messages.size(), 1U);
    // rfind with position 0 tests for a prefix: exactly one line that begins with the error text.
    EXPECT_EQ(messages[0].rfind("write pcd error: ", 0), 0U) << messages[0];
  }
}

TEST(OrientedBoxes, CornerHeights)
{
  auto deal = configured();
  const Eigen::Vector3d size(0.2, 0.4, 0.6);
  struct Case
  {
    const char * name;
    Eigen::Matrix3d rotation;
    double max_z;
    double min_z;
  };
  // For size (0.2, 0.4, 0.6) about centre z = 0.5: axis aligned, the half height is 0.3, giving
  // 0.8 and 0.2. Turned about x, the 0.4 side stands upright, giving 0.5 ± 0.2.
  const std::vector<Case> cases = {
    {"axis aligned", Eigen::Matrix3d::Identity(), 0.8, 0.2},
    {"turned 90 degrees about x",
      Eigen::AngleAxisd(M_PI / 2, Eigen::Vector3d::UnitX()).toRotationMatrix(), 0.7, 0.3},
  };
  for (const auto & c : cases) {
    SCOPED_TRACE(c.name);
    double max_z = 0.0;
    double min_z = 0.0;
    test_support::LogCapture log;
    const double result =
      deal.getMaxMinZofOBB(boxPose({0, 0, 0.5}, c.rotation), size, max_z, min_z);
    EXPECT_NEAR(result, c.max_z, 1e-12);
    EXPECT_NEAR(max_z, c.max_z, 1e-12);
    EXPECT_NEAR(min_z, c.min_z, 1e-12);
    ASSERT_EQ(log.messages().size(), 1U);
    EXPECT_EQ(log.messages()[0].rfind("getMaxMinZofOBB: ", 0), 0U);
  }
  EXPECT_DOUBLE_EQ(
    deal.getMinZOfBox(boxPose({0, 0, 2.0}, Eigen::Matrix3d::Identity()), size), 1.0);
  // Here the minimum is the centre height minus the half height: 0.5 - 0.3 = 0.2.
  EXPECT_NEAR(
    deal.getMinZOfBox(boxPose({0, 0, 0.5}, Eigen::Matrix3d::Identity()), size), 0.2, 1e-12);
}

TEST(OrientedBoxes, PointInGrownBox)
{
  auto deal = configured();
  const auto flat = boxPose(Eigen::Vector3d::Zero(), Eigen::Matrix3d::Identity());
  struct Case
  {
    Eigen::Vector3d size;
    double scale;
    double margin;
    pcl::PointXYZ point;
    bool inside;
  };
  const std::vector<Case> cases = {
    // The z half extent never drops below 0.1 m.
    {{0.5, 0.5, 0.05}, 1.0, 0.0, {0, 0, 0.09F}, true},
    {{0.5, 0.5, 0.05}, 1.0, 0.0, {0, 0, 0.11F}, false},
    // A point on a face is inside.
    {{0.5, 0.5, 0.05}, 1.0, 0.0, {0.25F, 0, 0}, true},
    {{0.5, 0.5, 0.05}, 1.0, 0.0, {0.2501F, 0, 0}, false},
    // Scale doubles the half extents before the margin is added.
    {{0.1, 0.1, 0.3}, 2.0, 0.06, {0.15F, 0, 0}, true},
    {{0.1, 0.1, 0.3}, 2.0, 0.06, {0.17F, 0, 0}, false},
    // Zero size: only the z column within 0.1 m of the centre.
    {{0, 0, 0}, 1.0, 0.0, {0, 0, 0.05F}, true},
    {{0, 0, 0}, 1.0, 0.0, {0.001F, 0, 0}, false},
    {{0.5, 0.5, 0.05}, 1.0, 0.0, {kNaN, 0, 0}, true},
  };
  for (const auto & c : cases) {
    SCOPED_TRACE(::testing::Message() << c.point << " size " << c.size.transpose());
    EXPECT_EQ(deal.isPointInObb(flat, c.size, c.point, c.scale, c.margin), c.inside);
  }
}

TEST(OrientedBoxes, TwoBoxCutKeepsOnlyPointsOutsideBoth)
{
  auto deal = configured();
  const auto object = boxPose({0.5, 0, 0}, Eigen::Matrix3d::Identity());
  const auto gripper = boxPose({0, 0.5, 0}, Eigen::Matrix3d::Identity());
  // Points in order: the object box centre, the gripper box centre, and 0.06 m along y from the
  // gripper centre, well within its 0.16 half extent. The last point at -0.5 lies outside both.
  auto in = makeCloud({{0.5F, 0, 0}, {0, 0.5F, 0}, {0, 0.56F, 0}, {-0.5F, 0, 0}});
  auto out = std::make_shared<Cloud>();
  // The gripper box (0.03 x 0.16 x 0.06) is taken at scale 2: y half extent 0.16 + margin 0.
  deal.removePointsInTwoObbs(
    in, out, object, Eigen::Vector3d(0.1, 0.1, 0.1), 1.0, 0.0, gripper,
    Eigen::Vector3d(0.03, 0.16, 0.06), 0.0);
  ASSERT_EQ(out->points.size(), 1U);
  EXPECT_FLOAT_EQ(out->points[0].x, -0.5F);

  auto one_box = std::make_shared<Cloud>();
  deal.removePointsInObb(in, one_box, object, Eigen::Vector3d(0.1, 0.1, 0.1), 1.0, 0.0);
  // The object box alone removes only its centre point, leaving 3 of the 4.
  EXPECT_EQ(one_box->points.size(), 3U);
}

}  // namespace
