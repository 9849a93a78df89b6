#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include <Eigen/Core>
#include <Eigen/Geometry>

#include "log_capture.hpp"
#include "velmarin_arm_planning/log_helpers.hpp"

using test_support::LogCapture;

namespace
{
std::string lastMessage(const LogCapture & capture)
{
  const auto messages = capture.messages();
  return messages.empty() ? std::string("<nothing logged>") : messages.back();
}
}  // namespace

TEST(LogHelpers, EigenValuesPrintAsEigenDoes)
{
  Eigen::Matrix4d aligned = Eigen::Matrix4d::Identity();
  aligned(0, 1) = -0.0676;
  Eigen::VectorXd empty(0);

  struct Case
  {
    const char * label;
    std::function<void()> log;
    std::string expected;
  };
  const std::vector<Case> cases = {
    {"identity 4x4", [] {velmarinLogInfoEigen("tool_matrix_", Eigen::Matrix4d::Identity().eval());},
      "tool_matrix_:\n1 0 0 0\n0 1 0 0\n0 0 1 0\n0 0 0 1"},
    {"widest coefficient sets the width", [&] {velmarinLogInfoEigen("m", aligned);},
      "m:\n      1 -0.0676       0       0\n      0       1       0       0\n"
      "      0       0       1       0\n      0       0       0       1"},
    {"row vector", [] {velmarinLogInfoEigen("t", Eigen::Vector3d(-0.07, 0, 0).transpose());},
      "t:\n-0.07     0     0"},
    {"six significant digits", [] {
        velmarinLogInfoEigen("pi", Eigen::Vector3d(3.14159265, 1e-7, 1.23456789e8).transpose());
      },
      "pi:\n    3.14159       1e-07 1.23457e+08"},
    {"empty waypoint", [&] {velmarinLogInfoEigen("w", empty.transpose());}, "w:\n"},
    {"float matrix", [] {velmarinLogInfoEigen("c", Eigen::Matrix4f::Identity().eval());},
      "c:\n1 0 0 0\n0 1 0 0\n0 0 1 0\n0 0 0 1"},
    {"quaternion", [] {velmarinLogInfoEigen("q", Eigen::Quaterniond(0.5, -0.5, 0.5, -0.5));},
      "q:\n-0.5i + 0.5j + -0.5k + 0.5"},
  };
  for (const auto & c : cases) {
    SCOPED_TRACE(c.label);
    LogCapture capture;
    c.log();
    EXPECT_EQ(c.expected, lastMessage(capture));
  }
}

TEST(LogHelpers, StdVectorEndsWithCommaAndBlank)
{
  const std::vector<std::pair<std::vector<double>, std::string>> cases = {
    {{}, "joints: "},
    {{1.5}, "joints: 1.5, "},
    {{-0.75, 0.75, 0.3, 0.6}, "joints: -0.75, 0.75, 0.3, 0.6, "},
    {{3.14159265}, "joints: 3.14159, "},
  };
  for (const auto & [values, expected] : cases) {
    SCOPED_TRACE(expected);
    LogCapture capture;
    velmarinLogInfoStd("joints", values);
    EXPECT_EQ(expected, lastMessage(capture));
  }
}

TEST(LogHelpers, QuaternionStreamForm)
{
  std::ostringstream identity;
  identity << Eigen::Quaterniond::Identity();
  EXPECT_EQ("0i + 0j + 0k + 1", identity.str());
}

TEST(LogHelpers, NameWithBracesAndColourIsWrittenUnchanged)
{
  LogCapture capture;
  velmarinLogInfoStd("\033[0;32m{joint}", {1.0});
  EXPECT_EQ("\033[0;32m{joint}: 1, ", lastMessage(capture));
  EXPECT_NE(std::string::npos, capture.text().find(" [INFO] "));
}
