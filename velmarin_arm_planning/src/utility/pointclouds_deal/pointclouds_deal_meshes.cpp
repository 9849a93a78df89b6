// Removal of the robot's own links from obstacle clouds, and the exact mesh tests.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <exception>
#include <limits>
#include <memory>
#include <random>
#include <unordered_map>
#include <utility>
#include <vector>

#include <Eigen/Geometry>
#include <pcl/PolygonMesh.h>
#include <pcl/conversions.h>
#include <pcl/kdtree/kdtree_flann.h>
#include <pcl/point_cloud.h>
#include <pcl/point_types.h>
#include <pcl/search/kdtree.h>
#include <pcl/surface/convex_hull.h>

#include "velmarin_arm_planning/logger.hpp"
#include "velmarin_arm_planning/pointclouds_deal.hpp"

namespace
{

using Cloud = PointcloudsDeal::Cloud;

// Squared distance exactly as the nearest-neighbour search computes it (FLANN's L2_Simple on
// floats: the three squared differences summed in single precision, in this order), so that the
// hashed search answers bit for bit as a tree query would at the removal boundary.
inline float squaredDistance(const pcl::PointXYZ & a, const pcl::PointXYZ & b)
{
  float result = 0.0F;
  float diff = a.x - b.x;
  result += diff * diff;
  diff = a.y - b.y;
  result += diff * diff;
  diff = a.z - b.z;
  result += diff * diff;
  return result;
}

inline bool isFinitePoint(const pcl::PointXYZ & p)
{
  return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z);
}

/// Surface samples bucketed into cubic cells a little larger than the removal radius: any
/// sample closer than the radius to a point then lies in the point's cell or one of its 26
/// neighbours. Cells are addressed by 21-bit signed indices packed into one 64-bit key.
class SampleGrid
{
public:
  SampleGrid(const std::vector<PointcloudsDeal::CloudPtr> & clouds, double radius)
  : radius_squared_(radius * radius),
    // A sample two cells away is farther than the radius by a margin far above single-precision
    // rounding, so the float distance test can never accept it.
    cell_(radius * (1.0 + 1e-6))
  {
    std::size_t total = 0;
    for (const auto & cloud : clouds) {
      total += cloud->points.size();
    }
    std::vector<std::pair<std::uint64_t, pcl::PointXYZ>> keyed;
    keyed.reserve(total);
    min_ = Eigen::Vector3d::Constant(std::numeric_limits<double>::infinity());
    max_ = -min_;
    for (const auto & cloud : clouds) {
      for (const auto & p : cloud->points) {
        if (!isFinitePoint(p)) {
          continue;
        }
        const Eigen::Vector3d v(p.x, p.y, p.z);
        min_ = min_.cwiseMin(v);
        max_ = max_.cwiseMax(v);
        keyed.emplace_back(0, p);
      }
    }
    if (keyed.empty()) {
      return;
    }
    origin_ = min_ - Eigen::Vector3d::Constant(2.0 * cell_);
    for (auto & entry : keyed) {
      entry.first = key(cellOf(entry.second));
    }
    std::sort(
      keyed.begin(), keyed.end(),
      [](const auto & a, const auto & b) {return a.first < b.first;});
    samples_.reserve(keyed.size());
    cells_.reserve(keyed.size() / 4 + 1);
    for (std::size_t i = 0; i < keyed.size(); ++i) {
      if (i == 0 || keyed[i].first != keyed[i - 1].first) {
        cells_[keyed[i].first] = {static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(i)};
      }
      cells_[keyed[i].first].second = static_cast<std::uint32_t>(i + 1);
      samples_.push_back(keyed[i].second);
    }
    // Points outside this box are farther than the radius from every sample.
    lo_ = min_ - Eigen::Vector3d::Constant(cell_);
    hi_ = max_ + Eigen::Vector3d::Constant(cell_);
  }

