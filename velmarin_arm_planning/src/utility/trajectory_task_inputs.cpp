#include "velmarin_arm_planning/trajectory_task_inputs.hpp"

#include <algorithm>
#include <iostream>
#include <sstream>
#include <stdexcept>

#include <Eigen/Geometry>
#include <yaml-cpp/yaml.h>

#include "velmarin_arm_planning/input_guards.hpp"
#include "velmarin_arm_planning/logger.hpp"
#include "velmarin_arm_planning/pose_math_utils.hpp"

Eigen::Matrix4d poseArrayToMatrix(const std::vector<double> & pose)
{
  // Callers refuse what checkPoseArray refuses; the fallback keeps a stray call harmless.
  const Eigen::Quaterniond q =
    unitQuaternion(pose[3], pose[4], pose[5], pose[6]).value_or(Eigen::Quaterniond::Identity());
  return RotationMatrixToSE3Matrix(
    QuaternionToRotationMatrix(q), Eigen::Vector3d(pose[0], pose[1], pose[2]));
}

Eigen::Matrix4d changeToBaseFrame(
  const Eigen::Matrix4d & base_in_frame, const Eigen::Matrix4d & pose)
{
  // A general inverse: the base pose comes from the caller and is not checked to be rigid.
  const Eigen::Matrix4d frame_to_base = base_in_frame.inverse();
  return frame_to_base * pose;
}

bool parseTaskText(const std::string & text, TaskTextReader reader, TrajectoryTask & task)
{
  if (reader == TaskTextReader::FIXED_TRAJECTORY) {
    task.error_length = 0.05;
  }
  try {
    const YAML::Node config = YAML::Load(text);
    if (config["trajectory_file"]) {
      task.trajectory_file = config["trajectory_file"].as<std::string>();
    } else {
      velmarinLogError("No trajectory file");
    }
    if (reader == TaskTextReader::FIXED_TRAJECTORY) {
      if (config["force_flag"]) {
        task.force_flag = config["force_flag"].as<bool>();
      } else {
        velmarinLogError("No force_control_flag, set false.");
        task.force_flag = false;
      }
      task.force_flag_read = true;
    }
    if (config["force_size"]) {
      task.force_size = config["force_size"].as<double>();
    }
    if (config["force_frame"]) {
      task.force_frame = config["force_frame"].as<int>();
    }
    if (config["force_direction"]) {
      task.force_direction = config["force_direction"].as<int>();
    }
    if (config["error_length"]) {
      task.error_length = config["error_length"].as<double>();
    }
  } catch (const YAML::Exception & e) {
    velmarinLogError("YAML parsing error: {}", e.what());
    return false;
  }
  return true;
}

std::vector<std::vector<double>> readPoseRows(std::istream & in, std::ostream & errors)
{
  std::vector<std::vector<double>> rows;
  std::string line;
  while (std::getline(in, line)) {
    std::vector<double> row;
    std::istringstream fields(line);
    std::string field;
    // getline yields no empty field after a comma that ends the line.
    while (std::getline(fields, field, ',')) {
      try {
        row.push_back(std::stod(field));
      } catch (const std::invalid_argument &) {
        errors << "Invalid number: " << quoteClientText(field) << std::endl;
      } catch (const std::out_of_range &) {
        // Not a value the arm can use either: reported and skipped like an unreadable field.
        errors << "Invalid number: " << quoteClientText(field) << std::endl;
      }
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

std::string readPoseFile(
  const std::string & path, std::uint64_t max_bytes, std::vector<std::vector<double>> & rows)
{
  std::string text;
  std::string reason = readRegularFile(path, max_bytes, text);
  if (reason.empty()) {
    reason = checkLineLengths(text, kMaxPoseFileLineLength);
  }
  if (!reason.empty()) {
    return reason;
  }
  std::istringstream in(text);
  rows = readPoseRows(in, std::cerr);
  return {};
}

std::string checkTaskForceValues(const TrajectoryTask & task)
{
  std::string reason = checkFloatValue(task.force_size, "force_size");
  if (reason.empty()) {
    reason = checkFloatValue(task.error_length, "error_length");
  }
  return reason;
}

int firstRowWithoutPose(const std::vector<std::vector<double>> & rows)
{
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (rows[i].size() < kPoseArraySize) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

std::vector<double> movingAverageFilter(const std::vector<double> & values, int window)
{
  const auto n = static_cast<long>(values.size());
  if (window <= 0 || window > n) {
    std::cerr << "Invalid window size." << std::endl;
    return {};
  }
  std::vector<double> out(values.size());
  for (long i = 0; i < n; ++i) {
    const long start = std::max(0L, i - window + 1);
    double sum = 0.0;
    for (long k = start; k <= i; ++k) {
      sum += values[static_cast<std::size_t>(k)];
    }
    out[static_cast<std::size_t>(i)] = sum / static_cast<double>(i + 1 - start);
  }
  return out;
}

std::vector<std::vector<double>> smoothJointTrajectory(
  const std::vector<std::vector<double>> & joint_list, int window)
{
  if (joint_list.empty()) {
    return {};
  }
  const std::size_t joints = joint_list.front().size();
  std::vector<std::vector<double>> result(joint_list.size(), std::vector<double>(joints));
  bool refused = false;
  for (std::size_t j = 0; j < joints; ++j) {
    std::vector<double> column(joint_list.size());
    for (std::size_t k = 0; k < joint_list.size(); ++k) {
      column[k] = joint_list[k][j];
    }
    const std::vector<double> filtered = movingAverageFilter(column, window);
    if (filtered.empty()) {
      refused = true;
      continue;
    }
    for (std::size_t k = 0; k < joint_list.size(); ++k) {
      result[k][j] = filtered[k];
    }
  }
  if (refused) {
    return {};
  }
  return result;
}
