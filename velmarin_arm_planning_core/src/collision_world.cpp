#include "collision_world.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include <fcl/fcl.h>
#include <fcl/geometry/octree/octree.h>
#include <octomap/OcTree.h>

#include "log_format.hpp"

namespace velmarin_arm_planning_core
{
namespace detail
{
namespace
{

using CollisionGeometryPtr = std::shared_ptr<fcl::CollisionGeometryd>;

CollisionGeometryPtr meshGeometry(const TriangleMesh & mesh, double scale, double padding)
{
  Eigen::Vector3d lo = Eigen::Vector3d::Constant(1e300), hi = Eigen::Vector3d::Constant(-1e300);
  for (const auto & v : mesh.vertices) {
    lo = lo.cwiseMin(v);
    hi = hi.cwiseMax(v);
  }
  const Eigen::Vector3d centre = (lo + hi) / 2.0;
  const Eigen::Vector3d extent = hi - lo;
  Eigen::Vector3d factor;
  for (int i = 0; i < 3; ++i) {
    factor[i] = extent[i] > 1e-9 ? (extent[i] * (1.0 + scale) + 2.0 * padding) / extent[i] : 1.0;
  }
  std::vector<fcl::Vector3d> vertices;
  vertices.reserve(mesh.vertices.size());
  for (const auto & v : mesh.vertices) {
    vertices.push_back(centre + (v - centre).cwiseProduct(factor));
  }
  std::vector<fcl::Triangle> triangles;
  triangles.reserve(mesh.triangles.size());
  for (const auto & t : mesh.triangles) {
    triangles.emplace_back(t[0], t[1], t[2]);
  }
  auto model = std::make_shared<fcl::BVHModel<fcl::OBBRSSd>>();
  model->beginModel(static_cast<int>(triangles.size()), static_cast<int>(vertices.size()));
  model->addSubModel(vertices, triangles);
  model->endModel();
  model->computeLocalAABB();
  return model;
}

CollisionGeometryPtr enlargedGeometry(const Geometry & g, double scale, double padding)
{
  CollisionGeometryPtr result;
  switch (g.type) {
    case Geometry::Type::BOX:
      result = std::make_shared<fcl::Boxd>(g.size * (1.0 + scale) +
          Eigen::Vector3d::Constant(2.0 * padding));
      break;
    case Geometry::Type::SPHERE:
      result = std::make_shared<fcl::Sphered>(g.size.x() * (1.0 + scale) + padding);
      break;
    case Geometry::Type::CYLINDER:
      result = std::make_shared<fcl::Cylinderd>(g.size.x() * (1.0 + scale) + padding,
          g.size.y() * (1.0 + scale) + 2.0 * padding);
      break;
    case Geometry::Type::MESH:
      return meshGeometry(*loadMesh(g.mesh_path, g.mesh_scale), scale, padding);
  }
  result->computeLocalAABB();
  return result;
}

}  // namespace

/// Coarse occupancy of the world octree: a dense grid of 2 cm voxels marking every voxel that
/// holds part of an occupied leaf. A body whose bounding box touches no marked voxel cannot touch
/// the octree, which spares the exact octree traversal for the many bodies far from obstacles.
class CoarseOccupancy
{
public:
  explicit CoarseOccupancy(const octomap::OcTree & tree)
  {
    double x0, y0, z0, x1, y1, z1;
    tree.getMetricMin(x0, y0, z0);
    tree.getMetricMax(x1, y1, z1);
    origin_ = Eigen::Vector3d(x0, y0, z0) - Eigen::Vector3d::Constant(VOXEL);
    const Eigen::Vector3d extent = Eigen::Vector3d(x1, y1, z1) - origin_ +
      Eigen::Vector3d::Constant(VOXEL);
    for (int i = 0; i < 3; ++i) {
      size_[i] = std::max(1, static_cast<int>(std::ceil(extent[i] / VOXEL)) + 1);
    }
    cells_.assign(static_cast<size_t>(size_[0]) * size_[1] * size_[2], 0);
    for (auto it = tree.begin_leafs(), end = tree.end_leafs(); it != end; ++it) {
      if (!tree.isNodeOccupied(*it)) {
        continue;
      }
      const double half = it.getSize() / 2.0;
      const Eigen::Vector3d c(it.getX(), it.getY(), it.getZ());
      mark(c - Eigen::Vector3d::Constant(half), c + Eigen::Vector3d::Constant(half));
    }
  }

