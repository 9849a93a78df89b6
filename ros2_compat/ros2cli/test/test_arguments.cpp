#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ros2cli/arguments.hpp"

namespace ros2cli
{
namespace
{

ArgumentSpec pub_spec()
{
  ArgumentSpec spec;
  spec.flag("--once", {"-1"}).option("--rate", {"-r"}).option("--times", {"-t"})
  .option("--qos-profile");
  return spec;
}

TEST(Arguments, ParsesOptionsFlagsAndPositionals)
{
  struct Case
  {
    std::vector<std::string> args;
    std::vector<std::string> positional;
    std::string rate;  // "" when absent
    bool once;
  };
  const std::vector<Case> cases = {
    {{"/t", "std_msgs/msg/Int32", "{data: 1}"}, {"/t", "std_msgs/msg/Int32", "{data: 1}"}, "",
      false},
    {{"--once", "/t", "T"}, {"/t", "T"}, "", true},
    {{"/t", "-1", "T"}, {"/t", "T"}, "", true},
    {{"-r", "5", "/t", "T"}, {"/t", "T"}, "5", false},
    {{"--rate=2.5", "/t", "T"}, {"/t", "T"}, "2.5", false},
    {{"/n", "x", "-3"}, {"/n", "x", "-3"}, "", false},
    {{"--", "--once"}, {"--once"}, "", false},
  };
  for (const auto & c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const ParsedArguments p = parse_arguments(c.args, pub_spec());
    EXPECT_EQ(p.positional, c.positional);
    EXPECT_EQ(p.value("--rate").value_or(""), c.rate);
    EXPECT_EQ(p.has("--once"), c.once);
  }
}

TEST(Arguments, RefusesWhatDoesNotFit)
{
  const std::vector<std::vector<std::string>> cases = {
    {"--bogus", "/t"},
    {"/t", "-r"},
    {"--once=yes"},
  };
  for (const auto & c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c));
    EXPECT_THROW(parse_arguments(c, pub_spec()), UsageError);
  }
  const ParsedArguments p = parse_arguments({"-r", "fast"}, pub_spec());
  EXPECT_THROW(p.number("--rate", 1.0), UsageError);
  EXPECT_DOUBLE_EQ(parse_arguments({"-r", "4"}, pub_spec()).number("--rate", 1.0), 4.0);
  EXPECT_THROW(parse_arguments({"-t", "x"}, pub_spec()).integer("--times", 0), UsageError);
}

}  // namespace
}  // namespace ros2cli
