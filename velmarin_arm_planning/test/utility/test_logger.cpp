// The logger reads its environment once per process, so every case runs in a forked child and
// checks what that child wrote to standard output.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "log_capture.hpp"
#include "velmarin_arm_planning/logger.hpp"

using test_support::runInChild;

namespace
{
const char kStdoutUnset[] = "environment variable SPDLOG_STDOUT is not set, and set true\n";
const char kStdoutInvalid[] = "environment variable SPDLOG_STDOUT is invalid, and set true\n";
const char kSystemdUnset[] = "environment variable SPDLOG_SYSTEMD is not set, and set false\n";
const char kSystemdInvalid[] = "environment variable SPDLOG_SYSTEMD is invalid, and set false\n";
const char kLevelUnset[] =
  "environment variable SPDLOG_LEVEL is not set, and set default level\n";
const char kLevelInvalid[] =
  "environment variable SPDLOG_LEVEL is invalid, and set default level\n";

struct EnvCase
{
  const char * label;
  std::map<std::string, std::string> env;
  std::string expected;  // notes, then the lines of one info and one error statement
};

void logOneOfEach()
{
  velmarinLogInfo("hello {}", 1);
  velmarinLogError("bad {}", 2);
}
}  // namespace

TEST(LoggerEnvironment, NotesSinksAndLevelFollowTheVariables)
{
  const std::string both = "  1 [INFO] hello 1\n  2 [ERROR] bad 2\n";
  const std::string error_only = "  1 [ERROR] bad 2\n";
  const std::vector<EnvCase> cases = {
    {"nothing set", {{"SPDLOG_STDOUT", ""}, {"SPDLOG_SYSTEMD", ""}, {"SPDLOG_LEVEL", ""}},
      std::string(kStdoutUnset) + kSystemdUnset + kLevelUnset + both},
    {"all valid", {{"SPDLOG_STDOUT", "true"}, {"SPDLOG_SYSTEMD", "false"}, {"SPDLOG_LEVEL", "info"}},
      both},
    {"stdout in capitals is invalid but on",
      {{"SPDLOG_STDOUT", "TRUE"}, {"SPDLOG_SYSTEMD", "false"}, {"SPDLOG_LEVEL", "info"}},
      std::string(kStdoutInvalid) + both},
    {"systemd invalid stays off",
      {{"SPDLOG_STDOUT", "true"}, {"SPDLOG_SYSTEMD", "yes"}, {"SPDLOG_LEVEL", "info"}},
      std::string(kSystemdInvalid) + both},
    {"warn is not a level name",
      {{"SPDLOG_STDOUT", "true"}, {"SPDLOG_SYSTEMD", "false"}, {"SPDLOG_LEVEL", "warn"}},
      std::string(kLevelInvalid) + both},
    {"warning drops info and does not count it",
      {{"SPDLOG_STDOUT", "true"}, {"SPDLOG_SYSTEMD", "false"}, {"SPDLOG_LEVEL", "warning"}},
      error_only},
    {"error level", {{"SPDLOG_STDOUT", "true"}, {"SPDLOG_SYSTEMD", "false"}, {"SPDLOG_LEVEL", "error"}},
      error_only},
    {"critical drops both",
      {{"SPDLOG_STDOUT", "true"}, {"SPDLOG_SYSTEMD", "false"}, {"SPDLOG_LEVEL", "critical"}}, ""},
    {"trace counts everything",
      {{"SPDLOG_STDOUT", "true"}, {"SPDLOG_SYSTEMD", "false"}, {"SPDLOG_LEVEL", "trace"}}, both},
    {"stdout off, systemd unset: only notes",
      {{"SPDLOG_STDOUT", "false"}, {"SPDLOG_SYSTEMD", ""}, {"SPDLOG_LEVEL", ""}},
      std::string(kSystemdUnset) + kLevelUnset},
  };
  for (const auto & c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(c.expected, runInChild(c.env, logOneOfEach));
  }
}

