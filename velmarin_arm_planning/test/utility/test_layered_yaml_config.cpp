#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "velmarin_arm_planning/layered_yaml_config.hpp"

namespace fs = std::filesystem;

namespace
{
/// Writes small YAML files into a fresh directory for one test.
class YamlFiles : public ::testing::Test
{
protected:
  void SetUp() override
  {
    cwd_ = fs::current_path();
    dir_ = fs::temp_directory_path() /
      ("layered_yaml_" + std::to_string(::getpid()) + "_" +
      ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  void TearDown() override
  {
    fs::current_path(cwd_);
    fs::remove_all(dir_);
  }

  std::string file(const std::string & name, const std::string & text)
  {
    const auto path = (dir_ / name).string();
    std::ofstream(path) << text;
    return path;
  }

  std::string captureStdout(const std::function<void()> & body)
  {
    ::testing::internal::CaptureStdout();
    body();
    return ::testing::internal::GetCapturedStdout();
  }

  fs::path cwd_;
  fs::path dir_;
};

const std::vector<std::string> kCameras = {"robot_avoid_obstacle", "cameras_num"};
}  // namespace

TEST_F(YamlFiles, FirstFileHoldingTheWholePathWins)
{
  const auto a_full = file("a_full.yaml", "robot_avoid_obstacle:\n  cameras_num: 1\n");
  const auto a_other = file("a_other.yaml", "robot_avoid_obstacle:\n  urdf_path: x.urdf\n");
  const auto b = file("b.yaml", "robot_avoid_obstacle:\n  cameras_num: 2\n");
  struct Case
  {
    const char * label;
    std::vector<std::string> files;
    bool found;
    int value;
  };
  const std::vector<Case> cases = {
    {"no files", {}, false, 7},
    {"both hold it: first wins", {a_full, b}, true, 1},
    {"only the later holds it", {a_other, b}, true, 2},
    {"order reversed", {b, a_full}, true, 2},
    {"section without the key only", {a_other}, false, 7},
  };
  for (const auto & c : cases) {
    SCOPED_TRACE(c.label);
    LayeredYamlConfig config(c.files);
    int value = 7;
    EXPECT_EQ(c.found, config.getParam(kCameras, value));
    EXPECT_EQ(c.value, value);
  }
}

TEST_F(YamlFiles, LoadingStopsAtTheFirstBrokenFile)
{
  const auto a = file("a.yaml", "robot_avoid_obstacle:\n  urdf_path: a.urdf\n");
  const auto b = file("b.yaml", "robot_avoid_obstacle:\n  cameras_num: 2\n");
  const auto bad = file("bad.yaml", "robot_avoid_obstacle: [unclosed\n");
  for (const auto & middle : {(dir_ / "missing.yaml").string(), bad}) {
    SCOPED_TRACE(middle);
    std::unique_ptr<LayeredYamlConfig> config;
    const std::string out = captureStdout([&] {
          config = std::make_unique<LayeredYamlConfig>(std::vector<std::string>{a, middle, b});
        });
    EXPECT_EQ(0u, out.rfind("Failed to load YAML file: ", 0)) << out;
    EXPECT_EQ(1, std::count(out.begin(), out.end(), '\n'));
    std::string urdf;
    EXPECT_TRUE(config->getParam({"robot_avoid_obstacle", "urdf_path"}, urdf));
    EXPECT_EQ("a.urdf", urdf);
    int cameras = 7;
    EXPECT_FALSE(config->getParam(kCameras, cameras));
    EXPECT_EQ(7, cameras);
  }
}

TEST_F(YamlFiles, TypedLookupsAndThreeLevelPaths)
{
  const auto f = file("types.yaml",
      "s:\n"
      "  flag: true\n"
      "  count: 615\n"
      "  ratio: 0.1\n"
      "  text: hello\n"
      "  empty_text:\n"
      "  list: [1, 2.5, -3]\n"
      "  names: [/a, /b]\n"
      "  empty_list: []\n"
      "  cam:\n"
      "    camera_intrinsic:\n"
      "      fx: 615\n"
      "  seq_section: [1, 2]\n");
  LayeredYamlConfig config({f});
  bool flag = false;
  int count = 0;
  float ratio_f = 0.0F;
  double ratio_d = 0.0;
  std::string text;
  std::string empty_text;
  std::vector<double> list;
  std::vector<std::string> names;
  std::vector<double> empty_list = {9.0};
  float fx = 0.0F;
  EXPECT_TRUE(config.getParam({"s", "flag"}, flag));
  EXPECT_TRUE(config.getParam({"s", "count"}, count));
  EXPECT_TRUE(config.getParam({"s", "ratio"}, ratio_f));
  EXPECT_TRUE(config.getParam({"s", "ratio"}, ratio_d));
  EXPECT_TRUE(config.getParam({"s", "text"}, text));
  EXPECT_TRUE(config.getParam({"s", "empty_text"}, empty_text));
  EXPECT_TRUE(config.getParam({"s", "list"}, list));
  EXPECT_TRUE(config.getParam({"s", "names"}, names));
  EXPECT_TRUE(config.getParam({"s", "empty_list"}, empty_list));
  EXPECT_TRUE(config.getParam({"s", "cam", "camera_intrinsic", "fx"}, fx));
  EXPECT_TRUE(flag);
  EXPECT_EQ(615, count);
  EXPECT_EQ(0.1F, ratio_f);
  EXPECT_EQ(0.1, ratio_d);
  EXPECT_EQ("hello", text);
  EXPECT_EQ("null", empty_text);
  EXPECT_EQ((std::vector<double>{1, 2.5, -3}), list);
  EXPECT_EQ((std::vector<std::string>{"/a", "/b"}), names);
  EXPECT_TRUE(empty_list.empty());
  EXPECT_EQ(615.0F, fx);

  // A path through a list or an empty value is simply not there.
  int unused = 3;
  EXPECT_FALSE(config.getParam({"s", "seq_section", "x"}, unused));
  EXPECT_FALSE(config.getParam({"s", "empty_text", "x"}, unused));
  EXPECT_FALSE(config.getParam({"nothing", "x"}, unused));
  EXPECT_EQ(3, unused);
}

TEST_F(YamlFiles, WrongTypesRaiseAndLeaveTheOutputAlone)
{
  const auto f = file("bad_types.yaml",
      "s:\n  text: hello\n  fraction: 2.5\n  scalar_list: 4\n  empty:\nplain: 5\n");
  LayeredYamlConfig config({f});
  int value = 7;
  EXPECT_THROW(config.getParam({"s", "text"}, value), YAML::BadConversion);
  EXPECT_THROW(config.getParam({"s", "fraction"}, value), YAML::BadConversion);
  EXPECT_THROW(config.getParam({"s", "empty"}, value), YAML::BadConversion);
  EXPECT_EQ(7, value);
  std::vector<double> list = {1.0};
  EXPECT_THROW(config.getParam({"s", "scalar_list"}, list), YAML::BadConversion);
  EXPECT_EQ(std::vector<double>{1.0}, list);
  // A path that runs into a plain value.
  EXPECT_THROW(config.getParam({"plain", "x"}, value), YAML::Exception);
}

TEST_F(YamlFiles, SourceFileOverloadGivesThePathAsWritten)
{
  const auto a = file("a.yaml", "robot_avoid_obstacle:\n  cameras_num: 1\n");
  const auto b = file("b.yaml", "robot_avoid_obstacle:\n  robot_descriptions_path: desc/\n");
  const auto empty = file("empty.yaml", "");
  fs::current_path(dir_);
  LayeredYamlConfig config({"empty.yaml", "a.yaml", b});
  std::string value = "unchanged";
  std::string source = "unchanged";
  EXPECT_TRUE(config.getParam({"robot_avoid_obstacle", "robot_descriptions_path"}, value, source));
  EXPECT_EQ("desc/", value);
  EXPECT_EQ(b, source);
  std::string missing_value = "unchanged";
  std::string missing_source = "unchanged";
  EXPECT_FALSE(config.getParam({"robot_avoid_obstacle", "x"}, missing_value, missing_source));
  EXPECT_EQ("unchanged", missing_value);
  EXPECT_EQ("unchanged", missing_source);

  // A relative path stays relative.
  file("rel.yaml", "robot_avoid_obstacle:\n  robot_descriptions_path: d/\n");
  LayeredYamlConfig relative({"rel.yaml"});
  std::string rel_source;
  EXPECT_TRUE(relative.getParam({"robot_avoid_obstacle", "robot_descriptions_path"}, value,
    rel_source));
  EXPECT_EQ("rel.yaml", rel_source);
  (void)a;
  (void)empty;
}
