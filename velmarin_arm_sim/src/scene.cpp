#include "velmarin_arm_sim/scene.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <sstream>
#include <utility>

#include <yaml-cpp/yaml.h>

namespace velmarin_arm_sim
{
namespace
{

// Reads every solid of the description; each helper throws SceneError with the object's name so
// that a typo in a long scene file is found without guessing.
class SceneReader
{
public:
  explicit SceneReader(Scene & scene)
  : scene_(scene) {}

  void readAll(const YAML::Node & root)
  {
    if (!root || !root.IsMap()) {
      throw SceneError("scene: the document must be a map with the key 'objects'");
    }
    const YAML::Node objects = root["objects"];
    if (!objects || !objects.IsSequence()) {
      throw SceneError("scene: 'objects' must be a sequence");
    }
    for (std::size_t i = 0; i < objects.size(); ++i) {
      readObject(objects[i], i);
    }
  }

private:
  void readObject(const YAML::Node & node, std::size_t index)
  {
    if (!node.IsMap() || !node["type"]) {
      throw SceneError("scene: object " + std::to_string(index) + " needs a 'type'");
    }
    const std::string type = node["type"].as<std::string>();
    name_ = node["name"] ? node["name"].as<std::string>() : type + "_" + std::to_string(index);
    try {
      if (type == "box" || type == "wall") {
        addBox(node, name_, poseOf(node), vec3(node, "size", std::nullopt), color(node, {170, 170, 160}));
      } else if (type == "cylinder") {
        addCylinder(name_, poseOf(node), positive(node, "radius", std::nullopt),
          positive(node, "length", std::nullopt), color(node, {150, 150, 200}));
      } else if (type == "sphere") {
        addSphere(name_, poseOf(node), positive(node, "radius", std::nullopt), color(node, {200, 150, 150}));
      } else if (type == "garbage") {
        readGarbage(node);
      } else if (type == "floor") {
        readFloor(node);
      } else if (type == "chair") {
        readChair(node);
      } else if (type == "toilet") {
        readToilet(node);
      } else {
        throw SceneError("unknown type '" + type + "'");
      }
    } catch (const YAML::Exception & e) {
      throw SceneError("scene: object '" + name_ + "': " + e.what());
    } catch (const SceneError & e) {
      const std::string what = e.what();
      if (what.rfind("scene:", 0) == 0) {
        throw;
      }
      throw SceneError("scene: object '" + name_ + "': " + what);
    }
  }

  void readGarbage(const YAML::Node & node)
  {
    const std::string shape = node["shape"] ? node["shape"].as<std::string>() : "box";
    const auto c = color(node, {40, 160, 60});
    if (shape == "box") {
      addBox(node, name_, poseOf(node), vec3(node, "size", std::nullopt), c);
    } else if (shape == "cylinder") {
      addCylinder(name_, poseOf(node), positive(node, "radius", std::nullopt),
        positive(node, "length", std::nullopt), c);
    } else if (shape == "sphere") {
      addSphere(name_, poseOf(node), positive(node, "radius", std::nullopt), c);
    } else {
      throw SceneError("unknown garbage shape '" + shape + "'");
    }
  }

  void readFloor(const YAML::Node & node)
  {
    const double height = number(node, "height", 0.0);
    const double thickness = positive(node, "thickness", 0.05);
    Eigen::Vector2d size(10.0, 10.0);
    if (node["size"]) {
      const auto v = node["size"].as<std::vector<double>>();
      if (v.size() != 2 || v[0] <= 0 || v[1] <= 0) {
        throw SceneError("'size' must be two positive numbers");
      }
      size = Eigen::Vector2d(v[0], v[1]);
    }
    Eigen::Vector2d centre = Eigen::Vector2d::Zero();
    if (node["centre"]) {
      const auto v = node["centre"].as<std::vector<double>>();
      if (v.size() != 2) {
        throw SceneError("'centre' must be two numbers");
      }
      centre = Eigen::Vector2d(v[0], v[1]);
    }
    Eigen::Isometry3d pose = Eigen::Isometry3d::Identity();
    // The top face lies at `height`, so objects placed "on the floor" use the same number.
    pose.translation() = Eigen::Vector3d(centre.x(), centre.y(), height - thickness / 2.0);
    add(name_, SolidShape::Box, pose, Eigen::Vector3d(size.x(), size.y(), thickness) / 2.0,
      color(node, {120, 120, 120}));
  }

