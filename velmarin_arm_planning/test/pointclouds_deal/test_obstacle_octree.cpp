// The obstacle octree built from a cloud by hit counting against point-by-point insertion.

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <octomap/OcTree.h>
#include <pcl/point_cloud.h>
#include <pcl/point_types.h>

#include "velmarin_arm_planning/pointclouds_deal.hpp"

namespace
{

using Cloud = PointcloudsDeal::Cloud;

// The straightforward form: every point one non-lazy occupied update, then the inner nodes.
std::shared_ptr<octomap::OcTree> insertPointByPoint(const Cloud & cloud, double resolution)
{
  auto tree = std::make_shared<octomap::OcTree>(resolution);
  for (const auto & p : cloud.points) {
    tree->updateNode(octomap::point3d(p.x, p.y, p.z), true, false);
  }
  tree->updateInnerOccupancy();
  return tree;
}

// Structure and every node's value, as the library serialises a full tree.
std::string serialised(const octomap::OcTree & tree)
{
  std::ostringstream out;
  tree.writeData(out);
  return out.str();
}

Cloud randomCloud(std::mt19937 & rng, int points, float extent)
{
  std::uniform_real_distribution<float> coordinate(-extent, extent);
  Cloud cloud;
  for (int i = 0; i < points; ++i) {
    cloud.points.emplace_back(coordinate(rng), coordinate(rng), coordinate(rng));
  }
  return cloud;
}

TEST(BuildOctree, SameTreeAsPointByPointInsertion)
{
  std::mt19937 rng(11);
  struct Case
  {
    const char * name;
    Cloud cloud;
  };
  std::vector<Case> cases;
  cases.push_back({"empty", Cloud()});
  cases.push_back({"sparse", randomCloud(rng, 2000, 0.8F)});
  // Many hits per voxel: values reach the clamp.
  cases.push_back({"dense, clamped", randomCloud(rng, 20000, 0.02F)});
  {
    // Fully occupied cubes whose voxels all reach the clamp get pruned into their parents, and
    // a few extra hits of single voxels are scattered among them.
    Cloud cubes;
    for (int rep = 0; rep < 6; ++rep) {
      for (int i = 0; i < 16; ++i) {
        for (int j = 0; j < 16; ++j) {
          for (int k = 0; k < 16; ++k) {
            cubes.points.emplace_back(
              0.0025F + 0.005F * i, 0.0025F + 0.005F * j, 0.0025F + 0.005F * k);
          }
        }
      }
    }
    cubes.points.emplace_back(0.0025F, 0.0025F, 0.0025F);
    Cloud more = randomCloud(rng, 3000, 0.1F);
    cubes.points.insert(cubes.points.end(), more.points.begin(), more.points.end());
    cases.push_back({"pruned cubes", cubes});
  }
  {
    // The same clamped cube without one corner voxel: the inner nodes above the gap keep their
    // children although their value equals that of their pruned siblings.
    Cloud gap;
    for (int rep = 0; rep < 6; ++rep) {
      for (int i = 0; i < 16; ++i) {
        for (int j = 0; j < 16; ++j) {
          for (int k = 0; k < 16; ++k) {
            if (i + j + k > 0) {
              gap.points.emplace_back(
                0.0025F + 0.005F * i, 0.0025F + 0.005F * j, 0.0025F + 0.005F * k);
            }
          }
        }
      }
    }
    cases.push_back({"cube with a gap", gap});
  }
  // Points outside the addressable range are skipped by both.
  cases.push_back({"out of range", Cloud()});
  cases.back().cloud.points = {{1e6F, 0, 0}, {0.1F, 0.1F, 0.1F}};

  for (const auto & c : cases) {
    SCOPED_TRACE(c.name);
    const auto expected = insertPointByPoint(c.cloud, 0.005);
    const auto built = PointcloudsDeal::buildOctree(c.cloud, 0.005);
    EXPECT_EQ(built->calcNumNodes(), expected->calcNumNodes());
    // The count the tree keeps, which the node logs, is the counted one.
    EXPECT_EQ(built->size(), expected->calcNumNodes());
    EXPECT_EQ(serialised(*built), serialised(*expected));
  }
}

TEST(BuildOctree, NodeCounts)
{
  struct Case
  {
    const char * name;
    std::vector<pcl::PointXYZ> points;
    std::size_t nodes;
  };
  const std::vector<Case> cases = {
    {"empty cloud", {}, 0},
    // One leaf at full depth and one node on each of the 16 levels above: 17.
    {"one point", {{0.1F, 0.2F, 0.3F}}, 17},
    {"two points in one voxel", {{0.001F, 0.001F, 0.001F}, {0.004F, 0.004F, 0.004F}}, 17},
  };
  for (const auto & c : cases) {
    SCOPED_TRACE(c.name);
    Cloud cloud;
    cloud.points.assign(c.points.begin(), c.points.end());
    const auto tree = PointcloudsDeal::buildOctree(cloud, 0.005);
    EXPECT_EQ(tree->calcNumNodes(), c.nodes);
  }
  Cloud twice;
  twice.points = {{0.001F, 0.001F, 0.001F}, {0.004F, 0.004F, 0.004F}};
  const auto tree = PointcloudsDeal::buildOctree(twice, 0.005);
  const auto * leaf = tree->search(0.002, 0.002, 0.002);
  ASSERT_NE(leaf, nullptr);
  EXPECT_FLOAT_EQ(leaf->getLogOdds(), 2.0F * tree->getProbHitLog());
}

}  // namespace