  /// True when some marked voxel overlaps the box [lo, hi].
  bool any(const Eigen::Vector3d & lo, const Eigen::Vector3d & hi) const
  {
    int a[3], b[3];
    if (!range(lo, hi, a, b)) {
      return false;
    }
    for (int x = a[0]; x <= b[0]; ++x) {
      for (int y = a[1]; y <= b[1]; ++y) {
        const size_t row = (static_cast<size_t>(x) * size_[1] + y) * size_[2];
        for (int z = a[2]; z <= b[2]; ++z) {
          if (cells_[row + z]) {
            return true;
          }
        }
      }
    }
    return false;
  }

private:
  static constexpr double VOXEL = 0.02;

  bool range(const Eigen::Vector3d & lo, const Eigen::Vector3d & hi, int a[3], int b[3]) const
  {
    for (int i = 0; i < 3; ++i) {
      a[i] = static_cast<int>(std::floor((lo[i] - origin_[i]) / VOXEL));
      b[i] = static_cast<int>(std::floor((hi[i] - origin_[i]) / VOXEL));
      if (b[i] < 0 || a[i] >= size_[i]) {
        return false;
      }
      a[i] = std::max(a[i], 0);
      b[i] = std::min(b[i], size_[i] - 1);
    }
    return true;
  }

  void mark(const Eigen::Vector3d & lo, const Eigen::Vector3d & hi)
  {
    int a[3], b[3];
    if (!range(lo, hi, a, b)) {
      return;
    }
    for (int x = a[0]; x <= b[0]; ++x) {
      for (int y = a[1]; y <= b[1]; ++y) {
        for (int z = a[2]; z <= b[2]; ++z) {
          cells_[(static_cast<size_t>(x) * size_[1] + y) * size_[2] + z] = 1;
        }
      }
    }
  }

  Eigen::Vector3d origin_;
  int size_[3] = {1, 1, 1};
  std::vector<std::uint8_t> cells_;
};

struct CollisionWorld::Impl
{
  struct Body
  {
    int link = -1;
    int attached = -1;  ///< index into attached, -1 for a robot link geometry
    Eigen::Isometry3d local = Eigen::Isometry3d::Identity();
    std::unique_ptr<fcl::CollisionObjectd> object;
  };

  std::shared_ptr<const RobotModel> model;
  double configured_padding = 0.0;
  double robot_padding = 0.0;
  double robot_scale = 0.0;
  double gripper_padding = 0.0;
  int gripper_link = -1;
  std::vector<int> rigid_body;            ///< per link: first link of its rigid body
  std::vector<std::vector<char>> allowed;  ///< per link pair: never checked

  // Everything below is guarded by mutex.
  mutable std::mutex mutex;
  std::vector<AttachedObject> attached;
  std::vector<Body> bodies;
  std::vector<std::pair<int, int>> pairs;  ///< body pairs to check against each other
  std::shared_ptr<const octomap::OcTree> tree;
  std::unique_ptr<fcl::CollisionObjectd> tree_object;
  std::shared_ptr<const CoarseOccupancy> coarse;

  bool pairAllowed(const Body & a, const Body & b) const
  {
    if (a.attached < 0 && b.attached < 0) {
      return allowed[a.link][b.link];
    }
    if (a.attached >= 0 && b.attached >= 0) {
      return rigid_body[a.link] == rigid_body[b.link];
    }
    const Body & object = a.attached >= 0 ? a : b;
    const Body & link = a.attached >= 0 ? b : a;
    return rigid_body[object.link] == rigid_body[link.link] ||
           attached[object.attached].touch_links.count(link.link) > 0;
  }

