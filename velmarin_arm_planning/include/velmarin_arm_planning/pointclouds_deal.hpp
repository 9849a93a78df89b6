#ifndef VELMARIN_ARM_PLANNING__POINTCLOUDS_DEAL_HPP_
#define VELMARIN_ARM_PLANNING__POINTCLOUDS_DEAL_HPP_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <Eigen/Core>

#include "velmarin_arm_planning/config_types.hpp"

// Declarations only: the node header includes this file, and PCL, octomap and OpenCV headers are
// expensive to compile. Sources that work on the clouds include the real headers themselves.
namespace pcl
{
struct PointXYZ;
struct PolygonMesh;
struct Vertices;
template<typename PointT>
class PointCloud;
namespace search
{
template<typename PointT>
class Search;
}  // namespace search
}  // namespace pcl
namespace octomap
{
class OcTree;
}  // namespace octomap
namespace cv
{
class Mat;
}  // namespace cv

/// The node's point-cloud toolbox: the filtering chain with its crop box, voxel and outlier
/// settings, small cloud operations, oriented-box cuts and the removal of the robot's own links.
///
/// Clouds are passed as shared pointers by value; an operation writes into the cloud its output
/// pointer designates. Every cloud an operation fills point by point, and every filter output,
/// is unorganised (height 1, width = size), or has width and height 0 when empty.
///
/// Thread safety: the settings are written once, right after construction, before any other
/// thread sees the object; afterwards every operation only reads them and keeps no state, so
/// operations may run concurrently. The clouds themselves are not guarded here: callers lock the
/// shared clouds they pass in.
class PointcloudsDeal
{
public:
  using Cloud = pcl::PointCloud<pcl::PointXYZ>;
  using CloudPtr = std::shared_ptr<Cloud>;
  using SearchPtr = std::shared_ptr<pcl::search::Search<pcl::PointXYZ>>;

  /// Results of fastRemovePointsFromMeshs.
  static constexpr int REMOVE_OK = 0;
  static constexpr int REMOVE_EMPTY_INPUT = -1;
  static constexpr int REMOVE_NO_MESH = -2;
  static constexpr int REMOVE_TOO_FEW_SAMPLES = -3;

  /// A cloud point closer than this to a link surface sample belongs to the robot (metres).
  static constexpr double LINK_REMOVAL_RADIUS = 0.08;
  /// One surface sample per this much triangle area (m^2); smaller triangles get none.
  static constexpr double SAMPLE_AREA = 2.5e-5;
  /// Upper bound of samples drawn on one triangle. A degenerate or absurdly large triangle
  /// must not exhaust memory inside a sensor callback; at this count a 5 m^2 triangle is still
  /// sampled every few millimetres, far below the removal radius.
  static constexpr long MAX_SAMPLES_PER_TRIANGLE = 200000;

  PointcloudsDeal();
  ~PointcloudsDeal();

  // ---- settings
  void setCropBox(
    double min_x, double max_x, double min_y, double max_y, double min_z, double max_z);
  void setOutlierRemovalParams(int mean_k, double stddev_mul_thresh);
  void setVoxelLeafSize(double leaf_size);
  /// Threads for the neighbour searches of the outlier filter; 0 (the default) uses one per
  /// hardware thread. Results never depend on it.
  void setWorkerThreads(unsigned threads);

  // ---- filtering chain and its stages
  /// NaN removal, crop box, finiteness check, voxel grid, statistical outlier removal, in this
  /// order. `in` and `out` may be the same cloud. When the crop leaves no point, `out` keeps what
  /// it held (so a shared in/out cloud stays unfiltered) and "size of point clouds is 0" is logged.
  void processPointClouds(CloudPtr in, CloudPtr out);
  /// Crops `cloud` in place to the member crop box (limits inclusive, non-finite points dropped).
  void passThroughFilter(CloudPtr cloud);
  /// `out` = the points of `in` inside the given box; `out` must differ from `in`.
  void cropPointCloud(
    CloudPtr in, CloudPtr out, double min_x, double max_x, double min_y, double max_y,
    double min_z, double max_z);
  /// `out` = the points of `in` with min_z < z < max_z (both strict).
  void filterByHeight(const Cloud & in, Cloud & out, double min_z, double max_z);
  /// `out` = the points of `in` whose coordinates are all finite; each rejected point is logged.
  void removeInfinatePointClouds(CloudPtr in, CloudPtr out);
  /// Voxel-grid downsampling with the member leaf size; `in` may be `out`.
  void voxelFilter(CloudPtr in, CloudPtr out);
  /// Statistical outlier removal with the member settings; `in` may be `out`. Keeps exactly the
  /// points PCL's StatisticalOutlierRemoval keeps, in the same order, with its neighbour
  /// searches spread over the worker threads.
  void statisticalOutlierFilter(CloudPtr in, CloudPtr out);

