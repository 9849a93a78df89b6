#include "velmarin_arm_planning/pointclouds_deal.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <thread>
#include <vector>

#include <flann/algorithms/dist.h>
#include <flann/algorithms/kdtree_single_index.h>
#include <flann/util/result_set.h>
#include <pcl/common/io.h>
#include <pcl/common/transforms.h>
#include <pcl/filters/voxel_grid.h>
#include <pcl/point_cloud.h>
#include <pcl/point_types.h>

#include "velmarin_arm_planning/logger.hpp"

namespace
{

using Cloud = PointcloudsDeal::Cloud;

// PCL leaves an empty filter output with height 1; the node's clouds are 0 x 0 when empty, so
// that an empty cloud looks the same whichever operation produced it.
void setUnorganisedLayout(Cloud & cloud)
{
  if (cloud.points.empty()) {
    cloud.width = 0;
    cloud.height = 0;
  } else {
    cloud.width = static_cast<std::uint32_t>(cloud.points.size());
    cloud.height = 1;
  }
}

// The three single-axis crops (x, then y, then z) in one pass: a point passes all three exactly
// when its coordinates are finite and each lies within its limits (compared in single
// precision, limits included), so the kept points and their order are those of three PCL
// PassThrough filters applied one after another. Returns how many points had a non-finite
// coordinate.
std::size_t cropInOnePass(
  const Cloud & in, Cloud & out, double min_x, double max_x, double min_y, double max_y,
  double min_z, double max_z)
{
  const auto x0 = static_cast<float>(min_x);
  const auto x1 = static_cast<float>(max_x);
  const auto y0 = static_cast<float>(min_y);
  const auto y1 = static_cast<float>(max_y);
  const auto z0 = static_cast<float>(min_z);
  const auto z1 = static_cast<float>(max_z);
  out.header = in.header;
  out.sensor_origin_ = in.sensor_origin_;
  out.sensor_orientation_ = in.sensor_orientation_;
  out.is_dense = in.is_dense;
  out.points.clear();
  out.points.reserve(in.points.size());
  std::size_t non_finite = 0;
  for (const auto & p : in.points) {
    if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) {
      ++non_finite;
    } else if (p.x >= x0 && p.x <= x1 && p.y >= y0 && p.y <= y1 && p.z >= z0 && p.z <= z1) {
      out.points.push_back(p);
    }
  }
  setUnorganisedLayout(out);
  return non_finite;
}

// Below this many points per worker a thread costs more than it saves.
constexpr std::size_t kMinPointsPerWorker = 2000;

unsigned workerCount(unsigned asked, std::size_t points)
{
  unsigned workers = asked != 0 ? asked : std::max(1U, std::thread::hardware_concurrency());
  const std::size_t useful = std::max<std::size_t>(1, points / kMinPointsPerWorker);
  return static_cast<unsigned>(std::min<std::size_t>(workers, useful));
}

// Points a worker takes at a time: small enough that a worker the scheduler holds back leaves
// its share to the others, large enough that taking one costs nothing.
constexpr std::size_t kPointsPerChunk = 256;

// Runs work(worker, begin, end) over [0, count) in chunks that `workers` threads (the calling
// thread one of them) take in turn. An exception of any worker is rethrown once all have ended.
template<typename Work>
void forChunks(std::size_t count, unsigned workers, const Work & work)
{
  if (workers <= 1) {
    work(0U, std::size_t{0}, count);
    return;
  }
  std::atomic<std::size_t> next{0};
  std::vector<std::exception_ptr> errors(workers);
  auto run = [&](unsigned w) {
      try {
        for (std::size_t begin = next.fetch_add(kPointsPerChunk); begin < count;
          begin = next.fetch_add(kPointsPerChunk))
        {
          work(w, begin, std::min(count, begin + kPointsPerChunk));
        }
      } catch (...) {
        errors[w] = std::current_exception();
      }
    };
  std::vector<std::thread> threads;
  threads.reserve(workers - 1);
  for (unsigned w = 0; w + 1 < workers; ++w) {
    threads.emplace_back(run, w);
  }
  run(workers - 1);
  for (auto & thread : threads) {
    thread.join();
  }
  for (const auto & error : errors) {
    if (error) {
      std::rethrow_exception(error);
    }
  }
}

// A point's mean distance to its neighbours from the squared distances of its k + 1 nearest
// points as the tree lists them (the first is the point itself), summed as PCL sums them: the
// square roots in double, in that order. With fewer points than k + 1 in the cloud the missing
// neighbours count as distance 0, while the sum is still divided by k.
float meanNeighbourDistance(const std::vector<float> & squared, int mean_k)
{
  double dist_sum = 0.0;
  for (std::size_t k = 1; k < squared.size(); ++k) {
    dist_sum += std::sqrt(static_cast<double>(squared[k]));
  }
  return static_cast<float>(dist_sum / mean_k);
}

