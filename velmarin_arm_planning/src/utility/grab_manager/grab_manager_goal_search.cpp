// Grab goal search: fixed enumerations of tool poses tilted about the radial normal.

#include <iostream>

#include "velmarin_arm_planning/grab_manager.hpp"
#include "velmarin_arm_planning/log_helpers.hpp"
#include "velmarin_arm_planning/logger.hpp"

namespace
{
constexpr double kAngleStep = 0.08726646259971647;          // 5 degrees
constexpr double kSimpleSpan = 1.5707963267948966;          // 90 degrees
constexpr double kHorizontalSpan = 0.7932521450314227;      // 45.45 degrees
constexpr double kVerticalSpan = 1.413716694115407;         // 81 degrees
constexpr double kHeightGain = 0.02;                        // metres at 90 degrees of tilt
// Step counts are the truncated quotients (18, 9, 16); angles are always i * step, never
// accumulated, so that the candidates come out exactly the same on every run.
const int kSimpleSteps = static_cast<int>(kSimpleSpan / kAngleStep);
const int kHorizontalSteps = static_cast<int>(kHorizontalSpan / kAngleStep);
const int kVerticalSteps = static_cast<int>(kVerticalSpan / kAngleStep);
constexpr int kUnderChairFirstStep = 6;  // 30 degrees
}  // namespace

int GrabManager::generateMoveGoal(Eigen::Matrix4d goal, std::vector<double> & result)
{
  auto lock = lockScene();
  const Eigen::Matrix4d target = goal * tool_matrix_.inverse();
  Eigen::MatrixXd target_dynamic = target;
  // The caller's vector is the only seed the single-solution solver gets; an empty one makes
  // the scene start from its home posture.
  const int code = scene_->inverseKinematics(target_dynamic, result);
  if (code != 0) {
    velmarinLogInfo("inverseKinematics failed!");
    return code;
  }
  return 0;
}

int GrabManager::generateMoveGoalWithTypes(
  Eigen::Matrix4d goal, Eigen::Matrix4d tool_matrix, const double * object_size,
  std::vector<double> reference, TrashType trash_type, EnvType env_type,
  std::vector<double> & result, Eigen::Matrix4d & tool_end_pose)
{
  auto lock = lockScene();
  trash_type_ = static_cast<int>(trash_type);
  env_type_ = static_cast<int>(env_type);
  return generateMoveGoal(
    goal, tool_matrix, object_size, std::move(reference), result, tool_end_pose);
}

int GrabManager::generateMoveGoalWithTypes(
  Eigen::Matrix4d goal, Eigen::Matrix4d tool_matrix, const double * object_size,
  TrashType trash_type, EnvType env_type, std::vector<double> & result,
  Eigen::Matrix4d & tool_end_pose)
{
  auto lock = lockScene();
  trash_type_ = static_cast<int>(trash_type);
  env_type_ = static_cast<int>(env_type);
  return generateMoveGoal(goal, tool_matrix, object_size, result, tool_end_pose);
}

int GrabManager::generateMoveGoal(
  Eigen::Matrix4d goal, Eigen::Matrix4d tool_matrix, const double * object_size,
  std::vector<double> reference, std::vector<double> & result, Eigen::Matrix4d & tool_end_pose)
{
  auto lock = lockScene();
  // Left at zero on purpose: the next motion sets the padding it needs.
  scene_->setRobotPadding(0.0);
  scene_->setGripperPadding(0.0);
  std::vector<std::vector<double>> solutions;
  if (generateMoveGoals(goal, tool_matrix, object_size, solutions, tool_end_pose) != 0) {
    velmarinLogInfo("generateMoveGoals failed!");
    return -1;
  }
  if (selectSuitableOne(solutions, result, std::move(reference)) != 0) {
    velmarinLogInfo("selectSuitableOne failed!");
    return -2;
  }
  velmarinLogInfo("\033[42m Solve grab goal success \033[0m");
  velmarinLogInfoStd("q_res", result);
  return 0;
}

