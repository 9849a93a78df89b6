// Generic CDR (XCDR1, plain) codec driven by the C++ introspection type support. Every ROS
// message type goes through this one walker; there is no per-type code.
#include "rclcpp/detail/cdr.hpp"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>

#include "rosidl_typesupport_introspection_cpp/field_types.hpp"
#include "rosidl_typesupport_introspection_cpp/identifier.hpp"

namespace rclcpp
{
namespace detail
{
namespace cdr
{
namespace
{

namespace ti = rosidl_typesupport_introspection_cpp;
using Member = ti::MessageMember;

/// Wire size of a primitive (alignment is min(size, 8)). Zero for non-primitives.
size_t primitive_size(uint8_t type_id)
{
  switch (type_id) {
    case ti::ROS_TYPE_BOOLEAN:
    case ti::ROS_TYPE_OCTET:
    case ti::ROS_TYPE_UINT8:
    case ti::ROS_TYPE_INT8:
    case ti::ROS_TYPE_CHAR:
      return 1;
    case ti::ROS_TYPE_UINT16:
    case ti::ROS_TYPE_INT16:
      return 2;
    case ti::ROS_TYPE_UINT32:
    case ti::ROS_TYPE_INT32:
    case ti::ROS_TYPE_FLOAT:
    case ti::ROS_TYPE_WCHAR:  // Fast-CDR puts a wchar on the wire as a 32-bit value
      return 4;
    case ti::ROS_TYPE_UINT64:
    case ti::ROS_TYPE_INT64:
    case ti::ROS_TYPE_DOUBLE:
      return 8;
    case ti::ROS_TYPE_LONG_DOUBLE:
      return 16;
    default:
      return 0;
  }
}

/// True when an array of this primitive can be copied as one block (same layout on the wire and
/// in memory, host little endian).
bool bulk_copyable(uint8_t type_id)
{
  return type_id != ti::ROS_TYPE_WCHAR && type_id != ti::ROS_TYPE_LONG_DOUBLE &&
         type_id != ti::ROS_TYPE_BOOLEAN && primitive_size(type_id) != 0;
}

const MessageMembers * nested_members(const Member & m)
{
  return get_members(m.members_);
}

bool is_fixed_array(const Member & m)
{
  return m.is_array_ && m.array_size_ > 0 && !m.is_upper_bound_;
}

// ---------------------------------------------------------------- writing and sizing

/// Output that either writes (base != nullptr) or only counts bytes.
struct Out
{
  uint8_t * base;   // first byte after the encapsulation header, or nullptr when sizing
  size_t capacity;
  size_t pos = 0;
  std::string error;

