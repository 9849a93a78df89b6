// The IK funnel (all solutions, then in range, then collision-free) and the two selectors.

#include <cmath>
#include <limits>
#include <utility>

#include <Eigen/LU>

#include "velmarin_arm_planning/grab_manager.hpp"
#include "velmarin_arm_planning/log_helpers.hpp"
#include "velmarin_arm_planning/logger.hpp"

namespace
{
constexpr std::size_t kSelectedJoints = 4;
constexpr double kBandWidth = 0.01;

// Candidates built on a pose without a radial direction carry NaN; they are refused before
// inverse kinematics sees them.
int allSolutions(
  GrabSceneAccess & scene, const Eigen::Matrix4d & goal, const Eigen::Matrix4d & tool_matrix,
  std::vector<std::vector<double>> & solutions)
{
  const Eigen::Matrix4d target = goal * tool_matrix.inverse();
  if (!target.allFinite()) {
    return -1;
  }
  Eigen::MatrixXd target_dynamic(4, 4);
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) {
      target_dynamic(r, c) = target(r, c);
    }
  }
  return scene.inverseKinematics(target_dynamic, solutions) == 0 ? 0 : -1;
}

bool allHaveSelectedJoints(const std::vector<std::vector<double>> & candidates)
{
  for (const auto & candidate : candidates) {
    if (candidate.size() < kSelectedJoints) {
      return false;
    }
  }
  return true;
}
}  // namespace

int GrabManager::solveValidIkResults(
  Eigen::Matrix4d goal, Eigen::Matrix4d tool_matrix, std::vector<std::vector<double>> & solutions)
{
  auto lock = lockScene();
  std::vector<std::vector<double>> all;
  if (allSolutions(*scene_, goal, tool_matrix, all) != 0) {
    return -1;
  }
  std::vector<std::vector<double>> in_range;
  filterOutOfRangeResults(std::move(all), in_range);
  if (in_range.empty()) {
    return -3;
  }
  solutions.clear();
  for (auto & candidate : in_range) {
    if (plan_scene_interface_->isValid(candidate)) {
      solutions.push_back(std::move(candidate));
    }
  }
  return solutions.empty() ? -2 : 0;
}

int GrabManager::solveInRangeIkResults(
  Eigen::Matrix4d goal, Eigen::Matrix4d tool_matrix, std::vector<std::vector<double>> & solutions)
{
  auto lock = lockScene();
  std::vector<std::vector<double>> all;
  if (allSolutions(*scene_, goal, tool_matrix, all) != 0) {
    return -1;
  }
  std::vector<std::vector<double>> in_range;
  filterOutOfRangeResults(std::move(all), in_range);
  if (in_range.empty()) {
    return -3;
  }
  solutions = std::move(in_range);
  return 0;
}

int GrabManager::solveValidCleastResult(
  Eigen::Matrix4d target, std::vector<double> reference, std::vector<double> & result)
{
  auto lock = lockScene();
  Eigen::MatrixXd target_dynamic(4, 4);
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) {
      target_dynamic(r, c) = target(r, c);
    }
  }
  std::vector<std::vector<double>> all;
  if (scene_->inverseKinematics(target_dynamic, all) != 0) {
    velmarinLogInfo("inverseKinematics failed to get all solutions!");
    return -1;
  }
  std::vector<std::vector<double>> in_range;
  filterOutOfRangeResults(std::move(all), in_range);
  if (in_range.empty()) {
    velmarinLogInfo("\033[41m ERROR: All inverse q_results is out of range!\033[0m");
    return -3;
  }
  velmarinLogInfo("There are {} solution(s) is in range.", in_range.size());
  std::vector<std::vector<double>> valid;
  for (auto & candidate : in_range) {
    if (plan_scene_interface_->isValid(candidate)) {
      valid.push_back(std::move(candidate));
    }
  }
  if (valid.empty()) {
    velmarinLogInfo("\033[41m ERROR: All inverse q_results is in collision!\033[0m");
    return -2;
  }
  result.clear();
  if (selectSuitableOne(valid, result, std::move(reference)) != 0) {
    velmarinLogInfo("selectSuitableOne failed!");
    return -2;
  }
  velmarinLogInfo("\033[42m Solve tcp_posture success \033[0m");
  velmarinLogInfoStd("q_res", result);
  return 0;
}

