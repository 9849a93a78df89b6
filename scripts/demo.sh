#!/usr/bin/env bash
# The main job on the simulated robot. Installs what is missing and builds (unless --no-build),
# starts the simulated arm driver, its trajectory controller and the depth cameras together with
# the planning node (real-robot mode, two fixed point-cloud cameras synchronised) in the demo
# scene, then does the robot's work with the ros2 tool, one step at a time: grab the bottle on the
# floor, release it, lift the toilet lid, close it again, and a joint goal beyond the pillar. Each
# step shows the request sent, the answer received and a one-line verdict. Exits 0 only when every
# step answered success. Logs go to log/demo/ (one file per process).
#
#   scripts/demo.sh [--no-build] [--junit FILE]
#     --no-build    use the install prefix as it is (no package installation, no build)
#     --junit FILE  also write the steps' verdicts as a JUnit file (scripts/test.sh counts it)
#
# INSTALL_BASE selects the install prefix (default install/). DEMO_LAUNCH_PREFIX and
# DEMO_ROS2_PREFIX, when set, are put before the launcher and before every ros2 command, to run
# them elsewhere, e.g. in the two network namespaces of scripts/two_hosts.sh. Each is split into
# words at white space, with no quoting, globbing or other expansion. A launch prefix must run the
# launcher in its own place (exec) or pass SIGINT on to it: stopping the launcher relies on that.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"

build=1
junit=""
while [ $# -gt 0 ]; do
  case "$1" in
    --no-build) build=0 ;;
    --junit)
      [ $# -ge 2 ] || { echo "demo.sh: --junit needs a file" >&2; exit 2; }
      junit="$2"
      shift ;;
    -h | --help) sed -n '2,18p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "demo.sh: unknown argument '$1' (see --help)" >&2; exit 2 ;;
  esac
  shift
done
[ -n "${DEMO_SKIP_BUILD:-}" ] && build=0
# read splits at white space and expands nothing: a prefix only names words to run.
read -r -a launch_prefix <<<"${DEMO_LAUNCH_PREFIX:-}"
read -r -a ros2_prefix <<<"${DEMO_ROS2_PREFIX:-}"
case "$junit" in "" | /*) ;; *) junit="$root/$junit" ;; esac

log_dir="$root/log/demo"
rm -rf "$log_dir" && mkdir -p "$log_dir"
results="$log_dir/steps.tsv"
: > "$results"
node_log="$log_dir/velmarin_arm_planning.log"

service_success=102100000  # the services' answer code for success
lid_finished="Finished executing arm armToiletLidAction"

say() { printf '\n\033[1m== %s\033[0m\n' "$*"; }

launcher=""
# Ends the launcher (SIGINT: it stops the simulator and the node in order). Should it not end in
# time, it is killed, and so are the processes it started, which run in sessions of their own:
# each by the id the launcher logged, and only while that id still runs one of our programs.
stop_launcher() {
  [ -n "$launcher" ] || return 0
  kill -0 "$launcher" 2>/dev/null || return 0
  kill -INT "$launcher" 2>/dev/null || true
  for _ in $(seq 1 300); do kill -0 "$launcher" 2>/dev/null || return 0; sleep 0.1; done
  kill -KILL "$launcher" 2>/dev/null || true
  local pid
  for pid in $(sed -n 's/.*started (pid \([0-9][0-9]*\)).*/\1/p' "$log_dir/launch.log"); do
    local cmdline
    cmdline=$(tr '\0' ' ' < "/proc/$pid/cmdline" 2>/dev/null) || continue
    if [[ $cmdline == *velmarin* ]]; then
      kill -KILL -- "-$pid" 2>/dev/null || kill -KILL "$pid" 2>/dev/null || true
    fi
  done
}

finish() {
  local rc=$?
  set +e
  trap - EXIT INT TERM
  if [ -n "$launcher" ]; then
    say "stopping the simulated robot and the node"
    stop_launcher
  fi
  if [ -s "$results" ]; then
    say "summary"
    awk -F '\t' '{ printf "  %-4s %-34s %4s s\n", $1, $2, $3 }' "$results"
  fi
  # A run that ended early (a signal, a failed start) must not look like a shorter green one.
  if [ $rc -ne 0 ] && ! grep -qv '^PASS' "$results"; then
    printf 'FAIL\tdemo run\t0\tthe demo ended with code %s before its last step\n' "$rc" >> "$results"
  fi
  if [ -n "$junit" ]; then
    /usr/bin/python3 "$root/scripts/demo_junit.py" "$results" "$junit" || rc=1
  fi
  if [ $rc -eq 0 ] && grep -qv '^PASS' "$results"; then
    rc=1
  fi
  echo "logs: $log_dir"
  exit $rc
}
trap finish EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

