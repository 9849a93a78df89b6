# Debian installs ROS 1 CMake configs for some message packages (for example
# /usr/share/geometry_msgs/cmake) as soon as certain ROS 1 libraries are present. Those configs
# carry ROS 1 field lists and no rosidl type support; a build that picked one up would compile
# against the wrong types or fail much later with an obscure error. Fail at configure time instead.

set(VELMARIN_ROS2_INTERFACE_PACKAGES
  builtin_interfaces unique_identifier_msgs action_msgs std_msgs std_srvs geometry_msgs
  sensor_msgs trajectory_msgs control_msgs visualization_msgs tf2_msgs rcl_interfaces
  rosgraph_msgs rmw_dds_common velmarin_protocol)

function(velmarin_check_ros2_interface_deps)
  foreach(_pkg IN LISTS ARGN)
    if(NOT ${_pkg}_FOUND)
      continue()
    endif()
    # A rosidl-generated ROS 2 package exports its interface files; a ROS 1 catkin config does not.
    if(NOT DEFINED ${_pkg}_INTERFACE_FILES OR "${${_pkg}_DIR}" MATCHES "^/usr/share/${_pkg}/cmake")
      message(FATAL_ERROR
        "find_package(${_pkg}) resolved to '${${_pkg}_DIR}', which is not a ROS 2 interface "
        "package (it looks like Debian's ROS 1 message config). Build ros2_compat first and keep its "
        "install prefix ahead of /usr on CMAKE_PREFIX_PATH (scripts/build.sh does both), or remove "
        "the ROS 1 message packages.")
    endif()
  endforeach()
endfunction()

# Used as CMAKE_PROJECT_INCLUDE by scripts/build.sh: once a project's top-level CMakeLists.txt has
# been read, check every interface package it found.
function(_velmarin_check_found_interface_packages)
  velmarin_check_ros2_interface_deps(${VELMARIN_ROS2_INTERFACE_PACKAGES})
endfunction()
if(CMAKE_SOURCE_DIR STREQUAL CMAKE_CURRENT_SOURCE_DIR AND NOT _VELMARIN_INTERFACE_CHECK_DEFERRED)
  set(_VELMARIN_INTERFACE_CHECK_DEFERRED TRUE)
  cmake_language(DEFER DIRECTORY "${CMAKE_SOURCE_DIR}" CALL _velmarin_check_found_interface_packages)
endif()
