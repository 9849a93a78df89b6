// Transition point: an approach configuration lifted or drawn back from the grasp pose.

#include <cmath>
#include <functional>

#include "velmarin_arm_planning/grab_manager.hpp"
#include "velmarin_arm_planning/log_helpers.hpp"
#include "velmarin_arm_planning/logger.hpp"

namespace
{
constexpr double kAngleStep = 0.08726646259971647;       // 5 degrees
constexpr double kWindowLow = 0.15707963267948966;       // 9 degrees
constexpr double kWindowHigh = 1.413716694115407;        // 81 degrees
constexpr double kHorizontalTiltLimit = 0.5235987755982988;  // 30 degrees
constexpr double kOtherTiltLimit = 0.7853981633974483;   // 45 degrees
constexpr double kDrawBackAngle = 1.5707963267948966;    // pi / 2
constexpr std::size_t kWristJoint = 3;
constexpr int kHorizontalLifts = 16;
constexpr int kVerticalLifts = 50;
constexpr int kOtherLifts = 17;

// Tilts of one sweep in evaluation order: 0, +5, ... +n*5, then -5, ... -n*5 degrees, keeping
// those for which base + tilt stays inside [9, 81] degrees.
struct Tilt
{
  double angle;
  bool positive_half;
};

std::vector<Tilt> tiltSweep(double base_angle, double limit)
{
  const int n = static_cast<int>(limit / kAngleStep);
  std::vector<Tilt> tilts;
  auto add = [&](double angle, bool positive) {
      const double total = base_angle + angle;
      if (total >= kWindowLow && total <= kWindowHigh) {
        tilts.push_back({angle, positive});
      }
    };
  for (int j = 0; j <= n; ++j) {
    add(j * kAngleStep, true);
  }
  for (int k = 1; k <= n; ++k) {
    add(-k * kAngleStep, false);
  }
  return tilts;
}
}  // namespace

