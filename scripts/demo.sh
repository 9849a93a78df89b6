#!/usr/bin/env bash
# The main job on the simulated robot: installs what is missing, builds, starts the simulated arm
# driver and cameras with the planning node, and runs a scenario against them with the ros2 tool.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install_deps.sh
scripts/build.sh
set +u
# shellcheck disable=SC1091
source install/setup.bash
set -u

scenario="install/share/velmarin_arm_sim/scripts/demo_scenario.sh"
if [ ! -x "$scenario" ]; then
  echo "demo: not yet available: the simulated robot and its scenario are not part of this build yet."
  exit 2
fi
exec "$scenario" "$@"
