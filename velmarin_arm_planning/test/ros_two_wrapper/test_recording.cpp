// Recording of task motions with the `ros2 bag` tool, the arm-camera snapshot, the recording
// switch and the cloud refresh, on a node object built in the test process.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <std_msgs/msg/string.hpp>
#include <yaml-cpp/yaml.h>

#include "log_capture.hpp"
#include "process_support.hpp"
#include "velmarin_arm_planning/ros_two_wrapper.hpp"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

struct RosTwoWrapperTestAccess
{
  static std::string makePath(RosTwoWrapper & n, bool new_stamp, const std::string & step)
  {
    return n.makeTimeStampedBagPath(new_stamp, step);
  }
  static void start(RosTwoWrapper & n, const std::string & dir, std::vector<std::string> topics)
  {
    n.startRecordBag(dir, topics);
  }
  static void stop(RosTwoWrapper & n) {n.stopRecordBag();}
  static int pid(RosTwoWrapper & n) {return n.ros2bag_pid_;}
  static bool recording(RosTwoWrapper & n) {return n.is_recording_bag_;}
  static bool pipeOpen(RosTwoWrapper & n) {return n.file_ptr_ != nullptr;}
  static std::vector<std::string> topics(RosTwoWrapper & n) {return n.topics_;}
  static void setBagSavePath(RosTwoWrapper & n, const std::string & p) {n.bag_save_path_ = p;}
  static void setBagFilesHome(RosTwoWrapper & n, const std::string & p) {n.bag_files_home_ = p;}
  static std::string bagFilesHome(RosTwoWrapper & n) {return n.bag_files_home_;}
  static std::atomic<bool> & takePicture(RosTwoWrapper & n) {return n.take_picture_flag_;}
  static std::atomic<bool> & enableRecord(RosTwoWrapper & n) {return n.enable_record_bag_;}
  static void snapshot(RosTwoWrapper & n, const sensor_msgs::msg::Image & m)
  {
    n.armCamColorCallback(m);
  }
  static void enable(RosTwoWrapper & n, bool on)
  {
    std_msgs::msg::Bool msg;
    msg.data = on;
    n.enableRecordBagCallback(msg);
  }
  static void refresh(RosTwoWrapper & n, bool async, bool camera1, bool sliced, double sleep_us)
  {
    n.async_update_camera_topic_flag_ = async;
    n.camera3_sleep_time_ = sleep_us;
    n.refreshCameraCloud(camera1 ? n.update_camera1_cloud_flag_ : n.update_camera3_cloud_flag_,
      sliced);
  }
  static std::atomic<bool> & camera1Flag(RosTwoWrapper & n) {return n.update_camera1_cloud_flag_;}
  static std::atomic<bool> & camera3Flag(RosTwoWrapper & n) {return n.update_camera3_cloud_flag_;}
  static std::atomic<bool> & frozen(RosTwoWrapper & n) {return n.not_update_obstacle_info_flag_;}
};

namespace
{
using Access = RosTwoWrapperTestAccess;

fs::path scratch()
{
  static const fs::path dir = fs::temp_directory_path() /
    ("velmarin_recording_" + std::to_string(::getpid()));
  return dir;
}

bool contains(const std::vector<std::string> & lines, const std::string & text)
{
  for (const auto & line : lines) {
    if (line == text) {
      return true;
    }
  }
  return false;
}

/// Waits (bounded) for a recorder that this process adopted when its shell ended; its exit
/// status, or -1 when it did not end in time.
int waitForRecorder(pid_t pid, std::chrono::milliseconds timeout)
{
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < end) {
    int status = 0;
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) {
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    if (done < 0) {
      return -2;
    }
    std::this_thread::sleep_for(20ms);
  }
  return -1;
}

