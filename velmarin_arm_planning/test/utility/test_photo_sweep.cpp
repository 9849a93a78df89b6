// The take-photo sweep's poses (grid, candidate orientations, tool matrices) and the text of the
// files it writes.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include <yaml-cpp/yaml.h>

#include "velmarin_arm_planning/photo_sweep.hpp"

namespace fs = std::filesystem;

namespace
{
constexpr double kDeg = 3.141592653589793 / 180.0;
constexpr double kA = 0.7071068;

/// The distinct values of one coordinate, in order of first appearance.
std::vector<double> distinct(
  const std::vector<PhotoSweepPosition> & positions, double PhotoSweepPosition::* member)
{
  std::vector<double> out;
  for (const auto & p : positions) {
    if (std::find(out.begin(), out.end(), p.*member) == out.end()) {
      out.push_back(p.*member);
    }
  }
  return out;
}

/// The constructor settings with `change` applied.
template<typename Change>
PhotoSweepSettings with(Change change)
{
  PhotoSweepSettings s;
  change(s);
  return s;
}
}  // namespace

TEST(PhotoSweepGrid, ConstructorSettingsGiveThirtyTwoPositionsInVisitingOrder)
{
  const PhotoSweepSettings s;
  const auto positions = photoSweepPositions(s);
  ASSERT_EQ(2u * 4u * 4u, positions.size());

  // r descending by subtraction: the second radius keeps the rounding error of 0.9 - 0.3.
  EXPECT_EQ(0.9, positions.front().r);
  EXPECT_EQ(0.9 - 0.3, positions.back().r);
  EXPECT_GT(positions.back().r, 0.6);

  const auto ry = distinct(positions, &PhotoSweepPosition::Ry);
  const auto rz = distinct(positions, &PhotoSweepPosition::Rz);
  ASSERT_EQ(4u, ry.size());
  ASSERT_EQ(4u, rz.size());
  const double ry_deg[] = {-45, -15, 15, 45};
  const double rz_deg[] = {45, 75, 105, 135};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_NEAR(ry_deg[i] * kDeg, ry[i], 1e-12) << i;
    EXPECT_NEAR(rz_deg[i] * kDeg, rz[i], 1e-12) << i;
  }
  // The last azimuth passes the exclusive bound only because the running sum stays below it.
  EXPECT_LT(rz[3], photoSweepRadians(135));

  // r outermost, Rz innermost.
  EXPECT_EQ(positions[0].Ry, positions[3].Ry);
  EXPECT_NE(positions[0].Rz, positions[1].Rz);
  EXPECT_NE(positions[3].Ry, positions[4].Ry);
  EXPECT_EQ(positions[0].r, positions[15].r);
  EXPECT_NE(positions[15].r, positions[16].r);

  // First position: r 0.9, elevation -45, azimuth 45, on the base's negative-x side.
  const double c = std::cos(-45 * kDeg) * 0.9;
  EXPECT_NEAR(-c * std::sin(45 * kDeg), positions[0].point.x(), 1e-12);
  EXPECT_NEAR(-c * std::cos(45 * kDeg), positions[0].point.y(), 1e-12);
  EXPECT_NEAR(0.9 * std::sin(-45 * kDeg), positions[0].point.z(), 1e-12);
  for (const auto & p : positions) {
    EXPECT_NEAR(p.r, p.point.norm(), 1e-12);
    EXPECT_LT(p.point.x(), 0.0);
  }
}

