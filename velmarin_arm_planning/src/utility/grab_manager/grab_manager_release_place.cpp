// Release, return and place points: the goals of the steps that follow a grab.

#include <cmath>
#include <iostream>
#include <random>

#include "velmarin_arm_planning/grab_manager.hpp"
#include "velmarin_arm_planning/log_helpers.hpp"
#include "velmarin_arm_planning/logger.hpp"

namespace
{
constexpr double kDegToRad = 3.141592653589793 / 180.0;
constexpr double k45Degrees = 0.7853981633974483;
constexpr double k90Degrees = 1.5707963267948966;
constexpr double kReleasePadding = 0.01;
constexpr int kPlaceDraws = 16;

std::vector<double> liftDistances()
{
  std::vector<double> distances;
  for (int i = 0; i <= 20; ++i) {
    distances.push_back(0.05 + 0.01 * i);
  }
  return distances;
}
}  // namespace

int GrabManager::radialSearch(
  const std::vector<double> & reference, const Eigen::Matrix4d & tool_matrix,
  const std::vector<RadialCandidate> & candidates, std::vector<double> & result,
  double * accepted_distance)
{
  Eigen::Matrix4d flange = Eigen::Matrix4d::Identity();
  if (scene_->forwardKinematics(reference, flange) != 0) {
    return -1;
  }
  const Eigen::Matrix4d start = flange * tool_matrix;
  std::vector<std::vector<double>> solutions;
  for (const RadialCandidate & candidate : candidates) {
    const Eigen::Matrix4d pose = offsetPoseInRadialPlane(start, candidate.distance, candidate.angle);
    if (solveValidIkResults(pose, tool_matrix, solutions) != 0) {
      continue;
    }
    std::vector<double> chosen;
    if (selectSuitableOne(solutions, chosen, reference) != 0) {
      continue;
    }
    result = std::move(chosen);
    if (accepted_distance != nullptr) {
      *accepted_distance = candidate.distance;
    }
    return 0;
  }
  return -1;
}

int GrabManager::generateReleaseTransitionPoint(
  std::vector<double> reference, Eigen::Matrix4d tool_matrix, std::vector<double> & result)
{
  auto lock = lockScene();
  scene_->recoverRobotPadding();
  result = reference;
  std::vector<RadialCandidate> candidates;
  for (int i = 0; i <= 5; ++i) {
    candidates.push_back({k45Degrees, 0.07 - 0.01 * i});
  }
  return radialSearch(reference, tool_matrix, candidates, result, nullptr);
}

int GrabManager::generatePlaceTransitionPoint(
  std::vector<double> reference, Eigen::Matrix4d tool_matrix, std::vector<double> & result)
{
  auto lock = lockScene();
  scene_->recoverRobotPadding();
  result = reference;
  std::vector<RadialCandidate> candidates;
  for (const double angle : {0.0, k45Degrees}) {
    for (const double distance : liftDistances()) {
      candidates.push_back({angle, distance});
    }
  }
  if (radialSearch(reference, tool_matrix, candidates, result, nullptr) != 0) {
    return -1;
  }
  velmarinLogInfo("\033[42m Solve place Transition Point success 1\033[0m");
  velmarinLogInfoStd("q_transition", result);
  return 0;
}

int GrabManager::generateReturnTransitionPoint(
  std::vector<double> reference, Eigen::Matrix4d tool_matrix, std::vector<double> & result)
{
  auto lock = lockScene();
  scene_->recoverRobotPadding();
  result = reference;
  std::vector<RadialCandidate> candidates;
  for (const int degrees : {45, 60, 75, 90, 30, 15, 0}) {
    const double angle = degrees == 45 ? k45Degrees :
      degrees == 90 ? k90Degrees : degrees * kDegToRad;
    for (const double distance : liftDistances()) {
      candidates.push_back({angle, distance});
    }
  }
  if (radialSearch(reference, tool_matrix, candidates, result, nullptr) != 0) {
    return -1;
  }
  velmarinLogInfo("\033[42m Solve return Transition Point success 1\033[0m");
  velmarinLogInfoStd("q_transition", result);
  return 0;
}

int GrabManager::generateReleasePoint(
  std::vector<double> reference, Eigen::Matrix4d tool_matrix, std::vector<double> & result)
{
  auto lock = lockScene();
  // Left at 0.01 m on every exit; the next motion sets its own padding.
  scene_->setRobotPadding(kReleasePadding);
  Eigen::Matrix4d flange = Eigen::Matrix4d::Identity();
  if (scene_->forwardKinematics(reference, flange) == 0) {
    std::cout << "generateReleasePoint cur_pos: " << std::endl << flange * tool_matrix << std::endl;
  }
  std::vector<RadialCandidate> candidates;
  for (int i = 0; i <= 15; ++i) {
    candidates.push_back({k90Degrees, 0.01 * i});
  }
  double distance = 0.0;
  if (radialSearch(reference, tool_matrix, candidates, result, &distance) != 0) {
    return -1;
  }
  velmarinLogInfo("\033[42m Solve release Transition Point success 1\033[0m");
  velmarinLogInfo("dis: {}", distance);
  velmarinLogInfoStd("q_transition", result);
  return 0;
}