/// Waits (bounded) until `pid` has ended: with `reap`, until this process (which adopts orphaned
/// recorders) has collected it; otherwise until it is gone or a zombie. True when it did.
bool waitForEnd(pid_t pid, bool reap, std::chrono::milliseconds timeout)
{
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < end) {
    if (reap) {
      // Not yet a child while the shell that started it runs.
      if (waitpid(pid, nullptr, WNOHANG) == pid) {
        return true;
      }
    } else {
      std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
      std::string text;
      if (!std::getline(stat, text)) {
        return true;
      }
      const auto close = text.rfind(')');
      if (close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z') {
        return true;
      }
    }
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

/// The time stamp of a bag directory made `offset_seconds` from now.
std::string stampIn(int offset_seconds)
{
  const std::time_t at = std::time(nullptr) + offset_seconds;
  std::tm local{};
  localtime_r(&at, &local);
  char buffer[30];
  std::strftime(buffer, sizeof(buffer), "%Y%m%d_%H%M%S", &local);
  return buffer;
}

long messageCount(const fs::path & bag_dir)
{
  try {
    const YAML::Node meta = YAML::LoadFile((bag_dir / "metadata.yaml").string());
    return meta["rosbag2_bagfile_information"]["message_count"].as<long>();
  } catch (const std::exception &) {
    return -1;
  }
}

/// One node object for the whole binary, recording into a scratch directory. The test process
/// adopts orphaned recorders, so that it can tell how they ended.
class Recording : public ::testing::Test
{
protected:
  static void SetUpTestSuite()
  {
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    fs::remove_all(scratch());
    fs::create_directories(scratch() / "bags");
    const auto override_file = scratch() / "record.yaml";
    std::ofstream(override_file) <<
      "record_bag:\n"
      "  bag_files_home: " << (scratch() / "bags").string() << "/\n"
      "  topics: [/recording_test_chatter]\n";
    const std::string prefix = test_support::env("VELMARIN_INSTALL_PREFIX") + ":" +
      test_support::env("AMENT_PREFIX_PATH");
    setenv("AMENT_PREFIX_PATH", prefix.c_str(), 1);
    driver_ = new test_support::FakeDhServer(test_support::sampleDhArrays());
    node_ = new RosTwoWrapper(
      {override_file.string(), test_support::configFile("sim_robot.yaml")});
  }
  static void TearDownTestSuite()
  {
    delete node_;
    delete driver_;
    fs::remove_all(scratch());
  }

  static test_support::FakeDhServer * driver_;
  static RosTwoWrapper * node_;
};

test_support::FakeDhServer * Recording::driver_ = nullptr;
RosTwoWrapper * Recording::node_ = nullptr;

/// An rgb8 camera frame of one grey level.
sensor_msgs::msg::Image greyFrame(std::uint32_t width, std::uint32_t height)
{
  sensor_msgs::msg::Image frame;
  frame.encoding = "rgb8";
  frame.width = width;
  frame.height = height;
  frame.step = width * 3;
  frame.data.assign(std::size_t{width} * height * 3, 200);
  return frame;
}

/// Puts a stand-in `ros2` first on PATH that writes its arguments, one per line, to a file, and
/// then ends at once or, with `until_interrupted`, records until SIGINT ends it.
class FakeRos2
{
public:
  explicit FakeRos2(bool until_interrupted = false)
  {
    dir_ = scratch() / "fake_bin";
    fs::create_directories(dir_);
    args_ = scratch() / "fake_args.txt";
    fs::remove(args_);
    const std::string tmp = args_.string() + ".tmp";
    std::ofstream script(dir_ / "ros2");
    script << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" << tmp << "'\n";
    if (until_interrupted) {
      // A background job of the shell starts with SIGINT ignored, as the real recorder does; it
      // takes the signal back before it says it runs.
      script << "exec /usr/bin/python3 -c 'import os, signal, sys, time\n"
        "signal.signal(signal.SIGINT, lambda *a: sys.exit(0))\n"
        "os.rename(sys.argv[1], sys.argv[2])\n"
        "time.sleep(60)' '" << tmp << "' '" << args_.string() << "'\n";
    } else {
      script << "mv '" << tmp << "' '" << args_.string() << "'\n";
    }
    script.close();
    fs::permissions(dir_ / "ros2", fs::perms::owner_all);
    old_path_ = test_support::env("PATH");
    setenv("PATH", (dir_.string() + ":" + old_path_).c_str(), 1);
  }
  ~FakeRos2() {setenv("PATH", old_path_.c_str(), 1);}

  /// The arguments of the one call, once it has written them (bounded wait).
  std::vector<std::string> args()
  {
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (!fs::exists(args_) && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(10ms);
    }
    std::vector<std::string> out;
    std::ifstream in(args_);
    std::string line;
    while (std::getline(in, line)) {
      out.push_back(line);
    }
    return out;
  }

private:
  fs::path dir_;
  fs::path args_;
  std::string old_path_;
};
}  // namespace