TEST(PhotoSweepGrid, EdgeRangesByCase)
{
  struct Case
  {
    const char * label;
    PhotoSweepSettings settings;
    std::size_t positions;
    std::size_t orientations;
  };
  const std::vector<Case> cases = {
    {"r_max below r_min", with([](auto & s) {s.r_max = 0.5;}), 0, 8},
    {"Ry_min above Ry_max", with([](auto & s) {s.Ry_min = 50;}), 0, 8},
    {"Rz_min equal to Rz_max: the azimuth bound is exclusive",
      with([](auto & s) {s.Rz_max = 45;}), 0, 8},
    {"Ry_min equal to Ry_max: one elevation", with([](auto & s) {s.Ry_max = -45;}), 2 * 1 * 4, 8},
    {"r_min equal to r_max: one radius", with([](auto & s) {s.r_min = 0.9;}), 1 * 4 * 4, 8},
    {"pitch range empty: yaws only", with([](auto & s) {s.theta_p_min = 50;}), 32, 4},
    {"yaw range empty: pitches only", with([](auto & s) {s.theta_y_min = 50;}), 32, 4},
    {"both offsets a single zero", with([](auto & s) {
        s.theta_p_min = s.theta_p_max = 0; s.theta_y_min = s.theta_y_max = 0;
      }), 32, 2},
    {"inclusive upper bounds meet exactly", with([](auto & s) {
        s.Ry_min = 0; s.Ry_max = 60; s.Ry_det = 30; s.theta_p_min = 0; s.theta_p_max = 90;
        s.theta_p_det = 45;
      }), 2 * 3 * 4, 3 + 4},
  };
  for (const auto & c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ("", checkPhotoSweepSettings(c.settings));
    EXPECT_EQ(c.positions, photoSweepPositions(c.settings).size());
    EXPECT_EQ(c.orientations, photoSweepOrientations(c.settings).size());
  }
}

TEST(PhotoSweepGrid, InclusiveBoundsAWholeNumberOfStepsAwayAreVisited)
{
  // The running sums miss such a bound by a rounding error to either side. The azimuths keep
  // the constructor values: four of them.
  struct Case
  {
    const char * label;
    PhotoSweepSettings settings;
    std::size_t radii;
    std::size_t elevations;
    std::size_t pitches;
    std::size_t yaws;
  };
  const std::vector<Case> cases = {
    {"elevations -30 to 30 by 10",
      with([](auto & s) {s.Ry_min = -30; s.Ry_max = 30; s.Ry_det = 10;}), 2, 7, 4, 4},
    {"elevations -60 to 60 by 20",
      with([](auto & s) {s.Ry_min = -60; s.Ry_max = 60; s.Ry_det = 20;}), 2, 7, 4, 4},
    {"radii 0.9 down to 0.3 by 0.2",
      with([](auto & s) {s.r_min = 0.3; s.r_det = 0.2;}), 4, 4, 4, 4},
    {"radii 0.75 down to 0.6 by 0.05",
      with([](auto & s) {s.r_max = 0.75; s.r_det = 0.05;}), 4, 4, 4, 4},
    {"pitches -50 to 50 by 10",
      with([](auto & s) {s.theta_p_min = -50; s.theta_p_max = 50; s.theta_p_det = 10;}),
      2, 4, 11, 4},
    {"yaws -30 to 30 by 10",
      with([](auto & s) {s.theta_y_min = -30; s.theta_y_max = 30; s.theta_y_det = 10;}),
      2, 4, 4, 7},
    // A bound off the steps ends the range on the last step before it.
    {"elevations -30 to a hair below 30 by 10",
      with([](auto & s) {s.Ry_min = -30; s.Ry_max = 29.999; s.Ry_det = 10;}), 2, 6, 4, 4},
    {"radii 0.9 down to 0.35 by 0.2",
      with([](auto & s) {s.r_min = 0.35; s.r_det = 0.2;}), 3, 4, 4, 4},
    {"radii 0.9 down to a hair above 0.3 by 0.2",
      with([](auto & s) {s.r_min = 0.30001; s.r_det = 0.2;}), 3, 4, 4, 4},
    {"pitches -50 to a hair below 50 by 10",
      with([](auto & s) {s.theta_p_min = -50; s.theta_p_max = 49.999; s.theta_p_det = 10;}),
      2, 4, 10, 4},
  };
  for (const auto & c : cases) {
    SCOPED_TRACE(c.label);
    const PhotoSweepSettings & s = c.settings;
    ASSERT_EQ("", checkPhotoSweepSettings(s));
    const auto positions = photoSweepPositions(s);
    ASSERT_EQ(c.radii * c.elevations * 4, positions.size());
    const auto radii = distinct(positions, &PhotoSweepPosition::r);
    const auto elevations = distinct(positions, &PhotoSweepPosition::Ry);
    ASSERT_EQ(c.radii, radii.size());
    ASSERT_EQ(c.elevations, elevations.size());
    EXPECT_NEAR(s.r_max - static_cast<double>(c.radii - 1) * s.r_det, radii.back(), 1e-12);
    EXPECT_NEAR(photoSweepRadians(s.Ry_min + static_cast<double>(c.elevations - 1) * s.Ry_det),
      elevations.back(), 1e-12);
    EXPECT_EQ(c.pitches + c.yaws, photoSweepOrientations(s).size());
  }
}

