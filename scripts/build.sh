#!/usr/bin/env bash
# Builds the colcon workspace: Release with debug info, ccache, the system python
# (a pyenv python can shadow /usr/bin/python3, which is the one with the ament and rosidl modules).
# Extra arguments go to colcon build (e.g. --packages-up-to velmarin_arm_planning).
# BUILD_BASE / INSTALL_BASE select other build and install folders (default build/ and install/).
set -euo pipefail
cd "$(dirname "$0")/.."

# With a ROS 2 Humble installation sourced, its real packages are used and ros2_compat is skipped.
paths=(--base-paths .)
guard=(-DCMAKE_PROJECT_INCLUDE="$PWD/ros2_compat/cmake/interface_package_checks.cmake")
if [ "${ROS_DISTRO:-}" = "humble" ]; then
  guard=()
  paths=(--base-paths $(find . -mindepth 1 -maxdepth 1 -type d ! -name 'ros2_compat' ! -name '.*' \
    ! -name build ! -name install ! -name log ! -name 'build_*' ! -name 'install_*'))
fi

export CCACHE_DIR="${CCACHE_DIR:-$HOME/.ccache}"
export CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-5G}"
# Hash paths relative to the top folder, so that clones and separate build folders share hits.
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-/$(echo "$PWD" | cut -d/ -f2)}"
export CCACHE_NOHASHDIR="${CCACHE_NOHASHDIR:-1}"
export CMAKE_BUILD_PARALLEL_LEVEL="${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
export PATH="/usr/bin:$PATH"

colcon build "${paths[@]}" \
  --build-base "${BUILD_BASE:-build}" --install-base "${INSTALL_BASE:-install}" \
  --merge-install \
  --event-handlers console_direct- console_cohesion- console_stderr+ summary+ \
  "$@" \
  --cmake-args \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache \
    -DPython3_EXECUTABLE=/usr/bin/python3 \
    -DBUILD_TESTING=ON \
    "${guard[@]}"
