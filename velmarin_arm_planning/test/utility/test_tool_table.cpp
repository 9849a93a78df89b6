#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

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
}  // namespace

TEST(ToolTable, EntriesInFileOrder)
{
  const auto path = writeTable("two",
      std::string("other: 1\ntools:\n") +
      "  - name: gripper\n    matrix: " + kSixteen + "\n    colour: red\n" +
      "  - name: gripper\n    matrix: [1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0.2, 0, 0, 0, 1, 99]\n" +
      "  - name: 42\n    matrix: " + kSixteen + "\n");
  const auto tools = loadToolTable(path);
  ASSERT_EQ(3u, tools.size());
  for (const auto & tool : tools) {
    EXPECT_TRUE(tool.error.empty()) << tool.error;
  }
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
TEST(ToolTable, ShortMatrixEntryKeepsItsPlaceAndIsMarkedUnusable)
{
  const auto path = writeTable("short",
      std::string("tools:\n  - name: broken\n    matrix: [1, 2, 3]\n") +
      "  - name: good.stl\n    matrix: " + kSixteen + "\n");
  test_support::LogCapture capture;
  const auto tools = loadToolTable(path);
  ASSERT_EQ(2u, tools.size());
  EXPECT_EQ("broken", tools[0].name);
  EXPECT_EQ("tool 1 (broken) has 3 matrix numbers instead of 16", tools[0].error);
  EXPECT_EQ("good.stl", tools[1].name);
  EXPECT_TRUE(tools[1].error.empty());
  EXPECT_EQ(2.0, tools[1].matrix(0, 1));
  EXPECT_EQ(13.0, tools[1].matrix(3, 0));
  const auto messages = capture.messages();
  ASSERT_EQ(1u, messages.size());
  EXPECT_EQ("tool 1 (broken) has 3 matrix numbers instead of 16, unusable", messages[0]);
  EXPECT_NE(std::string::npos, capture.text().find("[ERROR]"));
}

TEST(ToolTable, NoToolsKeyGivesAnEmptyTable)
{
  for (const std::string text : {"", "something: else\n", "tools:\n"}) {
    SCOPED_TRACE(text);
    EXPECT_TRUE(loadToolTable(writeTable("empty", text)).empty());
  }
}

TEST(ToolTable, UnusableFilesAndEntriesRaise)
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