int GrabManager::generateMoveGoal(
  Eigen::Matrix4d goal, Eigen::Matrix4d tool_matrix, const double * object_size,
  std::vector<double> & result, Eigen::Matrix4d & tool_end_pose)
{
  auto lock = lockScene();
  scene_->setRobotPadding(0.0);
  scene_->setGripperPadding(0.0);
  std::vector<std::vector<double>> solutions;
  if (generateMoveGoals(goal, tool_matrix, object_size, solutions, tool_end_pose) != 0) {
    velmarinLogInfo("generateMoveGoals failed!");
    return -1;
  }
  if (selectSuitableOne(solutions, result) != 0) {
    velmarinLogInfo("selectSuitableOne failed!");
    return -2;
  }
  velmarinLogInfo("\033[42m Solve grab goal success \033[0m");
  velmarinLogInfoStd("q_res", result);
  return 0;
}

int GrabManager::generateMoveGoal(
  Eigen::Matrix4d goal, Eigen::Matrix4d tool_matrix, std::vector<double> & result)
{
  auto lock = lockScene();
  scene_->recoverRobotPadding();
  scene_->setGripperPadding(0.01);
  std::vector<std::vector<double>> solutions;
  if (generateMoveGoals(goal, tool_matrix, solutions) != 0) {
    velmarinLogInfo("generateMoveGoals failed!");
    return -1;
  }
  if (selectSuitableOne(solutions, result) != 0) {
    velmarinLogInfo("selectSuitableOne failed!");
    return -2;
  }
  velmarinLogInfo("\033[42m Solve grab goal success \033[0m");
  velmarinLogInfoStd("q_res", result);
  return 0;
}

int GrabManager::generateMoveGoals(
  Eigen::Matrix4d goal, Eigen::Matrix4d tool_matrix, std::vector<std::vector<double>> & solutions)
{
  auto lock = lockScene();
  const bool vertical =
    getGrabPrincipalAxisType(goal) == static_cast<int>(GrabPrincipalAxisType::VERTICAL);
  if (solveValidIkResults(goal, tool_matrix, solutions) == 0) {
    velmarinLogInfo("\033[42m Solve q_results success first time\033[0m");
    return 0;
  }
  // A vertical goal is tilted from its own orientation, any other from the radial top-down
  // frame. The two count lines differ by a trailing blank that log readers rely on.
  const Eigen::Matrix4d base = vertical ? goal : radialTopDownPose(goal);
  if (vertical) {
    velmarinLogInfo("max rotate N={} times ", kSimpleSteps);
  } else {
    velmarinLogInfo("max rotate N={} times", kSimpleSteps);
  }
  velmarinLogInfoEigen("tool_end_matrix_tmp", base);
  for (int i = 1; i <= kSimpleSteps; ++i) {
    const double theta = i * kAngleStep;
    const Eigen::Matrix4d candidate = tiltPoseAboutRadialNormal(base, theta);
    if (solveValidIkResults(candidate, tool_matrix, solutions) == 0) {
      velmarinLogInfo("\033[42m Solve theta success through rotate\033[0m");
      velmarinLogInfo("rot_theta: {}", theta);
      velmarinLogInfoEigen("new_tool_end_matrix", candidate);
      return 0;
    }
  }
  return -1;
}