  // Local frame: origin on the floor under the seat centre, the backrest on the +x edge.
  void readChair(const YAML::Node & node)
  {
    const Eigen::Isometry3d base = poseOf(node);
    const Eigen::Vector3d seat = vec3(node, "seat_size", Eigen::Vector3d(0.45, 0.45, 0.04));
    const double seat_height = positive(node, "seat_height", 0.45);
    const double leg = positive(node, "leg_width", 0.04);
    const double back_height = number(node, "back_height", 0.40);
    const double back_thickness = positive(node, "back_thickness", 0.03);
    const auto c = color(node, {150, 100, 60});
    if (seat_height <= seat.z()) {
      throw SceneError("'seat_height' must exceed the seat thickness");
    }
    addLocal(name_ + "/seat", SolidShape::Box, base,
      Eigen::Vector3d(0, 0, seat_height - seat.z() / 2.0), seat / 2.0, c);
    const double leg_length = seat_height - seat.z();
    for (int sx : {-1, 1}) {
      for (int sy : {-1, 1}) {
        const Eigen::Vector3d at(sx * (seat.x() - leg) / 2.0, sy * (seat.y() - leg) / 2.0,
          leg_length / 2.0);
        addLocal(name_ + "/leg" + std::to_string(scene_.solids().size()), SolidShape::Box, base,
          at, Eigen::Vector3d(leg, leg, leg_length) / 2.0, c);
      }
    }
    if (back_height > 0.0) {
      addLocal(name_ + "/back", SolidShape::Box, base,
        Eigen::Vector3d((seat.x() - back_thickness) / 2.0, 0, seat_height + back_height / 2.0),
        Eigen::Vector3d(back_thickness, seat.y(), back_height) / 2.0, c);
    }
  }

  // Local frame: origin on the floor under the bowl's axis, the tank and the lid hinge on +x.
  void readToilet(const YAML::Node & node)
  {
    const Eigen::Isometry3d base = poseOf(node);
    const double r = positive(node, "bowl_radius", 0.19);
    const double h = positive(node, "bowl_height", 0.40);
    const Eigen::Vector3d tank = vec3(node, "tank_size", Eigen::Vector3d(0.18, 0.40, 0.75));
    const double lid_thickness = positive(node, "lid_thickness", 0.02);
    const double lid_angle = number(node, "lid_angle", 0.0);  // 0 closed, pi/2 upright
    const auto c = color(node, {235, 235, 240});
    const auto lid_colour = node["lid_color"] ? color(node["lid_color"]) : c;

    Eigen::Isometry3d bowl = base;
    bowl.translate(Eigen::Vector3d(0, 0, h / 2.0));
    add(name_ + "/bowl", SolidShape::Cylinder, bowl, Eigen::Vector3d(r, r, h / 2.0), c);
    addLocal(name_ + "/tank", SolidShape::Box, base,
      Eigen::Vector3d(r + tank.x() / 2.0, 0, tank.z() / 2.0), tank / 2.0, c);

    // The lid turns about the hinge line (local y) at the back edge of the bowl's rim.
    Eigen::Isometry3d lid = base;
    lid.translate(Eigen::Vector3d(r, 0, h));
    lid.rotate(Eigen::AngleAxisd(lid_angle, Eigen::Vector3d::UnitY()));
    lid.translate(Eigen::Vector3d(-r, 0, lid_thickness / 2.0));
    add(name_ + "/lid", SolidShape::Box, lid, Eigen::Vector3d(r, r, lid_thickness / 2.0), lid_colour);
  }

  void addBox(
    const YAML::Node &, const std::string & name, const Eigen::Isometry3d & pose,
    const Eigen::Vector3d & size, const std::array<std::uint8_t, 3> & c)
  {
    add(name, SolidShape::Box, pose, size / 2.0, c);
  }

  void addCylinder(
    const std::string & name, const Eigen::Isometry3d & pose, double radius, double length,
    const std::array<std::uint8_t, 3> & c)
  {
    add(name, SolidShape::Cylinder, pose, Eigen::Vector3d(radius, radius, length / 2.0), c);
  }

