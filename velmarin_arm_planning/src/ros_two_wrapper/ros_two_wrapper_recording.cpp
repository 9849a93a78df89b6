// Bag recording of the grab and release motions through the `ros2 bag` tool, and the arm-camera
// snapshot that the release asks for.
#include <pwd.h>
#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <cv_bridge/cv_bridge.h>
#include <opencv2/imgcodecs.hpp>

#include "velmarin_arm_planning/data_saver.hpp"
#include "velmarin_arm_planning/logger.hpp"
#include "velmarin_arm_planning/ros_two_wrapper.hpp"

namespace
{
namespace fs = std::filesystem;

std::string localTimeStamp()
{
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char buffer[30];
  std::strftime(buffer, sizeof(buffer), "%Y%m%d_%H%M%S", &local);
  return buffer;
}

/// One word for /bin/sh that stands for `text` exactly, whatever it holds.
std::string shellQuote(const std::string & text)
{
  std::string quoted = "'";
  for (const char c : text) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

/// True while the process `pid` exists and has not ended (an ended process that its parent has
/// not reaped yet counts as gone).
bool processRuns(pid_t pid)
{
  if (kill(pid, 0) == -1) {
    return false;
  }
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  std::getline(stat, text);
  const auto close = text.rfind(')');
  return close == std::string::npos || close + 2 >= text.size() || text[close + 2] != 'Z';
}

/// Waits up to `timeout` for `pid` to end; true when it did.
bool waitForProcessEnd(pid_t pid, std::chrono::milliseconds timeout)
{
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (processRuns(pid)) {
    if (std::chrono::steady_clock::now() >= deadline) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

/// The home directory of the node's user: $HOME as the shell takes it, else the user database's;
/// nothing when neither names one.
std::optional<std::string> homeDirectory()
{
  if (const char * home = std::getenv("HOME")) {
    return std::string(home);
  }
  std::vector<char> buffer(16384);
  struct passwd entry {};
  struct passwd * found = nullptr;
  if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
    found != nullptr && found->pw_dir != nullptr)
  {
    return std::string(found->pw_dir);
  }
  return std::nullopt;
}

/// A leading "~" or "~/" of a configured path names the home directory, as it would in a shell
/// (the default recording root is "~/bagfiles/"). Expanded here once for the recorder and the
/// snapshot alike, so that the snapshot always lands beside the bags.
std::string expandHomeDirectory(const std::string & path)
{
  if (path != "~" && path.rfind("~/", 0) != 0) {
    return path;
  }
  const auto home = homeDirectory();
  return home ? *home + path.substr(1) : path;
}
}  // namespace

std::string RosTwoWrapper::makeTimeStampedBagPath(bool new_stamp, std::string step)
{
  std::lock_guard<std::mutex> lock(bag_save_path_mutex_);
  if (new_stamp) {
    // A second grab within the same second would record into the step directories of the
    // first, which the recorder refuses: it gets a directory of its own, as the command logs do.
    const std::string stamp = firstFreeStampedName(
      bag_files_home_ + localTimeStamp(), [](const std::string & name) {
        std::error_code error;
        return fs::exists(expandHomeDirectory(name), error);
      });
    bag_save_path_ = stamp + "/";
  }
  return bag_save_path_ + step;
}

void RosTwoWrapper::startRecordBag(std::string directory, std::vector<std::string> topics)
{
  if (is_recording_bag_) {
    velmarinLogInfo("recording! not start a new!");
    return;
  }
  velmarinLogInfo("start recording!");
  // The directory and the topics come from requests and configuration: each is one quoted word,
  // so none of them can change what the shell runs. The braces make the shell start the recorder
  // as a background job and print its process id on the pipe.
  const std::string output = expandHomeDirectory(directory);
  std::string command = "{ ros2 bag record -o " + shellQuote(output);
  for (const auto & topic : topics) {
    command += " " + shellQuote(topic);
  }
  command += "& echo $!; } ";
  velmarinLogInfo("Executing: {}", command);
  file_ptr_ = popen(command.c_str(), "r");
  velmarinLogInfo("end popen!");
  if (file_ptr_ == nullptr) {
    velmarinLogInfo("执行 popen() 函数失败");
    is_recording_bag_ = false;
    return;
  }
  is_recording_bag_ = true;
  ros2bag_pid_ = 0;
  recording_directory_ = output;
  char line[1035];
  if (std::fgets(line, sizeof(line), file_ptr_) == nullptr) {
    return;
  }
  velmarinLogInfo("pipe_out: {}", line);
  // Only a line that starts with a process id is taken; anything else leaves the recorder
  // without one, so that the stop signals nobody it did not start.
  const char * p = line;
  while (*p == ' ' || *p == '\t') {
    ++p;
  }
  if (!std::isdigit(static_cast<unsigned char>(*p))) {
    velmarinLogInfo("no process id in the recorder's first line");
    return;
  }
  try {
    const int pid = std::stoi(p);
    ros2bag_pid_ = pid > 0 ? pid : 0;
  } catch (const std::exception &) {
    velmarinLogInfo("no process id in the recorder's first line");
    return;
  }
  velmarinLogInfo("{}", ros2bag_pid_);
}

void RosTwoWrapper::stopRecordBag()
{
  if (file_ptr_ == nullptr) {
    velmarinLogInfo("file_ptr_ == nullptr!");
    return;
  }
  velmarinLogInfo("stop recording!");
  is_recording_bag_ = false;
  velmarinLogInfo("ros2bag_pid_: {}", ros2bag_pid_);
  // 0 or less would signal a whole process group: only an id read for this recorder is used.
  const auto pid = static_cast<pid_t>(ros2bag_pid_);
  // A recorder that is gone before it is stopped has failed on its own (a topic it rejected, an
  // output directory that existed): what its motion should have left is not in its bag.
  bool ended_early = false;
  if (ros2bag_pid_ > 0) {
    ended_early = !processRuns(pid);
    if (kill(pid, SIGINT) == -1) {
      ended_early = ended_early || errno == ESRCH;
      velmarinLogInfo("kill failed");
    }
  }
  if (ended_early) {
    velmarinLogError(
      "the recording into {} ended early, before it was stopped: its bag may be missing",
      recording_directory_);
  }
  velmarinLogInfo("finish Ctrl+C");
  // SIGINT lets the recorder close its bag; one that does not end must not outlive the
  // recording all the same.
  if (ros2bag_pid_ > 0 && !waitForProcessEnd(pid, std::chrono::seconds(3))) {
    velmarinLogError("the recorder {} did not end on SIGINT, sending SIGTERM", ros2bag_pid_);
    kill(pid, SIGTERM);
    if (!waitForProcessEnd(pid, std::chrono::seconds(1))) {
      velmarinLogError("the recorder {} did not end on SIGTERM, sending SIGKILL", ros2bag_pid_);
      kill(pid, SIGKILL);
    }
  }
  pclose(file_ptr_);
  file_ptr_ = nullptr;
  ros2bag_pid_ = 0;
  recording_directory_.clear();
  velmarinLogInfo("end recording!");
}

void RosTwoWrapper::armCamColorCallback(const sensor_msgs::msg::Image & msg)
{
  if (!take_picture_flag_) {
    return;
  }
  cv_bridge::CvImagePtr image;
  try {
    // The image writer takes blue, green, red: an "rgb8" copy would be saved with red and blue
    // swapped.
    image = cv_bridge::toCvCopy(msg, "bgr8");
  } catch (const std::exception & e) {
    // The request stays: the next frame that converts is saved.
    velmarinLogInfo("arm camera frame not converted to bgr8: {}", e.what());
    return;
  }
  std::string path;
  {
    std::lock_guard<std::mutex> lock(bag_save_path_mutex_);
    path = bag_save_path_;
  }
  path = expandHomeDirectory(path) + localTimeStamp() + ".jpg";
  // The stamp directory is the recorder's; when it made none (it did not start, or has not got
  // that far) the snapshot still goes where the task's bags belong.
  std::string failure;
  const fs::path folder = fs::path(path).parent_path();
  std::error_code error;
  if (!folder.empty() && !fs::is_directory(folder, error)) {
    fs::create_directories(folder, error);
    if (error) {
      failure = "cannot make " + folder.string() + ": " + error.message();
    }
  }
  if (failure.empty()) {
    try {
      if (!cv::imwrite(path, image->image)) {
        failure = "the image writer refused it";
      }
    } catch (const std::exception & e) {
      failure = e.what();
    }
  }
  if (!failure.empty()) {
    velmarinLogError("arm camera snapshot not written to {}: {}", path, failure);
  }
  // One request, one attempt: a frame that could not be written does not wait for the next.
  take_picture_flag_ = false;
}

void RosTwoWrapper::enableRecordBagCallback(const std_msgs::msg::Bool & msg)
{
  enable_record_bag_ = msg.data;
  velmarinLogInfo("enable_record_bag_: {}", enable_record_bag_.load());
}