int GrabManager::generateReleaseBackPoint(
  std::vector<double> reference, Eigen::Matrix4d tool_matrix, std::vector<double> & result)
{
  auto lock = lockScene();
  scene_->setRobotPadding(kReleasePadding);
  Eigen::Matrix4d flange = Eigen::Matrix4d::Identity();
  if (scene_->forwardKinematics(reference, flange) != 0) {
    return -1;
  }
  const Eigen::Matrix4d start = flange * tool_matrix;
  velmarinLogInfoEigen("generateReleaseBackPoint cur_pos", start);
  const double px = start(0, 3);
  const double py = start(1, 3);
  const double pz = start(2, 3);
  // Candidates from x = -0.25 m backwards in 3 cm steps, stopping before the tool end's own x;
  // none when the tool end lies in front of x = -0.28 m (so px is never 0 below).
  const int n = static_cast<int>((-0.25 - px) / 0.03);
  double dz = 0.0;
  if (getGrabPrincipalAxisType(start) == static_cast<int>(GrabPrincipalAxisType::VERTICAL)) {
    dz = 0.01;
  } else if (pz < -0.05) {
    dz = 0.05;
  }
  std::vector<std::vector<double>> solutions;
  for (int k = 0; k < n; ++k) {
    const double x = -0.25 - 0.03 * k;
    Eigen::Matrix4d pose = start;
    pose(0, 3) = x;
    pose(1, 3) = py * x / px;
    pose(2, 3) = pz + dz;
    if (solveValidIkResults(pose, tool_matrix, solutions) != 0) {
      continue;
    }
    std::vector<double> chosen;
    if (selectSuitableOne(solutions, chosen, reference) != 0) {
      continue;
    }
    result = std::move(chosen);
    velmarinLogInfo("\033[42m Solve release back Transition Point success 1\033[0m");
    velmarinLogInfoStd("q_transition", result);
    return 0;
  }
  return -1;
}

int GrabManager::generateRandomXyOfPose(
  std::vector<double> start_joints, Eigen::Matrix4d tool_matrix, std::vector<double> place_area,
  std::vector<double> & result, Eigen::Matrix4d & tool_end_pose)
{
  auto lock = lockScene();
  // The uniform distributions need finite, ordered bounds (equal bounds are fine: every draw
  // is then the same), and the base joint must exist.
  if (place_area.size() < 4 || start_joints.empty()) {
    return -1;
  }
  for (int i = 0; i < 4; ++i) {
    if (!std::isfinite(place_area[static_cast<std::size_t>(i)])) {
      return -1;
    }
  }
  const double th_min = place_area[0];
  const double th_max = place_area[1];
  const double r_min = place_area[2];
  const double r_max = place_area[3];
  if (th_min > th_max || r_min > r_max) {
    return -1;
  }

  std::vector<double> working = start_joints;
  std::vector<std::vector<double>> solutions;
  for (int draw = 0; draw < kPlaceDraws; ++draw) {
    std::random_device device;
    std::mt19937 generator(device());
    std::uniform_real_distribution<double> theta_distribution(th_min, th_max);
    std::uniform_real_distribution<double> radius_distribution(r_min, r_max);
    const double theta = theta_distribution(generator);
    const double radius = radius_distribution(generator);
    velmarinLogInfo("randomValue_theta: {}, randomValue_radius: {}", theta, radius);
    working[0] = theta;
    Eigen::Matrix4d flange = Eigen::Matrix4d::Identity();
    if (scene_->forwardKinematics(working, flange) != 0) {
      continue;
    }
    const Eigen::Matrix4d pose = flange * tool_matrix;
    velmarinLogInfoEigen("generateRandomXyOfPose tool_end_matrix", pose);
    const double r = std::hypot(pose(0, 3), pose(1, 3));
    const Eigen::Matrix4d placed = offsetPoseInRadialPlane(pose, r - radius, k90Degrees);
    tool_end_pose = placed;
    velmarinLogInfoEigen("generateRandomXyOfPose new_tool_end_matrix", placed);
    if (solveInRangeIkResults(placed, tool_matrix, solutions) != 0) {
      continue;
    }
    if (selectSuitableOne(solutions, result) != 0) {
      continue;
    }
    velmarinLogInfo("\033[42m Solve generateRandomXyOfPose \033[0m");
    velmarinLogInfoStd("q_res", result);
    return 0;
  }
  return -1;
}
