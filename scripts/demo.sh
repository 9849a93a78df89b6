#!/usr/bin/env bash
# The main job on the simulated robot: installs what is missing, builds, starts the simulated arm
# driver, its trajectory controller and the depth cameras together with the planning node (real-robot
# mode, two fixed point-cloud cameras synchronised), then drives a scenario with the ros2 tool and
# prints what it sent and what came back. Logs go to log/demo/ (one file per process).
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"

install_base="${INSTALL_BASE:-install}"
if [ -z "${DEMO_SKIP_BUILD:-}" ]; then
  scripts/install_deps.sh
  scripts/build.sh
fi
set +u
# shellcheck disable=SC1090
source "$install_base/setup.bash"
set -u

export ROS_DOMAIN_ID="${ROS_DOMAIN_ID:-42}"
export ROS_LOCALHOST_ONLY="${ROS_LOCALHOST_ONLY:-1}"
log_dir="$root/log/demo"
rm -rf "$log_dir" && mkdir -p "$log_dir"
config="$install_base/share/velmarin_arm_planning/config/real_robot_sim.yaml"

say() { printf '\n\033[1m== %s\033[0m\n' "$*"; }

say "starting the simulated robot and the node (config $config, logs in $log_dir)"
"$install_base/lib/velmarin_arm_sim/sim_launch" --robot-para-file "$config" --log-dir "$log_dir" \
  > "$log_dir/launch.log" 2>&1 &
launcher=$!
stop() {
  if kill -0 "$launcher" 2>/dev/null; then
    kill -INT "$launcher" 2>/dev/null || true
    for _ in $(seq 1 100); do kill -0 "$launcher" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$launcher" 2>/dev/null || true
  fi
}
trap stop EXIT

joints() { timeout 10 ros2 topic echo /joint_states sensor_msgs/msg/JointState --once 2>/dev/null |
  sed -n '/^position:/,/^velocity:/p' | grep -E '^- ' | tr -d '\n-' | sed 's/  */ /g'; }

say "waiting for the arm driver's joint states and the node's start-up"
start_joints=$(joints) || { echo "no joint states from the simulated driver"; exit 1; }
echo "start joints:$start_joints"
sleep 3  # let both fixed cameras deliver a synchronised pair before the first goal

node_log="$log_dir/velmarin_arm_planning.log"
outcome="arrive the goal point|controller run failed|plan failed|failed"
run_goal() {
  local goal="$1" before
  before=$(cat "$node_log" 2>/dev/null | grep -cE "$outcome" || true)
  say "joint goal on /move_to_goal: [$goal]"
  ros2 topic pub --once /move_to_goal std_msgs/msg/Float64MultiArray "{data: [$goal]}"
  local start; start=$(date +%s)
  while [ $(( $(date +%s) - start )) -lt 60 ]; do
    local now
    now=$(cat "$node_log" 2>/dev/null | grep -cE "$outcome" || true)
    [ "$now" -gt "$before" ] && break
    sleep 0.2
  done
  echo "node says:"
  grep -hE "$outcome|error code" "$node_log" | tail -n 2 | sed 's/^/  /'
  echo "joints now:$(joints)"
}

# The straight joint-space line from the start posture to this goal runs through the pillar of the
# default scene: the planned path has to go around it.
run_goal "0.92, 0.71, 1.22, 0.0, 0.46, 0.0"
# And back to where the arm started.
run_goal "$(echo "$start_joints" | sed 's/^ *//; s/ /, /g')"

say "stopping (SIGINT to the launcher)"
stop
trap - EXIT
echo "logs: $log_dir"
