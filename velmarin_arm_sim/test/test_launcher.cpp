// The launcher as a user runs it: starts the simulator processes, prefixes their output, stops
// them all on SIGTERM, and tears everything down when one of them fails.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "child_process.hpp"

using namespace std::chrono_literals;
using velmarin_arm_sim::test::ChildProcess;

namespace
{

std::string tempDir()
{
  const std::string dir = ::testing::TempDir() + "sim_launch_" + std::to_string(::getpid());
  ::mkdir(dir.c_str(), 0755);
  return dir;
}

// The launcher writes as its children do; poll its output for a text with a deadline.
bool waitForText(const ChildProcess & p, const std::string & text, std::chrono::seconds timeout)
{
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (p.output().find(text) != std::string::npos) {
      return true;
    }
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

std::vector<std::string> launcher(const std::string & dir, const std::vector<std::string> & extra)
{
  velmarin_arm_sim::test::writeFile(dir + "/sim.yaml",
    "arm_driver: {dh_table_file: '" SAMPLE_DH_TABLE "'}\n"
    "cameras: {rate: 2.0, camera1: {width: 32, height: 24}, camera2: {width: 32, height: 24}, "
    "camera3: {width: 32, height: 24}}\n");
  std::vector<std::string> argv = {SIM_LAUNCH, "--no-node", "--sim-dir", SIM_DIR,
    "--sim-config", dir + "/sim.yaml", "--log-dir", dir + "/logs", "--stop-timeout", "10"};
  argv.insert(argv.end(), extra.begin(), extra.end());
  return argv;
}

}  // namespace

TEST(Launcher, StartsPrefixesAndStopsEverythingOnSigterm)
{
  const std::string dir = tempDir();
  ChildProcess p(launcher(dir, {}), dir + "/launch.out");
  ASSERT_TRUE(p.started());
  ASSERT_TRUE(waitForText(p, "[sim_arm_driver] [INFO]", 30s)) << p.output();
  ASSERT_TRUE(waitForText(p, "cameras ready", 30s)) << p.output();

  const int status = p.stop(30000ms, SIGTERM);
  ASSERT_TRUE(WIFEXITED(status)) << p.output();
  EXPECT_EQ(WEXITSTATUS(status), 0) << p.output();
  const std::string out = p.output();
  EXPECT_NE(out.find("[sim_launch] stopping (SIGTERM)"), std::string::npos) << out;
  EXPECT_NE(out.find("exit codes: sim_arm_driver=0, sim_cameras=0"), std::string::npos) << out;
  // Every line names the process it came from.
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    EXPECT_EQ(line.rfind("[", 0), 0u) << line;
  }
  // Each process's output is also kept in a log file of its own, without the prefix.
  ChildProcess cat({"/bin/cat", dir + "/logs/sim_arm_driver.log"}, dir + "/cat.out");
  int cat_status = 0;
  ASSERT_TRUE(cat.waitForExit(10000ms, cat_status));
  EXPECT_NE(cat.output().find("arm driver ready"), std::string::npos);
  std::istringstream logged(cat.output());
  while (std::getline(logged, line)) {
    EXPECT_NE(line.rfind("[sim_arm_driver] ", 0), 0u) << line;
  }
}

TEST(Launcher, AProcessThatFailsTearsTheOthersDown)
{
  const std::string dir = tempDir();
  // A fault switch the driver refuses makes it exit at start with code 2.
  ChildProcess p(launcher(dir, {"--faults", "{goal_acceptance: sometimes}"}), dir + "/fail.out");
  ASSERT_TRUE(p.started());
  int status = 0;
  ASSERT_TRUE(p.waitForExit(60000ms, status)) << p.output();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 2) << p.output();
  const std::string out = p.output();
  EXPECT_NE(out.find("[sim_arm_driver] exited with code 2"), std::string::npos) << out;
  EXPECT_NE(out.find("sim_cameras="), std::string::npos) << out;
}
