#include "rclcpp/typesupport_helpers.hpp"

#include <memory>
#include <stdexcept>
#include <string>
#include <tuple>

namespace rclcpp
{

std::tuple<std::string, std::string, std::string>
extract_type_identifier(const std::string & full_type)
{
  char type_separator = '/';
  auto sep_position_back = full_type.find_last_of(type_separator);
  auto sep_position_front = full_type.find_first_of(type_separator);
  if (sep_position_back == std::string::npos || sep_position_back == 0 ||
    sep_position_back == full_type.length() - 1)
  {
    throw std::runtime_error(
            "Message type is not of the form package/type and cannot be processed");
  }
  std::string package_name = full_type.substr(0, sep_position_front);
  std::string middle_module = "";
  if (sep_position_back - sep_position_front > 0) {
    middle_module =
      full_type.substr(sep_position_front + 1, sep_position_back - sep_position_front - 1);
  }
  std::string type_name = full_type.substr(sep_position_back + 1);
  return std::make_tuple(package_name, middle_module, type_name);
}

std::shared_ptr<rcpputils::SharedLibrary>
get_typesupport_library(const std::string & type, const std::string & typesupport_identifier)
{
  auto package_name = std::get<0>(extract_type_identifier(type));
  std::string name = "lib" + package_name + "__" + typesupport_identifier + ".so";
  try {
    return std::make_shared<rcpputils::SharedLibrary>(name);
  } catch (const std::exception & e) {
    throw std::runtime_error("could not load the type support library '" + name + "': " + e.what());
  }
}

namespace
{
const void * get_symbol(
  const std::string & type, const std::string & typesupport_identifier, const char * kind,
  rcpputils::SharedLibrary & library)
{
  std::string package_name, middle_module, type_name;
  std::tie(package_name, middle_module, type_name) = extract_type_identifier(type);
  if (middle_module.empty()) {
    middle_module = std::string(kind) == "message" ? "msg" : "srv";
  }
  std::string symbol = typesupport_identifier + "__get_" + kind + "_type_support_handle__" +
    package_name + "__" + middle_module + "__" + type_name;
  if (!library.has_symbol(symbol)) {
    throw std::runtime_error(
            "type support symbol '" + symbol + "' not found in " + library.get_library_path());
  }
  return library.get_symbol(symbol);
}
}  // namespace

const rosidl_message_type_support_t *
get_typesupport_handle(
  const std::string & type, const std::string & typesupport_identifier,
  rcpputils::SharedLibrary & library)
{
  using Fn = const rosidl_message_type_support_t * (*)();
  auto fn = reinterpret_cast<Fn>(
    const_cast<void *>(get_symbol(type, typesupport_identifier, "message", library)));
  return fn();
}

const rosidl_service_type_support_t *
get_service_typesupport_handle(
  const std::string & type, const std::string & typesupport_identifier,
  rcpputils::SharedLibrary & library)
{
  using Fn = const rosidl_service_type_support_t * (*)();
  auto fn = reinterpret_cast<Fn>(
    const_cast<void *>(get_symbol(type, typesupport_identifier, "service", library)));
  return fn();
}

}  // namespace rclcpp
