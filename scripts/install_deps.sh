#!/usr/bin/env bash
# Installs every Debian 12 package the workspace needs to build, test and run.
# Idempotent: when everything is present it prints nothing and touches nothing.
# Never installs ROS 1 packages (their CMake configs would shadow our ROS 2 message packages).
set -euo pipefail

PACKAGES=(
  # toolchain
  build-essential cmake ccache git pkg-config python3 python3-yaml python3-lark python3-empy
  # colcon and ament
  colcon python3-colcon-cmake python3-colcon-ros python3-colcon-test-result
  python3-colcon-package-selection python3-colcon-output python3-colcon-recursive-crawl
  python3-colcon-parallel-executor python3-colcon-library-path python3-colcon-bash
  ament-cmake ament-cmake-core ament-cmake-ros ament-cmake-googletest
  python3-ament-cmake-google-benchmark libament-index-cpp-dev
  # rosidl: generators, C/C++ runtime and introspection type support
  rosidl-cmake rosidl-generator-c-cpp librosidl-runtime-c-cpp-dev
  librosidl-typesupport-interface-dev librosidl-typesupport-introspection-c-cpp-dev python3-rosidl
  librcutils-dev librcpputils-dev
  # transport
  libfastrtps-dev libfastcdr-dev
  # perception, collision, planning, kinematics, description
  libeigen3-dev libpcl-dev liboctomap-dev libfcl-dev libccd-dev libompl-dev liborocos-kdl-dev
  liburdfdom-dev liburdfdom-headers-dev libtinyxml2-dev libassimp-dev
  # images, configuration, logging, storage
  libopencv-dev libyaml-cpp-dev libspdlog-dev libfmt-dev libsystemd-dev libsqlite3-dev
  # tests and benchmarks
  libgtest-dev libgmock-dev googletest libbenchmark-dev
)

missing=()
for p in "${PACKAGES[@]}"; do
  if [ "$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null)" != "install ok installed" ]; then
    missing+=("$p")
  fi
done

[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
echo "install_deps: installing ${#missing[@]} missing package(s): ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
echo "install_deps: done"
