#ifndef VELMARIN_ARM_PLANNING_CORE__SRC__SRDF_MODEL_HPP_
#define VELMARIN_ARM_PLANNING_CORE__SRC__SRDF_MODEL_HPP_

#include <string>
#include <utility>
#include <vector>

namespace velmarin_arm_planning_core
{
namespace detail
{

/// The parts of an SRDF the planning core uses.
struct SrdfModel
{
  struct Group
  {
    std::string name;
    std::string chain_base, chain_tip;  ///< from <chain>, empty when absent
    std::vector<std::string> joints;    ///< from <joint name=...>
  };
  struct EndEffector
  {
    std::string name, parent_link, group;
  };
  std::vector<Group> groups;
  std::vector<std::pair<std::string, std::string>> disabled_collisions;
  std::vector<EndEffector> end_effectors;
};

/// Parses SRDF text; throws ModelLoadError for text that is not XML or has no <robot> root.
SrdfModel parseSrdf(const std::string & text);

}  // namespace detail
}  // namespace velmarin_arm_planning_core

#endif  // VELMARIN_ARM_PLANNING_CORE__SRC__SRDF_MODEL_HPP_
