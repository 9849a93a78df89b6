// Exit paths of a whole process: signals end spin and make ok() false, exit(1) with live
// entities ends at once with its code.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <string>

#include "process.hpp"

using namespace std::chrono_literals;

TEST(Signals, SigintAndSigtermEndSpinAndTheProcessExitsCleanly)
{
  for (int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(sig);
    ChildProcess child({PEER_EXE, "spin_signal"});
    ASSERT_TRUE(child.started());
    ASSERT_TRUE(child.wait_for_line("ready", 20s));
    child.signal(sig);
    ASSERT_TRUE(child.wait_for_line("spin returned ok=0", 10s));
    EXPECT_EQ(child.wait_exit(10s), 0);
  }
}

TEST(Signals, ExitWithLiveEntitiesEndsAtOnceWithItsCode)
{
  ChildProcess child({PEER_EXE, "exit1"});
  ASSERT_TRUE(child.started());
  ASSERT_TRUE(child.wait_for_line("ready", 20s));
  EXPECT_EQ(child.wait_exit(10s), 1);
}
