#include "ros2cli/message_yaml.hpp"

#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <type_traits>
#include <vector>

#include "rosidl_typesupport_introspection_cpp/field_types.hpp"

namespace ros2cli
{

namespace ft = rosidl_typesupport_introspection_cpp;

DynamicMessage::DynamicMessage(const MessageMembers * members)
: members_(members), data_(nullptr)
{
  data_ = ::operator new(members_->size_of_);
  std::memset(data_, 0, members_->size_of_);
  members_->init_function(data_, rosidl_runtime_cpp::MessageInitialization::ALL);
}

DynamicMessage::~DynamicMessage()
{
  members_->fini_function(data_);
  ::operator delete(data_);
}

namespace
{

template<typename T>
struct Tag
{
  using type = T;
};

// Calls f(Tag<T>{}) with the C++ type the generated code uses for a primitive field.
template<typename F>
auto dispatch_primitive(uint8_t type_id, F && f)
{
  switch (type_id) {
    case ft::ROS_TYPE_FLOAT: return f(Tag<float>{});
    case ft::ROS_TYPE_DOUBLE: return f(Tag<double>{});
    case ft::ROS_TYPE_LONG_DOUBLE: return f(Tag<long double>{});
    case ft::ROS_TYPE_CHAR: return f(Tag<unsigned char>{});
    case ft::ROS_TYPE_WCHAR: return f(Tag<char16_t>{});
    case ft::ROS_TYPE_BOOLEAN: return f(Tag<bool>{});
    case ft::ROS_TYPE_OCTET: return f(Tag<unsigned char>{});
    case ft::ROS_TYPE_UINT8: return f(Tag<uint8_t>{});
    case ft::ROS_TYPE_INT8: return f(Tag<int8_t>{});
    case ft::ROS_TYPE_UINT16: return f(Tag<uint16_t>{});
    case ft::ROS_TYPE_INT16: return f(Tag<int16_t>{});
    case ft::ROS_TYPE_UINT32: return f(Tag<uint32_t>{});
    case ft::ROS_TYPE_INT32: return f(Tag<int32_t>{});
    case ft::ROS_TYPE_UINT64: return f(Tag<uint64_t>{});
    case ft::ROS_TYPE_INT64: return f(Tag<int64_t>{});
    case ft::ROS_TYPE_STRING: return f(Tag<std::string>{});
    case ft::ROS_TYPE_WSTRING: return f(Tag<std::u16string>{});
    default: break;
  }
  throw ConversionError("unsupported field type id " + std::to_string(type_id));
}

const char * primitive_name(uint8_t type_id)
{
  switch (type_id) {
    case ft::ROS_TYPE_FLOAT: return "float";
    case ft::ROS_TYPE_DOUBLE: return "double";
    case ft::ROS_TYPE_LONG_DOUBLE: return "long double";
    case ft::ROS_TYPE_CHAR: return "char";
    case ft::ROS_TYPE_WCHAR: return "wchar";
    case ft::ROS_TYPE_BOOLEAN: return "boolean";
    case ft::ROS_TYPE_OCTET: return "octet";
    case ft::ROS_TYPE_UINT8: return "uint8";
    case ft::ROS_TYPE_INT8: return "int8";
    case ft::ROS_TYPE_UINT16: return "uint16";
    case ft::ROS_TYPE_INT16: return "int16";
    case ft::ROS_TYPE_UINT32: return "uint32";
    case ft::ROS_TYPE_INT32: return "int32";
    case ft::ROS_TYPE_UINT64: return "uint64";
    case ft::ROS_TYPE_INT64: return "int64";
    case ft::ROS_TYPE_STRING: return "string";
    case ft::ROS_TYPE_WSTRING: return "wstring";
    default: return "?";
  }
}

// The generators give a message without fields one placeholder byte; it is no field to show.
uint32_t field_count(const MessageMembers * members)
{
  if (members->member_count_ == 1 &&
    std::strcmp(members->members_[0].name_, "structure_needs_at_least_one_member") == 0)
  {
    return 0;
  }
  return members->member_count_;
}

bool is_fixed_array(const MessageMember & m)
{
  return m.is_array_ && m.array_size_ > 0 && !m.is_upper_bound_;
}

size_t array_size(const MessageMember & m, const void * field)
{
  if (is_fixed_array(m)) {
    return m.array_size_;
  }
  return m.size_function(field);
}

std::string join_path(const std::string & path, const std::string & name)
{
  return path.empty() ? name : path + "." + name;
}

// ---------------------------------------------------------------- YAML -> message

std::string describe(const YAML::Node & node)
{
  switch (node.Type()) {
    case YAML::NodeType::Map: return "a mapping";
    case YAML::NodeType::Sequence: return "a list";
    case YAML::NodeType::Null: return "null";
    default: return "'" + node.Scalar() + "'";
  }
}

[[noreturn]] void fail(const std::string & path, const std::string & what)
{
  throw ConversionError("field '" + path + "': " + what);
}

bool parse_bool(const std::string & s, bool & out)
{
  static const char * yes[] = {"true", "True", "TRUE", "yes", "Yes", "YES", "on", "On", "ON"};
  static const char * no[] = {"false", "False", "FALSE", "no", "No", "NO", "off", "Off", "OFF"};
  for (const char * y : yes) {
    if (s == y) {
      out = true;
      return true;
    }
  }
  for (const char * n : no) {
    if (s == n) {
      out = false;
      return true;
    }
  }
  return false;
}

// Integer text as YAML writes it: decimal, 0x hex, 0o octal, optional sign.
bool parse_integer(
  const std::string & text, bool & negative, unsigned long long & magnitude, bool & overflow)
{
  overflow = false;
  std::string s = text;
  negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s = s.substr(1);
  }
  int base = 10;
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    base = 16;
    s = s.substr(2);
  } else if (s.size() > 2 && s[0] == '0' && s[1] == 'o') {
    base = 8;
    s = s.substr(2);
  }
  if (s.empty()) {
    return false;
  }
  auto res = std::from_chars(s.data(), s.data() + s.size(), magnitude, base);
  if (res.ec == std::errc::result_out_of_range) {
    overflow = true;
    return res.ptr == s.data() + s.size();
  }
  return res.ec == std::errc() && res.ptr == s.data() + s.size();
}

