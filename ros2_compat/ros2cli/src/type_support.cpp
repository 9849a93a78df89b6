#include "ros2cli/type_support.hpp"

#include <dlfcn.h>

#include <map>
#include <mutex>
#include <cctype>
#include <sstream>
#include <vector>

#include "ament_index_cpp/get_package_prefix.hpp"
#include "ament_index_cpp/get_resource.hpp"
#include "rosidl_typesupport_introspection_cpp/identifier.hpp"

namespace ros2cli
{

std::string InterfaceName::full() const
{
  return package + "/" + kind + "/" + name;
}

namespace
{

bool is_identifier(const std::string & s)
{
  if (s.empty()) {
    return false;
  }
  for (char c : s) {
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_')) {
      return false;
    }
  }
  return true;
}

class LibraryCache
{
public:
  void * library_of(const std::string & package)
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = libraries_.find(package);
    if (it != libraries_.end()) {
      return it->second;
    }
    std::string prefix;
    try {
      prefix = ament_index_cpp::get_package_prefix(package);
    } catch (const std::exception &) {
      throw TypeError("package '" + package + "' not found");
    }
    const std::string path =
      prefix + "/lib/lib" + package + "__rosidl_typesupport_introspection_cpp.so";
    // Kept loaded for the life of the process: the handles point into it.
    void * lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
      const char * err = dlerror();
      throw TypeError(
              "package '" + package + "' has no loadable C++ introspection type support (" +
              (err ? err : path) + ")");
    }
    libraries_.emplace(package, lib);
    return lib;
  }

  bool has_interface(const InterfaceName & n)
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const std::string key = n.package + "/" + n.kind;
    auto it = interfaces_.find(key);
    if (it == interfaces_.end()) {
      std::string content;
      std::string prefix;
      std::string listing;
      if (ament_index_cpp::get_resource("rosidl_interfaces", n.package, content, &prefix)) {
        listing = "\n" + content + "\n";
      }
      it = interfaces_.emplace(key, listing).first;
    }
    const std::string & listing = it->second;
    if (listing.empty()) {
      // A package that does not register its interfaces is judged by its library alone.
      return true;
    }
    return listing.find("\n" + n.kind + "/" + n.name + ".") != std::string::npos;
  }

private:
  std::mutex mutex_;
  std::map<std::string, void *> libraries_;
  std::map<std::string, std::string> interfaces_;
};

LibraryCache & cache()
{
  static LibraryCache c;
  return c;
}

const void * lookup(const InterfaceName & n, const std::string & suffix, bool service)
{
  void * lib = cache().library_of(n.package);
  const std::string symbol = std::string("rosidl_typesupport_introspection_cpp__get_") +
    (service ? "service" : "message") + "_type_support_handle__" + n.package + "__" + n.kind +
    "__" + n.name + suffix;
  void * fn = dlsym(lib, symbol.c_str());
  if (!fn) {
    throw TypeError("type '" + n.full() + "' not found in package '" + n.package + "'");
  }
  if (service) {
    using Fn = const rosidl_service_type_support_t * (*)();
    return reinterpret_cast<Fn>(fn)();
  }
  using Fn = const rosidl_message_type_support_t * (*)();
  return reinterpret_cast<Fn>(fn)();
}

MessageType message_part(const InterfaceName & n, const std::string & suffix)
{
  MessageType t;
  t.name = n;
  t.name.name += suffix;
  t.handle = static_cast<const rosidl_message_type_support_t *>(lookup(n, suffix, false));
  if (!t.handle || !t.handle->data) {
    throw TypeError("type '" + n.full() + suffix + "' has no introspection data");
  }
  t.members = static_cast<const MessageMembers *>(t.handle->data);
  return t;
}

