// Building the obstacle octree from a cloud.

#include <algorithm>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include <octomap/OcTree.h>
#include <octomap/OcTreeKey.h>
#include <pcl/point_cloud.h>
#include <pcl/point_types.h>

#include "velmarin_arm_planning/pointclouds_deal.hpp"

namespace
{

// Interleaves the bits of the three 16-bit key parts (Morton order), most significant level
// first, so that sorted keys visit the leaves depth first and consecutive leaves share their
// path down to the level of the first differing bit triple.
std::uint64_t mortonCode(const octomap::OcTreeKey & key)
{
  std::uint64_t code = 0;
  for (int bit = 15; bit >= 0; --bit) {
    code = (code << 3) |
      (static_cast<std::uint64_t>((key[0] >> bit) & 1U) << 2) |
      (static_cast<std::uint64_t>((key[1] >> bit) & 1U) << 1) |
      static_cast<std::uint64_t>((key[2] >> bit) & 1U);
  }
  return code;
}

}  // namespace

std::shared_ptr<octomap::OcTree> PointcloudsDeal::buildOctree(const Cloud & cloud, double resolution)
{
  auto tree = std::make_shared<octomap::OcTree>(resolution);

  // Inserting point by point updates the voxel and then re-derives every inner node on its path
  // and tries to prune them, once per point. The final tree depends only on how often each voxel
  // was hit: a leaf holds the hit log-odds added that many times with the upper clamp applied
  // after each addition, inner nodes hold the maximum of their children, and collapsible nodes
  // are pruned. So count the hits first, write each leaf once, and derive the inner nodes and
  // the pruning in one pass at the end.
  std::vector<std::pair<std::uint64_t, octomap::OcTreeKey>> keys;
  keys.reserve(cloud.points.size());
  for (const auto & point : cloud.points) {
    octomap::OcTreeKey key;
    if (tree->coordToKeyChecked(octomap::point3d(point.x, point.y, point.z), key)) {
      keys.emplace_back(mortonCode(key), key);
    }
  }
  std::sort(
    keys.begin(), keys.end(), [](const auto & a, const auto & b) {return a.first < b.first;});

  const float hit = tree->getProbHitLog();
  const float clamp_max = tree->getClampingThresMaxLog();
  const unsigned int depth = tree->getTreeDepth();
  // Nodes on the path to the previous leaf, by depth; in Morton order the next leaf shares the
  // path down to the level where the two codes first differ.
  std::vector<octomap::OcTreeNode *> path(depth + 1, nullptr);
  std::uint64_t previous = 0;
  std::size_t i = 0;
  while (i < keys.size()) {
    std::size_t j = i;
    while (j < keys.size() && keys[j].first == keys[i].first) {
      ++j;
    }
    // The same float additions the per-point updates make, stopping where they would stop
    // changing the node (at the clamp).
    float log_odds = 0.0F;
    for (std::size_t n = i; n < j && log_odds < clamp_max; ++n) {
      log_odds += hit;
      if (log_odds > clamp_max) {
        log_odds = clamp_max;
      }
    }
    const octomap::OcTreeKey & key = keys[i].second;
    if (i == 0) {
      // The first leaf also creates the root.
      tree->setNodeValue(key, log_odds, true);
      path[0] = tree->getRoot();
      unsigned int level = 0;
      for (octomap::OcTreeNode * node = path[0]; level < depth; ++level) {
        node = tree->getNodeChild(node, octomap::computeChildIdx(key, depth - 1 - level));
        path[level + 1] = node;
      }
    } else {
      const std::uint64_t differ = keys[i].first ^ previous;
      // 3 code bits per level, 48 bits in all: count the levels above the first difference.
      unsigned int level = static_cast<unsigned int>(__builtin_clzll(differ) - 16) / 3;
      octomap::OcTreeNode * node = path[level];
      for (; level < depth; ++level) {
        const unsigned int child = octomap::computeChildIdx(key, depth - 1 - level);
        node = tree->nodeChildExists(node, child) ? tree->getNodeChild(node, child) :
          tree->createNodeChild(node, child);
        path[level + 1] = node;
      }
      node->setLogOdds(log_odds);
    }
    previous = keys[i].first;
    i = j;
  }
  tree->updateInnerOccupancy();
  tree->prune();
  return tree;
}
