#include "ros2cli/arguments.hpp"

#include <cstdlib>

namespace ros2cli
{

ArgumentSpec & ArgumentSpec::flag(const std::string & name, std::vector<std::string> aliases)
{
  aliases.push_back(name);
  for (const auto & a : aliases) {
    by_token_[a] = Entry{name, false};
  }
  return *this;
}

ArgumentSpec & ArgumentSpec::option(const std::string & name, std::vector<std::string> aliases)
{
  aliases.push_back(name);
  for (const auto & a : aliases) {
    by_token_[a] = Entry{name, true};
  }
  return *this;
}

const ArgumentSpec::Entry * ArgumentSpec::find(const std::string & token) const
{
  auto it = by_token_.find(token);
  return it == by_token_.end() ? nullptr : &it->second;
}

std::optional<std::string> ParsedArguments::value(const std::string & name) const
{
  auto it = values_.find(name);
  if (it == values_.end()) {
    return std::nullopt;
  }
  return it->second;
}

double ParsedArguments::number(const std::string & name, double fallback) const
{
  auto v = value(name);
  if (!v) {
    return fallback;
  }
  char * end = nullptr;
  const double d = std::strtod(v->c_str(), &end);
  if (v->empty() || *end != '\0') {
    throw UsageError("argument " + name + ": invalid float value: '" + *v + "'");
  }
  return d;
}

long long ParsedArguments::integer(const std::string & name, long long fallback) const
{
  auto v = value(name);
  if (!v) {
    return fallback;
  }
  char * end = nullptr;
  const long long i = std::strtoll(v->c_str(), &end, 10);
  if (v->empty() || *end != '\0') {
    throw UsageError("argument " + name + ": invalid int value: '" + *v + "'");
  }
  return i;
}

namespace
{

bool is_negative_number(const std::string & s)
{
  if (s.size() < 2 || s[0] != '-') {
    return false;
  }
  char * end = nullptr;
  std::strtod(s.c_str(), &end);
  return *end == '\0';
}

}  // namespace

ParsedArguments parse_arguments(const std::vector<std::string> & args, const ArgumentSpec & spec)
{
  ParsedArguments out;
  bool options_done = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string & a = args[i];
    // "-1" is an option where the command declares it (topic pub --once), a number otherwise.
    if (options_done || a.size() < 2 || a[0] != '-' || (is_negative_number(a) && !spec.find(a))) {
      out.positional.push_back(a);
      continue;
    }
    if (a == "--") {
      options_done = true;
      continue;
    }
    std::string token = a;
    std::optional<std::string> inline_value;
    const auto eq = a.find('=');
    if (a.rfind("--", 0) == 0 && eq != std::string::npos) {
      token = a.substr(0, eq);
      inline_value = a.substr(eq + 1);
    }
    const ArgumentSpec::Entry * e = spec.find(token);
    if (!e) {
      throw UsageError("unrecognized arguments: " + a);
    }
    if (!e->takes_value) {
      if (inline_value) {
        throw UsageError("argument " + e->name + ": ignored explicit argument '" +
                *inline_value + "'");
      }
      out.set(e->name, "");
      continue;
    }
    if (inline_value) {
      out.set(e->name, *inline_value);
    } else if (i + 1 < args.size()) {
      out.set(e->name, args[++i]);
    } else {
      throw UsageError("argument " + e->name + ": expected one argument");
    }
  }
  return out;
}

}  // namespace ros2cli