  void addSphere(
    const std::string & name, const Eigen::Isometry3d & pose, double radius,
    const std::array<std::uint8_t, 3> & c)
  {
    add(name, SolidShape::Sphere, pose, Eigen::Vector3d::Constant(radius), c);
  }

  void addLocal(
    const std::string & name, SolidShape shape, const Eigen::Isometry3d & base,
    const Eigen::Vector3d & at, const Eigen::Vector3d & half, const std::array<std::uint8_t, 3> & c)
  {
    Eigen::Isometry3d pose = base;
    pose.translate(at);
    add(name, shape, pose, half, c);
  }

  void add(
    const std::string & name, SolidShape shape, const Eigen::Isometry3d & pose,
    const Eigen::Vector3d & half, const std::array<std::uint8_t, 3> & c)
  {
    Solid s;
    s.name = name;
    s.shape = shape;
    s.pose = pose;
    s.half_extents = half;
    s.color = c;
    scene_.addSolid(std::move(s));
  }

  static double number(const YAML::Node & node, const char * key, double fallback)
  {
    if (!node[key]) {
      return fallback;
    }
    const double v = node[key].as<double>();
    if (!std::isfinite(v)) {
      throw SceneError(std::string("'") + key + "' must be finite");
    }
    return v;
  }

  static double positive(const YAML::Node & node, const char * key, std::optional<double> fallback)
  {
    if (!node[key]) {
      if (!fallback) {
        throw SceneError(std::string("missing '") + key + "'");
      }
      return *fallback;
    }
    const double v = node[key].as<double>();
    if (!(v > 0.0) || !std::isfinite(v)) {
      throw SceneError(std::string("'") + key + "' must be a positive number");
    }
    return v;
  }

  static Eigen::Vector3d vec3(
    const YAML::Node & node, const char * key, std::optional<Eigen::Vector3d> fallback)
  {
    if (!node[key]) {
      if (!fallback) {
        throw SceneError(std::string("missing '") + key + "'");
      }
      return *fallback;
    }
    const auto v = node[key].as<std::vector<double>>();
    if (v.size() != 3 || !(v[0] > 0) || !(v[1] > 0) || !(v[2] > 0)) {
      throw SceneError(std::string("'") + key + "' must be three positive numbers");
    }
    return Eigen::Vector3d(v[0], v[1], v[2]);
  }

  static Eigen::Isometry3d poseOf(const YAML::Node & node)
  {
    Eigen::Vector3d xyz = Eigen::Vector3d::Zero();
    Eigen::Vector3d rpy = Eigen::Vector3d::Zero();
    if (node["position"]) {
      const auto v = node["position"].as<std::vector<double>>();
      if (v.size() != 3) {
        throw SceneError("'position' must be three numbers");
      }
      xyz = Eigen::Vector3d(v[0], v[1], v[2]);
    }
    if (node["rpy"]) {
      const auto v = node["rpy"].as<std::vector<double>>();
      if (v.size() != 3) {
        throw SceneError("'rpy' must be three numbers (rad)");
      }
      rpy = Eigen::Vector3d(v[0], v[1], v[2]);
    }
    if (node["yaw"]) {
      rpy.z() = node["yaw"].as<double>();
    }
    if (!xyz.allFinite() || !rpy.allFinite()) {
      throw SceneError("pose values must be finite");
    }
    return poseFromXyzRpy(xyz, rpy);
  }