ServiceType service_part(const InterfaceName & n, const std::string & suffix)
{
  ServiceType t;
  t.name = n;
  t.name.name += suffix;
  t.handle = static_cast<const rosidl_service_type_support_t *>(lookup(n, suffix, true));
  if (!t.handle || !t.handle->data) {
    throw TypeError("type '" + n.full() + suffix + "' has no introspection data");
  }
  const auto * sm = static_cast<const ServiceMembers *>(t.handle->data);
  t.request.name = t.name;
  t.request.name.name += "_Request";
  t.request.members = sm->request_members_;
  t.response.name = t.name;
  t.response.name.name += "_Response";
  t.response.members = sm->response_members_;
  // The per-message handles are exported too; the service handle alone does not reach them.
  t.request.handle =
    static_cast<const rosidl_message_type_support_t *>(lookup(n, suffix + "_Request", false));
  t.response.handle =
    static_cast<const rosidl_message_type_support_t *>(lookup(n, suffix + "_Response", false));
  return t;
}

InterfaceName checked_name(const std::string & text, const std::string & kind)
{
  InterfaceName n = parse_interface_name(text, kind);
  if (n.kind != kind) {
    throw TypeError("'" + text + "' is not a " + kind + " type");
  }
  cache().library_of(n.package);
  if (!cache().has_interface(n)) {
    throw TypeError("type '" + n.full() + "' not found in package '" + n.package + "'");
  }
  return n;
}

}  // namespace

InterfaceName parse_interface_name(const std::string & text, const std::string & default_kind)
{
  std::vector<std::string> parts;
  std::stringstream ss(text);
  std::string part;
  while (std::getline(ss, part, '/')) {
    parts.push_back(part);
  }
  if (!text.empty() && text.back() == '/') {
    parts.push_back("");
  }
  InterfaceName n;
  if (parts.size() == 3) {
    n = {parts[0], parts[1], parts[2]};
  } else if (parts.size() == 2) {
    n = {parts[0], default_kind, parts[1]};
  } else {
    throw TypeError("'" + text + "' is not a type name of the form 'package/" + default_kind +
            "/Name'");
  }
  if (!is_identifier(n.package) || !is_identifier(n.name) ||
    (n.kind != "msg" && n.kind != "srv" && n.kind != "action"))
  {
    throw TypeError("'" + text + "' is not a type name of the form 'package/" + default_kind +
            "/Name'");
  }
  return n;
}

MessageType load_message_type(const std::string & type_name)
{
  return message_part(checked_name(type_name, "msg"), "");
}

ServiceType load_service_type(const std::string & type_name)
{
  return service_part(checked_name(type_name, "srv"), "");
}

ActionType load_action_type(const std::string & type_name)
{
  const InterfaceName n = checked_name(type_name, "action");
  ActionType t;
  t.name = n;
  t.goal = message_part(n, "_Goal");
  t.result = message_part(n, "_Result");
  t.feedback = message_part(n, "_Feedback");
  t.feedback_message = message_part(n, "_FeedbackMessage");
  t.send_goal = service_part(n, "_SendGoal");
  t.get_result = service_part(n, "_GetResult");
  return t;
}

const MessageMembers * nested_members(const MessageMember & member)
{
  const rosidl_message_type_support_t * ts = member.members_;
  if (!ts) {
    throw TypeError(std::string("field '") + member.name_ + "' has no nested type data");
  }
  const rosidl_message_type_support_t * h =
    get_message_typesupport_handle(ts, rosidl_typesupport_introspection_cpp::typesupport_identifier);
  if (!h) {
    // Introspection handles answer for themselves.
    h = ts;
  }
  return static_cast<const MessageMembers *>(h->data);
}

std::string type_name_of(const MessageMembers * members)
{
  std::string ns = members->message_namespace_;
  std::string out;
  for (size_t i = 0; i < ns.size(); ++i) {
    if (ns[i] == ':' && i + 1 < ns.size() && ns[i + 1] == ':') {
      out += '/';
      ++i;
    } else {
      out += ns[i];
    }
  }
  return out + "/" + members->message_name_;
}

}  // namespace ros2cli
