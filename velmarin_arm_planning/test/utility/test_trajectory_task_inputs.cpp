// Inputs of the trajectory services: pose arrays and the frame change, task texts, CSV pose files
// and the moving-average smoothing.
#include <gtest/gtest.h>

#include <Eigen/Geometry>

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "log_capture.hpp"
#include "velmarin_arm_planning/input_guards.hpp"
#include "velmarin_arm_planning/trajectory_task_inputs.hpp"

namespace
{
using Rows = std::vector<std::vector<double>>;

::testing::AssertionResult near(
  const Eigen::Matrix4d & expected, const Eigen::Matrix4d & actual, double tol = 1e-9)
{
  if ((expected - actual).cwiseAbs().maxCoeff() > tol) {
    return ::testing::AssertionFailure() << "expected\n" << expected << "\nactual\n" << actual;
  }
  return ::testing::AssertionSuccess();
}

Eigen::Matrix4d transform(const Eigen::Vector3d & t, const Eigen::Matrix3d & r)
{
  Eigen::Matrix4d m = Eigen::Matrix4d::Identity();
  m.topLeftCorner<3, 3>() = r;
  m.topRightCorner<3, 1>() = t;
  return m;
}

Eigen::Matrix3d rotZ(double a) {return Eigen::AngleAxisd(a, Eigen::Vector3d::UnitZ()).matrix();}
}  // namespace

TEST(PoseArray, ToMatrixTakesScalarFirstAndNormalises)
{
  const double h = std::sqrt(0.5);
  struct Case
  {
    const char * label;
    std::vector<double> pose;
    Eigen::Matrix4d expected;
  };
  const std::vector<Case> cases = {
    {"identity rotation", {0.1, -0.2, 0.3, 1, 0, 0, 0},
      transform({0.1, -0.2, 0.3}, Eigen::Matrix3d::Identity())},
    {"quaternion of length 2", {0, 0, 0, 2, 0, 0, 0}, Eigen::Matrix4d::Identity()},
    {"quarter turn about z, w first", {1, 2, 3, h, 0, 0, h}, transform({1, 2, 3}, rotZ(M_PI / 2))},
    {"unnormalised quarter turn", {1, 2, 3, 3, 0, 0, 3}, transform({1, 2, 3}, rotZ(M_PI / 2))},
  };
  for (const auto & c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_TRUE(near(c.expected, poseArrayToMatrix(c.pose)));
  }
}

TEST(PoseArray, FrameChangeIsInverseBaseTimesTarget)
{
  const Eigen::Matrix4d target = poseArrayToMatrix({0.4, 0.1, 0.2, 0, 1, 0, 0});
  // The identity base pose leaves the target as given.
  EXPECT_TRUE(near(target, changeToBaseFrame(poseArrayToMatrix({0, 0, 0, 1, 0, 0, 0}), target)));

  // Base at (1, 0, 0) turned a quarter about z: a point at (1, 1, 0) of the caller's frame lies
  // one metre along the base's x axis.
  const double h = std::sqrt(0.5);
  const Eigen::Matrix4d base = poseArrayToMatrix({1, 0, 0, h, 0, 0, h});
  const Eigen::Matrix4d point = transform({1, 1, 0}, rotZ(M_PI / 2));
  EXPECT_TRUE(near(transform({1, 0, 0}, Eigen::Matrix3d::Identity()),
    changeToBaseFrame(base, point)));
}

