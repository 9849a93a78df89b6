#!/usr/bin/env bash
# Builds the workspace with sanitizers into folders of their own and runs the tests there.
# For use before a submission; CI has no time for a second build.
#
#   scripts/sanitize.sh            AddressSanitizer + UndefinedBehaviorSanitizer, every package
#   scripts/sanitize.sh --thread   ThreadSanitizer, the node and the ROS 2 stand-ins
#
# Extra arguments go to `colcon test` (e.g. --packages-select velmarin_arm_planning_core).
# Prints the test summary and the sanitizer reports found in the test logs; exits non-zero when a
# test failed or a report names a source file of this workspace.
set -uo pipefail
cd "$(dirname "$0")/.."
root="$PWD"

mode=address
if [ "${1:-}" = "--thread" ]; then
  mode=thread
  shift
fi

scripts/install_deps.sh || exit 1

case "$mode" in
  address)
    # Eigen switches to its own aligned allocator when it sees ASan and would then free blocks
    # that the uninstrumented PCL and OMPL libraries allocated with plain malloc: tell it that
    # malloc already aligns.
    flags="-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined"
    flags="$flags -DEIGEN_MALLOC_ALREADY_ALIGNED=1"
    # Fast DDS 2.9 deletes its statistics readers and writers through a base of another size,
    # inside the library; that report is not ours.
    export ASAN_OPTIONS="new_delete_type_mismatch=0:detect_leaks=0:abort_on_error=0:${ASAN_OPTIONS:-}"
    export UBSAN_OPTIONS="print_stacktrace=1:${UBSAN_OPTIONS:-}"
    select=()
    ;;
  thread)
    flags="-fsanitize=thread -fno-omit-frame-pointer"
    export TSAN_OPTIONS="suppressions=$root/scripts/tsan.supp:second_deadlock_stack=1:${TSAN_OPTIONS:-}"
    # The node, the planning core and the simulator with the stand-ins they run on, and the ros2
    # tool, which the node starts as its bag recorder.
    select=(--packages-up-to velmarin_arm_planning velmarin_arm_sim ros2cli)
    ;;
esac

export BUILD_BASE="build_$mode"
export INSTALL_BASE="install_$mode"
# CMake takes these into a fresh build folder's flags; the sanitizer folders are never shared
# with the normal build.
export CFLAGS="$flags" CXXFLAGS="$flags" LDFLAGS="${flags%% -D*}"

start=$(date +%s)
if ! scripts/build.sh "${select[@]}"; then
  echo "sanitize: build failed after $(( $(date +%s) - start )) s"
  exit 1
fi
echo "sanitize: build finished in $(( $(date +%s) - start )) s"

export ROS_LOCALHOST_ONLY=1
# Results and ctest logs of an earlier run must not be counted again.
find "$BUILD_BASE" \( -path '*/test_results/*' -name '*.xml' -o -path '*/Testing/Temporary/LastTest.log' \) \
  -delete 2>/dev/null || true
set +u
# shellcheck disable=SC1090
source "$INSTALL_BASE/setup.bash"
set -u
start=$(date +%s)
colcon test --build-base "$BUILD_BASE" --install-base "$INSTALL_BASE" --merge-install \
  --event-handlers console_direct- console_cohesion- console_stderr- summary+ \
  --return-code-on-test-failure "${select[@]}" "$@" --ctest-args --output-on-failure
test_rc=$?
echo "sanitize: tests finished in $(( $(date +%s) - start )) s"
/usr/bin/python3 "$root/scripts/summarize_tests.py" "$BUILD_BASE"

# Sanitizer reports end up in the ctest output; list each kind once with its count. Each
# package's last ctest log holds the whole output of this run once (the colcon logs repeat the
# failing tests' output, and other files in the build folder may be left from earlier runs).
reports=$(cat "$BUILD_BASE"/*/Testing/Temporary/LastTest.log 2>/dev/null |
  grep -oE "(ERROR: AddressSanitizer: [a-z-]+|WARNING: ThreadSanitizer: [a-z -]+|[^ ]+:[0-9]+:[0-9]+: runtime error: .*)" |
  sort | uniq -c | sort -rn)
if [ -n "$reports" ]; then
  echo "sanitize: reports found:"
  echo "$reports"
fi
[ $test_rc -ne 0 ] && exit $test_rc
[ -n "$reports" ] && exit 3
exit 0
