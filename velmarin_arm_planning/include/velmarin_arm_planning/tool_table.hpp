#ifndef VELMARIN_ARM_PLANNING__TOOL_TABLE_HPP_
#define VELMARIN_ARM_PLANNING__TOOL_TABLE_HPP_

#include <string>
#include <vector>

#include "velmarin_arm_planning/config_types.hpp"

/// Path of the tool table inside the share directory of velmarin_arm_planning. Throws the
/// package index's exception when the package is not installed.
std::string toolTablePath();

/// Mesh resource URI of the tool named `name`: "package://rm_description/meshes/tool/" + name.
std::string toolMeshUri(const std::string & name);

/// Reads the "tools" sequence of a tool table file, in file order: each entry's "name" and its
/// "matrix" of 16 numbers, row by row (further numbers are ignored). An entry whose matrix holds
/// fewer than 16 numbers, or is no rigid transform, cannot be used: it keeps its place, with
/// `error` saying why, and an error line is logged. A matrix written with rounded values is
/// used as its nearest rigid transform (`rigid_matrix`), with a warning. A usable tool whose mesh
/// file is not in the installed mesh package gets a warning and stays in the table. A document
/// without "tools" gives an empty table. Throws the YAML library's exception for a file that
/// cannot be read or parsed, and for an entry without "name" or "matrix" or with values of the
/// wrong kind.
std::vector<ToolConfig> loadToolTable(const std::string & path);

#endif  // VELMARIN_ARM_PLANNING__TOOL_TABLE_HPP_
