#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>

#include "velmarin_arm_sim/request_log.hpp"

using velmarin_arm_sim::RequestLog;
using velmarin_arm_sim::RequestRecord;

TEST(RequestLog, LinesRoundTripIncludingAwkwardText)
{
  RequestRecord r;
  r.stamp = 12.5;
  r.wall_time = 1700000000.25;
  r.interface = "/robot/movj_service";
  r.kind = "service";
  r.summary = "joints=[0.1, 0.2] message=\"quoted\\path\"\nnext\ttab";
  RequestRecord back;
  ASSERT_TRUE(RequestLog::fromJson(RequestLog::toJson(r), back));
  EXPECT_DOUBLE_EQ(back.stamp, r.stamp);
  EXPECT_DOUBLE_EQ(back.wall_time, r.wall_time);
  EXPECT_EQ(back.interface, r.interface);
  EXPECT_EQ(back.kind, r.kind);
  EXPECT_EQ(back.summary, r.summary);
  EXPECT_FALSE(RequestLog::fromJson("not json", back));
}

TEST(RequestLog, WritesOneLinePerRecordFromSeveralThreads)
{
  const std::string path = ::testing::TempDir() + "request_log_" + std::to_string(::getpid()) + ".jsonl";
  std::remove(path.c_str());
  {
    RequestLog log(path);
    ASSERT_TRUE(log.fileOpen());
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&log, t] {
          for (int i = 0; i < 50; ++i) {
            RequestRecord r;
            r.interface = "/robot/collision_enable_topic";
            r.kind = "topic";
            r.summary = "thread=" + std::to_string(t) + " i=" + std::to_string(i);
            log.add(r);
          }
        });
    }
    for (auto & th : threads) {
      th.join();
    }
    EXPECT_EQ(log.records().size(), 200u);
  }
  std::ifstream in(path);
  std::string line;
  int lines = 0;
  while (std::getline(in, line)) {
    RequestRecord r;
    ASSERT_TRUE(RequestLog::fromJson(line, r)) << line;
    EXPECT_EQ(r.kind, "topic");
    ++lines;
  }
  EXPECT_EQ(lines, 200);
  std::remove(path.c_str());
}

TEST(RequestLog, FormatListKeepsFullPrecision)
{
  EXPECT_EQ(velmarin_arm_sim::formatList({}), "[]");
  EXPECT_EQ(velmarin_arm_sim::formatList({0.1, -2.0}), "[0.10000000000000001, -2]");
}
