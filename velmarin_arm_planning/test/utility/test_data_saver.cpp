#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "velmarin_arm_planning/data_saver.hpp"

namespace fs = std::filesystem;

namespace
{
std::string readFile(const fs::path & path)
{
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

/// A data root and a working directory of their own, and a clock that stands still unless a
/// test moves it. Captures standard output and standard error of one log at a time.
class DataSaverTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    base_ = fs::temp_directory_path() /
      ("data_saver_" + std::to_string(::getpid()) + "_" +
      ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(base_);
    fs::create_directories(base_ / "root");
    fs::create_directories(base_ / "work");
    old_cwd_ = fs::current_path();
    fs::current_path(base_ / "work");
    std::tm t{};
    t.tm_year = 2026 - 1900;
    t.tm_mon = 11;
    t.tm_mday = 14;
    t.tm_hour = 9;
    t.tm_min = 5;
    t.tm_sec = 7;
    t.tm_isdst = -1;
    now_ = std::mktime(&t);
  }

  void TearDown() override
  {
    fs::current_path(old_cwd_);
    fs::remove_all(base_);
  }

  DataSaver makeSaver()
  {
    return DataSaver((base_ / "root").string() + "/", [this]() {return now_;});
  }

  fs::path logDir() const {return base_ / "root" / "2026-12-14-09:05:07";}

  void capture()
  {
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
  }
  void endCapture()
  {
    out_ = ::testing::internal::GetCapturedStdout();
    err_ = ::testing::internal::GetCapturedStderr();
  }

  void writeWorkFile(const std::string & name, const std::string & bytes)
  {
    std::ofstream(base_ / "work" / name, std::ios::binary) << bytes;
  }

  fs::path base_;
  fs::path old_cwd_;
  std::time_t now_ = 0;
  std::string out_;
  std::string err_;
};

const std::vector<std::vector<double>> kTwoRows = {
  {0.1, 0.2, 0.3, 0.4, 0.5, 0.6}, {1.0, 2.0, 3.0, 4.0, 5.0, 6.0}};
const char kTwoRowsText[] =
  "2,6;\n"
  "0.100000,0.200000,0.300000,0.400000,0.500000,0.600000;\n"
  "1.000000,2.000000,3.000000,4.000000,5.000000,6.000000;\n";
}  // namespace

TEST_F(DataSaverTest, GrabLogHoldsCloudCopiesInputsErrorAndPath)
{
  const std::string binary("PCD\0\x01\xff tail", 11);
  writeWorkFile("obstacle.pcd", binary);
  writeWorkFile("remove_obb_obstacle.pcd", "removed");
  auto saver = makeSaver();
  capture();
  saver.saveGrabCmdLog(
    0.1, 0.2, 0.05, "obstacle.pcd", "generate grab_goal failed, error code = -3", kTwoRows,
    0.5, -0.25, 0.125, 1.0, 0.0, 0.0, 0.0,
    0.01, 0.02, 0.03, 0.7071, 0.0, 0.7071, 0.0);
  endCapture();

  ASSERT_TRUE(fs::is_directory(logDir()));
  const mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(static_cast<unsigned>(0775 & ~mask),
    static_cast<unsigned>(fs::status(logDir()).permissions() & fs::perms::all));
  EXPECT_EQ(binary, readFile(logDir() / "obstacle.pcd"));
  EXPECT_EQ("removed", readFile(logDir() / "remove_obb_obstacle.pcd"));
  EXPECT_EQ(
    "0.500000,-0.250000,0.125000,1.000000,0.000000,0.000000,0.000000;\n"
    "0.010000,0.020000,0.030000,0.707100,0.000000,0.707100,0.000000;\n"
    "0.100000,0.200000,0.050000;\n",
    readFile(logDir() / "grabcmd.txt"));
  EXPECT_EQ("generate grab_goal failed, error code = -3;\n",
    readFile(logDir() / "grabcmd_log_error.txt"));
  EXPECT_EQ(kTwoRowsText, readFile(logDir() / "joint_positions.txt"));
  EXPECT_EQ(
    "Directory created successfully.\n文件拷贝成功！\n文件拷贝成功！\n", out_);
  EXPECT_EQ("", err_);
  EXPECT_EQ("", saver.currentDirectory());
}