  void align(size_t a)
  {
    size_t pad = (a - (pos % a)) % a;
    if (base && pad) {
      std::memset(base + pos, 0, pad);
    }
    pos += pad;
  }
  void put(const void * src, size_t n)
  {
    if (base) {
      std::memcpy(base + pos, src, n);
    }
    pos += n;
  }
  template<typename T>
  void put_value(T v)
  {
    align(std::min<size_t>(sizeof(T), 8));
    put(&v, sizeof(T));
  }
};

void write_message(const MessageMembers * members, const uint8_t * msg, Out & out);

void write_primitive(uint8_t type_id, const void * value, Out & out)
{
  switch (type_id) {
    case ti::ROS_TYPE_BOOLEAN: {
        uint8_t b = *static_cast<const bool *>(value) ? 1 : 0;
        out.put(&b, 1);
        return;
      }
    case ti::ROS_TYPE_WCHAR: {
        uint32_t w = *static_cast<const char16_t *>(value);
        out.put_value(w);
        return;
      }
    case ti::ROS_TYPE_LONG_DOUBLE: {
        uint8_t buf[16] = {};
        std::memcpy(buf, value, std::min<size_t>(sizeof(long double), 16));
        out.align(8);
        out.put(buf, 16);
        return;
      }
    default: {
        size_t s = primitive_size(type_id);
        out.align(std::min<size_t>(s, 8));
        out.put(value, s);
        return;
      }
  }
}

void write_string(const std::string & s, size_t bound, Out & out)
{
  if (bound > 0 && s.size() > bound) {
    out.error = "string longer than its bound";
  }
  out.put_value(static_cast<uint32_t>(s.size() + 1));
  out.put(s.data(), s.size());
  uint8_t nul = 0;
  out.put(&nul, 1);
}

void write_wstring(const std::u16string & s, size_t bound, Out & out)
{
  if (bound > 0 && s.size() > bound) {
    out.error = "wstring longer than its bound";
  }
  out.put_value(static_cast<uint32_t>(s.size()));
  for (char16_t c : s) {
    out.put_value(static_cast<uint32_t>(c));
  }
}

void write_element(const Member & m, const void * elem, Out & out)
{
  switch (m.type_id_) {
    case ti::ROS_TYPE_STRING:
      write_string(*static_cast<const std::string *>(elem), m.string_upper_bound_, out);
      return;
    case ti::ROS_TYPE_WSTRING:
      write_wstring(*static_cast<const std::u16string *>(elem), m.string_upper_bound_, out);
      return;
    case ti::ROS_TYPE_MESSAGE:
      write_message(nested_members(m), static_cast<const uint8_t *>(elem), out);
      return;
    default:
      write_primitive(m.type_id_, elem, out);
      return;
  }
}

void write_member(const Member & m, const uint8_t * field, Out & out)
{
  if (!m.is_array_) {
    write_element(m, field, out);
    return;
  }
  size_t count = m.size_function ? m.size_function(field) : m.array_size_;
  if (is_fixed_array(m)) {
    count = m.array_size_;
  } else {
    if (m.is_upper_bound_ && count > m.array_size_) {
      out.error = std::string("sequence '") + m.name_ + "' longer than its bound";
    }
    out.put_value(static_cast<uint32_t>(count));
  }
  if (count == 0) {
    return;
  }
  if (bulk_copyable(m.type_id_) && m.get_const_function) {
    size_t s = primitive_size(m.type_id_);
    out.align(std::min<size_t>(s, 8));
    out.put(m.get_const_function(field, 0), s * count);
    return;
  }
  if (m.type_id_ == ti::ROS_TYPE_BOOLEAN && (!m.get_const_function || !is_fixed_array(m))) {
    // std::vector<bool> has no element addresses: go through fetch.
    for (size_t i = 0; i < count; ++i) {
      bool b = false;
      m.fetch_function(field, i, &b);
      write_primitive(m.type_id_, &b, out);
    }
    return;
  }
  for (size_t i = 0; i < count; ++i) {
    write_element(m, m.get_const_function(field, i), out);
  }
}

void write_message(const MessageMembers * members, const uint8_t * msg, Out & out)
{
  for (uint32_t i = 0; i < members->member_count_; ++i) {
    const Member & m = members->members_[i];
    write_member(m, msg + m.offset_, out);
  }
}

// ---------------------------------------------------------------- reading

struct In
{
  const uint8_t * base;  // first byte after the encapsulation header
  size_t size;           // bytes available from base
  size_t pos = 0;
  bool swap = false;
  std::string error;

  size_t remaining() const {return pos <= size ? size - pos : 0;}