TEST_F(Recording, StepsOfOneGrabShareAStampAndTheRecorderStopsCleanly)
{
  if (const std::string missing = test_support::ros2BagRecordMissing(); !missing.empty()) {
    GTEST_SKIP() << "needs a `ros2` tool that records bags: " << missing;
  }
  const std::string home = (scratch() / "bags").string() + "/";
  const std::string step1 = Access::makePath(*node_, true, "step1");
  ASSERT_TRUE(std::regex_match(step1, std::regex(home + "[0-9]{8}_[0-9]{6}/step1"))) << step1;
  const std::string stamp_dir = step1.substr(0, step1.size() - 5);
  EXPECT_EQ(stamp_dir + "step2", Access::makePath(*node_, false, "step2"));
  // No directory is made by the path itself.
  EXPECT_FALSE(fs::exists(stamp_dir));

  auto talker = std::make_shared<rclcpp::Node>("recording_test_talker");
  auto pub = talker->create_publisher<std_msgs::msg::String>("/recording_test_chatter", 10);
  std::atomic<bool> stop_talking{false};
  std::thread talking([&]() {
      while (!stop_talking) {
        std_msgs::msg::String msg;
        msg.data = "hello";
        pub->publish(msg);
        std::this_thread::sleep_for(20ms);
      }
    });

  test_support::LogCapture capture;
  Access::start(*node_, step1, Access::topics(*node_));
  const int pid = Access::pid(*node_);
  ASSERT_GT(pid, 0);
  EXPECT_TRUE(Access::recording(*node_));
  // A second start is refused and leaves the first recorder alone.
  Access::start(*node_, stamp_dir + "other", Access::topics(*node_));
  EXPECT_EQ(pid, Access::pid(*node_));

  const auto end = std::chrono::steady_clock::now() + 30s;
  while (messageCount(step1) <= 0 && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_GT(messageCount(step1), 0) << "nothing recorded into " << step1;

  Access::stop(*node_);
  EXPECT_FALSE(Access::recording(*node_));
  EXPECT_FALSE(Access::pipeOpen(*node_));
  EXPECT_EQ(0, waitForRecorder(pid, 20s)) << "the recorder did not end cleanly on SIGINT";
  stop_talking = true;
  talking.join();
  EXPECT_FALSE(fs::exists(stamp_dir + "other"));
  EXPECT_GT(messageCount(step1), 0);

  const auto m = capture.messages();
  const std::string command = "{ ros2 bag record -o '" + step1 +
    "' '/recording_test_chatter'& echo $!; } ";
  EXPECT_TRUE(contains(m, "start recording!"));
  EXPECT_TRUE(contains(m, "Executing: " + command));
  EXPECT_TRUE(contains(m, "pipe_out: " + std::to_string(pid) + "\n"));
  EXPECT_TRUE(contains(m, std::to_string(pid)));
  EXPECT_TRUE(contains(m, "recording! not start a new!"));
  EXPECT_TRUE(contains(m, "ros2bag_pid_: " + std::to_string(pid)));
  EXPECT_TRUE(contains(m, "end recording!"));
  EXPECT_FALSE(contains(m, "kill failed"));
}

TEST_F(Recording, StopWithoutARecorderChangesNothing)
{
  test_support::LogCapture capture;
  Access::stop(*node_);
  Access::stop(*node_);
  const auto m = capture.messages();
  ASSERT_EQ(2u, m.size());
  EXPECT_EQ("file_ptr_ == nullptr!", m[0]);
  EXPECT_EQ("file_ptr_ == nullptr!", m[1]);
  EXPECT_FALSE(Access::recording(*node_));
}

TEST_F(Recording, DirectoryAndTopicsReachTheToolAsTheyAre)
{
  const std::string marker = (scratch() / "injected").string();
  struct Case
  {
    const char * name;
    std::string directory;
    std::vector<std::string> topics;
    std::vector<std::string> expected_args;
  };
  const std::string home = test_support::env("HOME");
  const std::string odd = (scratch() / "a b;$(touch x)'q`touch y`").string();
  const Case cases[] = {
    {"no topics", "/tmp/velmarin/step3", {}, {"bag", "record", "-o", "/tmp/velmarin/step3"}},
    {"shell text in directory and topics", odd,
      {"/t1", "/t2; touch " + marker, "$(touch " + marker + ")"},
      {"bag", "record", "-o", odd, "/t1", "/t2; touch " + marker, "$(touch " + marker + ")"}},
    // A leading "~/" still names the home directory, as with the default recording root.
    {"home directory", "~/bag files/step1", {"/t"},
      {"bag", "record", "-o", home + "/bag files/step1", "/t"}},
  };
  for (const auto & c : cases) {
    SCOPED_TRACE(c.name);
    FakeRos2 fake;
    Access::start(*node_, c.directory, c.topics);
    EXPECT_TRUE(Access::recording(*node_));
    const int pid = Access::pid(*node_);
    EXPECT_GT(pid, 0);
    EXPECT_EQ(c.expected_args, fake.args());
    Access::stop(*node_);
    EXPECT_FALSE(Access::recording(*node_));
    waitForRecorder(pid, 10s);
  }
  EXPECT_FALSE(fs::exists(marker));
  EXPECT_FALSE(fs::exists(fs::current_path() / "x"));
  EXPECT_FALSE(fs::exists(fs::current_path() / "y"));
}

// A recorder that has already ended when its motion does (it rejected a topic or its output
// directory) left no bag, and nothing else tells: its stop says so. The stop goes on either way.
TEST_F(Recording, RecorderThatEndedBeforeItsStopIsReported)
{
  struct Case
  {
    const char * name;
    bool until_interrupted;  // the recorder runs until the stop's SIGINT
    bool reaped;             // an ended recorder is collected before the stop
    bool reported;
  };
  const Case cases[] = {
    {"ended and collected", false, true, true},
    {"ended, not collected yet", false, false, true},
    {"still recording", true, false, false},
  };
  for (const auto & c : cases) {
    SCOPED_TRACE(c.name);
    const std::string directory = (scratch() / "early" / c.name).string();
    FakeRos2 fake(c.until_interrupted);
    Access::start(*node_, directory, {"/t"});
    const int pid = Access::pid(*node_);
    ASSERT_GT(pid, 0);
    ASSERT_EQ(5u, fake.args().size());
    if (!c.until_interrupted) {
      ASSERT_TRUE(waitForEnd(pid, c.reaped, 10s));
    }
    test_support::LogCapture capture;
    Access::stop(*node_);
    EXPECT_FALSE(Access::recording(*node_));
    EXPECT_FALSE(Access::pipeOpen(*node_));
    const std::string report = "[ERROR] the recording into " + directory +
      " ended early, before it was stopped: its bag may be missing";
    EXPECT_EQ(c.reported, capture.text().find(report) != std::string::npos) << capture.text();
    const auto m = capture.messages();
    // A signal to a recorder that is gone fails as before (a zombie still takes it).
    if (c.reaped || c.until_interrupted) {
      EXPECT_EQ(c.reaped, contains(m, "kill failed"));
    }
    EXPECT_TRUE(contains(m, "end recording!"));
    if (!c.reaped) {
      EXPECT_TRUE(waitForEnd(pid, true, 10s));
    }
  }
}

// Two grabs within one second: the second one's bags go to a directory of their own, beside the
// first's, also under a root in the home directory.
TEST_F(Recording, NewStampOfATakenSecondGetsTheNextNumber)
{
  const fs::path home = scratch() / "stamp_home";
  struct Restore
  {
    std::string home = test_support::env("HOME");
    std::string root = Access::bagFilesHome(*node_);
    ~Restore()
    {
      setenv("HOME", home.c_str(), 1);
      Access::setBagFilesHome(*node_, root);
    }
  } restore;
  setenv("HOME", home.c_str(), 1);
  struct Case
  {
    const char * name;
    std::string root;  // as configured
    fs::path directory;  // where that is
    int earlier;  // stamp directories of that second made by earlier grabs
    std::string suffix;
  };
  const Case cases[] = {
    {"one earlier grab", (scratch() / "stamps").string() + "/", scratch() / "stamps", 1, "_2"},
    {"two earlier grabs", (scratch() / "stamps2").string() + "/", scratch() / "stamps2", 2, "_3"},
    {"one earlier grab, home root", "~/bagfiles/", home / "bagfiles", 1, "_2"},
  };
  for (const auto & c : cases) {
    SCOPED_TRACE(c.name);
    Access::setBagFilesHome(*node_, c.root);
    // Whichever second the new stamp falls in, earlier grabs recorded in it: the two minutes
    // ahead leave room for a machine that stalls this test under load.
    for (int offset = -1; offset <= 120; ++offset) {
      for (int i = 1; i <= c.earlier; ++i) {
        const std::string name = stampIn(offset) + (i == 1 ? "" : "_" + std::to_string(i));
        fs::create_directories(c.directory / name / "step1");
      }
    }
    const std::string step1 = Access::makePath(*node_, true, "step1");
    ASSERT_EQ(0u, step1.rfind(c.root, 0)) << step1;
    const std::string below_root = step1.substr(c.root.size());
    std::smatch match;
    ASSERT_TRUE(std::regex_match(
        below_root, match, std::regex("([0-9]{8}_[0-9]{6})(_[0-9]+)?/step1"))) << step1;
    EXPECT_EQ(c.suffix, match[2].str()) << step1;
    EXPECT_EQ(
      c.root + match[1].str() + c.suffix + "/step2", Access::makePath(*node_, false, "step2"));
    EXPECT_FALSE(fs::exists(c.directory / (match[1].str() + c.suffix)));
  }
}

TEST_F(Recording, SnapshotIsSavedOnceWhenRequested)
{
  const fs::path dir = scratch() / "snap";
  fs::create_directories(dir);
  Access::setBagSavePath(*node_, dir.string() + "/");
  const sensor_msgs::msg::Image frame = greyFrame(8, 6);
  auto jpgs = [&]() {
      std::vector<fs::path> out;
      for (const auto & e : fs::directory_iterator(dir)) {
        if (e.path().extension() == ".jpg") {
          out.push_back(e.path());
        }
      }
      return out;
    };

  Access::takePicture(*node_) = false;
  Access::snapshot(*node_, frame);
  EXPECT_TRUE(jpgs().empty());

  // A frame that cannot become rgb8 keeps the request for the next one.
  Access::takePicture(*node_) = true;
  sensor_msgs::msg::Image bad = frame;
  bad.encoding = "no-such-encoding";
  Access::snapshot(*node_, bad);
  EXPECT_TRUE(jpgs().empty());
  EXPECT_TRUE(Access::takePicture(*node_));

  Access::snapshot(*node_, frame);
  EXPECT_FALSE(Access::takePicture(*node_));
  const auto saved = jpgs();
  ASSERT_EQ(1u, saved.size());
  EXPECT_TRUE(std::regex_match(saved[0].filename().string(),
    std::regex("[0-9]{8}_[0-9]{6}\\.jpg")));
  const cv::Mat image = cv::imread(saved[0].string());
  EXPECT_EQ(8, image.cols);
  EXPECT_EQ(6, image.rows);

  // A stamp directory the recorder did not make is made for the snapshot; one that cannot be
  // made loses the snapshot with an error. Either way the request is cleared.
  std::ofstream(scratch() / "blocker") << "a file where a directory should be";
  struct Case
  {
    const char * name;
    fs::path directory;
    bool saved;
  };
  const Case cases[] = {
    {"missing stamp directory", scratch() / "missing" / "20260101_000000", true},
    {"a file in the way", scratch() / "blocker" / "20260101_000000", false},
  };
  for (const auto & c : cases) {
    SCOPED_TRACE(c.name);
    test_support::LogCapture capture;
    Access::setBagSavePath(*node_, c.directory.string() + "/");
    Access::takePicture(*node_) = true;
    Access::snapshot(*node_, frame);
    EXPECT_FALSE(Access::takePicture(*node_));
    std::size_t images = 0;
    if (fs::is_directory(c.directory)) {
      for (const auto & e : fs::directory_iterator(c.directory)) {
        images += e.path().extension() == ".jpg" ? 1 : 0;
      }
    }
    EXPECT_EQ(c.saved ? 1u : 0u, images);
    const bool reported =
      capture.text().find("[ERROR] arm camera snapshot not written to " + c.directory.string() +
      "/") != std::string::npos;
    EXPECT_EQ(!c.saved, reported) << capture.text();
  }
}

// The snapshot shows the colours the camera saw, whichever order its frames carry them in.
TEST_F(Recording, SnapshotKeepsTheCameraColours)
{
  struct Case
  {
    const char * encoding;
    std::array<std::uint8_t, 3> red;  // a red pixel in that encoding
  };
  const Case cases[] = {{"rgb8", {255, 0, 0}}, {"bgr8", {0, 0, 255}}};
  for (const auto & c : cases) {
    SCOPED_TRACE(c.encoding);
    const fs::path dir = scratch() / (std::string("colours_") + c.encoding);
    fs::create_directories(dir);
    Access::setBagSavePath(*node_, dir.string() + "/");
    sensor_msgs::msg::Image frame = greyFrame(16, 16);
    frame.encoding = c.encoding;
    for (std::size_t i = 0; i < frame.data.size(); i += 3) {
      std::copy(c.red.begin(), c.red.end(), frame.data.begin() + static_cast<std::ptrdiff_t>(i));
    }
    Access::takePicture(*node_) = true;
    Access::snapshot(*node_, frame);
    ASSERT_FALSE(fs::is_empty(dir));
    const cv::Mat saved = cv::imread(fs::directory_iterator(dir)->path().string());
    ASSERT_FALSE(saved.empty());
    // What any image reader shows: red high, blue low (JPEG blurs the values a little).
    const cv::Vec3b pixel = saved.at<cv::Vec3b>(8, 8);
    EXPECT_GT(static_cast<int>(pixel[2]), 200) << pixel;
    EXPECT_LT(static_cast<int>(pixel[0]), 60) << pixel;
  }
}

// With the default kind of root, "~/bagfiles/", the recorder and the snapshot both go below the
// home directory: the snapshot of a release lands in the stamp directory of its bags.
TEST_F(Recording, SnapshotUnderAHomeRootLandsBesideTheBags)
{
  const fs::path home = scratch() / "home";
  fs::create_directories(home);
  const std::string old_home = test_support::env("HOME");
  const std::string old_root = Access::bagFilesHome(*node_);
  setenv("HOME", home.c_str(), 1);
  Access::setBagFilesHome(*node_, "~/bagfiles/");

  const std::string step4 = Access::makePath(*node_, true, "step4");
  ASSERT_EQ(0u, step4.rfind("~/bagfiles/", 0)) << step4;
  std::vector<std::string> args;
  {
    FakeRos2 fake;
    Access::start(*node_, step4, {"/t"});
    const int pid = Access::pid(*node_);
    args = fake.args();
    Access::stop(*node_);
    waitForRecorder(pid, 10s);
  }
  ASSERT_EQ(5u, args.size());
  const fs::path bag(args[3]);
  EXPECT_EQ(home / step4.substr(2), bag);

  Access::takePicture(*node_) = true;
  Access::snapshot(*node_, greyFrame(4, 2));
  EXPECT_FALSE(Access::takePicture(*node_));
  std::vector<fs::path> beside;
  if (fs::is_directory(bag.parent_path())) {
    for (const auto & e : fs::directory_iterator(bag.parent_path())) {
      if (e.path().extension() == ".jpg") {
        beside.push_back(e.path());
      }
    }
  }
  EXPECT_EQ(1u, beside.size()) << "no snapshot in " << bag.parent_path();
  EXPECT_FALSE(fs::exists(fs::current_path() / "~"));

  setenv("HOME", old_home.c_str(), 1);
  Access::setBagFilesHome(*node_, old_root);
}

TEST_F(Recording, SwitchFollowsTheMessage)
{
  for (const bool on : {true, false}) {
    SCOPED_TRACE(on);
    test_support::LogCapture capture;
    Access::enable(*node_, on);
    EXPECT_EQ(on, Access::enableRecord(*node_));
    const auto m = capture.messages();
    ASSERT_EQ(1u, m.size());
    EXPECT_EQ(std::string("enable_record_bag_: ") + (on ? "true" : "false"), m[0]);
  }
}

TEST_F(Recording, CloudRefreshFlags)
{
  // Asynchronous mode: the camera's flag is set for the wait and clear afterwards, whether its
  // callback answered (it clears the flag) or not.
  struct Case
  {
    const char * name;
    bool camera1;
    bool sliced;
    bool camera_answers;
  };
  const Case cases[] = {
    {"camera 1, sliced, answered", true, true, true},
    {"camera 1, sliced, silent", true, true, false},
    {"arm camera, sliced, answered", false, true, true},
    {"arm camera, full wait, silent", false, false, false},
  };
  for (const auto & c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic<bool> & flag = c.camera1 ? Access::camera1Flag(*node_) :
      Access::camera3Flag(*node_);
    Access::frozen(*node_) = true;
    std::atomic<bool> seen_set{false};
    std::atomic<bool> done{false};
    std::thread camera([&]() {
        while (!done) {
          if (flag) {
            seen_set = true;
            if (c.camera_answers) {
              flag = false;
            }
          }
          std::this_thread::yield();
        }
      });
    Access::refresh(*node_, true, c.camera1, c.sliced, 300000.0);
    done = true;
    camera.join();
    EXPECT_TRUE(seen_set);
    EXPECT_FALSE(flag);
    // The synchronised cameras' switch is not touched in this mode.
    EXPECT_TRUE(Access::frozen(*node_));
  }

  // Synchronised mode: the clouds are let through for the wait and frozen afterwards.
  Access::frozen(*node_) = true;
  std::atomic<bool> seen_clear{false};
  std::atomic<bool> done{false};
  std::thread camera([&]() {
      while (!done) {
        if (!Access::frozen(*node_)) {
          seen_clear = true;
        }
        std::this_thread::yield();
      }
    });
  Access::refresh(*node_, false, true, true, 300000.0);
  done = true;
  camera.join();
  EXPECT_TRUE(seen_clear);
  EXPECT_TRUE(Access::frozen(*node_));
  EXPECT_FALSE(Access::camera1Flag(*node_));
}