TEST_F(DataSaverTest, MissingCloudFilesLeaveEmptyCopiesAndTheLogGoesOn)
{
  auto saver = makeSaver();
  capture();
  saver.saveMoveJointsCmdLog(
    "obstacle.pcd", "MoveJointsCmd failed(path plan), error code = -21", {});
  endCapture();

  EXPECT_EQ("", readFile(logDir() / "obstacle.pcd"));
  EXPECT_TRUE(fs::exists(logDir() / "remove_obb_obstacle.pcd"));
  EXPECT_EQ("", readFile(logDir() / "remove_obb_obstacle.pcd"));
  EXPECT_EQ("MoveJointsCmd failed(path plan), error code = -21;\n",
    readFile(logDir() / "movejointscmd_log_error.txt"));
  // An empty joint path writes no file.
  EXPECT_FALSE(fs::exists(logDir() / "joint_positions.txt"));
  EXPECT_EQ(
    "无法打开源文件：obstacle.pcd\n无法打开源文件：remove_obb_obstacle.pcd\n", err_);
  EXPECT_EQ("", saver.currentDirectory());
}

TEST_F(DataSaverTest, LaterLogsInTheSameSecondTakeANumberedDirectory)
{
  auto saver = makeSaver();
  capture();
  saver.saveMoveJointsCmdLog("obstacle.pcd", "first", kTwoRows);
  endCapture();
  ASSERT_EQ("first;\n", readFile(logDir() / "movejointscmd_log_error.txt"));

  capture();
  saver.saveGrabCmdLog(
    0, 0, 0, "obstacle.pcd", "second", kTwoRows, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0);
  endCapture();
  const fs::path second = logDir().string() + "_2";
  EXPECT_EQ("Directory created successfully.\n", out_);
  EXPECT_EQ(
    "无法打开源文件：obstacle.pcd\n无法打开源文件：remove_obb_obstacle.pcd\n", err_);
  EXPECT_TRUE(fs::exists(second / "obstacle.pcd"));
  EXPECT_EQ(
    "0.000000,0.000000,0.000000,1.000000,0.000000,0.000000,0.000000;\n"
    "0.000000,0.000000,0.000000,1.000000,0.000000,0.000000,0.000000;\n"
    "0.000000,0.000000,0.000000;\n",
    readFile(second / "grabcmd.txt"));
  EXPECT_EQ("second;\n", readFile(second / "grabcmd_log_error.txt"));
  EXPECT_EQ(kTwoRowsText, readFile(second / "joint_positions.txt"));
  EXPECT_EQ("", saver.currentDirectory());
  // The first log keeps its directory and its files.
  EXPECT_EQ("first;\n", readFile(logDir() / "movejointscmd_log_error.txt"));
  EXPECT_FALSE(fs::exists(logDir() / "grabcmd.txt"));

  capture();
  saver.saveReleaseCmdLog(6, 0, {1, 2, 3, 4, 5, 6}, "third", {});
  endCapture();
  const fs::path third = logDir().string() + "_3";
  EXPECT_EQ(
    "dof of robot:6,cmd type:0;\n1.000000,2.000000,3.000000,4.000000,5.000000,6.000000;\n",
    readFile(third / "releasecmd.txt"));
  EXPECT_EQ("third;\n", readFile(third / "releasecmd_log_error.txt"));
  EXPECT_EQ("", saver.currentDirectory());

  // The numbers are bounded: with "_99" taken the log fails as without a data root, and the
  // failed log keeps the path it tried last until the next one.
  for (int n = 4; n <= 99; ++n) {
    fs::create_directory(logDir().string() + "_" + std::to_string(n));
  }
  capture();
  saver.saveMoveJointsCmdLog("obstacle.pcd", "lost", {});
  endCapture();
  EXPECT_EQ("Failed to create directory.\n", err_);
  EXPECT_EQ("createTimeStampDirectory when save MoveJointsCmd Log.\n", out_);
  EXPECT_FALSE(fs::exists(logDir().string() + "_100"));
  EXPECT_EQ(logDir().string() + "_99", saver.currentDirectory());

  now_ += 1;
  capture();
  saver.saveMoveJointsCmdLog("obstacle.pcd", "next second", {});
  endCapture();
  EXPECT_EQ("next second;\n",
    readFile(base_ / "root" / "2026-12-14-09:05:08" / "movejointscmd_log_error.txt"));
  EXPECT_EQ("", saver.currentDirectory());
}

