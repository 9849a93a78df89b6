# Registers the interface generators available on this system, in dependency order, so that
# rosidl_generate_interfaces() produces C and C++ types plus their introspection type supports.
find_package(rosidl_cmake REQUIRED)
foreach(_generator
    rosidl_generator_c
    rosidl_generator_cpp
    rosidl_typesupport_introspection_c
    rosidl_typesupport_introspection_cpp)
  find_package(${_generator} REQUIRED)
endforeach()

# Registered after the generators, so it runs once their libraries exist.
ament_register_extension(
  "rosidl_generate_idl_interfaces"
  "rosidl_default_generators"
  "rosidl_default_generators_export_libraries.cmake")
