# Runs after the generators of rosidl_generate_interfaces(). Debian's introspection type
# supports export their libraries only as CMake targets; Humble's also list them in
# <pkg>_LIBRARIES, which packages linking with `target_link_libraries(x ${pkg_LIBRARIES})` rely on
# (the C++ introspection library holds the type support handles rclcpp looks up).
if(NOT rosidl_generate_interfaces_SKIP_INSTALL)
  foreach(_velmarin_suffix
      __rosidl_typesupport_introspection_c
      __rosidl_typesupport_introspection_cpp)
    if(TARGET ${rosidl_generate_interfaces_TARGET}${_velmarin_suffix})
      ament_export_libraries(${rosidl_generate_interfaces_TARGET}${_velmarin_suffix})
    endif()
  endforeach()
endif()
