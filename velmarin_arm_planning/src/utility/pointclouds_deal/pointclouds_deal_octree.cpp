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

// Sorts 48-bit Morton codes, least significant byte first; a byte that all codes share needs
// no pass. Much cheaper than comparison sorting for the clouds of one rebuild, whose codes
// differ only in their low bits.
void radixSort(std::vector<std::uint64_t> & codes, std::vector<std::uint64_t> & scratch)
{
  if (codes.size() < 2) {
    return;
  }
  std::uint64_t all_and = ~0ULL;
  std::uint64_t all_or = 0;
  for (const std::uint64_t c : codes) {
    all_and &= c;
    all_or |= c;
  }
  const std::uint64_t varying = all_and ^ all_or;
  scratch.resize(codes.size());
  for (unsigned int shift = 0; shift < 48; shift += 8) {
    if (((varying >> shift) & 0xffU) == 0) {
      continue;
    }
    std::size_t offsets[256] = {};
    for (const std::uint64_t c : codes) {
      ++offsets[(c >> shift) & 0xffU];
    }
    std::size_t sum = 0;
    for (std::size_t & o : offsets) {
      const std::size_t n = o;
      o = sum;
      sum += n;
    }
    for (const std::uint64_t c : codes) {
      scratch[offsets[(c >> shift) & 0xffU]++] = c;
    }
    codes.swap(scratch);
  }
}

// What a node's parent needs of it once the node's subtree is complete.
struct Finished
{
  bool leaf;   // no children (a voxel, or a node pruned into one)
  float value;
};

// The children of one node on the current path, as far as they are complete.
struct ChildSummary
{
  int count = 0;
  bool equal_leaves = true;  // every complete child so far is a leaf of the first one's value
  float first = 0.0F;
  float max = 0.0F;

  void add(const Finished & child)
  {
    if (count == 0) {
      first = child.value;
      max = child.value;
    } else {
      equal_leaves = equal_leaves && child.value == first;
      max = std::max(max, child.value);
    }
    equal_leaves = equal_leaves && child.leaf;
    ++count;
  }
};

// Completes an inner node from its children's summary, as the per-point updates leave it: eight
// equal leaves are pruned into their parent (never the root), otherwise the node takes the
// maximum of its children.
Finished finishInnerNode(
  octomap::OcTree & tree, octomap::OcTreeNode * node, const ChildSummary & children, bool root)
{
  if (!root && children.count == 8 && children.equal_leaves) {
    tree.pruneNode(node);
    return {true, node->getLogOdds()};
  }
  node->setLogOdds(children.max);
  return {false, children.max};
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
  // each inner node and its pruning once, when the walk leaves its subtree.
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
  thread_local std::vector<std::uint64_t> scratch;
  radixSort(codes, scratch);

  const float hit = tree->getProbHitLog();
  const float clamp_max = tree->getClampingThresMaxLog();
  const unsigned int depth = tree->getTreeDepth();
  // Nodes on the path to the previous leaf, by depth, with what is known of their children; in
  // Morton order the next leaf shares the path down to the level where the two codes first
  // differ, and the subtrees below that level on the old path are complete: they are finished
  // as they are left, so the children's values never have to be read back.
  std::vector<octomap::OcTreeNode *> path(depth + 1, nullptr);
  std::vector<ChildSummary> children(depth + 1);
  std::uint64_t previous = 0;
  float previous_value = 0.0F;
  // Finishes the old path's nodes below `level` (the previous leaf included), deepest first.
  auto leavePathBelow = [&](unsigned int level) {
      Finished done{true, previous_value};
      for (unsigned int d = depth; d > level; --d) {
        if (d < depth) {
          done = finishInnerNode(*tree, path[d], children[d], false);
        }
        children[d - 1].add(done);
      }
    };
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
      for (unsigned int level = 0; level < depth; ++level) {
        path[level + 1] =
          tree->getNodeChild(path[level], octomap::computeChildIdx(key, depth - 1 - level));
      }
    } else {
      // 3 code bits per level, 48 bits in all: count the levels above the first difference.
      const auto shared =
        static_cast<unsigned int>(__builtin_clzll(codes[i] ^ previous) - 16) / 3;
      leavePathBelow(shared);
      for (unsigned int level = shared; level < depth; ++level) {
        const unsigned int child = octomap::computeChildIdx(key, depth - 1 - level);
        octomap::OcTreeNode * node = path[level];
        path[level + 1] = tree->nodeChildExists(node, child) ? tree->getNodeChild(node, child) :
          tree->createNodeChild(node, child);
        if (level > shared) {
          children[level] = ChildSummary();
        }
      }
      path[depth]->setLogOdds(log_odds);
    }
    previous = codes[i];
    previous_value = log_odds;
    i = j;
  }
  if (!codes.empty()) {
    leavePathBelow(0);
    finishInnerNode(*tree, path[0], children[0], true);
  }
  return tree;
}
