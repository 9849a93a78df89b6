#!/usr/bin/env bash
# The main job across two hosts simulated on this machine: "robot" runs the simulated robot and
# the planning node, "tool" runs the ros2 tool that drives the demo's steps (scripts/demo.sh, with
# its verdicts). Each host is a network namespace of its own, the two joined by a veth pair on a
# private subnet, with its own /dev/shm and hostname, so that Fast DDS cannot use shared memory
# between them and all their traffic crosses the veth over UDP, discovery by multicast, as between
# two machines. ROS_LOCALHOST_ONLY is 0 (the same as unset) and both hosts use one ROS_DOMAIN_ID
# (23 unless one is set). Exits 0 only when every step passed.
#
#   scripts/two_hosts.sh [--no-build] [--junit FILE]    (arguments go to scripts/demo.sh)
#
# Needs: root; iproute2 (ip netns, veth) and util-linux (unshare, nsenter); a built workspace in
# INSTALL_BASE (default install/), which demo.sh installs and builds first unless --no-build.
# Changes nothing outside the namespaces it creates (named after this script's process id) and
# deletes them, with every process left in them, on every way out.
set -euo pipefail
# The hosts' processes start here: relative install paths hold in both.
cd "$(dirname "$0")/.."

case "${1:-}" in
  -h | --help) sed -n '2,15p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
esac
if [ "$(id -u)" -ne 0 ]; then
  echo "two_hosts.sh: needs root (network namespaces, veth links, mounts); run it with sudo" >&2
  exit 2
fi
for tool in ip unshare nsenter; do
  command -v "$tool" >/dev/null ||
    { echo "two_hosts.sh: '$tool' is missing (Debian: iproute2, util-linux)" >&2; exit 2; }
done

hosts=(robot tool)
declare -A netns=([robot]="velmarin-robot-$$" [tool]="velmarin-tool-$$")
# Interface names have at most 15 characters.
declare -A veth=([robot]="vrobot$$" [tool]="vtool$$")
declare -A address=([robot]=10.77.0.1/24 [tool]=10.77.0.2/24)
# Process that holds a host's mount and UTS namespaces (its /dev/shm and hostname) for everything
# later started on that host.
declare -A holder=()
demo=""

say() { printf '\n\033[1m== %s\033[0m\n' "$*"; }

# Processes still in a namespace of ours: TERM, and KILL for those that outlive a few seconds.
end_processes_in() {
  local ns="$1" pids
  pids=$(ip netns pids "$ns" 2>/dev/null) || return 0
  [ -n "$pids" ] || return 0
  # shellcheck disable=SC2086
  kill -TERM $pids 2>/dev/null || true
  for _ in $(seq 1 50); do
    [ -z "$(ip netns pids "$ns" 2>/dev/null)" ] && return 0
    sleep 0.1
  done
  pids=$(ip netns pids "$ns" 2>/dev/null) || return 0
  # shellcheck disable=SC2086
  [ -z "$pids" ] || kill -KILL $pids 2>/dev/null || true
}

finish() {
  local rc=$?
  set +e
  trap - EXIT INT TERM HUP
  # demo.sh stops the launcher in order itself; it was started in the background, where SIGINT
  # is ignored, so it is told with SIGTERM. Its own stop takes at most about 35 s.
  if [ -n "$demo" ] && kill -0 "$demo" 2>/dev/null; then
    kill -TERM "$demo" 2>/dev/null
    for _ in $(seq 1 600); do kill -0 "$demo" 2>/dev/null || break; sleep 0.1; done
    kill -0 "$demo" 2>/dev/null && kill -KILL "$demo" 2>/dev/null
    wait "$demo" 2>/dev/null
  fi
  local host ns
  for host in "${hosts[@]}"; do
    ns="${netns[$host]}"
    [ -e "/run/netns/$ns" ] || continue
    if [ "$host" = robot ]; then
      # What crossed the link, as the robot's end counted it.
      ip -n "$ns" -s link show dev "${veth[$host]}" 2>/dev/null |
        awk 'f == 1 { rx = $1; f = 0 } f == 2 { tx = $1; f = 0 } /RX:/ { f = 1 } /TX:/ { f = 2 }
             END { if (rx != "") printf "bytes across the link: %s tool->robot, %s robot->tool\n", rx, tx }'
    fi
    end_processes_in "$ns"
    ip netns delete "$ns" 2>/dev/null || echo "two_hosts.sh: could not delete namespace $ns" >&2
  done
  exit "$rc"
}
trap finish EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

say "two hosts: network namespaces ${netns[robot]} and ${netns[tool]}, linked by a veth pair"
for host in "${hosts[@]}"; do
  ip netns add "${netns[$host]}"
done
# Both ends are made inside their namespaces: the host's own network never sees them.
ip link add name "${veth[robot]}" netns "${netns[robot]}" type veth \
  peer name "${veth[tool]}" netns "${netns[tool]}"
for host in "${hosts[@]}"; do
  ns="${netns[$host]}"
  ip -n "$ns" link set lo up
  ip -n "$ns" addr add "${address[$host]}" dev "${veth[$host]}"
  ip -n "$ns" link set "${veth[$host]}" up
  # Without a default route nothing would say where multicast goes: DDS discovery needs it.
  ip -n "$ns" route add 224.0.0.0/4 dev "${veth[$host]}"
  echo "$host: $(ip -n "$ns" -br addr show dev "${veth[$host]}" | awk '{ print $1, $3 }')," \
    "hostname $host, its own /dev/shm"
done

# A host's processes share one /dev/shm and one hostname, held by a process that sleeps in them.
# unshare makes the mounts private, so the fresh tmpfs is seen only there.
for host in "${hosts[@]}"; do
  ip netns exec "${netns[$host]}" unshare --mount --uts \
    sh -c 'mount -t tmpfs -o mode=1777 tmpfs /dev/shm && hostname "$1" && exec sleep infinity' \
    sh "$host" &
  holder[$host]=$!
done
for host in "${hosts[@]}"; do
  pid="${holder[$host]}"
  # Ready once the shell has mounted, named the host and become the sleep.
  for _ in $(seq 1 100); do
    [ "$(cat "/proc/$pid/comm" 2>/dev/null)" = sleep ] && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  [ "$(cat "/proc/$pid/comm" 2>/dev/null)" = sleep ] ||
    { echo "two_hosts.sh: the $host host's namespaces could not be set up" >&2; exit 1; }
done

# nsenter enters the holder's namespaces (network, mount, hostname) and runs the command in its
# own place, in the holder's working directory (the workspace), so the install prefix's relative
# paths still hold.
on_host() { echo "nsenter --target ${holder[$1]} --net --mount --uts --wd --"; }

export ROS_DOMAIN_ID="${ROS_DOMAIN_ID:-23}"
export ROS_LOCALHOST_ONLY=0
DEMO_LAUNCH_PREFIX="$(on_host robot)" DEMO_ROS2_PREFIX="$(on_host tool)" \
  scripts/demo.sh "$@" &
demo=$!
rc=0
wait "$demo" || rc=$?
demo=""
exit "$rc"