TEST(TaskText, KeysDefaultsAndErrorsByService)
{
  using Reader = TaskTextReader;
  struct Case
  {
    const char * label;
    std::string text;
    Reader reader;
    bool ok;
    TrajectoryTask expected;
    std::vector<std::string> logged;  // error lines, in order
  };
  TrajectoryTask wb_defaults;
  wb_defaults.trajectory_file = "/tmp/a.csv";
  TrajectoryTask fix_defaults = wb_defaults;
  fix_defaults.error_length = 0.05;
  fix_defaults.force_flag_read = true;
  TrajectoryTask full;
  full.trajectory_file = "b.csv";
  full.force_flag = true;
  full.force_flag_read = true;
  full.force_size = 7.5;
  full.force_frame = 0;
  full.force_direction = 4;
  full.error_length = 0.2;
  TrajectoryTask off = fix_defaults;
  off.trajectory_file.clear();
  TrajectoryTask on_then_failed = off;
  on_then_failed.force_flag = true;
  TrajectoryTask untouched_fix;
  untouched_fix.error_length = 0.05;
  TrajectoryTask empty_wb;
  TrajectoryTask yes_flag = off;
  yes_flag.force_flag = true;

  const std::string all_keys =
    "trajectory_file: b.csv\nforce_flag: true\nforce_size: 7.5\nforce_frame: 0\n"
    "force_direction: 4\nerror_length: 0.2\nunused: 1\n";
  TrajectoryTask full_wb = full;
  full_wb.force_flag = false;
  full_wb.force_flag_read = false;

  const std::vector<Case> cases = {
    {"only the file, water button", "trajectory_file: /tmp/a.csv", Reader::WATER_BUTTON, true,
      wb_defaults, {}},
    {"only the file, fixed trajectory", "trajectory_file: /tmp/a.csv", Reader::FIXED_TRAJECTORY,
      true, fix_defaults, {"No force_control_flag, set false."}},
    {"every key, fixed trajectory", all_keys, Reader::FIXED_TRAJECTORY, true, full, {}},
    {"the water button ignores force_flag", all_keys, Reader::WATER_BUTTON, true, full_wb, {}},
    {"empty text: every default", "", Reader::WATER_BUTTON, true, empty_wb,
      {"No trajectory file"}},
    {"yes switches force control on", "force_flag: yes", Reader::FIXED_TRAJECTORY, true,
      yes_flag, {"No trajectory file"}},
    {"no switches it off", "force_flag: no", Reader::FIXED_TRAJECTORY, true, off,
      {"No trajectory file"}},
    {"maybe is not a boolean", "force_flag: maybe", Reader::FIXED_TRAJECTORY, false,
      untouched_fix, {"No trajectory file", "YAML parsing error: "}},
    {"a word as force frame keeps the flag read before", "force_flag: true\nforce_frame: left",
      Reader::FIXED_TRAJECTORY, false, on_then_failed,
      {"No trajectory file", "YAML parsing error: "}},
    {"error length without a value", "trajectory_file: /tmp/a.csv\nerror_length:",
      Reader::WATER_BUTTON, false, wb_defaults, {"YAML parsing error: "}},
    {"a scalar document", "just words", Reader::WATER_BUTTON, false, empty_wb,
      {"YAML parsing error: "}},
    {"not YAML", "trajectory_file: [unclosed", Reader::WATER_BUTTON, false, empty_wb,
      {"YAML parsing error: "}},
  };
  for (const auto & c : cases) {
    SCOPED_TRACE(c.label);
    test_support::LogCapture log;
    TrajectoryTask task;
    EXPECT_EQ(c.ok, parseTaskText(c.text, c.reader, task));
    EXPECT_EQ(c.expected.trajectory_file, task.trajectory_file);
    EXPECT_EQ(c.expected.force_flag, task.force_flag);
    EXPECT_EQ(c.expected.force_flag_read, task.force_flag_read);
    EXPECT_EQ(c.expected.force_size, task.force_size);
    EXPECT_EQ(c.expected.force_frame, task.force_frame);
    EXPECT_EQ(c.expected.force_direction, task.force_direction);
    EXPECT_EQ(c.expected.error_length, task.error_length);
    const auto lines = log.messages();
    ASSERT_EQ(c.logged.size(), lines.size()) << log.text();
    for (std::size_t i = 0; i < lines.size(); ++i) {
      // The parser's own text follows the fixed start of the error line.
      EXPECT_EQ(0U, lines[i].rfind(c.logged[i], 0)) << lines[i];
      if (c.logged[i] == "YAML parsing error: ") {
        EXPECT_GT(lines[i].size(), c.logged[i].size());
      }
    }
  }
}

