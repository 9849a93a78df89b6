#ifndef VELMARIN_ARM_SIM__FAULT_CONFIG_HPP_
#define VELMARIN_ARM_SIM__FAULT_CONFIG_HPP_

#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "velmarin_arm_sim/trajectory.hpp"

namespace velmarin_arm_sim
{

/// What the send-goal answer of the trajectory action says.
enum class GoalAcceptance
{
  Accept,         ///< accept every goal; invalid ones are then aborted with their error code
  Reject,         ///< refuse every goal
  RejectInvalid,  ///< refuse invalid goals outright, accept the others
};

/// How an accepted, valid goal ends.
enum class TrajectoryOutcome
{
  Succeed,  ///< follow the trajectory and report success
  Abort,    ///< stop part-way and abort with `abort_error_code`
  Never,    ///< follow the trajectory but never send a result
};

/// How one driver service answers.
enum class ServiceBehaviour
{
  Answer,  ///< at once (the joint move: on arrival)
  Silent,  ///< never
  Late,    ///< after `service_delay` seconds
  Refuse,  ///< at once, with a refusal (force-control services only)
};

/// Short names of the driver services that faults can address.
namespace driver_service
{
constexpr const char * DH = "dh";
constexpr const char * MOVJ = "movj";
constexpr const char * FORCE_ENABLE = "force_enable";
constexpr const char * FORCE_PARAS = "force_paras";
constexpr const char * FORCE_P2P = "force_p2p";
}  // namespace driver_service

class FaultConfigError : public std::runtime_error
{
public:
  using std::runtime_error::runtime_error;
};

/// Failure switches of the simulated driver. The defaults describe a healthy arm.
struct FaultConfig
{
  GoalAcceptance goal_acceptance = GoalAcceptance::Accept;
  TrajectoryOutcome trajectory_result = TrajectoryOutcome::Succeed;
  std::int32_t abort_error_code = fjt_error::PATH_TOLERANCE_VIOLATED;
  /// Share of the trajectory's duration after which an aborting goal stops (0 aborts at once).
  double abort_at_fraction = 0.5;
  /// Extra wait before a finished goal's result is sent, seconds.
  double result_delay = 0.0;
  /// Force-control services answer "not accepted" / "not successful".
  bool refuse_force = false;
  /// Non-zero: the joint move answers this code at once and the arm stays.
  std::int32_t movj_error_code = 0;
  /// Per-service answer behaviour, keyed by the short names above; missing means Answer.
  std::map<std::string, ServiceBehaviour> services;
  /// Delay of Late services, seconds.
  double service_delay = 2.0;

  ServiceBehaviour behaviourOf(const std::string & short_name) const;
};

/// Applies the keys present in a YAML map (the `faults` section of the simulator configuration,
/// or a fragment sent at run time) on top of `base`; keys not given keep their values.
/// Keys: goal_acceptance (accept | reject | reject_invalid), trajectory_result
/// (succeed | abort | never), abort_error_code, abort_at_fraction, result_delay, refuse_force,
/// movj_error_code, silent_services, late_services and refused_services (lists of short names
/// or full service names; each list replaces the previous assignment of its behaviour; only the
/// force-control services can be refused one by one), service_delay.
/// @throws FaultConfigError on an unknown key or value; `base` is then unchanged.
FaultConfig applyFaultYaml(const FaultConfig & base, const std::string & yaml_text);

/// Maps "/robot/movj_service" and the like to the short names; short names map to themselves.
/// Returns "" for a name that is no driver service.
std::string driverServiceShortName(const std::string & name);

/// One-line description for logs.
std::string describe(const FaultConfig & faults);

}  // namespace velmarin_arm_sim

#endif  // VELMARIN_ARM_SIM__FAULT_CONFIG_HPP_