// Statistical outlier removal with the same neighbour distances and the same arithmetic as PCL's
// StatisticalOutlierRemoval, so its inliers are the very points PCL keeps: the same k-d tree
// (FLANN's single index, at most 15 points per leaf, built on the finite points in cloud order),
// k + 1 neighbours including the point itself, their squared distances in ascending order as
// PCL's k-nearest search returns them, sums in double of the single-precision distances.
//
// The neighbour searches take nearly all of the time. They query the tree directly, one result
// set per chunk of points: PCL's search wrapper allocates per query and enters an OpenMP region on every
// call, which keeps threads from scaling. Each point's mean distance lands in its own slot; the
// mean and deviation over all points are summed afterwards on one thread in point order, so the
// thread count never changes a result.
pcl::Indices outlierInliers(
  const PointcloudsDeal::CloudPtr & cloud, int mean_k, double stddev_mul, unsigned threads)
{
  const auto & points = cloud->points;
  std::vector<float> rows;
  rows.reserve(points.size() * 3);
  for (const auto & p : points) {
    if (std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z)) {
      rows.insert(rows.end(), {p.x, p.y, p.z});
    }
  }
  if (rows.empty()) {
    return {};
  }
  using Tree = flann::KDTreeSingleIndex<flann::L2_Simple<float>>;
  const flann::Matrix<float> matrix(rows.data(), rows.size() / 3, 3);
  Tree tree(matrix, flann::KDTreeSingleIndexParams(15));
  tree.buildIndex();

  // As PCL's search, at most as many neighbours as there are points.
  const std::size_t searcher_k =
    std::min<std::size_t>(static_cast<std::size_t>(std::max(mean_k + 1, 0)), matrix.rows);
  const flann::SearchParams exact(-1, 0.0F);
  std::vector<float> distances(points.size(), 0.0F);
  const unsigned workers = workerCount(threads, points.size());
  std::vector<int> valid_per_worker(workers, 0);
  forChunks(
    points.size(), workers, [&](unsigned worker, std::size_t begin, std::size_t end) {
      if (searcher_k == 0) {
        return;
      }
      flann::KNNSimpleResultSet<float> result(searcher_k);
      std::vector<std::size_t> nn_indices(searcher_k);
      std::vector<float> nn_dists(searcher_k);
      int valid = 0;
      for (std::size_t i = begin; i < end; ++i) {
        const auto & p = points[i];
        if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) {
          continue;
        }
        const float query[3] = {p.x, p.y, p.z};
        result.clear();
        tree.findNeighbors(result, query, exact);
        const std::size_t found = std::min(result.size(), searcher_k);
        nn_dists.resize(found);
        result.copy(nn_indices.data(), nn_dists.data(), found, true);
        distances[i] = meanNeighbourDistance(nn_dists, mean_k);
        ++valid;
      }
      valid_per_worker[worker] += valid;
    });
  int valid_distances = 0;
  for (const int valid : valid_per_worker) {
    valid_distances += valid;
  }

  double sum = 0.0;
  double sq_sum = 0.0;
  for (const float distance : distances) {
    sum += distance;
    sq_sum += distance * distance;  // the square in single precision, as PCL forms it
  }
  const double mean = sum / static_cast<double>(valid_distances);
  const double variance = (sq_sum - sum * sum / static_cast<double>(valid_distances)) /
    (static_cast<double>(valid_distances) - 1);
  const double threshold = mean + stddev_mul * std::sqrt(variance);

  pcl::Indices inliers;
  inliers.reserve(points.size());
  for (std::size_t i = 0; i < points.size(); ++i) {
    if (!(distances[i] > threshold)) {
      inliers.push_back(static_cast<pcl::index_t>(i));
    }
  }
  return inliers;
}

}  // namespace

PointcloudsDeal::PointcloudsDeal()
: crop_min_x_(-0.85),
  crop_max_x_(0.85),
  crop_min_y_(-0.85),
  crop_max_y_(0.85),
  crop_min_z_(-0.85),
  crop_max_z_(0.85),
  outlier_mean_k_(50),
  outlier_stddev_mul_thresh_(1.0),
  voxel_leaf_size_(0.005),
  worker_threads_(0)
{
}

PointcloudsDeal::~PointcloudsDeal() = default;

void PointcloudsDeal::setCropBox(
  double min_x, double max_x, double min_y, double max_y, double min_z, double max_z)
{
  crop_min_x_ = min_x;
  crop_max_x_ = max_x;
  crop_min_y_ = min_y;
  crop_max_y_ = max_y;
  crop_min_z_ = min_z;
  crop_max_z_ = max_z;
}

void PointcloudsDeal::setOutlierRemovalParams(int mean_k, double stddev_mul_thresh)
{
  outlier_mean_k_ = mean_k;
  outlier_stddev_mul_thresh_ = stddev_mul_thresh;
}

void PointcloudsDeal::setVoxelLeafSize(double leaf_size)
{
  voxel_leaf_size_ = leaf_size;
}

void PointcloudsDeal::setWorkerThreads(unsigned threads)
{
  worker_threads_ = threads;
}