  // ---- small cloud operations
  /// `out` = every point of `in` times `transform`, all fields copied, layout of `in` kept.
  void transformCloud(const Cloud & in, CloudPtr out, const Eigen::Matrix4f & transform);
  /// `out` is cleared, then receives the points of `a` followed by those of `b`.
  void mergePointClouds(CloudPtr a, CloudPtr b, CloudPtr out);
  /// Appends the points of `src` to `dst` in order; `dst` must differ from `src`.
  void appendPointCloud(CloudPtr dst, CloudPtr src);
  /// `out` = the points of `in`, each moved by `offset` (sum in double, stored as float).
  void translatePointCloud(CloudPtr in, CloudPtr out, const Eigen::Vector3d & offset);

  // ---- oriented boxes (pose: centre and axes in the cloud frame; size: full edge lengths)
  /// Highest and lowest corner height of the box (no scale, no margin); returns the highest.
  double getMaxMinZofOBB(
    const Eigen::Matrix4d & pose, const Eigen::Vector3d & size, double & max_z, double & min_z);
  /// Inside or on the box grown to half extents size*scale/2 + margin; the z half extent is at
  /// least 0.1 m. A point with a NaN coordinate counts as inside.
  bool isPointInObb(
    const Eigen::Matrix4d & pose, const Eigen::Vector3d & size, pcl::PointXYZ point,
    double scale, double margin);
  void removePointsInObb(
    CloudPtr in, CloudPtr out, const Eigen::Matrix4d & pose, const Eigen::Vector3d & size,
    double scale, double margin);
  /// Drops the points inside the first box or inside the second box taken at scale 2.0.
  void removePointsInTwoObbs(
    CloudPtr in, CloudPtr out, const Eigen::Matrix4d & pose1, const Eigen::Vector3d & size1,
    double scale1, double margin1, const Eigen::Matrix4d & pose2,
    const Eigen::Vector3d & size2, double margin2);
  /// The lower of 1.0 and the lowest corner height of the box.
  double getMinZOfBox(const Eigen::Matrix4d & pose, const Eigen::Vector3d & size);
  /// Undistorts a 16-bit depth image (millimetres) and back-projects every non-zero pixel.
  /// Returns 0.
  int undistortedDepthToPointCloud(
    CloudPtr out, const cv::Mat & depth, CameraIntrinsic intrinsic);
  /// Back-projects a raw 16-bit depth image (millimetres, 0 = no measurement) through the
  /// pinhole model, without distortion correction: `bytes` holds `height` rows of `width` values
  /// in the machine's byte order, rows packed. `out` is cleared, then receives one point per
  /// non-zero pixel in row-major order, in the camera's optical frame (metres). Returns 0, or
  /// DEPTH_IMAGE_TOO_SHORT (nothing read, `out` empty) when `byte_count` holds fewer than
  /// width * height values.
  int depthToPointCloud(
    CloudPtr out, const std::uint8_t * bytes, std::size_t byte_count, std::uint32_t width,
    std::uint32_t height, CameraIntrinsic intrinsic);
  static constexpr int DEPTH_IMAGE_TOO_SHORT = -1;
  /// Writes `cloud` as an ASCII PCD file; a writer error is logged, not reported.
  void savePcdFile(CloudPtr cloud, const std::string & file_name);

