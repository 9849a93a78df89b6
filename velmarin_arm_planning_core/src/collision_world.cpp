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
    sums_.assign((static_cast<size_t>(size_[0]) + 1) * (size_[1] + 1) * (size_[2] + 1), 0);
    for (auto it = tree.begin_leafs(), end = tree.end_leafs(); it != end; ++it) {
      if (!tree.isNodeOccupied(*it)) {
        continue;
      }
      const double half = it.getSize() / 2.0;
      const Eigen::Vector3d c(it.getX(), it.getY(), it.getZ());
      mark(c - Eigen::Vector3d::Constant(half), c + Eigen::Vector3d::Constant(half));
    }
    summarise();
  }

  /// True when some marked voxel overlaps the box [lo, hi]. Constant time: a box the size of
  /// a link plus a margin covers thousands of voxels.
  bool any(const Eigen::Vector3d & lo, const Eigen::Vector3d & hi) const
  {
    int a[3], b[3];
    if (!range(lo, hi, a, b)) {
      return false;
    }
    const auto at = [this](int x, int y, int z) {return sums_[index(x, y, z)];};
    // Inclusion-exclusion over the corners of the voxel range in the summed-volume table.
    const std::int64_t total =
      static_cast<std::int64_t>(at(b[0] + 1, b[1] + 1, b[2] + 1)) - at(a[0], b[1] + 1, b[2] + 1) -
      at(b[0] + 1, a[1], b[2] + 1) - at(b[0] + 1, b[1] + 1, a[2]) + at(a[0], a[1], b[2] + 1) +
      at(a[0], b[1] + 1, a[2]) + at(b[0] + 1, a[1], a[2]) - at(a[0], a[1], a[2]);
    return total > 0;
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
          sums_[index(x + 1, y + 1, z + 1)] = 1;
        }
      }
    }
  }

  /// Index into sums_, whose first plane, row and column stay 0.
  size_t index(int x, int y, int z) const
  {
    return (static_cast<size_t>(x) * (size_[1] + 1) + y) * (size_[2] + 1) + z;
  }

  /// Turns the marks (at indices shifted by one) into sums: the value at (x, y, z) becomes the
  /// count of marked voxels with all three indices below x, y, z, by running sums along each
  /// axis in turn.
  void summarise()
  {
    const size_t step[3] = {index(1, 0, 0), index(0, 1, 0), index(0, 0, 1)};
    for (const size_t along : step) {
      for (int x = 1; x <= size_[0]; ++x) {
        for (int y = 1; y <= size_[1]; ++y) {
          for (int z = 1; z <= size_[2]; ++z) {
            const size_t i = index(x, y, z);
            sums_[i] += sums_[i - along];
          }
        }
      }
    }
  }

  Eigen::Vector3d origin_;
  int size_[3] = {1, 1, 1};
  std::vector<std::uint32_t> sums_;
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
  std::vector<char> moving;               ///< per link: moved by a planned joint

  // Everything below is guarded by mutex.
  mutable std::mutex mutex;
  std::vector<AttachedObject> attached;
  std::vector<Body> bodies;
  std::vector<std::pair<int, int>> pairs;  ///< body pairs to check against each other
  std::shared_ptr<const octomap::OcTree> tree;
  std::unique_ptr<fcl::CollisionObjectd> tree_object;
  std::shared_ptr<const CoarseOccupancy> coarse;
  /// Bodies that no planned joint moves are in the same place in every state: whether they are
  /// free of the octree and of each other is worked out once (-1: not yet, 0: no, 1: yes), for
  /// the link poses in static_poses.
  int static_free = -1;
  std::vector<Eigen::Isometry3d> static_poses;
  /// Scratch of margin(): per body, its own box turned (centre, half edges) and the world box
  /// around that.
  std::vector<Eigen::Vector3d> box_centre, box_half, box_lo, box_hi;

  void place(const std::vector<Eigen::Isometry3d> & link_poses)
  {
    for (auto & body : bodies) {
      body.object->setTransform(link_poses[body.link] * body.local);
      body.object->computeAABB();
    }
  }

  bool skippedAgainstOctree(const Body & body) const
  {
    // Objects fixed to the base move with it like the octree; checking them against the
    // octree would only find the cloud points the object itself produced.
    return rigid_body[body.link] == 0 && body.attached >= 0;
  }

  /// Which bodies and pairs an exact check covers: bodies no planned joint moves (alone or
  /// with each other) are the static part.
  enum class Part { ALL, STATIC, MOVING };

  /// The exact check of placed bodies.
  bool exactFree(Part part) const
  {
    // A pair or body belongs to the static part when no planned joint moves it.
    const auto skip = [&](bool is_static) {
        return (part == Part::STATIC && !is_static) || (part == Part::MOVING && is_static);
      };
    fcl::CollisionRequestd request;  // one contact, no contact details: a yes/no answer
    for (const auto & [i, j] : pairs) {
      const auto & a = *bodies[i].object;
      const auto & b = *bodies[j].object;
      if (skip(!moving[bodies[i].link] && !moving[bodies[j].link]) ||
        !a.getAABB().overlap(b.getAABB()))
      {
        continue;
      }
      fcl::CollisionResultd result;
      if (fcl::collide(&a, &b, request, result) > 0) {
        return false;
      }
    }
    if (tree_object) {
      const auto & world_box = tree_object->getAABB();
      for (const auto & body : bodies) {
        if (skippedAgainstOctree(body) || skip(!moving[body.link])) {
          continue;
        }
        const auto & box = body.object->getAABB();
        if (!box.overlap(world_box) || !coarse->any(box.min_, box.max_)) {
          continue;
        }
        fcl::CollisionResultd result;
        if (fcl::collide(body.object.get(), tree_object.get(), request, result) > 0) {
          return false;
        }
      }
    }
    return true;
  }

  /// A distance by which every point of the placed robot may move with no collision possible,
  /// from boxes around the bodies alone (no exact check): half the smallest gap between two
  /// checked bodies, and a distance from the octree that each moving body keeps in every
  /// direction. 0 when it is below kMinMargin or a static body collides.
  double margin(const std::vector<Eigen::Isometry3d> & link_poses)
  {
    constexpr double kMaxMargin = 0.32, kMinMargin = 0.004;
    if (static_free >= 0) {
      for (size_t l = 0; l < moving.size() && static_free >= 0; ++l) {
        if (!moving[l] && !link_poses[l].isApprox(static_poses[l], 0.0)) {
          static_free = -1;
        }
      }
    }
    if (static_free < 0) {
      static_free = exactFree(Part::STATIC) ? 1 : 0;
      static_poses = link_poses;
    }
    if (!static_free) {
      return 0.0;
    }
    // Each body's own box in its frame, turned with it (FCL's world box of a turned body is the
    // cube around its bounding sphere, far looser), and the axis-aligned box around that.
    const size_t count = bodies.size();
    box_centre.resize(count);
    box_half.resize(count);
    box_lo.resize(count);
    box_hi.resize(count);
    for (size_t k = 0; k < count; ++k) {
      const auto & geometry = *bodies[k].object->collisionGeometry();
      const Eigen::Isometry3d & pose = bodies[k].object->getTransform();
      box_centre[k] = pose * geometry.aabb_local.center();
      box_half[k] = (geometry.aabb_local.max_ - geometry.aabb_local.min_) / 2.0;
      const Eigen::Vector3d extent = pose.linear().cwiseAbs() * box_half[k];
      box_lo[k] = box_centre[k] - extent;
      box_hi[k] = box_centre[k] + extent;
    }
    double m = kMaxMargin;
    if (tree_object) {
      for (size_t k = 0; k < count; ++k) {
        if (!moving[bodies[k].link] || skippedAgainstOctree(bodies[k])) {
          continue;
        }
        // Marked voxels hold every occupied leaf: none within m of the box in any axis means
        // every occupied point is at least m away from the body.
        while (coarse->any(box_lo[k] - Eigen::Vector3d::Constant(m),
          box_hi[k] + Eigen::Vector3d::Constant(m)))
        {
          m /= 2.0;
          if (m < kMinMargin) {
            return 0.0;
          }
        }
      }
    }
    // Distance between two turned boxes, from below: their gap along an axis (projections move
    // by no more than the boxes do): the world axes first, then the line between the centres and
    // the faces' normals. Both bodies may move towards each other, so the margin is half of it.
    for (const auto & [i, j] : pairs) {
      if (!moving[bodies[i].link] && !moving[bodies[j].link]) {
        continue;
      }
      double gap = std::max({box_lo[j].x() - box_hi[i].x(), box_lo[i].x() - box_hi[j].x(),
          box_lo[j].y() - box_hi[i].y(), box_lo[i].y() - box_hi[j].y(),
          box_lo[j].z() - box_hi[i].z(), box_lo[i].z() - box_hi[j].z()});
      if (gap >= 2.0 * m) {
        continue;
      }
      const Eigen::Matrix3d & ri = bodies[i].object->getTransform().linear();
      const Eigen::Matrix3d & rj = bodies[j].object->getTransform().linear();
      const Eigen::Vector3d d = box_centre[j] - box_centre[i];
      auto along = [&](const Eigen::Vector3d & axis) {
          return std::abs(d.dot(axis)) - box_half[i].dot((ri.transpose() * axis).cwiseAbs()) -
                 box_half[j].dot((rj.transpose() * axis).cwiseAbs());
        };
      const double length = d.norm();
      if (length > 1e-12) {
        gap = std::max(gap, along(d / length));
      }
      for (int a = 0; a < 3 && gap < 2.0 * m; ++a) {
        gap = std::max({gap, along(ri.col(a)), along(rj.col(a))});
      }
      m = std::min(m, gap / 2.0);
      if (m < kMinMargin) {
        return 0.0;
      }
    }
    return m;
  }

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
    static_free = -1;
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
  const auto & planned = d.model->plannedJoints();
  d.moving.assign(n, 0);
  for (size_t l = 1; l < n; ++l) {
    const int joint = links[l].parent_joint;
    d.moving[l] = d.moving[links[l].parent_link] ||
      (d.model->joints()[joint].type != Joint::Type::FIXED &&
      std::find(planned.begin(), planned.end(), joint) != planned.end());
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
  c.moving = d.moving;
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
  d.place(link_poses);
  return d.exactFree(Impl::Part::ALL);
}

double CollisionWorld::collisionFreeMargin(const std::vector<Eigen::Isometry3d> & link_poses)
{
  Impl & d = *impl_;
  std::lock_guard<std::mutex> lock(d.mutex);
  d.place(link_poses);
  const double margin = d.margin(link_poses);
  if (margin > 0.0) {
    return margin;
  }
  // margin() has settled the static part for these poses.
  return d.static_free == 1 && d.exactFree(Impl::Part::MOVING) ? 0.0 : -1.0;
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
  impl_->static_free = -1;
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
