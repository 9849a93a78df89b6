#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <Eigen/Geometry>
#include <yaml-cpp/yaml.h>

#include "log_capture.hpp"
#include "scratch_dir.hpp"
#include "velmarin_arm_planning/tool_table.hpp"

namespace
{
std::string writeTable(const std::string & name, const std::string & text)
{
  static const test_support::ScratchDir dir("tool_table");
  const auto path = dir.file(name + ".yaml");
  std::ofstream(path) << text;
  return path;
}

const char kSixteen[] = "[1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16]";

/// An install prefix of this test's own, where the package index knows the mesh package
/// "rm_description" with the tool meshes `meshes` (or knows no package at all).
class MeshPrefix
{
public:
  explicit MeshPrefix(const std::vector<std::string> & meshes, bool with_package = true)
  : dir_("tool_table_prefix")
  {
    if (with_package) {
      const auto index = dir_.path() / "share/ament_index/resource_index/packages";
      std::filesystem::create_directories(index);
      std::ofstream(index / "rm_description");
      const auto tool = dir_.path() / "share/rm_description/meshes/tool";
      std::filesystem::create_directories(tool);
      for (const auto & mesh : meshes) {
        std::ofstream(tool / mesh) << "solid tool\nendsolid tool\n";
      }
    }
  }
  std::string path() const {return dir_.path().string();}

private:
  test_support::ScratchDir dir_;
};

/// Every test sees the mesh package of its own prefix, whatever the environment it runs in.
class ToolTable : public ::testing::Test
{
protected:
  void SetUp() override
  {
    const char * before = std::getenv("AMENT_PREFIX_PATH");
    had_prefix_ = before != nullptr;
    prefix_before_ = had_prefix_ ? before : "";
    usePrefix(meshes_);
  }
  void TearDown() override
  {
    if (had_prefix_) {
      setenv("AMENT_PREFIX_PATH", prefix_before_.c_str(), 1);
    } else {
      unsetenv("AMENT_PREFIX_PATH");
    }
  }
  static void usePrefix(const MeshPrefix & prefix)
  {
    setenv("AMENT_PREFIX_PATH", prefix.path().c_str(), 1);
  }

  const MeshPrefix meshes_{{"good.stl", "gripper.stl", "turned.stl"}};

private:
  bool had_prefix_ = false;
  std::string prefix_before_;
};
}  // namespace

TEST_F(ToolTable, EntriesInFileOrder)
{
  const auto path = writeTable("two",
      std::string("other: 1\ntools:\n") +
      "  - name: gripper\n    matrix: " + kSixteen + "\n    colour: red\n" +
      "  - name: gripper\n    matrix: [1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0.2, 0, 0, 0, 1, 99]\n" +
      "  - name: 42\n    matrix: " + kSixteen + "\n");
  const auto tools = loadToolTable(path);
  ASSERT_EQ(3u, tools.size());
  // The numbers 1 to 16 are kept as written, though no tool can use them.
  EXPECT_TRUE(tools[1].error.empty()) << tools[1].error;
  EXPECT_EQ("gripper", tools[0].name);
  EXPECT_EQ(1.0, tools[0].matrix(0, 0));
  EXPECT_EQ(4.0, tools[0].matrix(0, 3));
  EXPECT_EQ(13.0, tools[0].matrix(3, 0));
  // Same name twice: both kept. A 17th number is ignored.
  EXPECT_EQ("gripper", tools[1].name);
  EXPECT_EQ(0.2, tools[1].matrix(2, 3));
  EXPECT_EQ(1.0, tools[1].matrix(3, 3));
  EXPECT_EQ("42", tools[2].name);
}

// A malformed first entry keeps its place: the second tool stays the second, with its own
// matrix and mesh name.
TEST_F(ToolTable, ShortMatrixEntryKeepsItsPlaceAndIsMarkedUnusable)
{
  const auto path = writeTable("short",
      std::string("tools:\n  - name: broken\n    matrix: [1, 2, 3]\n") +
      "  - name: good.stl\n    matrix: [1, 0, 0, 0.02, 0, 1, 0, 0, 0, 0, 1, 0.18, 0, 0, 0, 1]\n");
  test_support::LogCapture capture;
  const auto tools = loadToolTable(path);
  ASSERT_EQ(2u, tools.size());
  EXPECT_EQ("broken", tools[0].name);
  EXPECT_EQ("tool 1 (broken) has 3 matrix numbers instead of 16", tools[0].error);
  EXPECT_EQ("good.stl", tools[1].name);
  EXPECT_TRUE(tools[1].error.empty());
  EXPECT_EQ(0.02, tools[1].matrix(0, 3));
  EXPECT_EQ(0.18, tools[1].matrix(2, 3));
  const auto messages = capture.messages();
  ASSERT_EQ(1u, messages.size());
  EXPECT_EQ("tool 1 (broken) has 3 matrix numbers instead of 16, unusable", messages[0]);
  EXPECT_NE(std::string::npos, capture.text().find("[ERROR]"));
}

TEST_F(ToolTable, NoToolsKeyGivesAnEmptyTable)
{
  for (const std::string text : {"", "something: else\n", "tools:\n"}) {
    SCOPED_TRACE(text);
    EXPECT_TRUE(loadToolTable(writeTable("empty", text)).empty());
  }
}