  bool isNear(const pcl::PointXYZ & p) const
  {
    if (samples_.empty() || !isFinitePoint(p)) {
      return false;
    }
    if (p.x < lo_.x() || p.y < lo_.y() || p.z < lo_.z() ||
      p.x > hi_.x() || p.y > hi_.y() || p.z > hi_.z())
    {
      return false;
    }
    const Eigen::Vector3i c = cellOf(p);
    for (int dx = -1; dx <= 1; ++dx) {
      for (int dy = -1; dy <= 1; ++dy) {
        for (int dz = -1; dz <= 1; ++dz) {
          const auto it = cells_.find(key(c + Eigen::Vector3i(dx, dy, dz)));
          if (it == cells_.end()) {
            continue;
          }
          for (std::uint32_t i = it->second.first; i < it->second.second; ++i) {
            if (radius_squared_ > static_cast<double>(squaredDistance(p, samples_[i]))) {
              return true;
            }
          }
        }
      }
    }
    return false;
  }

private:
  Eigen::Vector3i cellOf(const pcl::PointXYZ & p) const
  {
    return Eigen::Vector3i(
      static_cast<int>(std::floor((p.x - origin_.x()) / cell_)),
      static_cast<int>(std::floor((p.y - origin_.y()) / cell_)),
      static_cast<int>(std::floor((p.z - origin_.z()) / cell_)));
  }

  static std::uint64_t key(const Eigen::Vector3i & c)
  {
    constexpr std::uint64_t kMask = (1U << 21) - 1;
    return (static_cast<std::uint64_t>(c.x()) & kMask) |
           ((static_cast<std::uint64_t>(c.y()) & kMask) << 21) |
           ((static_cast<std::uint64_t>(c.z()) & kMask) << 42);
  }

  double radius_squared_;
  double cell_;
  Eigen::Vector3d min_;
  Eigen::Vector3d max_;
  Eigen::Vector3d origin_ = Eigen::Vector3d::Zero();
  Eigen::Vector3d lo_ = Eigen::Vector3d::Zero();
  Eigen::Vector3d hi_ = Eigen::Vector3d::Zero();
  std::vector<pcl::PointXYZ> samples_;
  std::unordered_map<std::uint64_t, std::pair<std::uint32_t, std::uint32_t>> cells_;
};

// Mesh indices are signed; a negative or too large one must not be used to read a vertex.
template<typename Index>
bool validIndex(Index index, std::size_t vertex_count)
{
  return index >= 0 && static_cast<std::size_t>(index) < vertex_count;
}

bool polygonCorners(
  const Cloud & vertices, const pcl::Vertices & polygon, Eigen::Vector3d & a, Eigen::Vector3d & b,
  Eigen::Vector3d & c)
{
  if (polygon.vertices.size() < 3) {
    return false;
  }
  const std::size_t n = vertices.points.size();
  const auto i0 = polygon.vertices[0];
  const auto i1 = polygon.vertices[1];
  const auto i2 = polygon.vertices[2];
  if (!validIndex(i0, n) || !validIndex(i1, n) || !validIndex(i2, n)) {
    return false;
  }
  a = vertices.points[static_cast<std::size_t>(i0)].getVector3fMap().cast<double>();
  b = vertices.points[static_cast<std::size_t>(i1)].getVector3fMap().cast<double>();
  c = vertices.points[static_cast<std::size_t>(i2)].getVector3fMap().cast<double>();
  return true;
}

}  // namespace

int PointcloudsDeal::fastRemovePointsFromMeshs(
  CloudPtr in, const std::vector<pcl::PolygonMesh> & meshes, CloudPtr out)
{
  if (in->points.empty()) {
    velmarinLogInfo("removePointsFromMesh in->points.size()<=0 ERROR!");
    return REMOVE_EMPTY_INPUT;
  }
  if (meshes.empty()) {
    velmarinLogInfo("removePointsFromMeshes size==0 ERROR!");
    *out = *in;
    return REMOVE_NO_MESH;
  }
  std::vector<CloudPtr> samples;
  samples.reserve(meshes.size());
  for (const auto & mesh : meshes) {
    auto mesh_samples = std::make_shared<Cloud>();
    sampleMeshSurface(mesh, mesh_samples);
    if (mesh_samples->points.size() <= 3) {
      velmarinLogInfo("removePointsFromMesh mesh.cloud.points.size()<=3 ERROR!");
      return REMOVE_TOO_FEW_SAMPLES;
    }
    samples.push_back(mesh_samples);
  }
  removePointsNearSamples(*in, samples, *out, LINK_REMOVAL_RADIUS);
  return REMOVE_OK;
}

