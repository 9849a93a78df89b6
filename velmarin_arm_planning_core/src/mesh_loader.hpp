#ifndef VELMARIN_ARM_PLANNING_CORE__SRC__MESH_LOADER_HPP_
#define VELMARIN_ARM_PLANNING_CORE__SRC__MESH_LOADER_HPP_

#include <array>
#include <memory>
#include <string>
#include <vector>

#include <Eigen/Geometry>

#include "robot_model.hpp"

namespace velmarin_arm_planning_core
{
namespace detail
{

struct TriangleMesh
{
  std::vector<Eigen::Vector3d> vertices;
  std::vector<std::array<int, 3>> triangles;

  void append(const TriangleMesh & other, const Eigen::Isometry3d & pose);
};

/// Loads every triangle of a mesh file (all nodes, their transforms applied) scaled by `scale`.
/// Results are cached per path and scale, so repeated loads of one file are cheap. Throws
/// ModelLoadError when the file cannot be read or holds no triangles. Thread safe.
std::shared_ptr<const TriangleMesh> loadMesh(const std::string & path, const Eigen::Vector3d & scale);

/// Triangle mesh of one URDF geometry in its own frame (not yet placed at its origin). Spheres
/// and cylinders are tessellated finely enough for point removal near the robot (under 2 mm
/// sagitta at a 5 cm radius).
TriangleMesh tessellate(const Geometry & geometry);

}  // namespace detail
}  // namespace velmarin_arm_planning_core

#endif  // VELMARIN_ARM_PLANNING_CORE__SRC__MESH_LOADER_HPP_