TEST(PhotoSweepGrid, EndlessSettingsAreRefusedAndGiveNothing)
{
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case
  {
    const char * key;
    double PhotoSweepSettings::* member;
    double value;
  };
  const std::vector<Case> cases = {
    {"r_det", &PhotoSweepSettings::r_det, 0.0},
    {"r_det", &PhotoSweepSettings::r_det, -0.3},
    {"Ry_det", &PhotoSweepSettings::Ry_det, 0.0},
    {"Rz_det", &PhotoSweepSettings::Rz_det, -30},
    {"theta_p_det", &PhotoSweepSettings::theta_p_det, 0.0},
    {"theta_y_det", &PhotoSweepSettings::theta_y_det, nan},
    {"r_max", &PhotoSweepSettings::r_max, inf},
    {"Rz_max", &PhotoSweepSettings::Rz_max, inf},
    {"theta_y_min", &PhotoSweepSettings::theta_y_min, -inf},
    // Steps lost in the rounding of the running value: the loop would never end.
    {"r_det", &PhotoSweepSettings::r_det, 1e-17},
    {"Rz_det", &PhotoSweepSettings::Rz_det, 1e-15},
    {"theta_p_det", &PhotoSweepSettings::theta_p_det, 1e-300},
    // Finite, but more positions or orientations than a sweep may visit.
    {"positions", &PhotoSweepSettings::r_det, 0.3 / 20000},
    {"orientations", &PhotoSweepSettings::theta_y_det, 90.0 / 20000},
  };
  for (const auto & c : cases) {
    SCOPED_TRACE(std::string(c.key) + " = " + std::to_string(c.value));
    PhotoSweepSettings s;
    s.*c.member = c.value;
    const std::string error = checkPhotoSweepSettings(s);
    EXPECT_NE(std::string::npos, error.find(c.key)) << error;
    EXPECT_TRUE(photoSweepPositions(s).empty());
    EXPECT_TRUE(photoSweepOrientations(s).empty());
  }
}

TEST(PhotoSweepGrid, CandidateOrientationsTurnTheToolAboutItsOwnAxes)
{
  const PhotoSweepSettings s;
  const auto qs = photoSweepOrientations(s);
  ASSERT_EQ(8u, qs.size());
  const double thetas[] = {-45, -15, 15, 45};
  for (std::size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(thetas[i]);
    const double c = std::cos(thetas[i] * kDeg / 2);
    const double sn = std::sin(thetas[i] * kDeg / 2);
    // Pitch: (a, 0, -a, 0) * (c, 0, s, 0).
    const Eigen::Quaterniond & p = qs[i];
    EXPECT_NEAR(kA * (c + sn), p.w(), 1e-12);
    EXPECT_NEAR(0.0, p.x(), 1e-12);
    EXPECT_NEAR(kA * (sn - c), p.y(), 1e-12);
    EXPECT_NEAR(0.0, p.z(), 1e-12);
    // Yaw: (a, 0, -a, 0) * (c, s, 0, 0); the sign of z tells the product's order.
    const Eigen::Quaterniond & y = qs[4 + i];
    EXPECT_NEAR(kA * c, y.w(), 1e-12);
    EXPECT_NEAR(kA * sn, y.x(), 1e-12);
    EXPECT_NEAR(-kA * c, y.y(), 1e-12);
    EXPECT_NEAR(kA * sn, y.z(), 1e-12);
  }
  // Not normalised: the literal 0.7071068 is kept.
  EXPECT_NE(1.0, qs[0].squaredNorm());
}

