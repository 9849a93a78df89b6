#include "velmarin_arm_sim/fault_config.hpp"

#include <cmath>
#include <sstream>

#include <yaml-cpp/yaml.h>

namespace velmarin_arm_sim
{

ServiceBehaviour FaultConfig::behaviourOf(const std::string & short_name) const
{
  const auto it = services.find(short_name);
  return it == services.end() ? ServiceBehaviour::Answer : it->second;
}

std::string driverServiceShortName(const std::string & name)
{
  static const std::map<std::string, std::string> names = {
    {"dh", driver_service::DH},
    {"/robot/get_DH_para_service", driver_service::DH},
    {"movj", driver_service::MOVJ},
    {"/robot/movj_service", driver_service::MOVJ},
    {"force_enable", driver_service::FORCE_ENABLE},
    {"/robot/force_position_enable_service", driver_service::FORCE_ENABLE},
    {"force_paras", driver_service::FORCE_PARAS},
    {"/robot/force_position_single_paras_service", driver_service::FORCE_PARAS},
    {"force_p2p", driver_service::FORCE_P2P},
    {"/robot/force_p2p_service", driver_service::FORCE_P2P},
  };
  const auto it = names.find(name);
  return it == names.end() ? std::string() : it->second;
}

FaultConfig applyFaultYaml(const FaultConfig & base, const std::string & yaml_text)
{
  FaultConfig f = base;
  YAML::Node root;
  try {
    root = YAML::Load(yaml_text);
  } catch (const YAML::Exception & e) {
    throw FaultConfigError(std::string("faults: not valid YAML: ") + e.what());
  }
  if (!root || root.IsNull()) {
    return f;
  }
  if (root.IsMap() && root["faults"]) {
    root = root["faults"];
  }
  if (!root.IsMap()) {
    throw FaultConfigError("faults: expected a map of fault switches");
  }
  try {
    for (const auto & kv : root) {
      const std::string key = kv.first.as<std::string>();
      const YAML::Node & v = kv.second;
      if (key == "goal_acceptance") {
        const std::string s = v.as<std::string>();
        if (s == "accept") {
          f.goal_acceptance = GoalAcceptance::Accept;
        } else if (s == "reject") {
          f.goal_acceptance = GoalAcceptance::Reject;
        } else if (s == "reject_invalid") {
          f.goal_acceptance = GoalAcceptance::RejectInvalid;
        } else {
          throw FaultConfigError("faults: goal_acceptance must be accept, reject or reject_invalid");
        }
      } else if (key == "trajectory_result") {
        const std::string s = v.as<std::string>();
        if (s == "succeed") {
          f.trajectory_result = TrajectoryOutcome::Succeed;
        } else if (s == "abort") {
          f.trajectory_result = TrajectoryOutcome::Abort;
        } else if (s == "never") {
          f.trajectory_result = TrajectoryOutcome::Never;
        } else {
          throw FaultConfigError("faults: trajectory_result must be succeed, abort or never");
        }
      } else if (key == "abort_error_code") {
        f.abort_error_code = v.as<std::int32_t>();
      } else if (key == "abort_at_fraction") {
        const double x = v.as<double>();
        if (!(x >= 0.0 && x <= 1.0)) {
          throw FaultConfigError("faults: abort_at_fraction must lie in [0, 1]");
        }
        f.abort_at_fraction = x;
      } else if (key == "result_delay" || key == "service_delay") {
        const double x = v.as<double>();
        if (!(x >= 0.0) || !std::isfinite(x)) {
          throw FaultConfigError("faults: " + key + " must be a non-negative number of seconds");
        }
        (key == "result_delay" ? f.result_delay : f.service_delay) = x;
      } else if (key == "refuse_force") {
        f.refuse_force = v.as<bool>();
      } else if (key == "movj_error_code") {
        f.movj_error_code = v.as<std::int32_t>();
      } else if (key == "silent_services" || key == "late_services" ||
        key == "refused_services")
      {
        const ServiceBehaviour b = key == "silent_services" ? ServiceBehaviour::Silent :
          key == "late_services" ? ServiceBehaviour::Late : ServiceBehaviour::Refuse;
        for (auto it = f.services.begin(); it != f.services.end(); ) {
          it = it->second == b ? f.services.erase(it) : std::next(it);
        }
        for (const auto & name : v.as<std::vector<std::string>>()) {
          const std::string s = driverServiceShortName(name);
          if (s.empty()) {
            throw FaultConfigError("faults: unknown driver service '" + name + "'");
          }
          // Only the force-control answers carry a success flag to refuse with.
          if (b == ServiceBehaviour::Refuse && s != driver_service::FORCE_ENABLE &&
            s != driver_service::FORCE_PARAS && s != driver_service::FORCE_P2P)
          {
            throw FaultConfigError("faults: '" + name + "' cannot be refused");
          }
          f.services[s] = b;
        }
      } else {
        throw FaultConfigError("faults: unknown key '" + key + "'");
      }
    }
  } catch (const YAML::Exception & e) {
    throw FaultConfigError(std::string("faults: bad value: ") + e.what());
  }
  return f;
}

std::string describe(const FaultConfig & f)
{
  std::ostringstream s;
  static const char * acc[] = {"accept", "reject", "reject_invalid"};
  static const char * res[] = {"succeed", "abort", "never"};
  s << "goal_acceptance=" << acc[static_cast<int>(f.goal_acceptance)]
    << " trajectory_result=" << res[static_cast<int>(f.trajectory_result)]
    << " abort_error_code=" << f.abort_error_code << " abort_at_fraction=" << f.abort_at_fraction
    << " result_delay=" << f.result_delay << " refuse_force=" << (f.refuse_force ? "true" : "false")
    << " movj_error_code=" << f.movj_error_code << " service_delay=" << f.service_delay;
  static const char * behaviour[] = {"answer", "silent", "late", "refused"};
  for (const auto & kv : f.services) {
    s << " " << kv.first << "=" << behaviour[static_cast<int>(kv.second)];
  }
  return s.str();
}

}  // namespace velmarin_arm_sim