TEST_F(DataSaverTest, MissingDataRootCreatesNothing)
{
  DataSaver saver((base_ / "absent").string() + "/", [this]() {return now_;});
  capture();
  saver.saveReleaseCmdLog(6, 0, {1, 2, 3, 4, 5, 6}, "x", kTwoRows);
  endCapture();
  EXPECT_FALSE(fs::exists(base_ / "absent"));
  EXPECT_EQ("Failed to create directory.\n", err_);
  EXPECT_EQ("createTimeStampDirectory when save ReleaseCmd Log.\n", out_);
}

TEST_F(DataSaverTest, ReleaseLogTargetLine)
{
  struct Case
  {
    const char * name;
    int cmd_type;
    std::vector<double> target;
    const char * expected_command_file;
    bool error_file_written;
  };
  const Case cases[] = {
    {"joint target", 0, {0.1, 0.2, 0.3, 0.4, 0.5, 0.6},
      "dof of robot:6,cmd type:0;\n0.100000,0.200000,0.300000,0.400000,0.500000,0.600000;\n",
      true},
    // Fewer values than joints: the line stays open.
    {"short joint target", 0, {0.1, 0.2},
      "dof of robot:6,cmd type:0;\n0.100000,0.200000,", true},
    {"pose target", 1, {1, 2, 3, 1, 0, 0, 0},
      "dof of robot:6,cmd type:1;\n"
      "1.000000,2.000000,3.000000,1.000000,0.000000,0.000000,0.000000;\n", true},
    // A pose needs seven values: the log stops after the first line.
    {"pose target of six values", 1, {1, 2, 3, 1, 0, 0},
      "dof of robot:6,cmd type:1;\n", false},
  };
  for (const auto & c : cases) {
    SCOPED_TRACE(c.name);
    auto saver = makeSaver();
    capture();
    saver.saveReleaseCmdLog(
      6, c.cmd_type, c.target,
      "From grab point to transition point failed(path plan), error code =-8", kTwoRows);
    endCapture();
    EXPECT_EQ(c.expected_command_file, readFile(logDir() / "releasecmd.txt"));
    EXPECT_TRUE(fs::exists(logDir() / "obstacle.pcd"));
    EXPECT_EQ(c.error_file_written, fs::exists(logDir() / "releasecmd_log_error.txt"));
    EXPECT_EQ(c.error_file_written, fs::exists(logDir() / "joint_positions.txt"));
    if (c.error_file_written) {
      EXPECT_EQ("From grab point to transition point failed(path plan), error code =-8;\n",
        readFile(logDir() / "releasecmd_log_error.txt"));
      EXPECT_EQ("", saver.currentDirectory());
    } else {
      EXPECT_NE(std::string::npos, out_.find("release.size!=7 when cmdtype==1\n"));
      EXPECT_EQ(logDir().string(), saver.currentDirectory());
    }
    fs::remove_all(logDir());
  }
}

TEST_F(DataSaverTest, JointPointsNeedADirectoryAndKeepTheFirstRowsWidth)
{
  auto saver = makeSaver();
  capture();
  saver.saveJointPoints(kTwoRows);
  endCapture();
  EXPECT_EQ("time_stamp_ is empty when saveJointPoints\n", out_);

  capture();
  ASSERT_EQ(0, saver.createTimeStampDirectory());
  // Longer rows are cut to the first row's width; a shorter one ends where it ends.
  saver.saveJointPoints({{1, 2}, {3, 4, 5}, {6}});
  endCapture();
  EXPECT_EQ("3,2;\n1.000000,2.000000;\n3.000000,4.000000;\n6.000000;\n",
    readFile(logDir() / "joint_positions.txt"));
}

TEST(DataSaverDefaults, TimeStampFormatAndDefaultRoot)
{
  EXPECT_STREQ("/home/jetson/WorkSpace/data/", DataSaver::kDefaultDataRoot);
  std::tm t{};
  t.tm_year = 2027 - 1900;
  t.tm_mon = 0;
  t.tm_mday = 2;
  t.tm_hour = 3;
  t.tm_min = 4;
  t.tm_sec = 5;
  t.tm_isdst = -1;
  const std::time_t when = std::mktime(&t);
  DataSaver saver(DataSaver::kDefaultDataRoot, [when]() {return when;});
  EXPECT_EQ("2027-01-02-03:04:05", saver.getTimeStamp());
}