int GrabManager::generateMoveGoals(
  Eigen::Matrix4d goal, Eigen::Matrix4d tool_matrix, const double * object_size,
  std::vector<std::vector<double>> & solutions, Eigen::Matrix4d & tool_end_pose)
{
  auto lock = lockScene();
  // A failed search hands the goal back.
  tool_end_pose = goal;
  const int axis = getGrabPrincipalAxisType(goal);
  const int shape = getObjectShapeType(object_size);
  const bool drop_orientation =
    shape == static_cast<int>(ObjectShapeType::THIN_OBJECT) &&
    (trash_type_ == static_cast<int>(TrashType::TRASH_TYPE_1) ||
    trash_type_ == static_cast<int>(TrashType::TRASH_TYPE_2));

  if (axis != static_cast<int>(GrabPrincipalAxisType::VERTICAL) &&
    env_type_ == static_cast<int>(EnvType::UNDER_CHAIR))
  {
    velmarinLogInfo("object_shape_type:{}", shape);
    velmarinLogInfo("trash_type_: {}", trash_type_);
    Eigen::Matrix4d base = goal;
    if (drop_orientation) {
      velmarinLogInfo("drop Principal Axis Info ");
      base = radialTopDownPose(goal);
    } else {
      velmarinLogInfo("keep Principal Axis Info ");
    }
    velmarinLogInfo("max rotate N={} times", kHorizontalSteps);
    velmarinLogInfoEigen("tool_end_matrix_tmp", base);
    // Under a chair only the steeper tilts leave room above the tool; the raised pose is the
    // one solved and handed back.
    for (int i = kUnderChairFirstStep; i <= kHorizontalSteps; ++i) {
      const double theta = i * kAngleStep;
      Eigen::Matrix4d candidate = tiltPoseAboutRadialNormal(base, theta);
      candidate(2, 3) = base(2, 3) + kHeightGain * std::sin(theta);
      if (solveValidIkResults(candidate, tool_matrix, solutions) == 0) {
        velmarinLogInfo("\033[42m Solve theta success through rotate\033[0m");
        velmarinLogInfo("rot_theta:{}", theta);
        velmarinLogInfoEigen("new_tool_end_matrix", candidate);
        tool_end_pose = candidate;
        return 0;
      }
    }
    return -1;
  }

  if (axis != static_cast<int>(GrabPrincipalAxisType::VERTICAL)) {
    velmarinLogInfo("object_shape_type:{}", shape);
    velmarinLogInfo("trash_type_: {}", trash_type_);
    Eigen::Matrix4d base = goal;
    if (drop_orientation) {
      velmarinLogInfo("drop Principal Axis Info");
      base = radialTopDownPose(goal);
    } else {
      velmarinLogInfo("keep Principal Axis Info");
    }
    velmarinLogInfo("max rotate N={} times", kHorizontalSteps);
    velmarinLogInfoEigen("tool_end_matrix_tmp", base);
    for (int i = 0; i <= kHorizontalSteps; ++i) {
      const double theta = i * kAngleStep;
      Eigen::Matrix4d candidate = tiltPoseAboutRadialNormal(base, theta);
      const int code = solveValidIkResults(candidate, tool_matrix, solutions);
      // The height gain is applied after solving: the solutions reach the tilted pose at the
      // base height, while the pose handed back lies 0.02 sin(theta) above it. The grab
      // service plans its final approach to this raised pose; callers that need the exact
      // pose the joints reach take the forward kinematics of the joints.
      candidate(2, 3) = base(2, 3) + kHeightGain * std::sin(theta);
      if (code == 0) {
        std::cout << "\033[42m Solve theta success through rotate\033[0m" << std::endl;
        velmarinLogInfo("rot_theta:{}", theta);
        velmarinLogInfoEigen("new_tool_end_matrix", candidate);
        tool_end_pose = candidate;
        return 0;
      }
    }
    return -1;
  }

  // Vertical axis: the goal itself, then tilts of -5 to -80 degrees, wherever the object lies.
  if (solveValidIkResults(goal, tool_matrix, solutions) == 0) {
    velmarinLogInfo("\033[42m Solve q_results success first time\033[0m");
    return 0;
  }
  velmarinLogInfo("max rotate N={} times\n", kVerticalSteps);
  velmarinLogInfoEigen("tool_end_matrix", goal);
  for (int i = 1; i <= kVerticalSteps; ++i) {
    const double theta = -i * kAngleStep;
    Eigen::Matrix4d candidate = tiltPoseAboutRadialNormal(goal, theta);
    const int code = solveValidIkResults(candidate, tool_matrix, solutions);
    // As above, applied after solving: with a negative tilt the pose handed back lies
    // 0.02 |sin(theta)| below the pose the solutions reach.
    candidate(2, 3) = goal(2, 3) + kHeightGain * std::sin(theta);
    if (code == 0) {
      std::cout << "\033[42m Solve theta success through rotate\033[0m" << std::endl;
      velmarinLogInfo("rot_theta:{}", theta);
      velmarinLogInfoEigen("new_tool_end_matrix", candidate);
      tool_end_pose = candidate;
      return 0;
    }
  }
  return -1;
}
