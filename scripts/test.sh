#!/usr/bin/env bash
# Installs what is missing, builds the whole workspace, runs every package's tests and then the
# demo of the main job on the simulated robot (scripts/demo.sh --no-build, one result per step).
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

# The demo of the main job on the simulated robot counts too: one result per step. It runs after
# the packages' tests, so the first of our test domain ids is free for it. Its own waits are
# bounded; the outer limit only guards against a hang of the script itself.
start=$(date +%s)
demo_result="$build_base/demo/test_results/demo.xml"
ROS_DOMAIN_ID="${VELMARIN_TEST_DOMAIN_BASE:-79}" INSTALL_BASE="$install_base" \
  timeout --kill-after=60 900 scripts/demo.sh --no-build --junit "$demo_result"
demo_rc=$?
if [ ! -s "$demo_result" ]; then
  printf 'FAIL\tdemo\t%s\tthe demo ended with code %s and left no result\n' \
    "$(( $(date +%s) - start ))" "$demo_rc" > "$build_base/demo_steps.tsv"
  /usr/bin/python3 "$root/scripts/demo_junit.py" "$build_base/demo_steps.tsv" "$demo_result"
fi
echo "demo finished in $(( $(date +%s) - start )) s with code $demo_rc"
[ $demo_rc -ne 0 ] && [ $test_rc -eq 0 ] && test_rc=$demo_rc

# The node's packages must also build against genuine Humble, whose headers provide less than
# ros2_compat's may: hold their sources to what Humble's headers declare (counted as a test).
/usr/bin/python3 "$root/scripts/check_humble_api.py" \
  --junit "$build_base/humble_api_check/test_results/humble_api_check/humble_api_check.xml" \
  "$root/velmarin_arm_planning" "$root/velmarin_arm_sim" || test_rc=1

/usr/bin/python3 "$root/scripts/summarize_tests.py" "$build_base"
summary_rc=$?
[ $test_rc -ne 0 ] && exit $test_rc
exit $summary_rc
