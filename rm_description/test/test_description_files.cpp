// Consistency of the description files: everything the URDF and SRDF name exists, and the meshes
// are well-formed binary STL.
#include <gtest/gtest.h>
#include <tinyxml2.h>
#include <urdf_parser/urdf_parser.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace
{

const std::string kDir = DESCRIPTION_DIR;

std::string readFile(const std::string & path)
{
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::string packagePath(const std::string & uri)
{
  const std::string prefix = "package://rm_description/";
  return uri.compare(0, prefix.size(), prefix) == 0 ? kDir + "/" + uri.substr(prefix.size()) : "";
}

/// Binary STL: 80-byte header, triangle count, 50 bytes per triangle.
void expectBinaryStl(const std::string & path)
{
  SCOPED_TRACE(path);
  const std::string data = readFile(path);
  ASSERT_GE(data.size(), 84u);
  std::uint32_t count = 0;
  std::copy(data.begin() + 80, data.begin() + 84, reinterpret_cast<char *>(&count));
  EXPECT_GT(count, 0u);
  EXPECT_EQ(data.size(), 84u + 50u * count);
}

TEST(DescriptionFiles, UrdfHasTheArmLinksAndResolvableMeshes)
{
  const auto model = urdf::parseURDF(readFile(kDir + "/urdf/rm_arm.urdf"));
  ASSERT_TRUE(model);
  for (const char * name : {"base_link", "link1", "link2", "link3", "link4", "link5", "link6",
      "tool_link", "tool_camera_link", "arm_camera_tool_link", "arm_base_link"})
  {
    EXPECT_TRUE(model->getLink(name)) << name;
  }
  EXPECT_EQ(model->getRoot()->name, "base_link");
  int meshes = 0;
  std::vector<urdf::LinkSharedPtr> links;
  model->getLinks(links);
  for (const auto & link : links) {
    std::vector<urdf::GeometrySharedPtr> geometries;
    for (const auto & v : link->visual_array) {geometries.push_back(v->geometry);}
    for (const auto & c : link->collision_array) {geometries.push_back(c->geometry);}
    for (const auto & g : geometries) {
      if (g->type == urdf::Geometry::MESH) {
        const auto path = packagePath(std::static_pointer_cast<urdf::Mesh>(g)->filename);
        ASSERT_FALSE(path.empty()) << link->name;
        expectBinaryStl(path);
        ++meshes;
      }
    }
  }
  EXPECT_GT(meshes, 0);
}

TEST(DescriptionFiles, SrdfGroupAndDisabledPairsNameUrdfLinks)
{
  const auto model = urdf::parseURDF(readFile(kDir + "/urdf/rm_arm.urdf"));
  ASSERT_TRUE(model);
  tinyxml2::XMLDocument doc;
  ASSERT_EQ(doc.LoadFile((kDir + "/srdf/rm_arm.srdf").c_str()), tinyxml2::XML_SUCCESS);
  const auto * robot = doc.FirstChildElement("robot");
  ASSERT_NE(robot, nullptr);
  bool arm = false;
  for (auto * g = robot->FirstChildElement("group"); g; g = g->NextSiblingElement("group")) {
    if (std::string(g->Attribute("name")) == "arm") {
      const auto * chain = g->FirstChildElement("chain");
      ASSERT_NE(chain, nullptr);
      EXPECT_TRUE(model->getLink(chain->Attribute("base_link")));
      EXPECT_TRUE(model->getLink(chain->Attribute("tip_link")));
      arm = true;
    }
  }
  EXPECT_TRUE(arm);
  for (auto * d = robot->FirstChildElement("disable_collisions"); d;
    d = d->NextSiblingElement("disable_collisions"))
  {
    EXPECT_TRUE(model->getLink(d->Attribute("link1"))) << d->Attribute("link1");
    EXPECT_TRUE(model->getLink(d->Attribute("link2"))) << d->Attribute("link2");
  }
}

TEST(DescriptionFiles, ToolMeshesResolveUnderTheToolUri)
{
  for (const char * tool : {"gripper.stl", "brush.stl"}) {
    expectBinaryStl(packagePath(std::string("package://rm_description/meshes/tool/") + tool));
  }
}

TEST(DescriptionFiles, JointLimitsAndDhTableCoverEveryJoint)
{
  const std::string limits = readFile(kDir + "/config/joint_limits.yaml");
  const std::string dh = readFile(kDir + "/config/dh_table.yaml");
  for (int j = 1; j <= 6; ++j) {
    EXPECT_NE(limits.find("joint" + std::to_string(j) + ":"), std::string::npos) << j;
  }
  for (int row = 1; row <= 4; ++row) {
    const std::string key = "dh_paras_" + std::to_string(row) + ": [";
    const auto at = dh.find(key);
    ASSERT_NE(at, std::string::npos) << key;
    const std::string values = dh.substr(at + key.size(), dh.find(']', at) - at - key.size());
    EXPECT_EQ(std::count(values.begin(), values.end(), ','), 5) << key;
  }
}

}  // namespace
