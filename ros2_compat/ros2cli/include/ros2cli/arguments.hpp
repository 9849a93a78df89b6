#ifndef ROS2CLI__ARGUMENTS_HPP_
#define ROS2CLI__ARGUMENTS_HPP_

#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace ros2cli
{

/// A command line that does not fit the command; the text is the one-line reason.
class UsageError : public std::runtime_error
{
public:
  using std::runtime_error::runtime_error;
};

/// Options one command accepts. Every option has a canonical name (its long form) and any
/// number of aliases; it is a flag or takes one value.
class ArgumentSpec
{
public:
  ArgumentSpec & flag(const std::string & name, std::vector<std::string> aliases = {});
  ArgumentSpec & option(const std::string & name, std::vector<std::string> aliases = {});

  struct Entry
  {
    std::string name;
    bool takes_value;
  };
  /// The entry `token` names ("--rate" or "-r"), or null.
  const Entry * find(const std::string & token) const;

private:
  std::map<std::string, Entry> by_token_;
};

class ParsedArguments
{
public:
  std::vector<std::string> positional;

  bool has(const std::string & name) const {return values_.count(name) > 0;}
  /// The value given last for an option, if any.
  std::optional<std::string> value(const std::string & name) const;
  /// A numeric option; throws UsageError naming the option when the text is no number.
  double number(const std::string & name, double fallback) const;
  long long integer(const std::string & name, long long fallback) const;

  void set(const std::string & name, const std::string & value) {values_[name] = value;}

private:
  std::map<std::string, std::string> values_;
};

/// Parses `args` ("--opt value", "--opt=value", flags, positionals; "--" ends the options).
/// A token that reads as a negative number is positional. Throws UsageError on an unknown option
/// or a missing value.
ParsedArguments parse_arguments(const std::vector<std::string> & args, const ArgumentSpec & spec);

}  // namespace ros2cli

#endif  // ROS2CLI__ARGUMENTS_HPP_