TEST(PhotoSweepGrid, ToolEndMatrixPointsTheToolOutwardWithItsXAxisUp)
{
  PhotoSweepSettings s;
  s.theta_p_min = s.theta_p_max = 0;
  s.theta_y_min = 1;
  s.theta_y_max = 0;
  const auto qs = photoSweepOrientations(s);
  ASSERT_EQ(1u, qs.size());
  const Eigen::Vector3d point(-0.5, -0.2, 0.3);
  const Eigen::Matrix4d m = photoSweepToolEndMatrix(point, qs[0]);
  EXPECT_TRUE((m.block<3, 1>(0, 2).isApprox(Eigen::Vector3d(-1, 0, 0), 1e-6))) << m;
  EXPECT_TRUE((m.block<3, 1>(0, 0).isApprox(Eigen::Vector3d(0, 0, 1), 1e-6))) << m;
  EXPECT_EQ(point, Eigen::Vector3d(m.block<3, 1>(0, 3)));
  EXPECT_EQ(Eigen::RowVector4d(0, 0, 0, 1), Eigen::RowVector4d(m.row(3)));

  // Pitches turn about the tool's own y axis: +90 degrees undoes the base orientation's turn
  // (z up again), -90 degrees doubles it (z down).
  s.theta_p_min = s.theta_p_max = 90;
  const Eigen::Matrix4d up = photoSweepToolEndMatrix(point, photoSweepOrientations(s)[0]);
  EXPECT_TRUE((up.block<3, 1>(0, 2).isApprox(Eigen::Vector3d(0, 0, 1), 1e-6))) << up;
  s.theta_p_min = s.theta_p_max = -90;
  const Eigen::Matrix4d down = photoSweepToolEndMatrix(point, photoSweepOrientations(s)[0]);
  EXPECT_TRUE((down.block<3, 1>(0, 2).isApprox(Eigen::Vector3d(0, 0, -1), 1e-6))) << down;
}

TEST(PhotoFiles, PathsUseTheDirectoryAsAPlainPrefix)
{
  struct Case
  {
    std::string dir;
    std::string stem;
    int index;
    std::string ext;
    std::string expected;
  };
  const std::vector<Case> cases = {
    {"/data/run", "ee_poses_", 0, ".yaml", "/data/run/ee_poses_0.yaml"},
    {"/data/run", "color_image_", 12, ".png", "/data/run/color_image_12.png"},
    {"/data/run/", "depth_image_", 3, ".png", "/data/run//depth_image_3.png"},
    {"~/photos", "ee_poses_", 1, ".yaml", "~/photos/ee_poses_1.yaml"},
    {"a $(rm -rf x); b", "ee_poses_", 2, ".yaml", "a $(rm -rf x); b/ee_poses_2.yaml"},
  };
  for (const auto & c : cases) {
    EXPECT_EQ(c.expected, photoFilePath(c.dir, c.stem, c.index, c.ext));
  }
}

