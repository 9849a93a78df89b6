#ifndef FUZZ__FUZZ_INPUTS_HPP_
#define FUZZ__FUZZ_INPUTS_HPP_

// One-input steps of the fuzzed readers of client and configuration text, shared by the bounded
// fuzz tests (fixed seed, mutations of valid samples) and the libFuzzer targets. Each step
// returns an empty string, or what property the input broke; a crash, hang or sanitizer report
// is a finding by itself.

#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <Eigen/Core>
#include <yaml-cpp/yaml.h>

#include "config_owner.hpp"
#include "velmarin_arm_planning/input_guards.hpp"
#include "velmarin_arm_planning/layered_yaml_config.hpp"
#include "velmarin_arm_planning/logger.hpp"
#include "velmarin_arm_planning/trajectory_task_inputs.hpp"

namespace fuzz
{

/// Keeps the node's logger and standard output quiet while it lives: the readers report every
/// refusal, and a fuzz run makes millions.
class QuietLogs
{
public:
  QuietLogs()
  : level_(velmarin::Logger::Instance().GetLogger()->level()),
    cout_(std::cout.rdbuf(&discard_))
  {
    velmarin::Logger::Instance().GetLogger()->set_level(spdlog::level::off);
  }
  ~QuietLogs()
  {
    velmarin::Logger::Instance().GetLogger()->set_level(level_);
    std::cout.rdbuf(cout_);
  }
  QuietLogs(const QuietLogs &) = delete;
  QuietLogs & operator=(const QuietLogs &) = delete;

private:
  spdlog::level::level_enum level_;
  /// Drops whatever is written to it.
  struct Discard : std::streambuf
  {
    int overflow(int c) override {return c;}
  };
  // The configuration loader reports broken files on standard output.
  Discard discard_;
  std::streambuf * cout_;
};

/// Task text as both services read it; force values that pass the check fit a float.
inline std::string taskTextStep(std::string_view text)
{
  for (const TaskTextReader reader : {TaskTextReader::WATER_BUTTON,
      TaskTextReader::FIXED_TRAJECTORY})
  {
    TrajectoryTask task;
    parseTaskText(std::string(text), reader, task);
    if (checkTaskForceValues(task).empty() &&
      !(std::isfinite(static_cast<float>(task.force_size)) &&
      std::isfinite(static_cast<float>(task.error_length))))
    {
      return "force values passed the check but do not fit a float";
    }
  }
  return {};
}

/// Pose file text: every row that passes the pose check gives a finite rigid transform.
inline std::string poseFileStep(std::string_view text)
{
  if (!checkLineLengths(text, kMaxPoseFileLineLength).empty()) {
    return {};
  }
  std::istringstream in{std::string(text)};
  std::ostringstream errors;
  const auto rows = readPoseRows(in, errors);
  // Every report is one bounded line: a field is never echoed whole.
  std::istringstream reports(errors.str());
  for (std::string line; std::getline(reports, line); ) {
    if (line.size() > std::string("Invalid number: ").size() + kQuotedTextLength) {
      return "a report quotes more than the allowed part of a field";
    }
  }
  for (const auto & row : rows) {
    if (!checkPoseArray(row, "row").empty()) {
      continue;
    }
    const Eigen::Matrix4d m = poseArrayToMatrix(row);
    const Eigen::Matrix3d r = m.block<3, 3>(0, 0);
    if (!m.allFinite() || !(r * r.transpose()).isApprox(Eigen::Matrix3d::Identity(), 1e-9) ||
      !(std::abs(r.determinant() - 1.0) < 1e-9))
    {
      return "an accepted pose row gives no rigid transform";
    }
  }
  return {};
}

/// PCD header of a file made of exactly these bytes: accepted binary data fits in the file.
inline std::string pcdHeaderStep(std::string_view bytes)
{
  constexpr std::uint64_t kCap = 1 << 20;
  PcdLayout layout;
  if (!checkPcdHeader(bytes, bytes.size(), kCap, &layout).empty()) {
    return {};
  }
  if (layout.data_offset > bytes.size()) {
    return "data starts past the end of the file";
  }
  if (layout.data == PcdLayout::Data::BINARY &&
    layout.points * layout.point_size > bytes.size() - layout.data_offset)
  {
    return "accepted binary data does not fit in the file";
  }
  if (layout.data == PcdLayout::Data::BINARY_COMPRESSED &&
    layout.points * layout.point_size > kCap)
  {
    return "accepted compressed data unpacks beyond the cap";
  }
  return {};
}

/// A configuration file of this text read in by the whole start-up table (over an empty second
/// layer). Only the YAML library's exceptions may leave the read-in.
inline std::string layeredConfigStep(std::string_view text, const std::string & path)
{
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  try {
    LayeredYamlConfig config({path});
    ConfigOwner owner;
    ConfigReadIn<ConfigOwner>::run(
      owner, config, []() {return std::vector<ToolConfig>{};}, VELMARIN_LOG_LOCATION);
  } catch (const YAML::Exception &) {
  } catch (const std::exception & e) {
    return std::string("the read-in left with ") + e.what();
  }
  return {};
}

/// One mutant of a text sample: byte flips, boundary bytes, tokens the readers treat specially
/// inserted, spans removed or repeated, cuts.
inline std::string mutate(const std::string & sample, std::mt19937_64 & rng)
{
  static const std::vector<std::string> kTokens = {
    "\n", ",", ":", " ", "-", "[", "]", "{", "}", "'", "\"", "&a", "*a", "!!binary", "? ",
    "nan", ".nan", "inf", "-.inf", "1e309", "-1e39", "0x1p-1074", "4000000000",
    "18446744073709551615", "FIELDS x y z\n", "POINTS ", "WIDTH ", "DATA binary\n",
    "DATA binary_compressed\n", "COUNT 1000000 1 1\n", "\r", "\t", std::string(200, 'x')};
  std::string s = sample;
  const int edits = 1 + static_cast<int>(rng() % 4);
  for (int e = 0; e < edits; ++e) {
    const std::size_t at = s.empty() ? 0 : rng() % (s.size() + 1);
    switch (rng() % 6) {
      case 0:
        if (at < s.size()) {s[at] = static_cast<char>(s[at] ^ (1 << (rng() % 8)));}
        break;
      case 1: {
          static const char kBoundary[] = {'\0', '\x7f', '\x80', '\xff', '0', '9'};
          if (at < s.size()) {s[at] = kBoundary[rng() % sizeof(kBoundary)];}
          break;
        }
      case 2:
        s.insert(at, kTokens[rng() % kTokens.size()]);
        break;
      case 3:
        s.erase(at, rng() % 16);
        break;
      case 4:
        if (at < s.size()) {s.insert(at, s.substr(at, rng() % 64));}
        break;
      default:
        s.resize(at);
        break;
    }
  }
  return s;
}

/// A scratch file path of this process.
inline std::string scratchFile(const std::string & name)
{
  return (std::filesystem::temp_directory_path() /
         (name + "_" + std::to_string(::getpid()))).string();
}

}  // namespace fuzz

#endif  // FUZZ__FUZZ_INPUTS_HPP_
