#include "velmarin_arm_planning/layered_yaml_config.hpp"

#include <iostream>

LayeredYamlConfig::LayeredYamlConfig(const std::vector<std::string> & paths)
{
  for (const auto & path : paths) {
    try {
      YAML::Node root = YAML::LoadFile(path);
      roots.push_back(root);
      file_paths.push_back(path);
    } catch (const YAML::Exception & e) {
      // Later files are not tried: a broken layer in the middle would otherwise let the files
      // behind it silently take over its keys.
      std::cout << "Failed to load YAML file: " << e.what() << std::endl;
      break;
    }
  }
}

template<typename T>
bool LayeredYamlConfig::getParam(const std::vector<std::string> & key_path, T & value)
{
  for (auto & root : roots) {
    if (findInNode(root, key_path, value)) {
      return true;
    }
  }
  return false;
}

bool LayeredYamlConfig::getParam(
  const std::vector<std::string> & key_path, std::string & value, std::string & source_file)
{
  for (std::size_t i = 0; i < roots.size(); ++i) {
    if (findInNode(roots[i], key_path, value)) {
      source_file = file_paths[i];
      return true;
    }
  }
  return false;
}

template<typename T>
bool LayeredYamlConfig::findInNode(YAML::Node node, std::vector<std::string> key_path, T & value)
{
  if (key_path.empty()) {
    // Convert into a temporary so that a failed conversion leaves the caller's value alone.
    T converted = node.as<T>();
    value = std::move(converted);
    return true;
  }
  // A sequence or an empty value has no keys: the path is not in this document. A plain value
  // makes the library's subscript throw, which the caller sees.
  if (node.IsSequence() || node.IsNull()) {
    return false;
  }
  YAML::Node child = node[key_path.front()];
  if (!child.IsDefined()) {
    return false;
  }
  key_path.erase(key_path.begin());
  return findInNode(child, key_path, value);
}

template bool LayeredYamlConfig::getParam<bool>(const std::vector<std::string> &, bool &);
template bool LayeredYamlConfig::getParam<int>(const std::vector<std::string> &, int &);
template bool LayeredYamlConfig::getParam<float>(const std::vector<std::string> &, float &);
template bool LayeredYamlConfig::getParam<double>(const std::vector<std::string> &, double &);
template bool LayeredYamlConfig::getParam<std::string>(
  const std::vector<std::string> &, std::string &);
template bool LayeredYamlConfig::getParam<std::vector<double>>(
  const std::vector<std::string> &, std::vector<double> &);
template bool LayeredYamlConfig::getParam<std::vector<std::string>>(
  const std::vector<std::string> &, std::vector<std::string> &);