int PointcloudsDeal::removeRobotLinkPoints(
  CloudPtr in, const std::vector<pcl::PolygonMesh> & meshes, CloudPtr out)
{
  // A copy, so that in and out may be the same cloud.
  auto input = std::make_shared<Cloud>();
  appendPointCloud(input, in);
  int result = REMOVE_OK;
  try {
    result = fastRemovePointsFromMeshs(input, meshes, out);
  } catch (const std::exception & e) {
    velmarinLogError("robot-link removal failed: {}", e.what());
    result = REMOVE_TOO_FEW_SAMPLES;
  }
  if (result == REMOVE_EMPTY_INPUT) {
    // Nothing to remove from an empty cloud; out becomes that empty cloud.
    *out = *input;
  } else if (result != REMOVE_OK && result != REMOVE_NO_MESH) {
    // Some callers clear out before the call: an empty obstacle cloud would let planning ignore
    // every obstacle, so the unremoved input is kept instead.
    velmarinLogError(
      "robot links not removed (code {}), the obstacle cloud keeps all {} points", result,
      input->points.size());
    *out = *input;
  }
  return result;
}

void PointcloudsDeal::removePointsNearSamples(
  const Cloud & in, const std::vector<CloudPtr> & sample_clouds, Cloud & out, double radius)
{
  const SampleGrid grid(sample_clouds, radius);
  out.clear();
  out.points.reserve(in.points.size());
  for (const auto & point : in.points) {
    if (!grid.isNear(point)) {
      out.points.push_back(point);
    }
  }
  out.width = static_cast<std::uint32_t>(out.points.size());
  out.height = out.points.empty() ? 0 : 1;
}

bool PointcloudsDeal::isNearMesh(const pcl::PointXYZ & point, SearchPtr tree, double radius)
{
  std::vector<int> indices(1);
  std::vector<float> distances(1);
  if (!tree || tree->nearestKSearch(point, 1, indices, distances) < 1) {
    return false;
  }
  return radius * radius > static_cast<double>(distances[0]);
}

int PointcloudsDeal::sampleMeshSurface(const pcl::PolygonMesh & mesh, CloudPtr out)
{
  Cloud vertices;
  pcl::fromPCLPointCloud2(mesh.cloud, vertices);

  // One generator per mesh: seeding from the device for every sample would cost a system call
  // per point, and the samples need no more independence than one stream gives.
  std::random_device device;
  std::mt19937 generator(device());
  std::vector<pcl::PointXYZ> drawn;
  for (const auto & polygon : mesh.polygons) {
    Eigen::Vector3d a;
    Eigen::Vector3d b;
    Eigen::Vector3d c;
    if (!polygonCorners(vertices, polygon, a, b, c)) {
      continue;
    }
    const double area = triangleArea(a, b, c);
    if (!std::isfinite(area) || area < SAMPLE_AREA) {
      continue;
    }
    long count = std::lround(std::min(area / SAMPLE_AREA, double(MAX_SAMPLES_PER_TRIANGLE)));
    for (long i = 0; i < count; ++i) {
      const Eigen::Vector3d p = sampleTrianglePoint(a, b, c, generator);
      drawn.emplace_back(
        static_cast<float>(p.x()), static_cast<float>(p.y()), static_cast<float>(p.z()));
    }
  }
  out->points.reserve(out->points.size() + vertices.points.size() + drawn.size());
  out->points.insert(out->points.end(), vertices.points.begin(), vertices.points.end());
  out->points.insert(out->points.end(), drawn.begin(), drawn.end());
  out->width = static_cast<std::uint32_t>(out->points.size());
  out->height = out->points.empty() ? 0 : 1;
  return 0;
}