int GrabManager::selectSuitableOne(
  const std::vector<std::vector<double>> & candidates, std::vector<double> & result)
{
  velmarinLogInfo(
    "*******************************get legal solution without ref joint position"
    "*******************************");
  if (candidates.empty()) {
    velmarinLogInfo("valid_results size == 0");
    return -1;
  }
  const std::size_t dof = candidates.front().size();
  if (dof < kSelectedJoints) {
    velmarinLogInfo("dof < 4 error");
    return -2;
  }
  if (candidates.size() == 1) {
    result = candidates.front();
    return 0;
  }
  // The bands read joints 0 to 3 of every candidate, not only of the first.
  if (!allHaveSelectedJoints(candidates)) {
    velmarinLogInfo("selectSuitableOne: a candidate has fewer than 4 joints");
    return -2;
  }

  // First band: smallest |q1| + |q2|, within 0.01 (half-open).
  double min_sum = std::numeric_limits<double>::max();
  for (const auto & candidate : candidates) {
    const double s = std::fabs(candidate[1]) + std::fabs(candidate[2]);
    if (s < min_sum) {
      min_sum = s;
    }
  }
  std::vector<const std::vector<double> *> first_band;
  for (const auto & candidate : candidates) {
    const double s = std::fabs(candidate[1]) + std::fabs(candidate[2]);
    if (std::fabs(s - min_sum) < kBandWidth) {
      first_band.push_back(&candidate);
    }
  }
  const std::vector<double> * chosen = nullptr;
  if (first_band.size() == 1) {
    chosen = first_band.front();
  } else {
    // Second band: smallest |q0| within the first.
    double min_q0 = std::numeric_limits<double>::max();
    for (const auto * candidate : first_band) {
      min_q0 = std::min(min_q0, std::fabs((*candidate)[0]));
    }
    std::vector<const std::vector<double> *> second_band;
    for (const auto * candidate : first_band) {
      if (std::fabs(std::fabs((*candidate)[0]) - min_q0) < kBandWidth) {
        second_band.push_back(candidate);
      }
    }
    if (second_band.size() == 1 || dof != 6) {
      chosen = second_band.front();
    } else {
      // Six joints: smallest |q3|, the earlier one on a tie.
      chosen = second_band.front();
      for (const auto * candidate : second_band) {
        if (std::fabs((*candidate)[3]) < std::fabs((*chosen)[3])) {
          chosen = candidate;
        }
      }
    }
  }
  result = *chosen;
  return 0;
}

int GrabManager::selectSuitableOne(
  const std::vector<std::vector<double>> & candidates, std::vector<double> & result,
  std::vector<double> reference)
{
  if (candidates.empty()) {
    velmarinLogInfo("valid_results size == 0");
    return -1;
  }
  if (candidates.front().size() < kSelectedJoints) {
    velmarinLogInfo("dof < 4 error");
    return -2;
  }
  if (candidates.size() == 1) {
    result = candidates.front();
    return 0;
  }
  // L1 distance over joints 0 to 3; the first of equal distances wins. The output is written
  // only once the whole list has been measured, so a refusal leaves it as it was.
  double best = std::numeric_limits<double>::max();
  const std::vector<double> * chosen = nullptr;
  for (const auto & candidate : candidates) {
    if (candidate.size() < kSelectedJoints || reference.size() < kSelectedJoints) {
      velmarinLogInfo(
        "selectSuitableOne: candidate ({}) or reference ({}) has fewer than 4 joints",
        candidate.size(), reference.size());
      return -2;
    }
    double d = 0.0;
    for (std::size_t j = 0; j < kSelectedJoints; ++j) {
      d += std::fabs(candidate[j] - reference[j]);
    }
    if (d < best) {
      best = d;
      chosen = &candidate;
    }
  }
  if (chosen == nullptr) {
    // Every distance was NaN (a non-finite reference): no candidate is nearer than another.
    velmarinLogInfo("selectSuitableOne: no finite distance to the reference");
    return -2;
  }
  result = *chosen;
  return 0;
}
