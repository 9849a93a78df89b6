#include "velmarin_arm_planning/joint_limit_slack.hpp"

#include <utility>

bool clampIntoJointLimit(double & q, double lower, double upper)
{
  // Written so that NaN fails: a comparison with NaN is false either way round.
  if (!(q >= lower - kJointLimitSlack && q <= upper + kJointLimitSlack)) {
    return false;
  }
  q = q < lower ? lower : (q > upper ? upper : q);
  return true;
}

bool clampIntoJointLimits(
  std::vector<double> & joints, const std::vector<std::pair<double, double>> & limits)
{
  if (joints.size() != limits.size()) {
    return false;
  }
  std::vector<double> clamped = joints;
  for (std::size_t i = 0; i < clamped.size(); ++i) {
    if (!clampIntoJointLimit(clamped[i], limits[i].first, limits[i].second)) {
      return false;
    }
  }
  joints = std::move(clamped);
  return true;
}