bool parse_floating(const std::string & s, long double & out)
{
  if (s == ".inf" || s == ".Inf" || s == ".INF" || s == "+.inf" || s == "inf" || s == "+inf") {
    out = std::numeric_limits<long double>::infinity();
    return true;
  }
  if (s == "-.inf" || s == "-.Inf" || s == "-.INF" || s == "-inf") {
    out = -std::numeric_limits<long double>::infinity();
    return true;
  }
  if (s == ".nan" || s == ".NaN" || s == ".NAN" || s == "nan" || s == "NaN") {
    out = std::numeric_limits<long double>::quiet_NaN();
    return true;
  }
  if (s.empty()) {
    return false;
  }
  char * end = nullptr;
  errno = 0;
  out = std::strtold(s.c_str(), &end);
  if (end != s.c_str() + s.size()) {
    bool neg = false;
    bool overflow = false;
    unsigned long long mag = 0;
    if (parse_integer(s, neg, mag, overflow) && !overflow) {
      out = neg ? -static_cast<long double>(mag) : static_cast<long double>(mag);
      return true;
    }
    return false;
  }
  return true;
}

const std::string & scalar_of(const YAML::Node & node, const std::string & path, const char * what)
{
  if (!node.IsScalar()) {
    fail(path, std::string("expected ") + what + ", got " + describe(node));
  }
  return node.Scalar();
}

