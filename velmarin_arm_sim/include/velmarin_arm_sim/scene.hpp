#ifndef VELMARIN_ARM_SIM__SCENE_HPP_
#define VELMARIN_ARM_SIM__SCENE_HPP_

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include <Eigen/Geometry>

namespace velmarin_arm_sim
{

/// Thrown when a scene description cannot be read; the text names the object and key at fault.
class SceneError : public std::runtime_error
{
public:
  using std::runtime_error::runtime_error;
};

enum class SolidShape { Box, Cylinder, Sphere };

/// One convex primitive of the scene, posed in the scene frame (the robot base frame, metres).
struct Solid
{
  std::string name;
  SolidShape shape = SolidShape::Box;
  /// Solid frame in the scene frame. Boxes are centred on it; cylinders have their axis on its z.
  Eigen::Isometry3d pose = Eigen::Isometry3d::Identity();
  /// Box: half sizes along x, y, z. Cylinder: (radius, radius, half length). Sphere: radius thrice.
  Eigen::Vector3d half_extents = Eigen::Vector3d::Zero();
  std::array<std::uint8_t, 3> color{{160, 160, 160}};
};

/// Nearest intersection of a ray with the scene.
struct RayHit
{
  double t = 0.0;                    ///< ray parameter: hit point = origin + t * direction
  Eigen::Vector3d normal{0, 0, 1};   ///< outward unit normal at the hit, scene frame
  const Solid * solid = nullptr;     ///< owned by the scene
};

/// A static world of simple solids (floor, walls, chair, toilet, garbage items), expanded from a
/// YAML description into primitives.
///
/// Immutable once loaded, so renderers on several threads can share one scene.
class Scene
{
public:
  Scene() = default;

  /// Reads the YAML description (see config/scene_default.yaml for every object type).
  /// @throws SceneError naming the object and key when the description is malformed.
  static Scene fromYamlFile(const std::string & path);
  static Scene fromYamlString(const std::string & text);

  void addSolid(Solid solid);
  const std::vector<Solid> & solids() const {return solids_;}
  const Solid * find(const std::string & name) const;

  /// Nearest hit with t in (t_min, t_max]; `direction` need not be unit length.
  bool intersect(
    const Eigen::Vector3d & origin, const Eigen::Vector3d & direction,
    double t_min, double t_max, RayHit & hit) const;

  /// Rays from one fixed origin, as a camera casts them: what depends only on the origin is
  /// computed once. Borrows the scene.
  class RayFan
  {
public:
    RayFan(const Scene & scene, const Eigen::Vector3d & origin);
    bool intersect(const Eigen::Vector3d & direction, double t_min, double t_max, RayHit & hit) const;

private:
    struct PerSolid
    {
      Eigen::Vector3d to_centre;      ///< solid origin minus ray origin, scene frame
      double to_centre_sq;
      Eigen::Vector3d local_origin;   ///< ray origin in the solid frame
    };
    const Scene & scene_;
    std::vector<PerSolid> per_solid_;
  };

private:
  struct Prepared
  {
    Eigen::Matrix3d rotation_inverse;  ///< scene to solid rotation
    Eigen::Vector3d centre;            ///< solid origin in the scene frame
    double bounding_radius_sq;         ///< cheap rejection before the exact test
  };
  std::vector<Solid> solids_;
  std::vector<Prepared> prepared_;
};

/// Ray against one solid in the solid's own frame; exposed for tests.
bool intersectLocal(
  const Solid & solid, const Eigen::Vector3d & origin, const Eigen::Vector3d & direction,
  double t_min, double t_max, double & t, Eigen::Vector3d & normal);

/// Pose from a position and roll-pitch-yaw angles (rad, applied as Rz(yaw) Ry(pitch) Rx(roll)).
Eigen::Isometry3d poseFromXyzRpy(const Eigen::Vector3d & xyz, const Eigen::Vector3d & rpy);

}  // namespace velmarin_arm_sim

#endif  // VELMARIN_ARM_SIM__SCENE_HPP_