install_base="${INSTALL_BASE:-install}"
if [ "$build" = 1 ]; then
  scripts/install_deps.sh
  scripts/build.sh
fi
set +u
# shellcheck disable=SC1090
source "$install_base/setup.bash"
set -u

config="$install_base/share/velmarin_arm_planning/config/real_robot_sim.yaml"
scene="$install_base/share/velmarin_arm_sim/config/scene_demo.yaml"
export ROS_DOMAIN_ID="${ROS_DOMAIN_ID:-42}"
export ROS_LOCALHOST_ONLY="${ROS_LOCALHOST_ONLY:-1}"
say "starting the simulated robot and the node (config $config, scene $scene, ROS_DOMAIN_ID $ROS_DOMAIN_ID)"
[ ${#launch_prefix[@]} -eq 0 ] || echo "launcher run through: ${launch_prefix[*]}"
[ ${#ros2_prefix[@]} -eq 0 ] || echo "ros2 commands run through: ${ros2_prefix[*]}"
"${launch_prefix[@]}" "$install_base/lib/velmarin_arm_sim/sim_launch" \
  --robot-para-file "$config" --scene "$scene" --log-dir "$log_dir" > "$log_dir/launch.log" 2>&1 &
launcher=$!

# Waits until the node's log holds every given line, at most $1 seconds; fails when the
# launcher ends first.
wait_for_node() {
  local limit="$1" line start=$SECONDS
  shift
  for line in "$@"; do
    until grep -qF -- "$line" "$node_log" 2>/dev/null; do
      kill -0 "$launcher" 2>/dev/null || return 1
      [ $((SECONDS - start)) -lt "$limit" ] || return 1
      sleep 0.2
    done
  done
}

say "waiting for the node's start-up, the arm's joint states and a pair of camera clouds"
started=$SECONDS
if ! wait_for_node 90 "spinThread3 start" "first joint state taken" "twoPointCloudsCallback"; then
  printf 'FAIL\tstart-up\t%s\tthe node did not become ready within 90 s\n' \
    $((SECONDS - started)) >> "$results"
  echo "the node did not become ready; the end of its log:"
  tail -n 20 "$node_log" 2>/dev/null | sed 's/^/  | /'
  exit 1
fi
echo "ready after $((SECONDS - started)) s"

# Verdicts: an empty output means success, anything else says what was wrong.
service_verdict() {
  local out="$1" rc="$2" code message
  code=$(sed -n 's/.*_Response(success=\(-\{0,1\}[0-9]*\),.*/\1/p' <<<"$out" | tail -n 1)
  message=$(sed -n "s/.*_Response(.*message='\(.*\)')\$/\1/p" <<<"$out" | tail -n 1)
  if [ -z "$code" ]; then
    echo "no answer (ros2 exit code $rc)"
  elif [ "$code" != "$service_success" ]; then
    echo "answered success=$code message='$message'"
  fi
}
action_verdict() {
  local out="$1" rc="$2" code message
  # First match only, taken by sed itself: a reader that quits early (head) could make the writer
  # die of SIGPIPE, and a verdict must rest on the text, not on how a pipeline ended.
  code=$(sed -n '/^Result:/,$ { /^ *success: -\{0,1\}[0-9]*$/ { s/^ *success: //p; q; }; }' <<<"$out")
  message=$(sed -n '/^Result:/,$ { /^ *message: / { s/^ *message: //p; q; }; }' <<<"$out")
  if ! grep -q '^Goal accepted' <<<"$out"; then
    echo "the goal was not accepted (ros2 exit code $rc)"
  elif [ -z "$code" ]; then
    echo "no result (ros2 exit code $rc)"
  elif [ "$rc" != 0 ] || [ "$code" != 0 ] || [ "$message" != "$lid_finished" ]; then
    echo "result success=$code message='$message' (ros2 exit code $rc)"
  fi
}

# step TITLE LIMIT VERDICT ros2 ARGS...: runs the ros2 command, bounded by LIMIT seconds, shows
# what it sent and received, and records the verdict.
step() {
  local title="$1" limit="$2" verdict_of="$3" out rc=0 problem start=$SECONDS
  shift 3
  say "$title"
  echo "\$ $* "
  out=$(timeout --kill-after=5 "$limit" "${ros2_prefix[@]}" "$@" 2>&1) || rc=$?
  printf '%s\n' "$out" | sed 's/^/  | /'
  if [ $rc -eq 124 ] || [ $rc -eq 137 ]; then
    problem="no answer within $limit s"
  else
    problem=$("$verdict_of" "$out" "$rc")
  fi
  local took=$((SECONDS - start))
  if [ -z "$problem" ]; then
    printf 'PASS\t%s\t%s\tsuccess\n' "$title" "$took" >> "$results"
    printf '\033[32mPASS\033[0m %s (%s s)\n' "$title" "$took"
  else
    printf 'FAIL\t%s\t%s\t%s\n' "$title" "$took" "$problem" >> "$results"
    printf '\033[31mFAIL\033[0m %s: %s (%s s)\n' "$title" "$problem" "$took"
  fi
}

# 1. The bottle lying on the floor (a cylinder 0.2 m long along y, 0.07 m thick, centre at
# (0.55, -0.30, -0.025)), as the robot's perception reports it: the grasp pose on its top with the
# tool's z axis pointing down (half a turn about x), and its box relative to that pose (centre
# 0.035 m further along the tool's z axis; sizes along the box's x, y, z).
step "grab the bottle on the floor" 120 service_verdict \
  ros2 service call /arm_grab velmarin_protocol/srv/ArmGrab \
  "{cmd: 0, trash_type: 1,
    target_pose: {position: {x: 0.55, y: -0.30, z: 0.01}, orientation: {x: 1.0, y: 0.0, z: 0.0, w: 0.0}},
    obb_pose: {position: {x: 0.0, y: 0.0, z: 0.035}, orientation: {w: 1.0}},
    obb_size: {x: 0.07, y: 0.20, z: 0.07}}"

# 2. Release it at a drop posture behind the arm (cmd 0: on to the given joints).
step "release the bottle" 90 service_verdict \
  ros2 service call /arm_release velmarin_protocol/srv/ArmRelease \
  "{cmd: 0, target_joints: {data: [0.0, -0.9, -1.6, 0.0, -0.64, 0.0]}}"

# 3. and 4. The demo scene's toilet lid, in the arm's base frame (base_pose the identity): hinged
# about the line y = -0.58 at the height of its top face, z = 0.20; the suction point 0.2 m from
# the hinge, on the closed lid and on the lid standing upright. The order of the hinge points
# makes the lid open away from the arm.
lid_goal() {
  echo "{cmd: $1, hinge_point_1: {x: 0.12, y: -0.58, z: 0.20}, hinge_point_2: {x: -0.12, y: -0.58, z: 0.20},
    close_top_point: {x: 0.0, y: -0.38, z: 0.20}, open_top_point: {x: 0.0, y: -0.58, z: 0.40},
    base_pose: {position: {x: 0.0, y: 0.0, z: 0.0}, orientation: {w: 1.0}}}"
}
step "lift the toilet lid" 90 action_verdict \
  ros2 action send_goal /arm_planning/lift_or_release_toilet_lid \
  velmarin_protocol/action/ArmToiletPlanning "$(lid_goal 0)"
step "close the toilet lid" 90 action_verdict \
  ros2 action send_goal /arm_planning/lift_or_release_toilet_lid \
  velmarin_protocol/action/ArmToiletPlanning "$(lid_goal 1)"

# 5. A joint goal beyond the pillar of the scene (the straight joint-space line to it from the
# arm's rest posture runs through the pillar): the planned path has to go around it.
step "joint goal around the pillar" 90 service_verdict \
  ros2 service call /arm_move_joints velmarin_protocol/srv/ArmMoveJoints \
  "{cmd: 0, target_joints: {data: [0.92, 0.71, 1.22, 0.0, 0.46, 0.0]}}"
