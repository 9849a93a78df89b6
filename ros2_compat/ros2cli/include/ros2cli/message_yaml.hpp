#ifndef ROS2CLI__MESSAGE_YAML_HPP_
#define ROS2CLI__MESSAGE_YAML_HPP_

#include <cstddef>
#include <stdexcept>
#include <string>

#include "ros2cli/type_support.hpp"

namespace ros2cli
{

/// Thrown when YAML does not fit a message: an unknown field, a value of the wrong kind, a number
/// out of its field's range, too many elements for a bounded or fixed array. The message names the
/// field path, e.g. "header.stamp.sec".
class ConversionError : public std::runtime_error
{
public:
  using std::runtime_error::runtime_error;
};

/// One message object of a type known only through its introspection data, initialised to the
/// type's defaults and finalised on destruction. Not copyable: it owns the object's memory.
class DynamicMessage
{
public:
  explicit DynamicMessage(const MessageMembers * members);
  ~DynamicMessage();
  DynamicMessage(const DynamicMessage &) = delete;
  DynamicMessage & operator=(const DynamicMessage &) = delete;

  void * data() {return data_;}
  const void * data() const {return data_;}
  const MessageMembers * members() const {return members_;}

private:
  const MessageMembers * members_;
  void * data_;
};

/// Fills `message` (already initialised) from YAML text holding a mapping of field names to
/// values, as `ros2 topic pub` accepts it. Fields not named keep their values. An empty text means
/// no change. A builtin_interfaces/Time field also takes the word "now". The message is filled
/// completely or the call throws ConversionError (the message may then hold part of the values and
/// must not be sent).
void fill_message_from_yaml(
  const MessageMembers * members, void * message, const std::string & yaml_text);

struct YamlOutputOptions
{
  /// Sequences and strings longer than this are cut and end with "..."; 0 means never.
  size_t truncate_length = 128;
  /// Print "<sequence type: T, length: N>" instead of array contents.
  bool no_arrays = false;
  /// Print "<string length: N>" instead of string contents.
  bool no_strings = false;
};

/// Block-style YAML of a message as `ros2 topic echo` prints it (without the "---" line), ending
/// with a newline. A message without fields is "{}".
std::string message_to_yaml(
  const MessageMembers * members, const void * message, const YamlOutputOptions & options = {});

/// The message as its Python representation reads, e.g. "std_msgs.msg.String(data='hi')".
std::string message_to_repr(const MessageMembers * members, const void * message);

/// Shortest text that reads back to the same double, in Python's style ("1.0", "0.1", "1e-05",
/// "inf", "nan").
std::string format_double(double value);

}  // namespace ros2cli

#endif  // ROS2CLI__MESSAGE_YAML_HPP_