TEST(PoseFile, RowsFieldsAndReports)
{
  const double inf = std::numeric_limits<double>::infinity();
  struct Case
  {
    const char * label;
    std::string text;
    Rows rows;
    std::string reported;
  };
  const std::vector<Case> cases = {
    {"blanks and carriage return around numbers", " 0.1, 0.2 ,0.3,1, 0,0 ,0\r\n",
      {{0.1, 0.2, 0.3, 1, 0, 0, 0}}, ""},
    {"no line end on the last line, extra values kept", "1,2,3,4,5,6,7,8\n9,8,7,6,5,4,3",
      {{1, 2, 3, 4, 5, 6, 7, 8}, {9, 8, 7, 6, 5, 4, 3}}, ""},
    {"header of words gives an empty row", "x,y,z,qw,qx,qy,qz\n1,2,3,4,5,6,7\n",
      {{}, {1, 2, 3, 4, 5, 6, 7}},
      "Invalid number: x\nInvalid number: y\nInvalid number: z\nInvalid number: qw\n"
      "Invalid number: qx\nInvalid number: qy\nInvalid number: qz\n"},
    {"two commas in a row", "0.1,,0.3\n", {{0.1, 0.3}}, "Invalid number: \n"},
    {"a comma ending the line adds nothing", "1,2,\n", {{1, 2}}, ""},
    {"empty line gives an empty row", "1\n\n2\n", {{1}, {}, {2}}, ""},
    {"numeric prefix, exponent, hexadecimal, infinity", "2abc,1e-3,0x10,inf\n",
      {{2, 1e-3, 16, inf}}, ""},
    {"out of the range of a double", "1e999,5\n", {{5}}, "Invalid number: 1e999\n"},
    {"empty file", "", {}, ""},
  };
  for (const auto & c : cases) {
    SCOPED_TRACE(c.label);
    std::istringstream in(c.text);
    std::ostringstream errors;
    EXPECT_EQ(c.rows, readPoseRows(in, errors));
    EXPECT_EQ(c.reported, errors.str());
  }
}

TEST(PoseFile, OpensByPathAndFindsShortRows)
{
  const std::uint64_t cap = 1000;
  Rows rows = {{42}};
  EXPECT_NE("", readPoseFile("/nonexistent/dir/poses.csv", cap, rows));
  EXPECT_NE("", readPoseFile("", cap, rows));
  EXPECT_EQ((Rows{{42}}), rows);

  const auto path = std::filesystem::temp_directory_path() /
    ("trajectory_inputs_" + std::to_string(::getpid()) + ".csv");
  std::ofstream(path) << "1,2,3,1,0,0,0\n4,5,6,1,0,0,0\n";
  EXPECT_EQ("", readPoseFile(path.string(), cap, rows));
  EXPECT_EQ((Rows{{1, 2, 3, 1, 0, 0, 0}, {4, 5, 6, 1, 0, 0, 0}}), rows);

  // Refused whole, before any row is read: over the size cap, a line beyond the line cap, and
  // files that are no regular files (a directory, an endless device).
  rows = {{42}};
  EXPECT_NE("", readPoseFile(path.string(), 20, rows));
  std::ofstream(path) << "1,2,3,1,0,0,0\n" << std::string(kMaxPoseFileLineLength + 1, '1') << "\n";
  EXPECT_NE("", readPoseFile(path.string(), 100000, rows));
  EXPECT_NE("", readPoseFile(std::filesystem::temp_directory_path().string(), cap, rows));
  EXPECT_NE("", readPoseFile("/dev/zero", cap, rows));
  EXPECT_EQ((Rows{{42}}), rows);
  std::filesystem::remove(path);

  EXPECT_EQ(-1, firstRowWithoutPose({{1, 2, 3, 1, 0, 0, 0}, {4, 5, 6, 1, 0, 0, 0}}));
  EXPECT_EQ(-1, firstRowWithoutPose({}));
  EXPECT_EQ(1, firstRowWithoutPose({{1, 2, 3, 4, 5, 6, 7}, {1, 2, 3, 4, 5, 6}, {}}));
}