  static std::array<std::uint8_t, 3> color(const YAML::Node & value)
  {
    const auto v = value.as<std::vector<int>>();
    if (v.size() != 3) {
      throw SceneError("a colour is three numbers 0..255");
    }
    std::array<std::uint8_t, 3> c{};
    for (int i = 0; i < 3; ++i) {
      c[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(std::clamp(v[static_cast<std::size_t>(i)], 0, 255));
    }
    return c;
  }

  static std::array<std::uint8_t, 3> color(
    const YAML::Node & node, const std::array<std::uint8_t, 3> & fallback)
  {
    return node["color"] ? color(node["color"]) : fallback;
  }

  Scene & scene_;
  std::string name_;
};

}  // namespace

Eigen::Isometry3d poseFromXyzRpy(const Eigen::Vector3d & xyz, const Eigen::Vector3d & rpy)
{
  Eigen::Isometry3d pose = Eigen::Isometry3d::Identity();
  pose.translation() = xyz;
  pose.linear() = (Eigen::AngleAxisd(rpy.z(), Eigen::Vector3d::UnitZ()) *
    Eigen::AngleAxisd(rpy.y(), Eigen::Vector3d::UnitY()) *
    Eigen::AngleAxisd(rpy.x(), Eigen::Vector3d::UnitX())).toRotationMatrix();
  return pose;
}

Scene Scene::fromYamlString(const std::string & text)
{
  Scene scene;
  YAML::Node root;
  try {
    root = YAML::Load(text);
  } catch (const YAML::Exception & e) {
    throw SceneError(std::string("scene: not valid YAML: ") + e.what());
  }
  SceneReader(scene).readAll(root);
  return scene;
}

Scene Scene::fromYamlFile(const std::string & path)
{
  Scene scene;
  YAML::Node root;
  try {
    root = YAML::LoadFile(path);
  } catch (const YAML::Exception & e) {
    throw SceneError("scene: cannot read '" + path + "': " + e.what());
  }
  SceneReader(scene).readAll(root);
  return scene;
}

void Scene::addSolid(Solid solid)
{
  Prepared p;
  p.rotation_inverse = solid.pose.linear().transpose();
  p.centre = solid.pose.translation();
  p.bounding_radius_sq = solid.half_extents.squaredNorm();
  if (solid.shape == SolidShape::Cylinder) {
    const double r = solid.half_extents.x();
    const double h = solid.half_extents.z();
    p.bounding_radius_sq = r * r + h * h;
  } else if (solid.shape == SolidShape::Sphere) {
    p.bounding_radius_sq = solid.half_extents.x() * solid.half_extents.x();
  }
  solids_.push_back(std::move(solid));
  prepared_.push_back(p);
}

const Solid * Scene::find(const std::string & name) const
{
  for (const auto & s : solids_) {
    if (s.name == name) {
      return &s;
    }
  }
  return nullptr;
}

bool intersectLocal(
  const Solid & solid, const Eigen::Vector3d & o, const Eigen::Vector3d & d,
  double t_min, double t_max, double & t_out, Eigen::Vector3d & n_out)
{
  const Eigen::Vector3d & h = solid.half_extents;
  switch (solid.shape) {
    case SolidShape::Box: {
        // Slab method: the entry point is the largest of the per-axis entries.
        double t0 = -std::numeric_limits<double>::infinity();
        double t1 = std::numeric_limits<double>::infinity();
        int axis0 = -1;
        int axis1 = -1;
        for (int a = 0; a < 3; ++a) {
          if (std::abs(d[a]) < 1e-15) {
            if (o[a] < -h[a] || o[a] > h[a]) {
              return false;
            }
            continue;
          }
          double ta = (-h[a] - o[a]) / d[a];
          double tb = (h[a] - o[a]) / d[a];
          if (ta > tb) {
            std::swap(ta, tb);
          }
          if (ta > t0) {
            t0 = ta;
            axis0 = a;
          }
          if (tb < t1) {
            t1 = tb;
            axis1 = a;
          }
          if (t0 > t1) {
            return false;
          }
        }
        double t = t0;
        int axis = axis0;
        if (!(t > t_min)) {
          // Ray starts inside: report the exit face, as a camera inside a solid sees its inside.
          t = t1;
          axis = axis1;
        }
        if (!(t > t_min) || t > t_max || axis < 0) {
          return false;
        }
        const Eigen::Vector3d p = o + t * d;
        n_out = Eigen::Vector3d::Zero();
        n_out[axis] = p[axis] > 0 ? 1.0 : -1.0;
        t_out = t;
        return true;
      }
    case SolidShape::Sphere: {
        const double r = h.x();
        const double a = d.squaredNorm();
        const double b = o.dot(d);
        const double c = o.squaredNorm() - r * r;
        const double disc = b * b - a * c;
        if (disc < 0) {
          return false;
        }
        const double s = std::sqrt(disc);
        double t = (-b - s) / a;
        if (!(t > t_min)) {
          t = (-b + s) / a;
        }
        if (!(t > t_min) || t > t_max) {
          return false;
        }
        n_out = (o + t * d).normalized();
        t_out = t;
        return true;
      }
    case SolidShape::Cylinder: {
        const double r = h.x();
        const double hz = h.z();
        double best = std::numeric_limits<double>::infinity();
        Eigen::Vector3d best_n = Eigen::Vector3d::Zero();
        // Side wall.
        const double a = d.x() * d.x() + d.y() * d.y();
        if (a > 1e-18) {
          const double b = o.x() * d.x() + o.y() * d.y();
          const double c = o.x() * o.x() + o.y() * o.y() - r * r;
          const double disc = b * b - a * c;
          if (disc >= 0) {
            const double s = std::sqrt(disc);
            for (double t : {(-b - s) / a, (-b + s) / a}) {
              const double z = o.z() + t * d.z();
              if (t > t_min && t <= t_max && std::abs(z) <= hz && t < best) {
                best = t;
                const Eigen::Vector3d p = o + t * d;
                best_n = Eigen::Vector3d(p.x(), p.y(), 0).normalized();
              }
            }
          }
        }
        // End caps.
        if (std::abs(d.z()) > 1e-15) {
          for (double zc : {-hz, hz}) {
            const double t = (zc - o.z()) / d.z();
            const Eigen::Vector3d p = o + t * d;
            if (t > t_min && t <= t_max && p.x() * p.x() + p.y() * p.y() <= r * r && t < best) {
              best = t;
              best_n = Eigen::Vector3d(0, 0, zc > 0 ? 1.0 : -1.0);
            }
          }
        }
        if (!std::isfinite(best)) {
          return false;
        }
        t_out = best;
        n_out = best_n;
        return true;
      }
  }
  return false;
}

bool Scene::intersect(
  const Eigen::Vector3d & origin, const Eigen::Vector3d & direction,
  double t_min, double t_max, RayHit & hit) const
{
  bool found = false;
  double best = t_max;
  const double dd = direction.squaredNorm();
  for (std::size_t i = 0; i < solids_.size(); ++i) {
    const Prepared & p = prepared_[i];
    // Distance of the bounding sphere's centre from the ray line, before the exact test.
    const Eigen::Vector3d oc = p.centre - origin;
    const double along = oc.dot(direction);
    const double perp_sq = oc.squaredNorm() - along * along / dd;
    if (perp_sq > p.bounding_radius_sq) {
      continue;
    }
    const Eigen::Vector3d lo = p.rotation_inverse * (origin - p.centre);
    const Eigen::Vector3d ld = p.rotation_inverse * direction;
    double t = 0;
    Eigen::Vector3d n;
    if (intersectLocal(solids_[i], lo, ld, t_min, best, t, n)) {
      best = t;
      hit.t = t;
      hit.normal = solids_[i].pose.linear() * n;
      hit.solid = &solids_[i];
      found = true;
    }
  }
  return found;
}

Scene::RayFan::RayFan(const Scene & scene, const Eigen::Vector3d & origin)
: scene_(scene)
{
  per_solid_.reserve(scene.solids_.size());
  for (const Prepared & p : scene.prepared_) {
    PerSolid s;
    s.to_centre = p.centre - origin;
    s.to_centre_sq = s.to_centre.squaredNorm();
    s.local_origin = p.rotation_inverse * (origin - p.centre);
    per_solid_.push_back(s);
  }
}

bool Scene::RayFan::intersect(
  const Eigen::Vector3d & direction, double t_min, double t_max, RayHit & hit) const
{
  bool found = false;
  double best = t_max;
  const double inv_dd = 1.0 / direction.squaredNorm();
  for (std::size_t i = 0; i < per_solid_.size(); ++i) {
    const PerSolid & s = per_solid_[i];
    const Prepared & p = scene_.prepared_[i];
    const double along = s.to_centre.dot(direction);
    // Bounding sphere behind the ray, or off its line: no exact test needed.
    if (along < 0.0 && s.to_centre_sq > p.bounding_radius_sq) {
      continue;
    }
    if (s.to_centre_sq - along * along * inv_dd > p.bounding_radius_sq) {
      continue;
    }
    double t = 0;
    Eigen::Vector3d n;
    if (intersectLocal(scene_.solids_[i], s.local_origin, p.rotation_inverse * direction,
      t_min, best, t, n))
    {
      best = t;
      hit.t = t;
      hit.normal = scene_.solids_[i].pose.linear() * n;
      hit.solid = &scene_.solids_[i];
      found = true;
    }
  }
  return found;
}

}  // namespace velmarin_arm_sim