void PointcloudsDeal::processPointClouds(CloudPtr in, CloudPtr out)
{
  // NaN removal and crop in one pass over the camera-sized input: the crop drops every point with
  // a non-finite coordinate anyway, so only the count of such points is needed for the log line
  // (none in a cloud flagged dense, whose points the NaN stage passes unchecked).
  auto cropped = std::make_shared<Cloud>();
  const std::size_t non_finite = cropInOnePass(
    *in, *cropped, crop_min_x_, crop_max_x_, crop_min_y_, crop_max_y_, crop_min_z_, crop_max_z_);
  if (!in->is_dense && non_finite > 0) {
    velmarinLogInfo("\033[33m {} NaN points exist in pointclouds! \033[0m", non_finite);
  }
  if (cropped->points.empty()) {
    // The caller's cloud is left as it was: with in == out it keeps every point, unfiltered.
    velmarinLogInfo("size of point clouds is 0\n");
    return;
  }

  auto thinned = std::make_shared<Cloud>();
  removeInfinatePointClouds(cropped, thinned);
  voxelFilter(thinned, thinned);
  out->clear();
  statisticalOutlierFilter(thinned, out);
}

void PointcloudsDeal::passThroughFilter(CloudPtr cloud)
{
  Cloud cropped;
  cropInOnePass(
    *cloud, cropped, crop_min_x_, crop_max_x_, crop_min_y_, crop_max_y_, crop_min_z_,
    crop_max_z_);
  *cloud = std::move(cropped);
}

void PointcloudsDeal::cropPointCloud(
  CloudPtr in, CloudPtr out, double min_x, double max_x, double min_y, double max_y,
  double min_z, double max_z)
{
  cropInOnePass(*in, *out, min_x, max_x, min_y, max_y, min_z, max_z);
}

void PointcloudsDeal::filterByHeight(const Cloud & in, Cloud & out, double min_z, double max_z)
{
  out.clear();
  for (const auto & point : in.points) {
    const double z = point.z;
    if (z < max_z && z > min_z) {
      out.points.push_back(point);
    }
  }
  setUnorganisedLayout(out);
}

void PointcloudsDeal::removeInfinatePointClouds(CloudPtr in, CloudPtr out)
{
  out->clear();
  for (const auto & point : in->points) {
    if (std::isfinite(point.x) && std::isfinite(point.y) && std::isfinite(point.z)) {
      out->points.push_back(point);
    } else {
      velmarinLogInfo("\033[41m ERROR: point is not finite valid\033[0m");
    }
  }
  setUnorganisedLayout(*out);
}

void PointcloudsDeal::voxelFilter(CloudPtr in, CloudPtr out)
{
  const auto leaf = static_cast<float>(voxel_leaf_size_);
  pcl::VoxelGrid<pcl::PointXYZ> grid;
  grid.setInputCloud(in);
  grid.setLeafSize(leaf, leaf, leaf);
  grid.filter(*out);
  setUnorganisedLayout(*out);
}

void PointcloudsDeal::statisticalOutlierFilter(CloudPtr in, CloudPtr out)
{
  const pcl::Indices inliers =
    outlierInliers(in, outlier_mean_k_, outlier_stddev_mul_thresh_, worker_threads_);
  // Through a temporary, so that in may be out.
  Cloud kept;
  pcl::copyPointCloud(*in, inliers, kept);
  *out = std::move(kept);
  setUnorganisedLayout(*out);
}

void PointcloudsDeal::transformCloud(
  const Cloud & in, CloudPtr out, const Eigen::Matrix4f & transform)
{
  if (in.points.empty()) {
    // PCL warns on every empty input (a camera that sees nothing in range, frame after frame).
    out->clear();
    out->width = 0;
    out->height = 0;
    out->header = in.header;
    return;
  }
  pcl::transformPointCloud(in, *out, transform);
}

void PointcloudsDeal::mergePointClouds(CloudPtr a, CloudPtr b, CloudPtr out)
{
  out->clear();
  out->points.reserve(a->points.size() + b->points.size());
  out->points.insert(out->points.end(), a->points.begin(), a->points.end());
  out->points.insert(out->points.end(), b->points.begin(), b->points.end());
  setUnorganisedLayout(*out);
}

void PointcloudsDeal::appendPointCloud(CloudPtr dst, CloudPtr src)
{
  if (src->points.empty()) {
    return;
  }
  dst->points.insert(dst->points.end(), src->points.begin(), src->points.end());
  setUnorganisedLayout(*dst);
}

void PointcloudsDeal::translatePointCloud(
  CloudPtr in, CloudPtr out, const Eigen::Vector3d & offset)
{
  out->clear();
  out->points.reserve(in->points.size());
  for (const auto & point : in->points) {
    out->points.emplace_back(
      static_cast<float>(point.x + offset.x()), static_cast<float>(point.y + offset.y()),
      static_cast<float>(point.z + offset.z()));
  }
  setUnorganisedLayout(*out);
}
