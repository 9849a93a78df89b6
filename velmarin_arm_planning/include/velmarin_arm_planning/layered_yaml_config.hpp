#ifndef VELMARIN_ARM_PLANNING__LAYERED_YAML_CONFIG_HPP_
#define VELMARIN_ARM_PLANNING__LAYERED_YAML_CONFIG_HPP_

#include <string>
#include <vector>

#include <yaml-cpp/yaml.h>

/// YAML files layered per key path: a lookup takes the value of the first file, in the order
/// given, that holds the whole path. An earlier file therefore overrides a later one key by key,
/// and a later file supplies what the earlier ones lack, even inside a shared section.
///
/// Loading stops at the first file that fails (reported on standard output); the files loaded
/// before it stay in use. Lookups log nothing. A present value that does not convert to the
/// requested type, and a path that runs into a plain value, raise the YAML library's exception.
///
/// Not thread safe; built and read during start-up only.
class LayeredYamlConfig
{
public:
  explicit LayeredYamlConfig(const std::vector<std::string> & file_paths);

  /// True and `value` set when a document holds `key_path`; false and `value` untouched
  /// otherwise. Defined for bool, int, float, double, std::string, std::vector<double> and
  /// std::vector<std::string>.
  template<typename T>
  bool getParam(const std::vector<std::string> & key_path, T & value);

  /// Text lookup that also gives the path of the file that supplied the value, exactly as it
  /// was written in the file list.
  bool getParam(
    const std::vector<std::string> & key_path, std::string & value, std::string & source_file);

private:
  template<typename T>
  bool findInNode(YAML::Node node, std::vector<std::string> key_path, T & value);

  std::vector<YAML::Node> roots;
  std::vector<std::string> file_paths;
};

extern template bool LayeredYamlConfig::getParam<bool>(
  const std::vector<std::string> &, bool &);
extern template bool LayeredYamlConfig::getParam<int>(
  const std::vector<std::string> &, int &);
extern template bool LayeredYamlConfig::getParam<float>(
  const std::vector<std::string> &, float &);
extern template bool LayeredYamlConfig::getParam<double>(
  const std::vector<std::string> &, double &);
extern template bool LayeredYamlConfig::getParam<std::string>(
  const std::vector<std::string> &, std::string &);
extern template bool LayeredYamlConfig::getParam<std::vector<double>>(
  const std::vector<std::string> &, std::vector<double> &);
extern template bool LayeredYamlConfig::getParam<std::vector<std::string>>(
  const std::vector<std::string> &, std::vector<std::string> &);

#endif  // VELMARIN_ARM_PLANNING__LAYERED_YAML_CONFIG_HPP_