TEST_F(ToolTable, UnusableFilesAndEntriesRaise)
{
  const std::vector<std::pair<const char *, std::string>> cases = {
    {"missing file", ""},
    {"not yaml", "tools: [\n"},
    {"entry without name", std::string("tools:\n  - matrix: ") + kSixteen + "\n"},
    {"entry without matrix", "tools:\n  - name: a\n"},
    {"matrix of text", "tools:\n  - name: a\n    matrix: abc\n"},
    {"name is a list", std::string("tools:\n  - name: [a]\n    matrix: ") + kSixteen + "\n"},
  };
  for (const auto & [label, text] : cases) {
    SCOPED_TRACE(label);
    const std::string path = std::string(label) == "missing file" ?
      "/nonexistent/tools_config.yaml" : writeTable("bad", text);
    EXPECT_THROW(loadToolTable(path), YAML::Exception);
  }
}

// Tool matrices are written by hand: a rotation to a few decimals is used as the rigid transform
// it stands for, anything that is no rigid transform leaves its entry unusable in its place.
TEST_F(ToolTable, RoundedMatrixIsMadeRigidAndOneThatIsNoRigidTransformIsUnusable)
{
  const auto path = writeTable("rigid",
      std::string("tools:\n") +
      "  - name: turned.stl\n"
      "    matrix: [0.866, -0.5, 0, 0, 0.5, 0.866, 0, 0, 0, 0, 1, 0.12, 0, 0, 0, 1]\n" +
      "  - name: sixteen.stl\n    matrix: " + kSixteen + "\n" +
      "  - name: mirror.stl\n    matrix: [1, 0, 0, 0, 0, 1, 0, 0, 0, 0, -1, 0.1, 0, 0, 0, 1]\n" +
      "  - name: gripper.stl\n    matrix: [1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0.12, 0, 0, 0, 1]\n");
  test_support::LogCapture capture;
  const auto tools = loadToolTable(path);
  ASSERT_EQ(4u, tools.size());

  // Stored as written, computed with as the nearest rigid transform: a turn of 30 degrees about
  // z, within what three decimals allow, that the planning core accepts.
  EXPECT_TRUE(tools[0].error.empty()) << tools[0].error;
  EXPECT_EQ(0.866, tools[0].matrix(0, 0));
  EXPECT_EQ(0.5, tools[0].matrix(1, 0));
  const Eigen::Matrix3d turn =
    Eigen::AngleAxisd(M_PI / 6.0, Eigen::Vector3d::UnitZ()).toRotationMatrix();
  const Eigen::Matrix3d rotation = tools[0].rigid_matrix.topLeftCorner<3, 3>();
  EXPECT_LT((rotation - turn).norm(), 3e-3);
  EXPECT_LT((rotation.transpose() * rotation - Eigen::Matrix3d::Identity()).norm(), 1e-12);
  EXPECT_NEAR(1.0, rotation.determinant(), 1e-12);
  EXPECT_EQ(0.12, tools[0].rigid_matrix(2, 3));
  EXPECT_EQ(Eigen::RowVector4d(0, 0, 0, 1), tools[0].rigid_matrix.row(3));

  EXPECT_EQ("tool 2 (sixteen.stl) matrix is no rigid transform (bottom row not 0 0 0 1)",
    tools[1].error);
  EXPECT_EQ(13.0, tools[1].matrix(3, 0));
  EXPECT_EQ("tool 3 (mirror.stl) matrix is no rigid transform (a mirror, determinant -1)",
    tools[2].error);

  EXPECT_TRUE(tools[3].error.empty()) << tools[3].error;
  EXPECT_EQ(tools[3].matrix, tools[3].rigid_matrix);

  const std::vector<std::string> expected = {
    "tool 1 (turned.stl) matrix is 3.1e-05 from a rotation (rounded values?): using the nearest "
    "rigid transform",
    "tool 2 (sixteen.stl) matrix is no rigid transform (bottom row not 0 0 0 1), unusable",
    "tool 3 (mirror.stl) matrix is no rigid transform (a mirror, determinant -1), unusable",
  };
  EXPECT_EQ(expected, capture.messages());
  EXPECT_NE(std::string::npos, capture.text().find("[WARN] tool 1 (turned.stl)"));
  EXPECT_NE(std::string::npos, capture.text().find("[ERROR] tool 2 (sixteen.stl)"));
}

// Mounting a tool whose mesh is missing fails: the table says so at start, and keeps the tool
// (a mesh may be installed before it is asked for). Without the mesh package nothing is known.
TEST_F(ToolTable, ToolWithoutItsMeshIsWarnedAboutAndKept)
{
  const auto path = writeTable("meshes",
      std::string("tools:\n") +
      "  - name: absent.stl\n    matrix: [1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0.12, 0, 0, 0, 1]\n" +
      "  - name: gripper.stl\n    matrix: [1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0.12, 0, 0, 0, 1]\n");
  {
    test_support::LogCapture capture;
    const auto tools = loadToolTable(path);
    ASSERT_EQ(2u, tools.size());
    EXPECT_TRUE(tools[0].error.empty()) << tools[0].error;
    EXPECT_EQ(std::vector<std::string>{"tool 1 (absent.stl) mesh "
        "package://rm_description/meshes/tool/absent.stl not found: mounting it will fail"},
      capture.messages());
    EXPECT_NE(std::string::npos, capture.text().find("[WARN] tool 1 (absent.stl) mesh"));
  }
  {
    SCOPED_TRACE("mesh package not installed");
    const MeshPrefix no_package({}, false);
    usePrefix(no_package);
    test_support::LogCapture capture;
    EXPECT_EQ(2u, loadToolTable(path).size());
    EXPECT_TRUE(capture.messages().empty());
  }
}