TEST(PoseFile, BadFieldsAreQuotedShort)
{
  std::istringstream in(std::string(500, 'a') + ",1\n");
  std::ostringstream errors;
  EXPECT_EQ((Rows{{1}}), readPoseRows(in, errors));
  EXPECT_EQ("Invalid number: " + std::string(80, 'a') + "\n", errors.str());
}

TEST(TaskText, ForceValuesMustNarrowToFloat)
{
  struct Case
  {
    const char * label;
    const char * text;
    bool usable;
  };
  const std::vector<Case> cases = {
    {"defaults", "trajectory_file: a.csv", true},
    {"ordinary values", "force_size: 5.5\nerror_length: 0.1", true},
    {"infinite force size", "force_size: .inf", false},
    {"force size beyond float", "force_size: 1e300", false},
    {"error length not a number", "error_length: .nan", false},
    {"error length beyond float", "error_length: -1e39", false},
  };
  for (const auto & c : cases) {
    SCOPED_TRACE(c.label);
    TrajectoryTask task;
    ASSERT_TRUE(parseTaskText(c.text, TaskTextReader::WATER_BUTTON, task));
    EXPECT_EQ(c.usable, checkTaskForceValues(task).empty());
  }
}

TEST(Smoothing, MovingAverageTrailsAndRefusesBadWindows)
{
  struct Case
  {
    std::vector<double> values;
    int window;
    std::vector<double> expected;  // empty: refused
  };
  const std::vector<Case> cases = {
    {{1, 2, 3, 4}, 2, {1, 1.5, 2.5, 3.5}},
    {{1, 2, 3, 4}, 4, {1, 1.5, 2, 2.5}},
    {{1, 2, 3, 4}, 1, {1, 2, 3, 4}},
    {{1, 2, 3, 4}, 5, {}},
    {{1, 2, 3, 4}, 0, {}},
    {{1, 2, 3, 4}, -1, {}},
    {{}, 1, {}},
  };
  for (const auto & c : cases) {
    SCOPED_TRACE(::testing::Message() << "window " << c.window << " over " << c.values.size());
    ::testing::internal::CaptureStderr();
    const auto out = movingAverageFilter(c.values, c.window);
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_EQ(c.expected.size(), out.size());
    for (std::size_t i = 0; i < out.size(); ++i) {
      EXPECT_DOUBLE_EQ(c.expected[i], out[i]) << i;
    }
    EXPECT_EQ(c.expected.empty() ? "Invalid window size.\n" : "", err);
  }
}

TEST(Smoothing, JointColumnsAreFilteredSeparately)
{
  struct Case
  {
    const char * label;
    Rows joints;
    int window;
    Rows expected;
    int refusals;  // "Invalid window size." lines
  };
  const std::vector<Case> cases = {
    {"three waypoints, window 3", {{0, 10}, {3, 10}, {6, 10}}, 3,
      {{0, 10}, {1.5, 10}, {3, 10}}, 0},
    {"window larger than the waypoints: no joint values", {{0, 10}, {3, 10}}, 3, {}, 2},
    {"no waypoint", {}, 3, {}, 0},
    {"waypoints without joints", {{}, {}}, 5, {{}, {}}, 0},
  };
  for (const auto & c : cases) {
    SCOPED_TRACE(c.label);
    ::testing::internal::CaptureStderr();
    const Rows out = smoothJointTrajectory(c.joints, c.window);
    const std::string err = ::testing::internal::GetCapturedStderr();
    ASSERT_EQ(c.expected.size(), out.size());
    for (std::size_t k = 0; k < out.size(); ++k) {
      ASSERT_EQ(c.expected[k].size(), out[k].size());
      for (std::size_t j = 0; j < out[k].size(); ++j) {
        EXPECT_DOUBLE_EQ(c.expected[k][j], out[k][j]);
      }
    }
    int refusals = 0;
    for (auto p = err.find("Invalid window size."); p != std::string::npos;
      p = err.find("Invalid window size.", p + 1))
    {
      ++refusals;
    }
    EXPECT_EQ(c.refusals, refusals);
  }
}