template<typename T>
T integer_from_yaml(const YAML::Node & node, const std::string & path, const char * type_name)
{
  const std::string & s = scalar_of(node, path, "an integer");
  bool negative = false;
  bool overflow = false;
  unsigned long long magnitude = 0;
  if (!parse_integer(s, negative, magnitude, overflow)) {
    fail(path, std::string("expected an integer (") + type_name + "), got '" + s + "'");
  }
  const auto range = [&]() {
      return std::string("value ") + s + " out of range for " + type_name + " [" +
             std::to_string(std::numeric_limits<T>::min()) + ", " +
             std::to_string(std::numeric_limits<T>::max()) + "]";
    };
  if (overflow) {
    fail(path, range());
  }
  if (negative) {
    if (magnitude == 0) {
      return T(0);
    }
    if (!std::is_signed<T>::value ||
      magnitude - 1 > static_cast<unsigned long long>(std::numeric_limits<T>::max()))
    {
      fail(path, range());
    }
    return static_cast<T>(-static_cast<long long>(magnitude - 1) - 1);
  }
  if (magnitude > static_cast<unsigned long long>(std::numeric_limits<T>::max())) {
    fail(path, range());
  }
  return static_cast<T>(magnitude);
}

template<typename T>
void value_from_yaml(
  const YAML::Node & node, const MessageMember & m, const std::string & path, T & out)
{
  if constexpr (std::is_same_v<T, bool>) {
    const std::string & s = scalar_of(node, path, "a boolean");
    if (!parse_bool(s, out)) {
      fail(path, "expected a boolean, got '" + s + "'");
    }
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (node.IsNull()) {
      out.clear();
    } else {
      out = scalar_of(node, path, "a string");
    }
    if (m.string_upper_bound_ > 0 && out.size() > m.string_upper_bound_) {
      fail(path, "string longer than its bound of " + std::to_string(m.string_upper_bound_));
    }
  } else if constexpr (std::is_same_v<T, std::u16string>) {
    const std::string & s = node.IsNull() ? std::string() : scalar_of(node, path, "a string");
    out.clear();
    for (unsigned char c : s) {
      if (c >= 0x80) {
        fail(path, "only ASCII text is supported for wstring fields");
      }
      out.push_back(static_cast<char16_t>(c));
    }
    if (m.string_upper_bound_ > 0 && out.size() > m.string_upper_bound_) {
      fail(path, "string longer than its bound of " + std::to_string(m.string_upper_bound_));
    }
  } else if constexpr (std::is_floating_point_v<T>) {
    const std::string & s = scalar_of(node, path, "a number");
    long double v = 0;
    if (!parse_floating(s, v)) {
      fail(path, "expected a number, got '" + s + "'");
    }
    if (std::isfinite(v) && std::fabs(v) > static_cast<long double>(std::numeric_limits<T>::max())) {
      fail(path, "value " + s + " out of range for " + primitive_name(m.type_id_));
    }
    out = static_cast<T>(v);
  } else if constexpr (std::is_same_v<T, char16_t>) {
    out = static_cast<char16_t>(integer_from_yaml<uint16_t>(node, path, "wchar"));
  } else {
    // char and octet also take a one-character string.
    if ((m.type_id_ == ft::ROS_TYPE_CHAR || m.type_id_ == ft::ROS_TYPE_OCTET) && node.IsScalar() &&
      node.Scalar().size() == 1 && !std::isdigit(static_cast<unsigned char>(node.Scalar()[0])))
    {
      out = static_cast<T>(static_cast<unsigned char>(node.Scalar()[0]));
      return;
    }
    out = integer_from_yaml<T>(node, path, primitive_name(m.type_id_));
  }
}

void fill_members(
  const MessageMembers * members, void * message, const YAML::Node & node,
  const std::string & path);

bool is_time_type(const MessageMembers * members)
{
  return std::strcmp(members->message_namespace_, "builtin_interfaces::msg") == 0 &&
         std::strcmp(members->message_name_, "Time") == 0;
}