Eigen::Vector3d PointcloudsDeal::sampleTrianglePoint(
  const Eigen::Vector3d & a, const Eigen::Vector3d & b, const Eigen::Vector3d & c)
{
  std::random_device device;
  std::mt19937 generator(device());
  return sampleTrianglePoint(a, b, c, generator);
}

Eigen::Vector3d PointcloudsDeal::sampleTrianglePoint(
  const Eigen::Vector3d & a, const Eigen::Vector3d & b, const Eigen::Vector3d & c,
  std::mt19937 & generator)
{
  std::uniform_real_distribution<double> uniform(0.0, 1.0);
  const double r1 = uniform(generator);
  const double r2 = uniform(generator);
  const Eigen::Vector3d p1 = a + r1 * (b - a);
  const Eigen::Vector3d p2 = a + r2 * (c - a);
  const double r3 = uniform(generator);
  return p1 + r3 * (p2 - p1);
}

double PointcloudsDeal::triangleArea(
  const Eigen::Vector3d & a, const Eigen::Vector3d & b, const Eigen::Vector3d & c)
{
  return 0.5 * (b - a).cross(c - a).norm();
}

// ---------------------------------------------------------------------------- exact mesh tests

int PointcloudsDeal::removePointsFromMeshs(
  CloudPtr in, const std::vector<pcl::PolygonMesh> & meshes, CloudPtr out)
{
  if (in->points.empty()) {
    velmarinLogInfo("removePointsFromMesh in->points.size()<=0 ERROR!");
    return -1;
  }
  out->clear();
  for (const auto & point : in->points) {
    if (!isPointInOrNearMeshes(point, meshes)) {
      out->points.push_back(point);
    }
  }
  out->width = static_cast<std::uint32_t>(out->points.size());
  out->height = out->points.empty() ? 0 : 1;
  return 0;
}

bool PointcloudsDeal::isPointInOrNearMeshes(
  const pcl::PointXYZ & point, const std::vector<pcl::PolygonMesh> & meshes)
{
  constexpr double kNearDistance = 0.05;
  for (const auto & mesh : meshes) {
    Cloud vertices;
    pcl::fromPCLPointCloud2(mesh.cloud, vertices);
    if (isPointInsideMesh(point, vertices, mesh.polygons)) {
      return true;
    }
    double distance = 0.0;
    if (findNearestTriangles(point, mesh, distance) != 0) {
      return false;
    }
    if (distance < kNearDistance) {
      return true;
    }
  }
  return false;
}

bool PointcloudsDeal::isPointInsideMesh(
  const pcl::PointXYZ & point, const Cloud & vertices, const std::vector<pcl::Vertices> & polygons)
{
  const Eigen::Vector3f origin(point.x, point.y, point.z);
  const Eigen::Vector3f direction(1.0F, 0.0F, 0.0F);
  int crossings = 0;
  for (const auto & polygon : polygons) {
    Eigen::Vector3f hit;
    if (rayIntersectsTriangle(vertices, origin, direction, polygon, hit)) {
      ++crossings;
    }
  }
  return crossings % 2 == 1;
}

bool PointcloudsDeal::rayIntersectsTriangle(
  const Cloud & vertices, const Eigen::Vector3f & origin, const Eigen::Vector3f & direction,
  const pcl::Vertices & polygon, Eigen::Vector3f & hit_point)
{
  constexpr float kEpsilon = 1e-7F;
  const std::size_t n = vertices.points.size();
  if (polygon.vertices.size() < 3 || !validIndex(polygon.vertices[0], n) ||
    !validIndex(polygon.vertices[1], n) || !validIndex(polygon.vertices[2], n))
  {
    return false;
  }
  const auto corner = [&](std::size_t k) -> Eigen::Vector3f {
      return vertices.points[static_cast<std::size_t>(polygon.vertices[k])].getVector3fMap();
    };
  const Eigen::Vector3f a = corner(0);
  const Eigen::Vector3f b = corner(1);
  const Eigen::Vector3f c = corner(2);
  const Eigen::Vector3f edge1 = b - a;
  const Eigen::Vector3f edge2 = c - a;
  const Eigen::Vector3f h = direction.cross(edge2);
  const float det = edge1.dot(h);
  if (det > -kEpsilon && det < kEpsilon) {
    return false;
  }
  const float f = 1.0F / det;
  const Eigen::Vector3f s = origin - a;
  const float u = f * s.dot(h);
  if (u < 0.0F || u > 1.0F) {
    return false;
  }
  const Eigen::Vector3f q = s.cross(edge1);
  const float w = f * direction.dot(q);
  if (w < 0.0F || u + w > 1.0F) {
    return false;
  }
  const float t = f * edge2.dot(q);
  if (t > kEpsilon) {
    hit_point = origin + t * direction;
    return true;
  }
  return false;
}