TEST(LoggerLines, CounterPrefixesAndRawArguments)
{
  const std::map<std::string, std::string> env = {
    {"SPDLOG_STDOUT", "true"}, {"SPDLOG_SYSTEMD", "false"}, {"SPDLOG_LEVEL", "info"}};
  const std::string out = runInChild(env, [] {
        velmarinLogInfo("start robot avoid obstacle node");
        velmarinLogWarn("w");
        velmarinLogError("e");
        velmarinLogCritical("c");
        // Braces that arrive as arguments are printed, not interpreted.
        velmarinLogInfo("text: {}", std::string("{} and {0}"));
        // A format string built at run time.
        const std::string green = "\033[42m";
        velmarinLogInfo(green + "done {}" + "\033[0m", 7);
      });
  EXPECT_EQ(
    "  1 [INFO] start robot avoid obstacle node\n"
    "  2 [WARN] w\n"
    "  3 [ERROR] e\n"
    "  4 [CRITICAL] c\n"
    "  5 [INFO] text: {} and {0}\n"
    "  6 [INFO] \033[42mdone 7\033[0m\n",
    out);
}

TEST(LoggerLines, NumbersWrapModulo128WithoutJumps)
{
  const std::map<std::string, std::string> env = {
    {"SPDLOG_STDOUT", "true"}, {"SPDLOG_SYSTEMD", "false"}, {"SPDLOG_LEVEL", "info"}};
  const std::string out = runInChild(env, [] {
        for (int i = 1; i <= 300; ++i) {
          velmarinLogInfo("n{}", i);
        }
      });
  std::istringstream lines(out);
  std::string line;
  int n = 0;
  while (std::getline(lines, line)) {
    ++n;
    SCOPED_TRACE(line);
    const std::string expected_prefix = fmt::format("{:3d} [INFO] n{}", n % 128, n);
    EXPECT_EQ(expected_prefix, line);
  }
  EXPECT_EQ(300, n);
}

TEST(LoggerLines, BelowThresholdIsNotCountedButGetsTheCurrentNumber)
{
  const std::map<std::string, std::string> env = {
    {"SPDLOG_STDOUT", "true"}, {"SPDLOG_SYSTEMD", "false"}, {"SPDLOG_LEVEL", "error"}};
  const std::string out = runInChild(env, [] {
        auto & logger = velmarin::Logger::Instance();
        std::cout << int(logger.GetCount(spdlog::level::err)) << ","
                  << int(logger.GetCount(spdlog::level::info)) << ","
                  << int(logger.GetCount(spdlog::level::critical)) << "\n";
      });
  EXPECT_EQ("1,1,2\n", out);
}

TEST(LoggerLines, SwitchesChooseTheConsoleAndTheJournalSinks)
{
  struct Case
  {
    const char * stdout_switch;
    const char * systemd_switch;
    std::string out;  // sink kinds in the logger's order, then what reaches standard output
  };
  // With the journal sink alone nothing reaches standard output; where no journal runs, spdlog's
  // own error handler may complain on stderr, which is not captured here.
  const std::string line = "  1 [INFO] to the sinks\n";
  const std::vector<Case> cases = {
    {"false", "true", "journal\n"},
    {"true", "false", "console\n" + line},
    {"true", "true", "console journal\n" + line},
  };
  for (const auto & c : cases) {
    SCOPED_TRACE(std::string("stdout ") + c.stdout_switch + ", systemd " + c.systemd_switch);
    const std::map<std::string, std::string> env = {
      {"SPDLOG_STDOUT", c.stdout_switch}, {"SPDLOG_SYSTEMD", c.systemd_switch},
      {"SPDLOG_LEVEL", "info"}};
    const std::string out = runInChild(env, [] {
          std::string kinds;
          for (const auto & sink : velmarin::Logger::Instance().GetLogger()->sinks()) {
            if (std::dynamic_pointer_cast<spdlog::sinks::systemd_sink_mt>(sink)) {
              kinds += kinds.empty() ? "journal" : " journal";
            } else if (std::dynamic_pointer_cast<spdlog::sinks::stdout_color_sink_mt>(sink)) {
              kinds += kinds.empty() ? "console" : " console";
            } else {
              kinds += kinds.empty() ? "other" : " other";
            }
          }
          std::cout << kinds << "\n" << std::flush;
          velmarinLogInfo("to the sinks");
        });
    EXPECT_EQ(c.out, out);
  }
}