  // ---- robot-link removal
  /// Drops every point of `in` closer than LINK_REMOVAL_RADIUS to a surface sample of one of the
  /// meshes. `out` must differ from `in`. Returns REMOVE_OK; REMOVE_EMPTY_INPUT (`out`
  /// untouched); REMOVE_NO_MESH (`out` = copy of `in`); REMOVE_TOO_FEW_SAMPLES (`out`
  /// untouched).
  int fastRemovePointsFromMeshs(
    CloudPtr in, const std::vector<pcl::PolygonMesh> & meshes, CloudPtr out);
  /// The robot-link removal as the node applies it to an obstacle cloud: fastRemovePointsFromMeshs
  /// on a copy of `in`, so `in` may be `out`. When that fails (or throws), `out` receives all
  /// points of `in` and the failure is logged: an obstacle cloud that lost its points would let
  /// planning ignore every obstacle. Returns the code of fastRemovePointsFromMeshs, or
  /// REMOVE_TOO_FEW_SAMPLES when it threw.
  int removeRobotLinkPoints(
    CloudPtr in, const std::vector<pcl::PolygonMesh> & meshes, CloudPtr out);
  /// The removal step of fastRemovePointsFromMeshs on ready sample clouds (one per mesh): a
  /// point is dropped when some sample lies closer than `radius`. Answers exactly as querying
  /// every point against a nearest-neighbour tree per sample cloud, but looks only at the
  /// samples in the neighbouring cells of a spatial hash. `out` is cleared first and must differ
  /// from `in`.
  void removePointsNearSamples(
    const Cloud & in, const std::vector<CloudPtr> & sample_clouds, Cloud & out, double radius);
  /// True when the nearest sample of `tree` lies closer than `radius`.
  bool isNearMesh(const pcl::PointXYZ & point, SearchPtr tree, double radius);
  /// Appends the mesh's vertices, then random samples on its triangles (one per SAMPLE_AREA,
  /// at most MAX_SAMPLES_PER_TRIANGLE per triangle). Polygons with fewer than three vertices or
  /// with indices outside the vertex list are skipped. Returns 0.
  int sampleMeshSurface(const pcl::PolygonMesh & mesh, CloudPtr out);
  /// One random point of the triangle (denser towards `a`), from a freshly seeded generator.
  Eigen::Vector3d sampleTrianglePoint(
    const Eigen::Vector3d & a, const Eigen::Vector3d & b, const Eigen::Vector3d & c);
  /// The same draw from a caller's generator, for bulk sampling.
  Eigen::Vector3d sampleTrianglePoint(
    const Eigen::Vector3d & a, const Eigen::Vector3d & b, const Eigen::Vector3d & c,
    std::mt19937 & generator);
  double triangleArea(const Eigen::Vector3d & a, const Eigen::Vector3d & b, const Eigen::Vector3d & c);

  // ---- exact mesh tests (slow; kept for offline checks)
  int removePointsFromMeshs(
    CloudPtr in, const std::vector<pcl::PolygonMesh> & meshes, CloudPtr out);
  bool isPointInOrNearMeshes(const pcl::PointXYZ & point, const std::vector<pcl::PolygonMesh> & meshes);
  bool isPointInsideMesh(
    const pcl::PointXYZ & point, const Cloud & vertices, const std::vector<pcl::Vertices> & polygons);
  bool rayIntersectsTriangle(
    const Cloud & vertices, const Eigen::Vector3f & origin, const Eigen::Vector3f & direction,
    const pcl::Vertices & polygon, Eigen::Vector3f & hit_point);
  int findNearestTriangles(const pcl::PointXYZ & point, const pcl::PolygonMesh & mesh, double & distance);
  int pointToTrianglePlaneDistance(
    const Cloud & vertices, const pcl::PointXYZ & point, const pcl::Vertices & polygon,
    double & distance);
  /// Appends to `hulls` one mesh per mesh of `meshes`, in order: the 3-D convex hull of its
  /// vertices (hull points and hull polygons). Returns 0; -1 when `meshes` is empty; -2 at the
  /// first mesh with 3 vertices or fewer (the hulls of the meshes before it stay appended).
  int convertToConvexHull(
    const std::vector<pcl::PolygonMesh> & meshes, std::vector<pcl::PolygonMesh> & hulls);

  // ---- obstacle octree
  /// A new occupancy octree of `resolution` holding the points of `cloud` as occupied voxels,
  /// each point one hit with the library's default sensor model and no ray casting. The tree is
  /// node for node and value for value the one that inserting the points one by one (non-lazy)
  /// followed by updateInnerOccupancy gives, built by counting the hits per voxel first. Points
  /// outside the addressable range are skipped.
  static std::shared_ptr<octomap::OcTree> buildOctree(const Cloud & cloud, double resolution);

private:
  double crop_min_x_;
  double crop_max_x_;
  double crop_min_y_;
  double crop_max_y_;
  double crop_min_z_;
  double crop_max_z_;
  int outlier_mean_k_;
  double outlier_stddev_mul_thresh_;
  double voxel_leaf_size_;
  unsigned worker_threads_;
};

#endif  // VELMARIN_ARM_PLANNING__POINTCLOUDS_DEAL_HPP_
