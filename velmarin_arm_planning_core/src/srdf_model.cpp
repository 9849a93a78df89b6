#include "srdf_model.hpp"

#include <tinyxml2.h>

#include "robot_model.hpp"

namespace velmarin_arm_planning_core
{
namespace detail
{

namespace
{
std::string attribute(const tinyxml2::XMLElement * e, const char * name)
{
  const char * value = e->Attribute(name);
  return value ? std::string(value) : std::string();
}
}  // namespace

SrdfModel parseSrdf(const std::string & text)
{
  tinyxml2::XMLDocument doc;
  if (doc.Parse(text.c_str(), text.size()) != tinyxml2::XML_SUCCESS) {
    throw ModelLoadError(std::string("SRDF is not valid XML: ") + doc.ErrorStr());
  }
  const tinyxml2::XMLElement * robot = doc.FirstChildElement("robot");
  if (!robot) {
    throw ModelLoadError("SRDF has no <robot> element");
  }
  SrdfModel model;
  for (auto * g = robot->FirstChildElement("group"); g; g = g->NextSiblingElement("group")) {
    SrdfModel::Group group;
    group.name = attribute(g, "name");
    if (group.name.empty()) {
      throw ModelLoadError("SRDF group without a name");
    }
    if (auto * chain = g->FirstChildElement("chain")) {
      group.chain_base = attribute(chain, "base_link");
      group.chain_tip = attribute(chain, "tip_link");
    }
    for (auto * j = g->FirstChildElement("joint"); j; j = j->NextSiblingElement("joint")) {
      group.joints.push_back(attribute(j, "name"));
    }
    model.groups.push_back(group);
  }
  for (auto * d = robot->FirstChildElement("disable_collisions"); d;
    d = d->NextSiblingElement("disable_collisions"))
  {
    model.disabled_collisions.emplace_back(attribute(d, "link1"), attribute(d, "link2"));
  }
  for (auto * e = robot->FirstChildElement("end_effector"); e;
    e = e->NextSiblingElement("end_effector"))
  {
    model.end_effectors.push_back({attribute(e, "name"), attribute(e, "parent_link"),
        attribute(e, "group")});
  }
  return model;
}

}  // namespace detail
}  // namespace velmarin_arm_planning_core