int PointcloudsDeal::findNearestTriangles(
  const pcl::PointXYZ & point, const pcl::PolygonMesh & mesh, double & distance)
{
  auto vertices = std::make_shared<Cloud>();
  pcl::fromPCLPointCloud2(mesh.cloud, *vertices);
  if (vertices->points.size() <= 2) {
    velmarinLogInfo("mesh points size <3 ERROR");
    return -1;
  }
  pcl::KdTreeFLANN<pcl::PointXYZ> tree(true);
  tree.setInputCloud(vertices);
  distance = std::numeric_limits<double>::max();
  std::vector<int> indices(1);
  std::vector<float> distances(1);
  if (tree.nearestKSearch(point, 1, indices, distances) < 1) {
    velmarinLogInfo("can not find nearest point");
    return -2;
  }
  const auto nearest = indices[0];
  for (const auto & polygon : mesh.polygons) {
    if (std::find(polygon.vertices.begin(), polygon.vertices.end(), nearest) ==
      polygon.vertices.end())
    {
      continue;
    }
    double to_plane = 0.0;
    if (pointToTrianglePlaneDistance(*vertices, point, polygon, to_plane) == 0) {
      distance = std::min(distance, to_plane);
    }
  }
  return 0;
}

int PointcloudsDeal::pointToTrianglePlaneDistance(
  const Cloud & vertices, const pcl::PointXYZ & point, const pcl::Vertices & polygon,
  double & distance)
{
  Eigen::Vector3d a;
  Eigen::Vector3d b;
  Eigen::Vector3d c;
  if (!polygonCorners(vertices, polygon, a, b, c)) {
    // A malformed polygon is no plane; it must not count as near.
    distance = std::numeric_limits<double>::max();
    return 0;
  }
  const Eigen::Vector3d normal = (b - a).cross(c - a).normalized();
  const double offset = -normal.dot(a);
  const Eigen::Vector3d p(point.x, point.y, point.z);
  const Eigen::Vector3d projection = p - (normal.dot(p) + offset) * normal;
  distance = (p - projection).norm();
  return 0;
}

int PointcloudsDeal::convertToConvexHull(
  const std::vector<pcl::PolygonMesh> & meshes, std::vector<pcl::PolygonMesh> & hulls)
{
  if (meshes.empty()) {
    velmarinLogInfo("convertToConvexHull mesh size==0 ERROR!\n");
    return -1;
  }
  for (const auto & mesh : meshes) {
    auto vertices = std::make_shared<Cloud>();
    pcl::fromPCLPointCloud2(mesh.cloud, *vertices);
    if (vertices->points.size() <= 3) {
      // The hulls of the meshes before this one stay appended.
      velmarinLogInfo("convertToConvexHull mesh.cloud.points.size()<=3 ERROR!\n");
      return -2;
    }
    pcl::ConvexHull<pcl::PointXYZ> hull;
    hull.setInputCloud(vertices);
    hull.setDimension(3);
    Cloud hull_points;
    pcl::PolygonMesh hull_mesh;
    hull.reconstruct(hull_points, hull_mesh.polygons);
    pcl::toPCLPointCloud2(hull_points, hull_mesh.cloud);
    hulls.push_back(std::move(hull_mesh));
  }
  return 0;
}
