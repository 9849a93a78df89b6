#include "velmarin_arm_planning/data_saver.hpp"

#include <sys/stat.h>
#include <sys/types.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <utility>

namespace
{
struct FileCloser
{
  void operator()(std::FILE * file) const {std::fclose(file);}
};
using File = std::unique_ptr<std::FILE, FileCloser>;

File openForWriting(const std::string & path)
{
  return File(std::fopen(path.c_str(), "w+"));
}

// Directories of one second share the time stamp: the first takes it plain, the next ones "_2"
// up to this, so that a burst of them keeps every one without an unbounded search.
constexpr int kMaxNamesPerStamp = 99;

/// mkdir with mode 0775: 0 when made, else errno.
int makeDirectory(const char * path)
{
  return ::mkdir(path, 0775) == 0 ? 0 : errno;
}

bool reportDirectory(bool made)
{
  if (made) {
    std::cout << "Directory created successfully." << std::endl;
  } else {
    std::cerr << "Failed to create directory." << std::endl;
  }
  return made;
}

void writePoseLine(std::FILE * file, const double (&pose)[7])
{
  std::fprintf(
    file, "%lf,%lf,%lf,%lf,%lf,%lf,%lf;\n", pose[0], pose[1], pose[2], pose[3], pose[4], pose[5],
    pose[6]);
}
}  // namespace

DataSaver::DataSaver(std::string data_root, std::function<std::time_t()> clock)
: data_root_(std::move(data_root)), clock_(std::move(clock))
{
  if (!clock_) {
    clock_ = []() {return std::time(nullptr);};
  }
}

bool DataSaver::createDirectory(const char * path)
{
  return reportDirectory(makeDirectory(path) == 0);
}

void DataSaver::copyFile(const std::string & source, const std::string & destination)
{
  std::ifstream in(source, std::ios::binary);
  // Opened before the source is tested: a missing source still leaves an empty destination,
  // so every log directory holds the same file names.
  std::ofstream out(destination, std::ios::binary | std::ios::trunc);
  if (!in.is_open()) {
    std::cerr << "无法打开源文件：" << source << std::endl;
    return;
  }
  if (!out.is_open()) {
    std::cerr << "无法创建目标文件：" << destination << std::endl;
    return;
  }
  // An empty source would set failbit on the destination; there is nothing to copy then.
  if (in.peek() != std::ifstream::traits_type::eof()) {
    out << in.rdbuf();
  }
  in.close();
  out.close();
  std::cout << "文件拷贝成功！" << std::endl;
}

std::string DataSaver::getTimeStamp() const
{
  const std::time_t now = clock_();
  std::tm local{};
  localtime_r(&now, &local);
  char buffer[80];
  std::strftime(buffer, sizeof(buffer), "%Y-%m-%d-%H:%M:%S", &local);
  return buffer;
}

std::string firstFreeStampedName(
  const std::string & stamped, const std::function<bool(const std::string &)> & taken)
{
  std::string name = stamped;
  for (int suffix = 2; taken(name) && suffix <= kMaxNamesPerStamp; ++suffix) {
    name = stamped + "_" + std::to_string(suffix);
  }
  return name;
}

int DataSaver::createTimeStampDirectory()
{
  int error = 0;
  // Only a taken name moves on to the next suffix; a missing data root or a denied access fails
  // the log at once.
  time_stamp_ = firstFreeStampedName(
    data_root_ + getTimeStamp(), [&error](const std::string & name) {
      error = makeDirectory(name.c_str());
      return error == EEXIST;
    });
  return reportDirectory(error == 0) ? 0 : -1;
}

std::string DataSaver::filePath(const std::string & file_name) const
{
  return time_stamp_ + "/" + file_name;
}

void DataSaver::saveJointPoints(const std::vector<std::vector<double>> & joint_points)
{
  if (time_stamp_.empty()) {
    std::cout << "time_stamp_ is empty when saveJointPoints" << std::endl;
    return;
  }
  if (joint_points.empty()) {
    return;
  }
  File file = openForWriting(filePath("joint_positions.txt"));
  if (!file) {
    std::cout << "can not open joint_positions.txt!!!" << std::endl;
    return;
  }
  const std::size_t width = joint_points.front().size();
  std::fprintf(file.get(), "%d,%d;\n", static_cast<int>(joint_points.size()),
    static_cast<int>(width));
  for (const auto & row : joint_points) {
    // Every row of a joint path has the first row's length; a shorter row is written as far as
    // it goes rather than read past its end.
    const std::size_t n = std::min(width, row.size());
    for (std::size_t i = 0; i < n; ++i) {
      std::fprintf(file.get(), i + 1 == n ? "%lf;\n" : "%lf,", row[i]);
    }
  }
}