  bool align(size_t a)
  {
    size_t pad = (a - (pos % a)) % a;
    if (pad > remaining()) {
      return fail("truncated sample");
    }
    pos += pad;
    return true;
  }
  bool fail(const std::string & why)
  {
    if (error.empty()) {
      error = why;
    }
    return false;
  }
  bool get(void * dst, size_t n)
  {
    if (n > remaining()) {
      return fail("truncated sample");
    }
    std::memcpy(dst, base + pos, n);
    pos += n;
    return true;
  }
  template<typename T>
  bool get_value(T & v)
  {
    if (!align(std::min<size_t>(sizeof(T), 8)) || !get(&v, sizeof(T))) {
      return false;
    }
    if (swap) {
      auto * p = reinterpret_cast<uint8_t *>(&v);
      std::reverse(p, p + sizeof(T));
    }
    return true;
  }
};

void swap_each(uint8_t * data, size_t elem, size_t count)
{
  if (elem < 2) {
    return;
  }
  for (size_t i = 0; i < count; ++i) {
    std::reverse(data + i * elem, data + (i + 1) * elem);
  }
}

/// Fewest bytes one value of a member's element type can occupy on the wire; bounds how many
/// elements a received count may claim before anything is allocated for them.
size_t min_wire_size(const MessageMembers * members, int depth = 0);

size_t min_element_size(const Member & m, int depth)
{
  switch (m.type_id_) {
    case ti::ROS_TYPE_STRING:
    case ti::ROS_TYPE_WSTRING:
      return 4;
    case ti::ROS_TYPE_MESSAGE:
      return min_wire_size(nested_members(m), depth + 1);
    default:
      return primitive_size(m.type_id_);
  }
}

size_t min_wire_size(const MessageMembers * members, int depth)
{
  if (depth > 32) {
    return 1;
  }
  size_t total = 0;
  for (uint32_t i = 0; i < members->member_count_; ++i) {
    const Member & m = members->members_[i];
    if (!m.is_array_) {
      total += min_element_size(m, depth);
    } else if (is_fixed_array(m)) {
      total += m.array_size_ * min_element_size(m, depth);
    } else {
      total += 4;
    }
  }
  return std::max<size_t>(total, 1);
}

bool read_message(const MessageMembers * members, uint8_t * msg, In & in, int depth);

bool read_primitive(uint8_t type_id, void * value, In & in)
{
  switch (type_id) {
    case ti::ROS_TYPE_BOOLEAN: {
        uint8_t b = 0;
        if (!in.get(&b, 1)) {
          return false;
        }
        *static_cast<bool *>(value) = b != 0;
        return true;
      }
    case ti::ROS_TYPE_WCHAR: {
        uint32_t w = 0;
        if (!in.get_value(w)) {
          return false;
        }
        *static_cast<char16_t *>(value) = static_cast<char16_t>(w);
        return true;
      }
    case ti::ROS_TYPE_LONG_DOUBLE: {
        uint8_t buf[16];
        if (!in.align(8) || !in.get(buf, 16)) {
          return false;
        }
        if (in.swap) {
          std::reverse(buf, buf + 16);
        }
        std::memcpy(value, buf, std::min<size_t>(sizeof(long double), 16));
        return true;
      }
    default: {
        size_t s = primitive_size(type_id);
        if (!in.align(std::min<size_t>(s, 8)) || !in.get(value, s)) {
          return false;
        }
        if (in.swap) {
          swap_each(static_cast<uint8_t *>(value), s, 1);
        }
        return true;
      }
  }
}

bool read_string(std::string & s, size_t bound, In & in)
{
  uint32_t len = 0;
  if (!in.get_value(len)) {
    return false;
  }
  if (len == 0) {  // some writers send an empty string without its NUL
    s.clear();
    return true;
  }
  if (len > in.remaining()) {
    return in.fail("string length beyond the end of the sample");
  }
  const char * p = reinterpret_cast<const char *>(in.base + in.pos);
  if (p[len - 1] != '\0') {
    return in.fail("string without its terminating NUL");
  }
  if (bound > 0 && len - 1 > bound) {
    return in.fail("string longer than its bound");
  }
  s.assign(p, len - 1);
  in.pos += len;
  return true;
}

bool read_wstring(std::u16string & s, size_t bound, In & in)
{
  uint32_t len = 0;
  if (!in.get_value(len)) {
    return false;
  }
  if (len > in.remaining() / 4) {
    return in.fail("wstring length beyond the end of the sample");
  }
  if (bound > 0 && len > bound) {
    return in.fail("wstring longer than its bound");
  }
  s.resize(len);
  for (uint32_t i = 0; i < len; ++i) {
    uint32_t c = 0;
    if (!in.get_value(c)) {
      return false;
    }
    s[i] = static_cast<char16_t>(c);
  }
  return true;
}

bool read_element(const Member & m, void * elem, In & in, int depth)
{
  switch (m.type_id_) {
    case ti::ROS_TYPE_STRING:
      return read_string(*static_cast<std::string *>(elem), m.string_upper_bound_, in);
    case ti::ROS_TYPE_WSTRING:
      return read_wstring(*static_cast<std::u16string *>(elem), m.string_upper_bound_, in);
    case ti::ROS_TYPE_MESSAGE:
      return read_message(nested_members(m), static_cast<uint8_t *>(elem), in, depth + 1);
    default:
      return read_primitive(m.type_id_, elem, in);
  }
}

bool read_member(const Member & m, uint8_t * field, In & in, int depth)
{
  if (!m.is_array_) {
    return read_element(m, field, in, depth);
  }
  size_t count = m.array_size_;
  if (!is_fixed_array(m)) {
    uint32_t n = 0;
    if (!in.get_value(n)) {
      return false;
    }
    if (m.is_upper_bound_ && n > m.array_size_) {
      return in.fail(std::string("sequence '") + m.name_ + "' longer than its bound");
    }
    size_t min_size = min_element_size(m, depth);
    if (min_size > 0 && n > in.remaining() / min_size) {
      return in.fail(std::string("sequence '") + m.name_ + "' length beyond the end of the sample");
    }
    count = n;
    m.resize_function(field, count);
  }
  if (count == 0) {
    return true;
  }
  if (bulk_copyable(m.type_id_) && m.get_function) {
    size_t s = primitive_size(m.type_id_);
    if (!in.align(std::min<size_t>(s, 8))) {
      return false;
    }
    if (count > in.remaining() / s) {
      return in.fail("truncated sample");
    }
    auto * dst = static_cast<uint8_t *>(m.get_function(field, 0));
    if (!in.get(dst, s * count)) {
      return false;
    }
    if (in.swap) {
      swap_each(dst, s, count);
    }
    return true;
  }
  if (m.type_id_ == ti::ROS_TYPE_BOOLEAN && (!m.get_function || !is_fixed_array(m))) {
    for (size_t i = 0; i < count; ++i) {
      bool b = false;
      if (!read_primitive(m.type_id_, &b, in)) {
        return false;
      }
      m.assign_function(field, i, &b);
    }
    return true;
  }
  for (size_t i = 0; i < count; ++i) {
    if (!read_element(m, m.get_function(field, i), in, depth)) {
      return false;
    }
  }
  return true;
}

bool read_message(const MessageMembers * members, uint8_t * msg, In & in, int depth)
{
  if (depth > 64) {
    return in.fail("message nesting too deep");
  }
  for (uint32_t i = 0; i < members->member_count_; ++i) {
    const Member & m = members->members_[i];
    if (!read_member(m, msg + m.offset_, in, depth)) {
      return false;
    }
  }
  return true;
}

}  // namespace

const MessageMembers * get_members(const rosidl_message_type_support_t * type_support)
{
  if (!type_support) {
    throw std::runtime_error("null message type support");
  }
  const rosidl_message_type_support_t * ts = type_support;
  if (std::strcmp(ts->typesupport_identifier, ti::typesupport_identifier) != 0) {
    ts = ts->func ? ts->func(ts, ti::typesupport_identifier) : nullptr;
  }
  if (!ts || !ts->data) {
    throw std::runtime_error(
            "message type support is not the C++ introspection type support ('" +
            std::string(type_support->typesupport_identifier) + "')");
  }
  return static_cast<const MessageMembers *>(ts->data);
}

const ServiceMembers * get_service_members(const rosidl_service_type_support_t * type_support)
{
  if (!type_support) {
    throw std::runtime_error("null service type support");
  }
  const rosidl_service_type_support_t * ts = type_support;
  if (std::strcmp(ts->typesupport_identifier, ti::typesupport_identifier) != 0) {
    ts = ts->func ? ts->func(ts, ti::typesupport_identifier) : nullptr;
  }
  if (!ts || !ts->data) {
    throw std::runtime_error(
            "service type support is not the C++ introspection type support ('" +
            std::string(type_support->typesupport_identifier) + "')");
  }
  return static_cast<const ServiceMembers *>(ts->data);
}

std::string dds_type_name(const MessageMembers * members)
{
  return std::string(members->message_namespace_) + "::dds_::" + members->message_name_ + "_";
}

size_t serialized_size(const MessageMembers * members, const void * message)
{
  Out out{nullptr, 0, 0, {}};
  write_message(members, static_cast<const uint8_t *>(message), out);
  return kEncapsulationSize + out.pos;
}

bool serialize(
  const MessageMembers * members, const void * message, uint8_t * buffer, size_t buffer_size,
  std::string * error)
{
  Out sizer{nullptr, 0, 0, {}};
  write_message(members, static_cast<const uint8_t *>(message), sizer);
  if (!sizer.error.empty()) {
    if (error) {*error = sizer.error;}
    return false;
  }
  if (buffer_size < kEncapsulationSize + sizer.pos) {
    if (error) {*error = "output buffer too small";}
    return false;
  }
  buffer[0] = 0x00;
  buffer[1] = 0x01;  // CDR little endian
  buffer[2] = 0x00;
  buffer[3] = 0x00;
  Out out{buffer + kEncapsulationSize, buffer_size - kEncapsulationSize, 0, {}};
  write_message(members, static_cast<const uint8_t *>(message), out);
  return true;
}

bool serialize(
  const MessageMembers * members, const void * message, std::vector<uint8_t> & out,
  std::string * error)
{
  out.resize(serialized_size(members, message));
  return serialize(members, message, out.data(), out.size(), error);
}

bool deserialize(
  const MessageMembers * members, const uint8_t * data, size_t size, void * message,
  std::string * error)
{
  if (size < kEncapsulationSize) {
    if (error) {*error = "sample shorter than its encapsulation header";}
    return false;
  }
  In in{data + kEncapsulationSize, size - kEncapsulationSize, 0, false, {}};
  // Plain CDR only: 0x0000 big endian, 0x0001 little endian.
  if (data[0] != 0x00 || (data[1] != 0x00 && data[1] != 0x01)) {
    if (error) {*error = "unsupported encapsulation kind";}
    return false;
  }
  in.swap = data[1] == 0x00;
  bool ok = read_message(members, static_cast<uint8_t *>(message), in, 0);
  if (!ok && error) {
    *error = in.error;
  }
  return ok;
}

void * create_message(const MessageMembers * members)
{
  void * p = ::operator new(members->size_of_);
  try {
    members->init_function(p, rosidl_runtime_cpp::MessageInitialization::ALL);
  } catch (...) {
    ::operator delete(p);
    throw;
  }
  return p;
}

void destroy_message(const MessageMembers * members, void * message)
{
  if (message) {
    members->fini_function(message);
    ::operator delete(message);
  }
}

}  // namespace cdr
}  // namespace detail
}  // namespace rclcpp