  void rebuild()
  {
    bodies.clear();
    const auto & links = model->links();
    for (size_t l = 0; l < links.size(); ++l) {
      const double padding = robot_padding +
        (static_cast<int>(l) == gripper_link ? gripper_padding : 0.0);
      for (const auto & g : links[l].collision) {
        Body body;
        body.link = static_cast<int>(l);
        body.local = g.origin;
        body.object = std::make_unique<fcl::CollisionObjectd>(
          enlargedGeometry(g, robot_scale, padding));
        bodies.push_back(std::move(body));
      }
    }
    for (size_t a = 0; a < attached.size(); ++a) {
      const AttachedObject & o = attached[a];
      Body body;
      body.link = o.link;
      body.attached = static_cast<int>(a);
      body.local = o.pose;
      if (o.end_effector) {
        body.object = std::make_unique<fcl::CollisionObjectd>(
          meshGeometry(*o.mesh, 0.0, o.padding + gripper_padding));
      } else {
        auto box = std::make_shared<fcl::Boxd>(o.box_size +
            Eigen::Vector3d::Constant(2.0 * o.padding));
        box->computeLocalAABB();
        body.object = std::make_unique<fcl::CollisionObjectd>(box);
      }
      bodies.push_back(std::move(body));
    }
    pairs.clear();
    for (size_t i = 0; i < bodies.size(); ++i) {
      for (size_t j = i + 1; j < bodies.size(); ++j) {
        if (!pairAllowed(bodies[i], bodies[j])) {
          pairs.emplace_back(static_cast<int>(i), static_cast<int>(j));
        }
      }
    }
  }
};

CollisionWorld::CollisionWorld(std::shared_ptr<const RobotModel> model, double robot_padding,
  double robot_scale, const std::string & gripper_link)
: impl_(std::make_unique<Impl>())
{
  Impl & d = *impl_;
  d.model = std::move(model);
  d.configured_padding = robot_padding;
  d.robot_padding = robot_padding;
  d.robot_scale = robot_scale;
  d.gripper_link = d.model->linkIndex(gripper_link);
  if (d.gripper_link < 0 && !gripper_link.empty()) {
    logWarn("gripper link '", gripper_link, "' is not in the URDF: gripper padding applies to the "
      "attached end effector only");
  }
  const auto & links = d.model->links();
  const size_t n = links.size();
  d.rigid_body.resize(n);
  for (size_t l = 0; l < n; ++l) {
    int r = static_cast<int>(l);
    while (links[r].parent_joint >= 0 &&
      d.model->joints()[links[r].parent_joint].type == Joint::Type::FIXED)
    {
      r = links[r].parent_link;
    }
    d.rigid_body[l] = r;
  }
  d.allowed.assign(n, std::vector<char>(n, 0));
  for (size_t a = 0; a < n; ++a) {
    for (size_t b = 0; b < n; ++b) {
      const int ra = d.rigid_body[a], rb = d.rigid_body[b];
      const bool same = ra == rb;
      // Bodies joined by one movable joint touch at the joint by construction.
      const bool adjacent = (links[ra].parent_link >= 0 && d.rigid_body[links[ra].parent_link] == rb) ||
        (links[rb].parent_link >= 0 && d.rigid_body[links[rb].parent_link] == ra);
      d.allowed[a][b] = same || adjacent;
    }
  }
  for (const auto & [a, b] : d.model->disabledPairs()) {
    d.allowed[a][b] = d.allowed[b][a] = 1;
  }
  std::lock_guard<std::mutex> lock(d.mutex);
  d.rebuild();
}

CollisionWorld::CollisionWorld()
: impl_(std::make_unique<Impl>()) {}

CollisionWorld::~CollisionWorld() = default;

std::unique_ptr<CollisionWorld> CollisionWorld::snapshot() const
{
  const Impl & d = *impl_;
  std::unique_ptr<CollisionWorld> copy(new CollisionWorld());
  Impl & c = *copy->impl_;
  std::lock_guard<std::mutex> lock(d.mutex);
  c.model = d.model;
  c.configured_padding = d.configured_padding;
  c.robot_padding = d.robot_padding;
  c.robot_scale = d.robot_scale;
  c.gripper_padding = d.gripper_padding;
  c.gripper_link = d.gripper_link;
  c.rigid_body = d.rigid_body;
  c.allowed = d.allowed;
  c.attached = d.attached;
  c.pairs = d.pairs;
  // Collision objects carry the pose that every check sets: each world needs its own, around
  // the shared geometry.
  for (const auto & body : d.bodies) {
    Impl::Body b;
    b.link = body.link;
    b.attached = body.attached;
    b.local = body.local;
    b.object = std::make_unique<fcl::CollisionObjectd>(
      std::const_pointer_cast<fcl::CollisionGeometryd>(body.object->collisionGeometry()));
    c.bodies.push_back(std::move(b));
  }
  c.tree = d.tree;
  if (d.tree_object) {
    c.tree_object = std::make_unique<fcl::CollisionObjectd>(
      std::const_pointer_cast<fcl::CollisionGeometryd>(d.tree_object->collisionGeometry()));
    c.tree_object->computeAABB();
  }
  c.coarse = d.coarse;
  return copy;
}

bool CollisionWorld::isCollisionFree(const std::vector<Eigen::Isometry3d> & link_poses)
{
  Impl & d = *impl_;
  std::lock_guard<std::mutex> lock(d.mutex);
  for (auto & body : d.bodies) {
    body.object->setTransform(link_poses[body.link] * body.local);
    body.object->computeAABB();
  }
  fcl::CollisionRequestd request;  // one contact, no contact details: a yes/no answer
  for (const auto & [i, j] : d.pairs) {
    const auto & a = *d.bodies[i].object;
    const auto & b = *d.bodies[j].object;
    if (!a.getAABB().overlap(b.getAABB())) {
      continue;
    }
    fcl::CollisionResultd result;
    if (fcl::collide(&a, &b, request, result) > 0) {
      return false;
    }
  }
  if (d.tree_object) {
    const auto & world_box = d.tree_object->getAABB();
    for (const auto & body : d.bodies) {
      // Objects fixed to the base move with it like the octree; checking them against the
      // octree would only find the cloud points the object itself produced.
      if (d.rigid_body[body.link] == 0 && body.attached >= 0) {
        continue;
      }
      const auto & box = body.object->getAABB();
      if (!box.overlap(world_box) || !d.coarse->any(box.min_, box.max_)) {
        continue;
      }
      fcl::CollisionResultd result;
      if (fcl::collide(body.object.get(), d.tree_object.get(), request, result) > 0) {
        return false;
      }
    }
  }
  return true;
}

void CollisionWorld::setRobotPadding(double padding)
{
  std::lock_guard<std::mutex> lock(impl_->mutex);
  if (padding != impl_->robot_padding) {
    impl_->robot_padding = padding;
    impl_->rebuild();
  }
}

void CollisionWorld::setGripperPadding(double padding)
{
  std::lock_guard<std::mutex> lock(impl_->mutex);
  if (padding != impl_->gripper_padding) {
    impl_->gripper_padding = padding;
    impl_->rebuild();
  }
}

double CollisionWorld::robotPadding() const
{
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->robot_padding;
}

double CollisionWorld::gripperPadding() const
{
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->gripper_padding;
}

void CollisionWorld::setOctree(std::shared_ptr<const octomap::OcTree> tree)
{
  // Build the FCL wrapper before taking the lock so that checks are not held up by it.
  std::unique_ptr<fcl::CollisionObjectd> object;
  std::shared_ptr<const CoarseOccupancy> coarse;
  if (tree) {
    auto geometry = std::make_shared<fcl::OcTreed>(tree);
    geometry->computeLocalAABB();
    object = std::make_unique<fcl::CollisionObjectd>(geometry);
    object->computeAABB();
    coarse = std::make_shared<const CoarseOccupancy>(*tree);
  }
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->tree = std::move(tree);
  impl_->tree_object = std::move(object);
  impl_->coarse = std::move(coarse);
}

std::shared_ptr<const octomap::OcTree> CollisionWorld::octree() const
{
  std::lock_guard<std::mutex> lock(impl_->mutex);
  return impl_->tree;
}

void CollisionWorld::attach(const AttachedObject & object)
{
  std::lock_guard<std::mutex> lock(impl_->mutex);
  auto & list = impl_->attached;
  list.erase(std::remove_if(list.begin(), list.end(),
    [&](const AttachedObject & o) {return o.name == object.name;}), list.end());
  list.push_back(object);
  impl_->rebuild();
}

bool CollisionWorld::detach(const std::string & name)
{
  std::lock_guard<std::mutex> lock(impl_->mutex);
  auto & list = impl_->attached;
  const auto it = std::remove_if(list.begin(), list.end(),
      [&](const AttachedObject & o) {return o.name == name;});
  if (it == list.end()) {
    return false;
  }
  list.erase(it, list.end());
  impl_->rebuild();
  return true;
}

std::vector<std::string> CollisionWorld::attachedNames() const
{
  std::lock_guard<std::mutex> lock(impl_->mutex);
  std::vector<std::string> names;
  for (const auto & o : impl_->attached) {
    names.push_back(o.name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<double> CollisionWorld::linkBoundingRadii() const
{
  std::lock_guard<std::mutex> lock(impl_->mutex);
  std::vector<double> radii(impl_->model->links().size(), 0.0);
  for (const auto & body : impl_->bodies) {
    const auto & geometry = *body.object->collisionGeometry();
    const double r = (body.local * geometry.aabb_center).norm() + geometry.aabb_radius;
    radii[body.link] = std::max(radii[body.link], r);
  }
  return radii;
}

std::vector<std::pair<int, TriangleMesh>> CollisionWorld::endEffectorMeshes() const
{
  std::lock_guard<std::mutex> lock(impl_->mutex);
  std::vector<std::pair<int, TriangleMesh>> result;
  for (const auto & o : impl_->attached) {
    if (o.end_effector) {
      TriangleMesh placed;
      placed.append(*o.mesh, o.pose);
      result.emplace_back(o.link, std::move(placed));
    }
  }
  return result;
}

}  // namespace detail
}  // namespace velmarin_arm_planning_core