TEST(PhotoFiles, TransformFileText)
{
  PhotoFrameTransform camera;
  camera.child_frame_id = "camera_06_color_optical_frame";
  camera.frame_id = "camera_06_color_optical_frame";
  PhotoFrameTransform tool;
  tool.child_frame_id = "arm_camera_tool_link";
  tool.frame_id = "arm_base_link";
  tool.qw = 0.5;
  tool.qx = -0.5;
  tool.qy = 0.5;
  tool.qz = 0.1;
  tool.x = 0.25;
  tool.y = -1.0 / 3.0;
  tool.z = 1e-20;
  const std::string expected =
    "- child_frame_id: camera_06_color_optical_frame\n"
    "  frame_id: camera_06_color_optical_frame\n"
    "  orientation:\n"
    "    - 1\n"
    "    - 0\n"
    "    - 0\n"
    "    - 0\n"
    "  position:\n"
    "    - 0\n"
    "    - 0\n"
    "    - 0\n"
    "- child_frame_id: arm_camera_tool_link\n"
    "  frame_id: arm_base_link\n"
    "  orientation:\n"
    "    - 0.5\n"
    "    - -0.5\n"
    "    - 0.5\n"
    "    - 0.10000000000000001\n"
    "  position:\n"
    "    - 0.25\n"
    "    - -0.33333333333333331\n"
    "    - 9.9999999999999995e-21";
  const std::string text = photoTransformsYaml(camera, tool);
  EXPECT_EQ(expected, text);
  // Every number reads back exactly.
  const YAML::Node doc = YAML::Load(text);
  EXPECT_EQ(tool.y, doc[1]["position"][1].as<double>());
  EXPECT_EQ(tool.qz, doc[1]["orientation"][3].as<double>());
}

TEST(PhotoFiles, PoseListText)
{
  const std::string frames = "source_frame: tool_link\ntarget_frame: arm_base_link";
  EXPECT_EQ("poses: ~\n" + frames, photoPosesYaml({}));

  PhotoReachedPose with_tool;
  with_tool.joint_states = {0.1, -1.5, 0, 0, 2, 3.25};
  PhotoFrameTransform t;
  t.child_frame_id = "tool_link";
  t.frame_id = "arm_base_link";
  t.qw = 1;
  t.qx = 0;
  t.qy = 0;
  t.qz = 0;
  t.x = -0.5;
  t.y = 0.125;
  t.z = 0.75;
  with_tool.tool_in_base = t;
  PhotoReachedPose joints_only;
  joints_only.joint_states = {1, 2, 3, 4, 5, std::numeric_limits<double>::quiet_NaN()};
  const std::string expected =
    "poses:\n"
    "  - joint_states:\n"
    "      - 0.10000000000000001\n"
    "      - -1.5\n"
    "      - 0\n"
    "      - 0\n"
    "      - 2\n"
    "      - 3.25\n"
    "    orientation:\n"
    "      w: 1\n"
    "      x: 0\n"
    "      y: 0\n"
    "      z: 0\n"
    "    position:\n"
    "      x: -0.5\n"
    "      y: 0.125\n"
    "      z: 0.75\n"
    "  - joint_states:\n"
    "      - 1\n"
    "      - 2\n"
    "      - 3\n"
    "      - 4\n"
    "      - 5\n"
    "      - .nan\n" + frames;
  EXPECT_EQ(expected, photoPosesYaml({with_tool, joints_only}));
}

TEST(PhotoFiles, WritingReplacesTheFileAndReportsAMissingDirectory)
{
  const fs::path dir = fs::temp_directory_path() /
    ("photo files $(touch pwned); `id` " + std::to_string(::getpid()));
  // A "missing" folder left by an earlier run that had this process number would be found.
  fs::remove_all(dir);
  fs::create_directories(dir);
  const std::string path = photoFilePath(dir.string(), "ee_poses_", 0, ".yaml");
  std::ofstream(path) << std::string(200, 'x');
  ASSERT_TRUE(writePhotoTextFile(path, "short"));
  std::ifstream in(path);
  std::stringstream read;
  read << in.rdbuf();
  EXPECT_EQ("short", read.str());
  // The directory name is taken literally: nothing was run.
  EXPECT_FALSE(fs::exists("pwned"));
  EXPECT_FALSE(fs::exists(dir / "pwned"));

  EXPECT_FALSE(writePhotoTextFile((dir / "missing" / "grab_poses.yaml").string(), "x"));
  EXPECT_FALSE(fs::exists(dir / "missing"));
  fs::remove_all(dir);
}