bool DataSaver::beginLog(const char * note)
{
  time_stamp_.clear();
  if (createTimeStampDirectory() != 0) {
    std::cout << note << std::endl;
    return false;
  }
  return true;
}

void DataSaver::copyCloudFiles(const std::string & pcd_file_name)
{
  copyFile(pcd_file_name, filePath(pcd_file_name));
  copyFile("remove_obb_obstacle.pcd", filePath("remove_obb_obstacle.pcd"));
}

bool DataSaver::writeErrorFile(const char * file_name, const std::string & error_text)
{
  File file = openForWriting(filePath(file_name));
  if (!file) {
    std::cout << "can not open " << file_name << "!!!" << std::endl;
    return false;
  }
  std::fprintf(file.get(), "%s;\n", error_text.c_str());
  return true;
}

void DataSaver::saveGrabCmdLog(
  double obb_size_x, double obb_size_y, double obb_size_z, const std::string & pcd_file_name,
  const std::string & error_text, const std::vector<std::vector<double>> & joint_points,
  double target_x, double target_y, double target_z, double target_qw, double target_qx,
  double target_qy, double target_qz, double obb_x, double obb_y, double obb_z, double obb_qw,
  double obb_qx, double obb_qy, double obb_qz)
{
  if (!beginLog("createTimeStampDirectory when save GrabCmd Log.")) {
    return;
  }
  copyCloudFiles(pcd_file_name);
  {
    File file = openForWriting(filePath("grabcmd.txt"));
    if (!file) {
      std::cout << "can not open grabcmd.txt!!!" << std::endl;
      return;
    }
    writePoseLine(file.get(), {target_x, target_y, target_z, target_qw, target_qx, target_qy,
        target_qz});
    writePoseLine(file.get(), {obb_x, obb_y, obb_z, obb_qw, obb_qx, obb_qy, obb_qz});
    std::fprintf(file.get(), "%lf,%lf,%lf;\n", obb_size_x, obb_size_y, obb_size_z);
  }
  if (!writeErrorFile("grabcmd_log_error.txt", error_text)) {
    return;
  }
  saveJointPoints(joint_points);
  time_stamp_.clear();
}

void DataSaver::saveReleaseCmdLog(
  int dof, int cmd_type, const std::vector<double> & target, const std::string & error_text,
  const std::vector<std::vector<double>> & joint_points)
{
  if (!beginLog("createTimeStampDirectory when save ReleaseCmd Log.")) {
    return;
  }
  copyCloudFiles("obstacle.pcd");
  {
    File file = openForWriting(filePath("releasecmd.txt"));
    if (!file) {
      std::cout << "can not open releasecmd.txt!!!" << std::endl;
      return;
    }
    std::fprintf(file.get(), "dof of robot:%d,cmd type:%d;\n", dof, cmd_type);
    if (cmd_type == 0) {
      // The value at the last joint's position ends the line; with fewer values than joints the
      // line stays open, with more the extra values follow on the next line.
      for (std::size_t i = 0; i < target.size(); ++i) {
        std::fprintf(
          file.get(), static_cast<int>(i) == dof - 1 ? "%lf;\n" : "%lf,", target[i]);
      }
    } else if (target.size() == 7) {
      writePoseLine(file.get(), {target[0], target[1], target[2], target[3], target[4], target[5],
          target[6]});
    } else {
      file.reset();
      std::cout << "release.size!=7 when cmdtype==1" << std::endl;
      return;
    }
  }
  if (!writeErrorFile("releasecmd_log_error.txt", error_text)) {
    return;
  }
  saveJointPoints(joint_points);
  time_stamp_.clear();
}

void DataSaver::saveMoveJointsCmdLog(
  const std::string & pcd_file_name, const std::string & error_text,
  const std::vector<std::vector<double>> & joint_points)
{
  if (!beginLog("createTimeStampDirectory when save MoveJointsCmd Log.")) {
    return;
  }
  copyCloudFiles(pcd_file_name);
  if (!writeErrorFile("movejointscmd_log_error.txt", error_text)) {
    return;
  }
  saveJointPoints(joint_points);
  time_stamp_.clear();
}
