#include "velmarin_arm_planning/tool_table.hpp"

#include <fstream>
#include <string>

#include <ament_index_cpp/get_package_prefix.hpp>
#include <ament_index_cpp/get_package_share_directory.hpp>
#include <yaml-cpp/yaml.h>

#include "velmarin_arm_planning/logger.hpp"
#include "velmarin_arm_planning/rigid_transform_check.hpp"

namespace
{
const char kMeshPackage[] = "rm_description";
const char kMeshFolder[] = "meshes/tool/";

/// Warns about a tool whose mesh is not where the planning scene will look for it: mounting it
/// will fail. Nothing is said when the mesh package itself is not installed here.
void warnWithoutMesh(const std::string & label, const std::string & name)
{
  std::string share;
  try {
    share = ament_index_cpp::get_package_share_directory(kMeshPackage);
  } catch (const ament_index_cpp::PackageNotFoundError &) {
    return;
  }
  // Found as the planning scene finds it: a file that can be opened.
  if (std::ifstream(share + "/" + kMeshFolder + name).good()) {
    return;
  }
  velmarinLogWarn("{} mesh {} not found: mounting it will fail", label, toolMeshUri(name));
}
}  // namespace

std::string toolTablePath()
{
  return ament_index_cpp::get_package_share_directory("velmarin_arm_planning") + "/config/" +
         "tools_config.yaml";
}

std::string toolMeshUri(const std::string & name)
{
  return std::string("package://") + kMeshPackage + "/" + kMeshFolder + name;
}

std::vector<ToolConfig> loadToolTable(const std::string & path)
{
  std::vector<ToolConfig> tools;
  const YAML::Node document = YAML::LoadFile(path);
  if (!document.IsMap()) {
    return tools;
  }
  const YAML::Node entries = document["tools"];
  if (!entries.IsDefined() || entries.IsNull()) {
    return tools;
  }
  std::size_t index = 0;
  for (const auto & entry : entries) {
    ++index;
    ToolConfig tool;
    tool.name = entry["name"].as<std::string>();
    const std::string label = "tool " + std::to_string(index) + " (" + tool.name + ")";
    const auto numbers = entry["matrix"].as<std::vector<double>>();
    // An unusable entry is kept in its place: dropping it would give every later tool the index
    // of the one before it, and a request would mount the wrong tool.
    if (numbers.size() < 16) {
      tool.error = label + " has " + std::to_string(numbers.size()) +
        " matrix numbers instead of 16";
      velmarinLogError("{}, unusable", tool.error);
      tools.push_back(tool);
      continue;
    }
    for (int i = 0; i < 4; ++i) {
      for (int j = 0; j < 4; ++j) {
        tool.matrix(i, j) = numbers[static_cast<std::size_t>(4 * i + j)];
      }
    }
    const RigidTransformCheck check = checkRigidTransform(tool.matrix);
    tool.rigid_matrix = check.rigid;
    if (check.kind == RigidTransformCheck::Kind::NOT_RIGID) {
      tool.error = label + " matrix is no rigid transform (" + check.reason + ")";
      velmarinLogError("{}, unusable", tool.error);
      tools.push_back(tool);
      continue;
    }
    if (check.kind == RigidTransformCheck::Kind::ROUNDED) {
      velmarinLogWarn("{}", roundedMatrixWarning(label + " matrix", check));
    }
    warnWithoutMesh(label, tool.name);
    tools.push_back(tool);
  }
  return tools;
}
