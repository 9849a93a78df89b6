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

// Spreads the low 16 bits of `x` so that two zero bits follow each one.
std::uint64_t spreadBits(std::uint64_t x)
{
  x &= 0xffffULL;
  x = (x | x << 32) & 0x1f00000000ffffULL;
  x = (x | x << 16) & 0x1f0000ff0000ffULL;
  x = (x | x << 8) & 0x100f00f00f00f00fULL;
  x = (x | x << 4) & 0x10c30c30c30c30c3ULL;
  x = (x | x << 2) & 0x1249249249249249ULL;
  return x;
}

// The inverse of spreadBits.
std::uint16_t compactBits(std::uint64_t x)
{
  x &= 0x1249249249249249ULL;
  x = (x ^ (x >> 2)) & 0x10c30c30c30c30c3ULL;
  x = (x ^ (x >> 4)) & 0x100f00f00f00f00fULL;
  x = (x ^ (x >> 8)) & 0x1f0000ff0000ffULL;
  x = (x ^ (x >> 16)) & 0x1f00000000ffffULL;
  x = (x ^ (x >> 32)) & 0x1fffffULL;
  return static_cast<std::uint16_t>(x);
}

// Interleaves the bits of the three 16-bit key parts (Morton order), most significant level
// first, so that sorted codes visit the leaves depth first and consecutive leaves share their
// path down to the level of the first differing bit triple.
std::uint64_t mortonCode(const octomap::OcTreeKey & key)
{
  return (spreadBits(key[0]) << 2) | (spreadBits(key[1]) << 1) | spreadBits(key[2]);
}

octomap::OcTreeKey keyOf(std::uint64_t code)
{
  return octomap::OcTreeKey(compactBits(code >> 2), compactBits(code >> 1), compactBits(code));
}

// Inner nodes bottom up in one pass: a node whose children are equal leaves is pruned into
// them (never the root), otherwise it takes the maximum of its children. This is what the
// per-point updates leave behind, where each update prunes or refreshes the nodes on its path.
void finishInnerNodes(
  octomap::OcTree & tree, octomap::OcTreeNode * node, unsigned int depth, unsigned int tree_depth)
{
  if (!tree.nodeHasChildren(node)) {
    return;
  }
  if (depth < tree_depth) {
    for (unsigned int i = 0; i < 8; ++i) {
      if (tree.nodeChildExists(node, i)) {
        finishInnerNodes(tree, tree.getNodeChild(node, i), depth + 1, tree_depth);
      }
    }
  }
  if (depth > 0 && tree.isNodeCollapsible(node)) {
    tree.pruneNode(node);
  } else {
    node->updateOccupancyChildren();
  }
}

}  // namespace

std::shared_ptr<octomap::OcTree> PointcloudsDeal::buildOctree(const Cloud & cloud, double resolution)
{
  auto tree = std::make_shared<octomap::OcTree>(resolution);

  // Inserting point by point updates the voxel and then re-derives every inner node on its path
  // and tries to prune them, once per point. The final tree depends only on how often each voxel
  // was hit: a leaf holds the hit log-odds added that many times with the upper clamp applied
  // after each addition, inner nodes hold the maximum of their children, and collapsible nodes
  // are pruned. So count the hits first (sorted Morton codes), write each leaf once, and derive
  // the inner nodes and the pruning in one pass at the end.
  // Kept between calls: a fresh buffer per rebuild is a large allocation right after the
  // previous tree's nodes were freed, which makes the allocator consolidate them every time.
  thread_local std::vector<std::uint64_t> codes;
  codes.clear();
  codes.reserve(cloud.points.size());
  for (const auto & point : cloud.points) {
    octomap::OcTreeKey key;
    if (tree->coordToKeyChecked(octomap::point3d(point.x, point.y, point.z), key)) {
      codes.push_back(mortonCode(key));
    }
  }
  std::sort(codes.begin(), codes.end());

  const float hit = tree->getProbHitLog();
  const float clamp_max = tree->getClampingThresMaxLog();
  const unsigned int depth = tree->getTreeDepth();
  // Nodes on the path to the previous leaf, by depth; in Morton order the next leaf shares the
  // path down to the level where the two codes first differ.
  std::vector<octomap::OcTreeNode *> path(depth + 1, nullptr);
  std::uint64_t previous = 0;
  std::size_t i = 0;
  while (i < codes.size()) {
    std::size_t j = i;
    while (j < codes.size() && codes[j] == codes[i]) {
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
    const octomap::OcTreeKey key = keyOf(codes[i]);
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
      const std::uint64_t differ = codes[i] ^ previous;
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
    previous = codes[i];
    i = j;
  }
  if (tree->getRoot() != nullptr) {
    finishInnerNodes(*tree, tree->getRoot(), 0, depth);
  }
  return tree;
}