void fill_nested(
  const MessageMembers * sub, void * field, const YAML::Node & node, const std::string & path)
{
  if (is_time_type(sub) && node.IsScalar() && node.Scalar() == "now") {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::system_clock::now().time_since_epoch()).count();
    for (uint32_t i = 0; i < sub->member_count_; ++i) {
      const MessageMember & f = sub->members_[i];
      char * p = static_cast<char *>(field) + f.offset_;
      if (std::strcmp(f.name_, "sec") == 0) {
        *reinterpret_cast<int32_t *>(p) = static_cast<int32_t>(ns / 1000000000);
      } else if (std::strcmp(f.name_, "nanosec") == 0) {
        *reinterpret_cast<uint32_t *>(p) = static_cast<uint32_t>(ns % 1000000000);
      }
    }
    return;
  }
  if (node.IsNull()) {
    return;
  }
  fill_members(sub, field, node, path);
}

void fill_array(const MessageMember & m, void * field, const YAML::Node & node,
  const std::string & path)
{
  if (!node.IsSequence()) {
    fail(path, "expected a list, got " + describe(node));
  }
  const size_t n = node.size();
  if (is_fixed_array(m)) {
    if (n != m.array_size_) {
      fail(path, "expected exactly " + std::to_string(m.array_size_) + " elements, got " +
        std::to_string(n));
    }
  } else {
    if (m.is_upper_bound_ && n > m.array_size_) {
      fail(path, std::to_string(n) + " elements exceed the bound of " +
        std::to_string(m.array_size_));
    }
    m.resize_function(field, n);
  }
  for (size_t i = 0; i < n; ++i) {
    const std::string item_path = path + "[" + std::to_string(i) + "]";
    if (m.type_id_ == ft::ROS_TYPE_MESSAGE) {
      fill_nested(nested_members(m), m.get_function(field, i), node[i], item_path);
      continue;
    }
    dispatch_primitive(m.type_id_, [&](auto tag) {
        using T = typename decltype(tag)::type;
        T value{};
        value_from_yaml(node[i], m, item_path, value);
        m.assign_function(field, i, &value);
        return 0;
      });
  }
}

void fill_members(
  const MessageMembers * members, void * message, const YAML::Node & node,
  const std::string & path)
{
  if (!node.IsMap()) {
    if (path.empty()) {
      throw ConversionError("The passed value needs to be a dictionary in YAML format");
    }
    fail(path, "expected a mapping of " + type_name_of(members) + " fields, got " + describe(node));
  }
  for (const auto & kv : node) {
    const std::string key = kv.first.IsScalar() ? kv.first.Scalar() : std::string("?");
    const MessageMember * m = nullptr;
    for (uint32_t i = 0; i < members->member_count_; ++i) {
      if (key == members->members_[i].name_) {
        m = &members->members_[i];
        break;
      }
    }
    const std::string field_path = join_path(path, key);
    if (!m) {
      throw ConversionError(
              "field '" + field_path + "' does not exist in " + type_name_of(members));
    }
    void * field = static_cast<char *>(message) + m->offset_;
    if (m->is_array_) {
      fill_array(*m, field, kv.second, field_path);
    } else if (m->type_id_ == ft::ROS_TYPE_MESSAGE) {
      fill_nested(nested_members(*m), field, kv.second, field_path);
    } else {
      dispatch_primitive(m->type_id_, [&](auto tag) {
          using T = typename decltype(tag)::type;
          value_from_yaml(kv.second, *m, field_path, *static_cast<T *>(field));
          return 0;
        });
    }
  }
}

// ---------------------------------------------------------------- message -> text