int GrabManager::generateTransitionPoint(
  std::vector<double> grab_goal_joints, Eigen::Matrix4d tool_matrix,
  std::vector<double> & transition_joints, double obb_max_z)
{
  auto lock = lockScene();
  scene_->recoverRobotPadding();
  Eigen::Matrix4d flange = Eigen::Matrix4d::Identity();
  if (scene_->forwardKinematics(grab_goal_joints, flange) != 0) {
    // Without the grasp pose there is nothing to search around.
    return -1;
  }
  const Eigen::Matrix4d grasp = flange * tool_matrix;
  const int axis = getGrabPrincipalAxisType(grasp);
  std::vector<std::vector<double>> solutions;

  // One candidate: solve, choose nearest to the grab goal, optionally turn the wrist back by
  // one step when that stays in range and collision-free. Writes transition_joints only when
  // accepted.
  auto evaluate = [&](const Eigen::Matrix4d & pose, bool back_off) -> bool {
      if (solveValidIkResults(pose, tool_matrix, solutions) != 0) {
        return false;
      }
      std::vector<double> chosen;
      if (selectSuitableOne(solutions, chosen, grab_goal_joints) != 0) {
        return false;
      }
      if (back_off) {
        chosen[kWristJoint] -= kAngleStep;
        // The turned wrist may have been moved onto its limit; undone from the turned value.
        const double turned = chosen[kWristJoint];
        if (!clampIntoRange(chosen) || !plan_scene_interface_->isValid(chosen)) {
          chosen[kWristJoint] = turned + kAngleStep;
        }
      }
      transition_joints = std::move(chosen);
      return true;
    };

  if (axis == static_cast<int>(GrabPrincipalAxisType::HORIZONTAL)) {
    velmarinLogInfo("start GrabPrincipalAxisType::HORIZONTAL find Transition Point");
    const std::vector<Tilt> tilts = tiltSweep(0.0, kHorizontalTiltLimit);
    for (int i = 1; i <= kHorizontalLifts; ++i) {
      const double dis = 0.04 + 0.01 * i;
      const Eigen::Matrix4d lifted = offsetPoseInRadialPlane(grasp, dis, 0.0);
      for (const Tilt & tilt : tilts) {
        if (evaluate(tiltPoseAboutRadialNormal(lifted, tilt.angle), true)) {
          velmarinLogInfo("\033[42m Solve grab Transition Point success 1\033[0m");
          velmarinLogInfo("dis: {}", dis);
          velmarinLogInfo("k_rot_theta: {}", tilt.angle);
          velmarinLogInfoStd("q_transition", transition_joints);
          return 0;
        }
      }
    }
    return -1;
  }

  if (axis == static_cast<int>(GrabPrincipalAxisType::VERTICAL)) {
    velmarinLogInfo("start GrabPrincipalAxisType::VERTICAL find Transition Point");
    const std::vector<Tilt> tilts = tiltSweep(kDrawBackAngle, kOtherTiltLimit);
    for (int i = 1; i <= kVerticalLifts; ++i) {
      const double dis = 0.04 + 0.01 * i;
      const Eigen::Matrix4d drawn_back = offsetPoseInRadialPlane(grasp, dis, kDrawBackAngle);
      for (const Tilt & tilt : tilts) {
        if (evaluate(tiltPoseAboutRadialNormal(drawn_back, tilt.angle), false)) {
          velmarinLogInfo("\033[42m Solve grab Transition Point success 4\033[0m");
          velmarinLogInfo("dis: {}", dis);
          velmarinLogInfo("k_rot_theta: {}", tilt.angle);
          velmarinLogInfoStd("q_transition", transition_joints);
          return 0;
        }
      }
    }
    for (int i = 1; i <= kVerticalLifts; ++i) {
      const double dis = 0.04 + 0.01 * i;
      const Eigen::Matrix4d lifted = offsetPoseInRadialPlane(grasp, dis, 0.0);
      // A lift that leaves the tool below the top of the object's box is skipped.
      if (obb_max_z > lifted(2, 3)) {
        continue;
      }
      if (evaluate(lifted, false)) {
        velmarinLogInfo("\033[42m Solve grab Transition Point success 5\033[0m");
        velmarinLogInfo("dis: {}", dis);
        velmarinLogInfoStd("q_transition", transition_joints);
        return 0;
      }
    }
    velmarinLogInfo("GrabPrincipalAxisType::VERTICAL find Transition Point ERROR!");
    return -1;
  }

  velmarinLogInfo("start GrabPrincipalAxisType::OTHER_DIRECTION find Transition Point\n");
  double tool_axis_angle = 0.0;
  double radial_angle = 0.0;
  calRotateRangeOfToolZAxis(grasp, tool_axis_angle, radial_angle);
  double det_theta = radial_angle - tool_axis_angle;
  velmarinLogInfo("det_theta: {}", det_theta);
  const std::vector<Tilt> tilts = tiltSweep(tool_axis_angle, kOtherTiltLimit);

  if (det_theta > 0.0) {
    // Rising sweep: offset directions from the tool axis up toward the position direction.
    const int m = static_cast<int>(det_theta / kAngleStep) + 1;
    for (int i = 0; i < m; ++i) {
      const double theta = tool_axis_angle + i * kAngleStep;
      for (int j = 0; j < kOtherLifts; ++j) {
        const double dis = 0.05 + 0.01 * j;
        const Eigen::Matrix4d offset = offsetPoseInRadialPlane(grasp, dis, theta);
        for (const Tilt & tilt : tilts) {
          if (evaluate(tiltPoseAboutRadialNormal(offset, tilt.angle), true)) {
            if (tilt.positive_half) {
              velmarinLogInfo("\033[42m Solve grab Transition Point success 6\033[0m");
            } else {
              velmarinLogInfo("\033[42m Solve grab Transition Point success 7\033[0m");
            }
            velmarinLogInfo("theta: {}", theta);
            velmarinLogInfo("dis: {}", dis);
            velmarinLogInfo("k_rot_theta: {}", tilt.angle);
            velmarinLogInfoStd("q_transition", transition_joints);
            return 0;
          }
        }
      }
    }
    velmarinLogInfo("\033[41m ERROR: OTHER_DIRECTION can not find TransitionPoint\033[0m");
    return -33;
  }

  // Falling sweep (also when det_theta is not a number): from the tool axis down toward
  // straight up, never below 0.
  radial_angle = 0.0;
  det_theta = radial_angle - tool_axis_angle;
  const int m = static_cast<int>(det_theta / -kAngleStep) + 1;
  for (int i = 0; i < m; ++i) {
    const double theta = tool_axis_angle - i * kAngleStep;
    for (int j = 0; j < kOtherLifts; ++j) {
      const double dis = 0.05 + 0.01 * j;
      const Eigen::Matrix4d offset = offsetPoseInRadialPlane(grasp, dis, theta);
      for (const Tilt & tilt : tilts) {
        if (evaluate(tiltPoseAboutRadialNormal(offset, tilt.angle), false)) {
          velmarinLogInfo("\033[42m Solve grab Transition Point success 8\033[0m");
          velmarinLogInfo("theta: {}", theta);
          velmarinLogInfo("dis: {}", dis);
          velmarinLogInfo("k_rot_theta: {}", tilt.angle);
          velmarinLogInfoStd("q_transition", transition_joints);
          return 0;
        }
      }
    }
  }
  velmarinLogInfo("\033[41m ERROR: OTHER_DIRECTION can not find TransitionPoint");
  return -44;
}
