#include "mesh_loader.hpp"

#include <cmath>
#include <map>
#include <mutex>
#include <utility>

#include <assimp/Importer.hpp>
#include <assimp/postprocess.h>
#include <assimp/scene.h>

namespace velmarin_arm_planning_core
{
namespace detail
{

void TriangleMesh::append(const TriangleMesh & other, const Eigen::Isometry3d & pose)
{
  const int offset = static_cast<int>(vertices.size());
  for (const auto & v : other.vertices) {
    vertices.push_back(pose * v);
  }
  for (const auto & t : other.triangles) {
    triangles.push_back({t[0] + offset, t[1] + offset, t[2] + offset});
  }
}

namespace
{

void collectNode(const aiScene * scene, const aiNode * node, const aiMatrix4x4 & parent,
  const Eigen::Vector3d & scale, TriangleMesh & out)
{
  const aiMatrix4x4 transform = parent * node->mTransformation;
  for (unsigned m = 0; m < node->mNumMeshes; ++m) {
    const aiMesh * mesh = scene->mMeshes[node->mMeshes[m]];
    const int offset = static_cast<int>(out.vertices.size());
    for (unsigned v = 0; v < mesh->mNumVertices; ++v) {
      const aiVector3D p = transform * mesh->mVertices[v];
      out.vertices.emplace_back(p.x * scale.x(), p.y * scale.y(), p.z * scale.z());
    }
    for (unsigned f = 0; f < mesh->mNumFaces; ++f) {
      const aiFace & face = mesh->mFaces[f];
      if (face.mNumIndices == 3) {
        out.triangles.push_back({offset + static_cast<int>(face.mIndices[0]),
            offset + static_cast<int>(face.mIndices[1]), offset + static_cast<int>(face.mIndices[2])});
      }
    }
  }
  for (unsigned c = 0; c < node->mNumChildren; ++c) {
    collectNode(scene, node->mChildren[c], transform, scale, out);
  }
}

}  // namespace

std::shared_ptr<const TriangleMesh> loadMesh(const std::string & path, const Eigen::Vector3d & scale)
{
  static std::mutex mutex;  // guards cache
  static std::map<std::pair<std::string, std::array<double, 3>>,
    std::shared_ptr<const TriangleMesh>> cache;
  const auto key = std::make_pair(path, std::array<double, 3>{scale.x(), scale.y(), scale.z()});
  {
    std::lock_guard<std::mutex> lock(mutex);
    const auto it = cache.find(key);
    if (it != cache.end()) {
      return it->second;
    }
  }
  Assimp::Importer importer;
  // COLLADA files carry their own up axis and unit; assimp applies them to the root node.
  const aiScene * scene = importer.ReadFile(path,
      aiProcess_Triangulate | aiProcess_JoinIdenticalVertices | aiProcess_SortByPType);
  if (!scene || !scene->mRootNode) {
    throw ModelLoadError("cannot load mesh '" + path + "': " + importer.GetErrorString());
  }
  auto mesh = std::make_shared<TriangleMesh>();
  collectNode(scene, scene->mRootNode, aiMatrix4x4(), scale, *mesh);
  if (mesh->triangles.empty()) {
    throw ModelLoadError("mesh '" + path + "' holds no triangles");
  }
  std::lock_guard<std::mutex> lock(mutex);
  cache[key] = mesh;
  return mesh;
}

TriangleMesh tessellate(const Geometry & geometry)
{
  TriangleMesh mesh;
  switch (geometry.type) {
    case Geometry::Type::BOX: {
        const Eigen::Vector3d h = geometry.size / 2.0;
        for (int i = 0; i < 8; ++i) {
          mesh.vertices.emplace_back(i & 1 ? h.x() : -h.x(), i & 2 ? h.y() : -h.y(),
            i & 4 ? h.z() : -h.z());
        }
        // Two outward-facing triangles per face.
        const int faces[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3},
          {0, 4, 6, 2}, {1, 3, 7, 5}};
        for (const auto & f : faces) {
          mesh.triangles.push_back({f[0], f[1], f[2]});
          mesh.triangles.push_back({f[0], f[2], f[3]});
        }
        break;
      }
    case Geometry::Type::SPHERE: {
        const double r = geometry.size.x();
        const int rings = 12, segments = 24;
        mesh.vertices.emplace_back(0, 0, r);
        for (int i = 1; i < rings; ++i) {
          const double phi = M_PI * i / rings;
          for (int j = 0; j < segments; ++j) {
            const double theta = 2.0 * M_PI * j / segments;
            mesh.vertices.emplace_back(r * std::sin(phi) * std::cos(theta),
              r * std::sin(phi) * std::sin(theta), r * std::cos(phi));
          }
        }
        mesh.vertices.emplace_back(0, 0, -r);
        const int south = static_cast<int>(mesh.vertices.size()) - 1;
        auto ring = [&](int i, int j) {return 1 + (i - 1) * segments + (j % segments);};
        for (int j = 0; j < segments; ++j) {
          mesh.triangles.push_back({0, ring(1, j), ring(1, j + 1)});
          mesh.triangles.push_back({south, ring(rings - 1, j + 1), ring(rings - 1, j)});
        }
        for (int i = 1; i < rings - 1; ++i) {
          for (int j = 0; j < segments; ++j) {
            mesh.triangles.push_back({ring(i, j), ring(i + 1, j), ring(i + 1, j + 1)});
            mesh.triangles.push_back({ring(i, j), ring(i + 1, j + 1), ring(i, j + 1)});
          }
        }
        break;
      }
    case Geometry::Type::CYLINDER: {
        const double r = geometry.size.x();
        const double h = geometry.size.y() / 2.0;
        const int segments = 24;
        mesh.vertices.emplace_back(0, 0, h);
        mesh.vertices.emplace_back(0, 0, -h);
        for (int j = 0; j < segments; ++j) {
          const double theta = 2.0 * M_PI * j / segments;
          mesh.vertices.emplace_back(r * std::cos(theta), r * std::sin(theta), h);
          mesh.vertices.emplace_back(r * std::cos(theta), r * std::sin(theta), -h);
        }
        for (int j = 0; j < segments; ++j) {
          const int top0 = 2 + 2 * j, bottom0 = 3 + 2 * j;
          const int top1 = 2 + 2 * ((j + 1) % segments), bottom1 = 3 + 2 * ((j + 1) % segments);
          mesh.triangles.push_back({0, top0, top1});
          mesh.triangles.push_back({1, bottom1, bottom0});
          mesh.triangles.push_back({top0, bottom0, bottom1});
          mesh.triangles.push_back({top0, bottom1, top1});
        }
        break;
      }
    case Geometry::Type::MESH:
      mesh = *loadMesh(geometry.mesh_path, geometry.mesh_scale);
      break;
  }
  return mesh;
}

}  // namespace detail
}  // namespace velmarin_arm_planning_core
