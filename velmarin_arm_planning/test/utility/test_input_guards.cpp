// Checks of client inputs before the node uses them: files (kind, size, line length, PCD header
// against the file), quaternions, speed scales, float-narrowed force values, joint targets bound
// for the arm driver, topic names.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "velmarin_arm_planning/input_guards.hpp"

namespace fs = std::filesystem;

namespace
{
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();

/// A scratch directory of this test process, removed at the end.
class Scratch
{
public:
  Scratch()
  : dir_(fs::temp_directory_path() / ("input_guards_" + std::to_string(::getpid())))
  {
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  ~Scratch() {fs::remove_all(dir_);}
  std::string file(const std::string & name, const std::string & content) const
  {
    const fs::path path = dir_ / name;
    std::ofstream(path, std::ios::binary) << content;
    return path.string();
  }
  std::string path(const std::string & name) const {return (dir_ / name).string();}
  /// A FIFO nobody writes to: a blocking open of it never returns.
  std::string fifo(const std::string & name) const
  {
    const std::string p = path(name);
    EXPECT_EQ(0, ::mkfifo(p.c_str(), 0600));
    return p;
  }
  std::string directory(const std::string & name) const
  {
    fs::create_directories(dir_ / name);
    return path(name);
  }

private:
  fs::path dir_;
};

std::string pcdHeader(const std::string & points, const std::string & data)
{
  return "# .PCD v0.7\nVERSION 0.7\nFIELDS x y z\nSIZE 4 4 4\nTYPE F F F\nCOUNT 1 1 1\n"
         "WIDTH " + points + "\nHEIGHT 1\nVIEWPOINT 0 0 0 1 0 0 0\nPOINTS " + points +
         "\nDATA " + data + "\n";
}
}  // namespace

TEST(InputGuards, QuotesAtMostEightyCharactersWithoutControlCharacters)
{
  EXPECT_EQ("abc", quoteClientText("abc"));
  EXPECT_EQ(std::string(80, 'x'), quoteClientText(std::string(100000, 'x')));
  EXPECT_EQ("?[2J?b", quoteClientText("\033[2J\nb"));
}

TEST(InputGuards, FilesMustBeRegularAndWithinTheirCap)
{
  Scratch scratch;
  const std::string regular = scratch.file("poses.csv", "1,2,3\n");
  struct Case
  {
    const char * label;
    std::string path;
    std::uint64_t cap;
    bool usable;
  };
  const std::vector<Case> cases = {
    {"regular file", regular, 6, true},
    {"one byte over the cap", regular, 5, false},
    {"missing", scratch.path("missing"), 100, false},
    {"empty path", "", 100, false},
    {"directory", scratch.directory("dir"), 100, false},
    {"FIFO without writer", scratch.fifo("fifo"), 100, false},
    {"endless device", "/dev/zero", 100, false},
  };
  for (const auto & c : cases) {
    SCOPED_TRACE(c.label);
    const auto start = std::chrono::steady_clock::now();
    std::string text = "untouched";
    const std::string reason = readRegularFile(c.path, c.cap, text);
    EXPECT_EQ(c.usable, reason.empty()) << reason;
    EXPECT_EQ(c.usable, checkRegularFile(c.path, c.cap).empty());
    EXPECT_EQ(c.usable ? "1,2,3\n" : "untouched", text);
    // Neither a FIFO nor a device may hold the caller.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  }
}

TEST(InputGuards, LineLengthCap)
{
  EXPECT_EQ("", checkLineLengths("", 4));
  EXPECT_EQ("", checkLineLengths("abcd\nabcd", 4));
  EXPECT_NE(std::string::npos, checkLineLengths("abcd\nabcde\n", 4).find("line 2"));
  EXPECT_NE("", checkLineLengths("abcde", 4));
}

TEST(InputGuards, PcdHeaderMustDescribeTheFile)
{
  const std::uint64_t cap = 1000000;
  struct Case
  {
    const char * label;
    std::string head;
    std::uint64_t file_size;  // 0: the head's own size
    bool usable;
  };
  const std::string binary3 = pcdHeader("3", "binary");
  const std::vector<Case> cases = {
    {"ascii header", pcdHeader("2", "ascii") + "1 2 3\n4 5 6\n", 0, true},
    {"binary data that fits", binary3 + std::string(36, '\0'), 0, true},
    {"binary data one byte short", binary3 + std::string(35, '\0'), 0, false},
    {"huge POINTS on a small binary file", pcdHeader("4000000000", "binary"), 0, false},
    {"POINTS overflowing the byte count", pcdHeader("1844674407370955161", "binary"), 0, false},
    {"huge POINTS compressed", pcdHeader("4000000000", "binary_compressed") +
      std::string(8, '\0'), 0, false},
    {"empty cloud", pcdHeader("0", "binary"), 0, true},
    {"plain text file", "hello world\nthis is no point cloud\n", 0, false},
    {"no DATA line", "VERSION 0.7\nFIELDS x y z\n", 0, false},
    {"no z field", "FIELDS x y\nSIZE 4 4\nTYPE F F\nCOUNT 1 1\nWIDTH 1\nHEIGHT 1\nPOINTS 1\n"
      "DATA ascii\n1 2\n", 0, false},
    {"SIZE shorter than FIELDS", "FIELDS x y z\nSIZE 4 4\nTYPE F F F\nWIDTH 1\nHEIGHT 1\n"
      "POINTS 1\nDATA ascii\n1 2 3\n", 0, false},
    {"WIDTH x HEIGHT differs from POINTS", "FIELDS x y z\nSIZE 4 4 4\nTYPE F F F\nWIDTH 2\n"
      "HEIGHT 1\nPOINTS 1\nDATA ascii\n1 2 3\n", 0, false},
    {"negative POINTS", pcdHeader("-1", "ascii"), 0, false},
    {"unknown DATA", pcdHeader("1", "zip"), 0, false},
  };
  for (const auto & c : cases) {
    SCOPED_TRACE(c.label);
    const std::uint64_t size = c.file_size == 0 ? c.head.size() : c.file_size;
    const std::string reason = checkPcdHeader(c.head, size, cap);
    EXPECT_EQ(c.usable, reason.empty()) << reason;
  }
  PcdLayout layout;
  ASSERT_EQ("", checkPcdHeader(binary3 + std::string(36, '\0'), binary3.size() + 36, cap, &layout));
  EXPECT_EQ(PcdLayout::Data::BINARY, layout.data);
  EXPECT_EQ(3U, layout.points);
  EXPECT_EQ(12U, layout.point_size);
  EXPECT_EQ(binary3.size(), layout.data_offset);
}

TEST(InputGuards, PcdFileCheckCountsAsciiLinesAndRefusesSpecialFiles)
{
  Scratch scratch;
  struct Case
  {
    const char * label;
    std::string path;
    bool usable;
  };
  const std::vector<Case> cases = {
    {"ascii with every point", scratch.file("a.pcd", pcdHeader("2", "ascii") + "1 2 3\n4 5 6"),
      true},
    {"ascii short of points", scratch.file("b.pcd", pcdHeader("3", "ascii") + "1 2 3\n\n4 5 6\n"),
      false},
    {"plain text", scratch.file("c.pcd", "just words\n"), false},
    {"directory", scratch.directory("dir"), false},
    {"FIFO", scratch.fifo("fifo"), false},
    {"device", "/dev/zero", false},
  };
  for (const auto & c : cases) {
    SCOPED_TRACE(c.label);
    const std::string reason = checkPcdFile(c.path, 1000000);
    EXPECT_EQ(c.usable, reason.empty()) << reason;
  }
  EXPECT_NE("", checkPcdFile(scratch.path("a.pcd"), 10)) << "over the size cap";
}

TEST(InputGuards, QuaternionsAreNormalisedOrRefused)
{
  struct Case
  {
    const char * label;
    double w, x, y, z;
    bool usable;
    Eigen::Quaterniond unit;
  };
  const double h = std::sqrt(0.5);
  const std::vector<Case> cases = {
    {"identity", 1, 0, 0, 0, true, {1, 0, 0, 0}},
    {"length 2", 2, 0, 0, 0, true, {1, 0, 0, 0}},
    {"not normalised", 0, 0, 1, 1, true, {0, 0, h, h}},
    {"huge but usable", 0, 0, 1e300, 1e300, true, {0, 0, h, h}},
    {"all zero", 0, 0, 0, 0, false, {}},
    {"length below 1e-6", 1e-7, 0, 0, 0, false, {}},
    {"not a number", kNan, 0, 0, 1, false, {}},
    {"infinite", 1, kInf, 0, 0, false, {}},
  };
  for (const auto & c : cases) {
    SCOPED_TRACE(c.label);
    const auto q = unitQuaternion(c.w, c.x, c.y, c.z);
    ASSERT_EQ(c.usable, q.has_value());
    if (q) {
      EXPECT_NEAR(1.0, q->norm(), 1e-12);
      EXPECT_TRUE(q->coeffs().isApprox(c.unit.coeffs(), 1e-12));
    }
  }
  EXPECT_EQ("", checkPoseArray({1, 2, 3, 2, 0, 0, 0}, "pose"));
  EXPECT_NE("", checkPoseArray({1, 2, 3, 0, 0, 0, 0}, "pose"));
  EXPECT_NE("", checkPoseArray({kNan, 2, 3, 1, 0, 0, 0}, "pose"));
  EXPECT_NE("", checkPoseArray({1, 2, 3, 1, 0, 0}, "pose"));
}

TEST(InputGuards, SpeedScalesAndFloatValues)
{
  for (double usable : {1e-9, 0.5, 1.0}) {
    EXPECT_EQ("", checkSpeedScale(usable, "vel_scale")) << usable;
  }
  for (double refused : {0.0, -0.5, 1.0000001, kNan, kInf}) {
    EXPECT_NE("", checkSpeedScale(refused, "vel_scale")) << refused;
  }
  EXPECT_EQ("vel_scale 0 outside (0, 1]", checkSpeedScale(0.0, "vel_scale"));
  for (double usable : {0.0, 3.0, -3.4e38, 3.4e38}) {
    EXPECT_EQ("", checkFloatValue(usable, "force_size")) << usable;
  }
  for (double refused : {1e300, -1e39, kNan, kInf, -kInf}) {
    EXPECT_NE("", checkFloatValue(refused, "force_size")) << refused;
  }
}

TEST(InputGuards, JointTargetsWithinLimitsAndSpeed)
{
  JointTargetLimits limits;
  limits.position = {{-1.0, 1.0}, {-2.0, 2.0}};
  limits.velocity = {1.0, 2.0};
  const std::vector<double> from = {0.0, 0.0};
  struct Case
  {
    const char * label;
    std::vector<std::vector<double>> targets;
    double step_seconds;
    int row;
  };
  const std::vector<Case> cases = {
    {"no target", {}, 0.01, -1},
    {"small steps", {{0.005, 0.01}, {0.01, 0.02}}, 0.01, -1},
    {"at the limits, no speed check", {{1.0, -2.0}}, 0.0, -1},
    {"jump from the start", {{0.02, 0.0}}, 0.01, 0},
    {"jump between rows", {{0.005, 0.0}, {0.005, 0.03}}, 0.01, 1},
    {"beyond a limit", {{0.0, 0.0}, {0.0, 2.1}}, 0.0, 1},
    {"not finite", {{kNan, 0.0}}, 0.0, 0},
    {"wrong joint count", {{0.0, 0.0}, {0.0}}, 0.0, 1},
  };
  for (const auto & c : cases) {
    SCOPED_TRACE(c.label);
    auto targets = c.targets;
    const JointTargetRefusal refusal = checkJointTargets(from, targets, limits, c.step_seconds);
    EXPECT_EQ(c.row, refusal.row) << refusal.reason;
    EXPECT_EQ(c.row < 0, refusal.reason.empty());
  }
}

TEST(InputGuards, JointTargetsJustPastALimitAreTheLimit)
{
  JointTargetLimits limits;
  limits.position = {{-1.0, 1.0}, {-2.2, 2.2}};
  const double pi = std::acos(-1.0);
  struct Case
  {
    const char * label;
    double value;  // of joint 2
    double taken;  // what the target holds afterwards when usable
    const char * reason;  // empty: usable
  };
  const std::vector<Case> cases = {
    {"inside", 1.5, 1.5, ""},
    {"on the upper limit", 2.2, 2.2, ""},
    {"on the lower limit", -2.2, -2.2, ""},
    {"the limit through float32", static_cast<float>(2.2), 2.2, ""},
    {"a reading in 0.001 degree steps", 126.051 * pi / 180.0, 2.2, ""},
    {"just within the slack below", -2.2 - 0.99 * kJointLimitSlack, -2.2, ""},
    {"just beyond the slack above", 2.2 + 1.01 * kJointLimitSlack, 0.0,
      "joint 2 outside its limits"},
    {"far below", -3.0, 0.0, "joint 2 outside its limits"},
    {"NaN", kNan, 0.0, "joint 2 is not finite"},
    {"infinite", -kInf, 0.0, "joint 2 is not finite"},
  };
  for (const auto & c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<std::vector<double>> targets = {{0.5, c.value}};
    const JointTargetRefusal refusal = checkJointTargets({0.5, 0.0}, targets, limits, 0.0);
    EXPECT_EQ(c.reason, refusal.reason);
    if (refusal.reason.empty()) {
      EXPECT_EQ((std::vector<double>{0.5, c.taken}), targets.front());
    }
  }
  // Every row of a stream is moved onto the limit, and the speed is checked on the moved values.
  limits.velocity = {1.0, 1.0};
  const std::vector<double> from = {1.0, 2.2 - 0.00995};
  std::vector<std::vector<double>> stream = {{1.0 + 5e-6, 2.2 + 9e-5}, {1.0, 2.2 - 0.005}};
  EXPECT_EQ(-1, checkJointTargets(from, stream, limits, 0.01).row);
  EXPECT_EQ((std::vector<std::vector<double>>{{1.0, 2.2}, {1.0, 2.2 - 0.005}}), stream);
}

TEST(InputGuards, TopicNamesAndSizeCaps)
{
  for (const char * usable : {"/sim_camera3/color", "camera/depth", "/a"}) {
    EXPECT_EQ("", checkTopicName(usable)) << usable;
  }
  for (const char * refused : {"", "/", "/a//b", "/a/", "/3d/color", "/a b", "/a-b"}) {
    EXPECT_NE("", checkTopicName(refused)) << refused;
  }
  EXPECT_EQ(512ULL * 1024 * 1024, megabytesToBytes(512, 7));
  EXPECT_EQ(1024U * 1024U / 2U, megabytesToBytes(0.5, 7));
  for (double refused : {0.0, -1.0, kNan, kInf, 1e300}) {
    EXPECT_EQ(7U, megabytesToBytes(refused, 7)) << refused;
  }
}
