#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "config_owner.hpp"
#include "log_capture.hpp"
#include "velmarin_arm_planning/config_read_in.hpp"

namespace fs = std::filesystem;
using test_support::LogCapture;

namespace
{

/// Runs the read-in on configuration texts written to a fresh directory, and keeps the log.
class ReadIn : public ::testing::Test
{
protected:
  void SetUp() override
  {
    cwd_ = fs::current_path();
    dir_ = fs::temp_directory_path() /
      ("config_read_in_" + std::to_string(::getpid()) + "_" +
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
    const auto path = dir_ / name;
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
    return path.string();
  }

  /// Reads `files` into `owner` and returns the logged messages.
  std::vector<std::string> read(
    const std::vector<std::string> & files, ConfigOwner & owner,
    std::vector<ToolConfig> tools = {})
  {
    LogCapture capture;
    LayeredYamlConfig config(files);
    ConfigReadIn<ConfigOwner>::run(
      owner, config, [&]() {
        tool_loader_called_before_end_ = capture.messages().size();
        return tools;
      },
      VELMARIN_LOG_LOCATION);
    return capture.messages();
  }

  static std::size_t count(const std::vector<std::string> & messages, const std::string & text)
  {
    return static_cast<std::size_t>(std::count(messages.begin(), messages.end(), text));
  }

  static bool has(const std::vector<std::string> & messages, const std::string & text)
  {
    return count(messages, text) > 0;
  }

  fs::path cwd_;
  fs::path dir_;
  std::size_t tool_loader_called_before_end_ = 0;
};

std::string readFile(const std::string & path)
{
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

TEST_F(ReadIn, WithoutFilesEveryKeyTakesItsDefaultInOrder)
{
  ConfigOwner owner;
  const auto messages = read({}, owner);

  std::string transcript;
  for (const auto & m : messages) {
    transcript += m + "\n";
  }
  const std::string golden = readFile(
    std::string(std::getenv("VELMARIN_TEST_DATA")) + "/config_defaults_transcript.txt");
  EXPECT_EQ(golden, transcript);

  EXPECT_FALSE(owner.real_robot_flag_);
  EXPECT_EQ(3, owner.cameras_num_);
  EXPECT_TRUE(owner.force_control_);
  EXPECT_TRUE(owner.async_update_camera_topic_flag_);
  EXPECT_EQ(0.005, owner.resolution_);
  EXPECT_EQ(25, owner.mean_K_);
  EXPECT_EQ(1000000.0, owner.camera3_sleep_time_);
  EXPECT_EQ(0.1F, owner.straight_dist_);
  EXPECT_EQ(1.0, owner.garbage_size_scale_);
  EXPECT_EQ(0.02, owner.garbage_size_margin_);
  EXPECT_TRUE(owner.tool_matrix_.isIdentity());
  EXPECT_EQ((std::vector<double>{-0.75, 0.75, 0.3, 0.6}), owner.place_area_thmin_thmax_rmin_rmax_);
  EXPECT_EQ(5, owner.ground_grab_waypoints_.size());
  EXPECT_EQ(0.0F, owner.camera2_intrinsic_.cy);
  EXPECT_FLOAT_EQ(-0.276547F, owner.camera1_to_robot_base_(1, 3));
  EXPECT_FLOAT_EQ(0.999305F, owner.camera3_to_robot_tcp_(2, 2));
  EXPECT_EQ("/berxel_camera2/berxel_camera2/depth/depth_raw", owner.camera2_depth_topic_);
  // Task constants without a key keep the values they started with.
  EXPECT_EQ(0.6, owner.r_min_);
  EXPECT_EQ(3000, owner.suck_sleep_ms_);
  EXPECT_TRUE(owner.take_photo_color_topic_.empty());
  EXPECT_TRUE(owner.tcp_translation_.isZero());
  // The tool table is read last, right before the closing banner.
  EXPECT_EQ(messages.size() - 1, tool_loader_called_before_end_);
}

TEST_F(ReadIn, FoundValuesAndTheirLines)
{
  const auto f = file("para.yaml",
      "robot_avoid_obstacle:\n"
      "  real_robot_flag: true\n"
      "  cameras_num: 2\n"
      "  force_control: false\n"
      "  straight_dist: 0.25\n"
      "  urdf_path:\n"
      "  trans_point_cloud_dist: [0.1, 0.2, 0.3, 0.4]\n"
      "point_clouds:\n"
      "  resolution: 0.01\n"
      "  mean_K: 40\n"
      "waypoints:\n"
      "  ground_grab: [1, 2, 3, 4, 5, 6]\n"
      "  onchair_grab: []\n"
      "color_camera1:\n"
      "  camera_extrinsic:\n"
      "    data: [1, 0, 0, 0.1, 0, 1, 0, 0.2, 0, 0, 1, 0.3, 0, 0, 0, 1, 9, 9, 9, 9]\n"
      "  camera_intrinsic:\n"
      "    fx: 615\n"
      "    fy: 616.5\n"
      "grab_garbage_module:\n"
      "  grab_garbage_flag: true\n"
      "  tool_matrix:\n"
      "    data: [1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17]\n"
      "  place_area_thmin_thmax_rmin_rmax: [-1, 1, 0.2, 0.5]\n"
      "record_bag:\n"
      "  enable_record_bag: true\n"
      "  topics: [/a, /b]\n"
      "take_photo:\n"
      "  r_min: 0.4\n"
      "  take_photo_color_topic: /color\n"
      "arm_toilet_lid_action:\n"
      "  suck_sleep_ms: 100\n"
      "  tcp_translation: [0.01, 0.02, 0.03, 9]\n"
      "  lift_suck_init_q: [0, 0, 0, 2]\n");
  ConfigOwner owner;
  const auto m = read({f}, owner);

  EXPECT_TRUE(owner.real_robot_flag_);
  EXPECT_TRUE(has(m, "real_robot_flag_: true"));
  EXPECT_TRUE(has(m, "cameras_num_: 2"));
  EXPECT_FALSE(owner.force_control_);
  EXPECT_TRUE(has(m, "force_control_: 0"));
  EXPECT_TRUE(has(m, "straight_dist_: 0.25"));
  // A key present without a value is found and reads as the text "null".
  EXPECT_EQ("null", owner.urdf_path_);
  EXPECT_TRUE(has(m, "urdf_path_: null"));
  EXPECT_EQ(Eigen::Vector3d(0.1, 0.2, 0.3), owner.trans_point_cloud_dist_);
  EXPECT_TRUE(has(m, "trans_point_cloud_dist_:\n0.1 0.2 0.3"));
  EXPECT_TRUE(has(m, "resolution_: 0.01"));
  EXPECT_TRUE(has(m, "mean_K_: 40"));
  EXPECT_TRUE(has(m, "point_cloud_minx_ not found, default: -0.85"));

  EXPECT_EQ(6, owner.ground_grab_waypoints_.size());
  EXPECT_EQ(6.0, owner.ground_grab_waypoints_(5));
  EXPECT_TRUE(has(m, "ground_grab_waypoints_:\n1 2 3 4 5 6"));
  EXPECT_EQ(0, owner.onchair_grab_waypoints_.size());
  EXPECT_TRUE(has(m, "onchair_grab_waypoints_:\n"));

  Eigen::Matrix4f expected_camera = Eigen::Matrix4f::Identity();
  expected_camera.block<3, 1>(0, 3) << 0.1F, 0.2F, 0.3F;
  EXPECT_EQ(expected_camera, owner.camera1_to_robot_base_);
  EXPECT_TRUE(has(m, "camera1_to_robot_base_:\n  1   0   0 0.1\n  0   1   0 0.2\n"
    "  0   0   1 0.3\n  0   0   0   1"));
  EXPECT_EQ(615.0F, owner.camera1_intrinsic_.fx);
  EXPECT_TRUE(has(m, "camera1_intrinsic.fx: 615"));
  EXPECT_TRUE(has(m, "camera1_intrinsic.fy: 616.5"));
  EXPECT_TRUE(has(m, "camera1_intrinsic.cx not found, default: 0"));

  EXPECT_TRUE(has(m, "grab_garbage_flag_: true"));
  EXPECT_EQ(1.0, owner.tool_matrix_(0, 0));
  EXPECT_EQ(4.0, owner.tool_matrix_(0, 3));
  EXPECT_EQ(13.0, owner.tool_matrix_(3, 0));
  EXPECT_EQ(16.0, owner.tool_matrix_(3, 3));
  EXPECT_TRUE(has(m, "place_area_thmin_thmax_rmin_rmax_: -1, 1, 0.2, 0.5, "));

  EXPECT_TRUE(owner.enable_record_bag_.load());
  EXPECT_TRUE(has(m, "enable_record_bag_: true"));
  const auto topics_line = std::find(m.begin(), m.end(), "topics_:");
  ASSERT_NE(m.end(), topics_line);
  ASSERT_LT(std::distance(m.begin(), topics_line) + 2, static_cast<long>(m.size()));
  EXPECT_EQ("/a", *(topics_line + 1));
  EXPECT_EQ("/b", *(topics_line + 2));

  // Task constants: taken silently; lists logged once when found.
  EXPECT_EQ(0.4, owner.r_min_);
  EXPECT_EQ("/color", owner.take_photo_color_topic_);
  EXPECT_EQ(100, owner.suck_sleep_ms_);
  EXPECT_EQ(Eigen::Vector3d(0.01, 0.02, 0.03), owner.tcp_translation_);
  EXPECT_EQ(1u, count(m, "tcp_translation_:\n0.01 0.02 0.03"));
  EXPECT_EQ(0.0, owner.lift_suck_init_q_.w());
  EXPECT_EQ(2.0, owner.lift_suck_init_q_.z());
  EXPECT_TRUE(has(m, "lift_suck_init_q_:\n0i + 0j + 2k + 0"));
  for (const auto & line : m) {
    EXPECT_EQ(std::string::npos, line.find("r_min")) << line;
    EXPECT_EQ(std::string::npos, line.find("suck_sleep_ms")) << line;
  }
}

TEST_F(ReadIn, ValuesThatCannotBeUsedAreReplacedWithAnError)
{
  struct Case
  {
    const char * label;
    std::string yaml;
    std::vector<std::string> lines;  // in this order, consecutively
    std::function<void(const ConfigOwner &)> check;
  };
  const std::vector<Case> cases = {
    {"zero resolution", "point_clouds:\n  resolution: 0\n",
      {"resolution_: 0", "resolution_ = 0 is not positive, using 0.005"},
      [](const ConfigOwner & o) {EXPECT_EQ(0.005, o.resolution_);}},
    {"negative resolution", "point_clouds:\n  resolution: -0.1\n",
      {"resolution_: -0.1", "resolution_ = -0.1 is not positive, using 0.005"},
      [](const ConfigOwner & o) {EXPECT_EQ(0.005, o.resolution_);}},
    {"mean_K zero", "point_clouds:\n  mean_K: 0\n",
      {"mean_K_: 0", "mean_K_ = 0 is less than 1, using 25"},
      [](const ConfigOwner & o) {EXPECT_EQ(25, o.mean_K_);}},
    {"negative sleep time", "color_camera3:\n  sleep_time: -5\n",
      {"camera3_sleep_time_: -5", "camera3_sleep_time_ = -5 is negative, using 0"},
      [](const ConfigOwner & o) {EXPECT_EQ(0.0, o.camera3_sleep_time_);}},
    {"two-number translation", "robot_avoid_obstacle:\n  trans_point_cloud_dist: [1, 2]\n",
      {"trans_point_cloud_dist_ needs 3 numbers but has 2, using the default",
        "trans_point_cloud_dist_ not found, default:\n-0.07     0     0"},
      [](const ConfigOwner & o) {
        EXPECT_EQ(Eigen::Vector3d(-0.07, 0, 0), o.trans_point_cloud_dist_);
      }},
    {"fifteen-number tool matrix",
      "grab_garbage_module:\n  tool_matrix:\n    data: [1,2,3,4,5,6,7,8,9,10,11,12,13,14,15]\n",
      {"tool_matrix_ needs 16 numbers but has 15, using the default",
        "tool_matrix_ not found, default:\n1 0 0 0\n0 1 0 0\n0 0 1 0\n0 0 0 1"},
      [](const ConfigOwner & o) {EXPECT_TRUE(o.tool_matrix_.isIdentity());}},
    {"short camera extrinsic", "color_camera2:\n  camera_extrinsic:\n    data: []\n",
      {"camera2_to_robot_base_ needs 16 numbers but has 0, using the default"},
      [](const ConfigOwner & o) {EXPECT_FLOAT_EQ(0.790284F, o.camera2_to_robot_base_(0, 1));}},
    {"three-number place area",
      "grab_garbage_module:\n  place_area_thmin_thmax_rmin_rmax: [1, 2, 3]\n",
      {"place_area_thmin_thmax_rmin_rmax_ needs 4 numbers but has 3, using the default",
        "place_area_thmin_thmax_rmin_rmax_ not found, default: -0.75, 0.75, 0.3, 0.6, "},
      [](const ConfigOwner & o) {EXPECT_EQ(4u, o.place_area_thmin_thmax_rmin_rmax_.size());}},
    {"one-number lid offset", "arm_toilet_lid_action:\n  tcp_translation: [1]\n",
      {"tcp_translation_ needs 3 numbers but has 1, keeping (0, 0, 0)"},
      [](const ConfigOwner & o) {EXPECT_TRUE(o.tcp_translation_.isZero());}},
    {"three-number quaternion", "arm_toilet_lid_action:\n  release_suck_init_q: [1, 0, 0]\n",
      {"release_suck_init_q_ needs 4 numbers but has 3, keeping the start value"},
      [](const ConfigOwner & o) {
        EXPECT_TRUE(o.release_suck_init_q_.coeffs().isApprox(
          Eigen::Quaterniond::Identity().coeffs()));
      }},
  };
  int i = 0;
  for (const auto & c : cases) {
    SCOPED_TRACE(c.label);
    const auto f = file("case" + std::to_string(i++) + ".yaml", c.yaml);
    ConfigOwner owner;
    const auto m = read({f}, owner);
    const auto first = std::find(m.begin(), m.end(), c.lines.front());
    ASSERT_NE(m.end(), first);
    for (std::size_t k = 1; k < c.lines.size(); ++k) {
      ASSERT_LT(std::distance(m.begin(), first) + static_cast<long>(k), static_cast<long>(m.size()));
      EXPECT_EQ(c.lines[k], *(first + static_cast<long>(k)));
    }
    c.check(owner);
  }
}

// The tool matrix is stored and logged as written; the pose every computation uses is a rigid
// transform: the same matrix, or for a rotation written to a few decimals the nearest one, with a
// warning. Anything else is kept as written and named in an error line.
TEST_F(ReadIn, ToolMatrixIsComputedWithAsARigidTransform)
{
  Eigen::Matrix4d turned;
  turned << 0.866, -0.5, 0, 0, 0.5, 0.866, 0, 0, 0, 0, 1, 0.12, 0, 0, 0, 1;
  // The same turn written to all the digits a double holds.
  Eigen::Matrix4d exact;
  exact << 0.8660254037844387, -0.5, 0, 0, 0.5, 0.8660254037844387, 0, 0, 0, 0, 1, 0.12, 0, 0, 0,
    1;
  Eigen::Matrix4d sixteen;
  sixteen << 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16;
  struct Case
  {
    const char * label;
    std::string data;
    Eigen::Matrix4d written;
    std::string line;  // after the matrix line; "" none
    bool repaired;     // computed with as a rotation near `exact`
  };
  const std::vector<Case> cases = {
    {"rounded to three decimals", "[0.866, -0.5, 0, 0, 0.5, 0.866, 0, 0, 0, 0, 1, 0.12, 0, 0, 0, 1]",
      turned, "tool_matrix_ is 3.1e-05 from a rotation (rounded values?): using the nearest rigid "
      "transform", true},
    {"numbers 1 to 16", "[1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16]", sixteen,
      "tool_matrix_ is no rigid transform (bottom row not 0 0 0 1): every pose goal with this "
      "tool will fail", false},
    {"exact", "[0.8660254037844387, -0.5, 0, 0, 0.5, 0.8660254037844387, 0, 0, 0, 0, 1, 0.12,"
      " 0, 0, 0, 1]", exact, "", false},
  };
  int i = 0;
  for (const auto & c : cases) {
    SCOPED_TRACE(c.label);
    const auto f = file("tool" + std::to_string(i++) + ".yaml",
        "grab_garbage_module:\n  tool_matrix:\n    data: " + c.data + "\n");
    ConfigOwner owner;
    LogCapture capture;
    const auto m = read({f}, owner);
    EXPECT_EQ(c.written, owner.tool_matrix_);
    const auto matrix_line = std::find_if(m.begin(), m.end(), [](const std::string & line) {
          return line.rfind("tool_matrix_:\n", 0) == 0;
        });
    ASSERT_NE(m.end(), matrix_line);
    ASSERT_NE(m.end(), matrix_line + 1);
    if (c.line.empty()) {
      EXPECT_EQ(0u, (matrix_line + 1)->rfind("pointcloud_input_source_", 0)) << *(matrix_line + 1);
      EXPECT_EQ(c.written, owner.rigid_tool_matrix_);
      continue;
    }
    EXPECT_EQ(c.line, *(matrix_line + 1));
    if (c.repaired) {
      EXPECT_NE(std::string::npos, capture.text().find("[WARN] tool_matrix_ is 3.1e-05"));
      EXPECT_LT((owner.rigid_tool_matrix_ - exact).norm(), 3e-3);
      const Eigen::Matrix3d r = owner.rigid_tool_matrix_.topLeftCorner<3, 3>();
      EXPECT_LT((r.transpose() * r - Eigen::Matrix3d::Identity()).norm(), 1e-12);
      EXPECT_EQ(Eigen::RowVector4d(0, 0, 0, 1), owner.rigid_tool_matrix_.row(3));
    } else {
      EXPECT_NE(std::string::npos, capture.text().find("[ERROR] tool_matrix_ is no rigid"));
      EXPECT_EQ(c.written, owner.rigid_tool_matrix_);
    }
  }
}

TEST_F(ReadIn, DescriptionDirectoryIsRelativeToItsFileAsWritten)
{
  fs::create_directories(dir_ / "config");
  const std::string key = "robot_avoid_obstacle:\n  robot_descriptions_path: desc/\n";
  const auto absolute = file("robot/para.yaml", key);
  file("config/para.yaml", key);
  const auto absolute_value = file("abs/para.yaml",
      "robot_avoid_obstacle:\n  robot_descriptions_path: /opt/desc/\n");
  const auto second = file("second.yaml", key);
  const auto first = file("first.yaml", "robot_avoid_obstacle:\n  cameras_num: 1\n");

  struct Case
  {
    const char * label;
    fs::path cwd;
    std::vector<std::string> files;
    std::string expected;
  };
  const std::vector<Case> cases = {
    {"absolute file path", dir_, {absolute}, (dir_ / "robot").string() + "/desc/"},
    {"relative file path", dir_, {"config/para.yaml"}, "config/desc/"},
    {"file without directory", dir_ / "config", {"para.yaml"}, "/desc/"},
    {"absolute value is still appended", dir_, {absolute_value},
      (dir_ / "abs").string() + "//opt/desc/"},
    {"only the second file holds it", dir_, {first, second}, dir_.string() + "/desc/"},
    {"missing", dir_, {first},
      "./src/robot_avoid_obstacle/resources/robot_descriptions/rm_65_description/"},
  };
  for (const auto & c : cases) {
    SCOPED_TRACE(c.label);
    fs::current_path(c.cwd);
    ConfigOwner owner;
    const auto m = read(c.files, owner);
    EXPECT_EQ(c.expected, owner.robot_descriptions_path_);
    const bool missing = std::string(c.label) == "missing";
    EXPECT_TRUE(has(m, std::string("robot_descriptions_path_") +
      (missing ? " not found, default: " : ": ") + c.expected));
  }
}

TEST_F(ReadIn, LaterFileFillsKeysTheFirstLacks)
{
  const auto a = file("a.yaml",
      "point_clouds:\n  resolution: 0.02\ncolor_camera1:\n  camera_intrinsic:\n    fx: 1\n");
  const auto b = file("b.yaml",
      "point_clouds:\n  resolution: 0.5\n  mean_K: 7\ncolor_camera1:\n  camera_intrinsic:\n"
      "    fx: 2\n    cx: 3\narm_toilet_lid_action:\n  suck_sleep_ms: 5\n");
  ConfigOwner owner;
  read({a, b}, owner);
  EXPECT_EQ(0.02, owner.resolution_);
  EXPECT_EQ(7, owner.mean_K_);
  EXPECT_EQ(1.0F, owner.camera1_intrinsic_.fx);
  EXPECT_EQ(3.0F, owner.camera1_intrinsic_.cx);
  EXPECT_EQ(5, owner.suck_sleep_ms_);
}

TEST_F(ReadIn, EmptyTopicListLogsOnlyItsHeading)
{
  const auto f = file("topics.yaml", "record_bag:\n  topics: []\n  bag_files_home: /bags\n");
  ConfigOwner owner;
  const auto m = read({f}, owner);
  const auto heading = std::find(m.begin(), m.end(), "topics_:");
  ASSERT_NE(m.end(), heading);
  EXPECT_EQ("arm_cam_color_topic_ not found, default: /camera_06/color/image_raw", *(heading + 1));
  EXPECT_TRUE(has(m, "bag_files_home_: /bags"));
}

TEST_F(ReadIn, WrongTypesLeaveTheReadIn)
{
  const auto text_count = file("a.yaml", "robot_avoid_obstacle:\n  cameras_num: three\n");
  const auto plain_section = file("b.yaml", "robot_avoid_obstacle: 5\n");
  for (const auto & f : {text_count, plain_section}) {
    SCOPED_TRACE(f);
    ConfigOwner owner;
    EXPECT_THROW(read({f}, owner), YAML::Exception);
  }
}

TEST_F(ReadIn, ToolTableIsStoredAsLoaded)
{
  ToolConfig tool;
  tool.name = "suction";
  tool.matrix(2, 3) = 0.1;
  ConfigOwner owner;
  read({}, owner, {tool, tool});
  ASSERT_EQ(2u, owner.tools_.size());
  EXPECT_EQ("suction", owner.tools_[1].name);
  EXPECT_EQ(0.1, owner.tools_[1].matrix(2, 3));
}