std::string u16_to_utf8(const std::u16string & s)
{
  std::string out;
  for (char16_t c : s) {
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

bool looks_like_number_or_keyword(const std::string & s)
{
  bool b;
  if (parse_bool(s, b) || s == "~" || s == "null" || s == "Null" || s == "NULL") {
    return true;
  }
  long double d;
  if (parse_floating(s, d)) {
    return true;
  }
  // Sexagesimal and other YAML 1.1 number forms are rare enough to quote conservatively.
  return !s.empty() && (std::isdigit(static_cast<unsigned char>(s[0])) ||
         ((s[0] == '-' || s[0] == '+' || s[0] == '.') && s.size() > 1 &&
         std::isdigit(static_cast<unsigned char>(s[1]))));
}

// A YAML scalar for a string: plain when that reads back as the same string, otherwise quoted.
std::string yaml_string(const std::string & s)
{
  bool printable = true;
  for (unsigned char c : s) {
    if (c < 0x20 || c == 0x7f) {
      printable = false;
      break;
    }
  }
  if (!printable) {
    std::string out = "\"";
    for (unsigned char c : s) {
      char buf[8];
      switch (c) {
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        case '\r': out += "\\r"; break;
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        default:
          if (c < 0x20 || c == 0x7f) {
            std::snprintf(buf, sizeof(buf), "\\x%02X", c);
            out += buf;
          } else {
            out.push_back(static_cast<char>(c));
          }
      }
    }
    return out + "\"";
  }
  bool plain = !s.empty() && !looks_like_number_or_keyword(s) &&
    std::string("-?:,[]{}#&*!|>'\"%@`").find(s[0]) == std::string::npos &&
    s.front() != ' ' && s.back() != ' ' && s.find(": ") == std::string::npos &&
    s.find(" #") == std::string::npos && s.back() != ':';
  if (s.size() > 1 && (s[0] == '-' || s[0] == '?' || s[0] == ':') && s[1] != ' ' &&
    !looks_like_number_or_keyword(s))
  {
    plain = s.find(": ") == std::string::npos && s.find(" #") == std::string::npos &&
      s.back() != ' ' && s.back() != ':';
  }
  if (plain) {
    return s;
  }
  std::string out = "'";
  for (char c : s) {
    out += c;
    if (c == '\'') {
      out += '\'';
    }
  }
  return out + "'";
}

std::string python_string(const std::string & s)
{
  std::string out = "'";
  for (unsigned char c : s) {
    char buf[8];
    switch (c) {
      case '\'': out += "\\'"; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          std::snprintf(buf, sizeof(buf), "\\x%02x", c);
          out += buf;
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  return out + "'";
}

enum class Style { YAML, PYTHON };

template<typename T>
std::string primitive_text(const T & v, Style style, const YamlOutputOptions * opts)
{
  if constexpr (std::is_same_v<T, bool>) {
    return style == Style::YAML ? (v ? "true" : "false") : (v ? "True" : "False");
  } else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, std::u16string>) {
    std::string s;
    if constexpr (std::is_same_v<T, std::string>) {
      s = v;
    } else {
      s = u16_to_utf8(v);
    }
    if (style == Style::PYTHON) {
      return python_string(s);
    }
    if (opts && opts->no_strings) {
      return "'<string length: " + std::to_string(s.size()) + ">'";
    }
    if (opts && opts->truncate_length > 0 && s.size() > opts->truncate_length) {
      s = s.substr(0, opts->truncate_length) + "...";
    }
    return yaml_string(s);
  } else if constexpr (std::is_floating_point_v<T>) {
    const double d = static_cast<double>(v);
    if (style == Style::PYTHON) {
      return format_double(d);
    }
    if (std::isnan(d)) {
      return ".nan";
    }
    if (std::isinf(d)) {
      return d > 0 ? ".inf" : "-.inf";
    }
    std::string s = format_double(d);
    // A YAML reader needs a dot to take "1e-05" as a float.
    if (s.find('.') == std::string::npos && s.find('e') != std::string::npos) {
      s.insert(s.find('e'), ".0");
    }
    return s;
  } else if constexpr (std::is_same_v<T, char16_t>) {
    return std::to_string(static_cast<unsigned>(v));
  } else if constexpr (std::is_signed_v<T>) {
    return std::to_string(static_cast<long long>(v));
  } else {
    return std::to_string(static_cast<unsigned long long>(v));
  }
}

std::string element_text(const MessageMember & m, const void * field, size_t i, Style style,
  const YamlOutputOptions * opts)
{
  return dispatch_primitive(m.type_id_, [&](auto tag) {
             using T = typename decltype(tag)::type;
             T value{};
             m.fetch_function(field, i, &value);
             return primitive_text(value, style, opts);
           });
}

std::string scalar_text(const MessageMember & m, const void * field, Style style,
  const YamlOutputOptions * opts)
{
  return dispatch_primitive(m.type_id_, [&](auto tag) {
             using T = typename decltype(tag)::type;
             return primitive_text(*static_cast<const T *>(field), style, opts);
           });
}

std::string array_type_text(const MessageMember & m)
{
  std::string t = m.type_id_ == ft::ROS_TYPE_MESSAGE ? type_name_of(nested_members(m)) :
    primitive_name(m.type_id_);
  if (is_fixed_array(m)) {
    return "<array type: " + t + "[" + std::to_string(m.array_size_) + "]>";
  }
  return "<sequence type: " + t + (m.is_upper_bound_ ? "[<=" + std::to_string(m.array_size_) +
         "]" : std::string()) + ", length: ";
}

void emit_yaml(const MessageMembers * members, const void * message, const std::string & indent,
  const YamlOutputOptions & opts, std::string & out);

// A message as a list element: its first line goes after "- ", the rest keep their indent.
void emit_yaml_list_item(const MessageMembers * sub, const void * item, const std::string & indent,
  const YamlOutputOptions & opts, std::string & out)
{
  if (field_count(sub) == 0) {
    out += indent + "- {}\n";
    return;
  }
  std::string body;
  emit_yaml(sub, item, indent + "  ", opts, body);
  out += indent + "- " + body.substr(indent.size() + 2);
}

void emit_yaml(const MessageMembers * members, const void * message, const std::string & indent,
  const YamlOutputOptions & opts, std::string & out)
{
  for (uint32_t i = 0; i < field_count(members); ++i) {
    const MessageMember & m = members->members_[i];
    const void * field = static_cast<const char *>(message) + m.offset_;
    out += indent + m.name_ + ":";
    if (m.is_array_) {
      const size_t n = array_size(m, field);
      if (opts.no_arrays) {
        std::string t = array_type_text(m);
        if (!is_fixed_array(m)) {
          t += std::to_string(n) + ">";
        }
        out += " '" + t + "'\n";
        continue;
      }
      if (n == 0) {
        out += " []\n";
        continue;
      }
      out += "\n";
      const size_t shown = opts.truncate_length > 0 ? std::min(n, opts.truncate_length) : n;
      for (size_t k = 0; k < shown; ++k) {
        if (m.type_id_ == ft::ROS_TYPE_MESSAGE) {
          emit_yaml_list_item(
            nested_members(m), m.get_const_function(field, k), indent, opts, out);
        } else {
          out += indent + "- " + element_text(m, field, k, Style::YAML, &opts) + "\n";
        }
      }
      if (shown < n) {
        out += indent + "- '...'\n";
      }
    } else if (m.type_id_ == ft::ROS_TYPE_MESSAGE) {
      const MessageMembers * sub = nested_members(m);
      if (field_count(sub) == 0) {
        out += " {}\n";
      } else {
        out += "\n";
        emit_yaml(sub, field, indent + "  ", opts, out);
      }
    } else {
      out += " " + scalar_text(m, field, Style::YAML, &opts) + "\n";
    }
  }
}

std::string python_type(const MessageMembers * members)
{
  std::string ns = members->message_namespace_;
  std::string out;
  for (size_t i = 0; i < ns.size(); ++i) {
    if (ns[i] == ':' && i + 1 < ns.size() && ns[i + 1] == ':') {
      out += '.';
      ++i;
    } else {
      out += ns[i];
    }
  }
  return out + "." + members->message_name_;
}

void emit_repr(const MessageMembers * members, const void * message, std::string & out)
{
  out += python_type(members) + "(";
  for (uint32_t i = 0; i < field_count(members); ++i) {
    const MessageMember & m = members->members_[i];
    const void * field = static_cast<const char *>(message) + m.offset_;
    if (i > 0) {
      out += ", ";
    }
    out += std::string(m.name_) + "=";
    if (m.is_array_) {
      const size_t n = array_size(m, field);
      out += "[";
      for (size_t k = 0; k < n; ++k) {
        if (k > 0) {
          out += ", ";
        }
        if (m.type_id_ == ft::ROS_TYPE_MESSAGE) {
          emit_repr(nested_members(m), m.get_const_function(field, k), out);
        } else {
          out += element_text(m, field, k, Style::PYTHON, nullptr);
        }
      }
      out += "]";
    } else if (m.type_id_ == ft::ROS_TYPE_MESSAGE) {
      emit_repr(nested_members(m), field, out);
    } else {
      out += scalar_text(m, field, Style::PYTHON, nullptr);
    }
  }
  out += ")";
}

}  // namespace

void fill_message_from_yaml(
  const MessageMembers * members, void * message, const std::string & yaml_text)
{
  YAML::Node node;
  try {
    node = YAML::Load(yaml_text);
  } catch (const YAML::Exception & e) {
    throw ConversionError(std::string("invalid YAML: ") + e.what());
  }
  if (node.IsNull()) {
    return;
  }
  fill_members(members, message, node, "");
}

std::string message_to_yaml(
  const MessageMembers * members, const void * message, const YamlOutputOptions & options)
{
  if (field_count(members) == 0) {
    return "{}\n";
  }
  std::string out;
  emit_yaml(members, message, "", options, out);
  return out;
}

std::string message_to_repr(const MessageMembers * members, const void * message)
{
  std::string out;
  emit_repr(members, message, out);
  return out;
}

std::string format_double(double value)
{
  if (std::isnan(value)) {
    return "nan";
  }
  if (std::isinf(value)) {
    return value > 0 ? "inf" : "-inf";
  }
  if (value == 0.0) {
    return std::signbit(value) ? "-0.0" : "0.0";
  }
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof(buf), value, std::chars_format::scientific);
  std::string sci(buf, res.ptr);
  // sci is "[-]d[.ddd]e[+-]XX": split into sign, digits and the decimal exponent.
  const bool negative = sci[0] == '-';
  if (negative) {
    sci = sci.substr(1);
  }
  const size_t e = sci.find('e');
  std::string digits = sci.substr(0, e);
  digits.erase(std::remove(digits.begin(), digits.end(), '.'), digits.end());
  const int exponent = std::stoi(sci.substr(e + 1));
  const int point = exponent + 1;  // digits before the decimal point
  std::string out;
  if (point <= -4 || point > 16) {
    out = digits.substr(0, 1);
    if (digits.size() > 1) {
      out += "." + digits.substr(1);
    }
    char ebuf[16];
    std::snprintf(ebuf, sizeof(ebuf), "e%c%02d", exponent < 0 ? '-' : '+', std::abs(exponent));
    out += ebuf;
  } else if (point <= 0) {
    out = "0." + std::string(static_cast<size_t>(-point), '0') + digits;
  } else if (static_cast<size_t>(point) >= digits.size()) {
    out = digits + std::string(static_cast<size_t>(point) - digits.size(), '0') + ".0";
  } else {
    out = digits.substr(0, static_cast<size_t>(point)) + "." +
      digits.substr(static_cast<size_t>(point));
  }
  return negative ? "-" + out : out;
}

}  // namespace ros2cli
