// Graph queries without a daemon against a graph of several processes, each a participant of
// its own: every answer must be the whole graph, not what happened to be discovered within a
// fixed wait.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cli_process.hpp"

namespace
{

using namespace std::chrono_literals;
using ros2cli_test::Process;

constexpr int kPeers = 8;
// Repeated runs: a query that answers before discovery has settled is complete only by luck.
constexpr int kRuns = 4;

std::string peer_name(int i) {return "graph_peer_" + std::to_string(i);}

std::set<std::string> lines(const std::string & text)
{
  std::set<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line); ) {
    if (!line.empty()) {
      out.insert(line);
    }
  }
  return out;
}

class CliDiscovery : public ::testing::Test
{
protected:
  static void SetUpTestSuite()
  {
    for (int i = 0; i < kPeers; ++i) {
      peers_.push_back(
        std::make_unique<Process>(GRAPH_PEER_EXECUTABLE, std::vector<std::string>{peer_name(i)}));
    }
    for (auto & p : peers_) {
      ASSERT_TRUE(p->wait_for_output("ready", 30s)) << p->output_so_far();
    }
  }

  static void TearDownTestSuite()
  {
    for (auto & p : peers_) {
      p->signal(SIGTERM);
    }
    for (auto & p : peers_) {
      p->finish(10s);
    }
    peers_.clear();
  }

  static std::vector<std::unique_ptr<Process>> peers_;
};

std::vector<std::unique_ptr<Process>> CliDiscovery::peers_;

// Some participants of the graph answer a newcomer only with their next periodic
// announcement: a tool that lists before one whole period has passed misses them now and then
// (measured with the old half-second wait: 8 to 13 complete answers of 20).
TEST_F(CliDiscovery, NodeAndTopicListsHoldTheWholeGraphEveryTime)
{
  std::set<std::string> nodes;
  std::set<std::string> topics;
  for (int i = 0; i < kPeers; ++i) {
    nodes.insert("/" + peer_name(i));
    topics.insert("/" + peer_name(i) + "/latched");
    topics.insert("/" + peer_name(i) + "/in");
  }
  // Each run of `ros2 <verb> list` must name every expected entry.
  auto expect_listed = [](const char * verb, const std::set<std::string> & expected, int run) {
      const auto result = ros2cli_test::run(ROS2_EXECUTABLE, {verb, "list"});
      ASSERT_EQ(result.exit_code, 0) << result.err;
      const auto listed = lines(result.out);
      for (const auto & e : expected) {
        EXPECT_EQ(listed.count(e), 1u) << "run " << run << ": " << e << " missing from\n" <<
          result.out;
      }
    };
  for (int run = 0; run < kRuns; ++run) {
    expect_listed("node", nodes, run);
    expect_listed("topic", topics, run);
  }
}

TEST_F(CliDiscovery, OneShotEchoOfALatchedTopicFindsItsPublisher)
{
  const std::string last = peer_name(kPeers - 1);
  const auto echo = ros2cli_test::run(
    ROS2_EXECUTABLE, {"topic", "echo", "--once", "/" + last + "/latched"}, 20s);
  EXPECT_EQ(echo.exit_code, 0) << echo.err;
  EXPECT_EQ(echo.err.find("does not appear to be published yet"), std::string::npos) << echo.err;
  EXPECT_NE(echo.out.find("data: " + last), std::string::npos) << echo.out;
}

}  // namespace
