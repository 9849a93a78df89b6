#!/usr/bin/env bash
# Installs what is missing, builds the whole workspace and runs every package's tests.
# Prints a per-package summary and a closing line "N passed, N failed"; exits non-zero on any
# failed test or build error.
set -uo pipefail
cd "$(dirname "$0")/.."
root="$PWD"
build_base="${BUILD_BASE:-build}"
install_base="${INSTALL_BASE:-install}"

scripts/install_deps.sh || { echo "install failed"; echo "0 passed, 1 failed"; exit 1; }

start=$(date +%s)
if ! scripts/build.sh; then
  echo "build failed after $(( $(date +%s) - start )) s"
  echo "0 passed, 1 failed"
  exit 1
fi
echo "build finished in $(( $(date +%s) - start )) s"

# Tests that talk over DDS pick their own ROS_DOMAIN_ID; keep everything on this host.
export ROS_LOCALHOST_ONLY=1
# Results of an earlier run must not be counted again.
find "$build_base" -path '*/test_results/*' -name '*.xml' -delete 2>/dev/null || true

start=$(date +%s)
set +u
# shellcheck disable=SC1090
source "$install_base/setup.bash"
set -u
colcon test --build-base "$build_base" --install-base "$install_base" --merge-install \
  --event-handlers console_direct- console_cohesion- console_stderr- summary+ \
  --return-code-on-test-failure --ctest-args --output-on-failure
test_rc=$?
echo "tests finished in $(( $(date +%s) - start )) s"

# The node's packages must also build against genuine Humble, whose headers provide less than
# ros2_compat's may: hold their sources to what Humble's headers declare (counted as a test).
/usr/bin/python3 "$root/scripts/check_humble_api.py" \
  --junit "$build_base/humble_api_check/test_results/humble_api_check/humble_api_check.xml" \
  "$root/velmarin_arm_planning" "$root/velmarin_arm_sim" || test_rc=1

/usr/bin/python3 "$root/scripts/summarize_tests.py" "$build_base"
summary_rc=$?
[ $test_rc -ne 0 ] && exit $test_rc
exit $summary_rc
