// The plan pipeline: start clamping, padding types, attempt selection and a real plan on the
// sample arm.

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include <octomap/octomap.h>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "log_capture.hpp"
#include "velmarin_arm_planning/pipe_line.hpp"

namespace
{

// Returns the folder named by VELMARIN_SAMPLE_DESCRIPTION, or an empty string when the variable is
// unset; SetUp treats the empty string as a fatal failure, so no test body runs without the sample
// arm.
std::string sampleDescriptionDir()
{
  const char * dir = std::getenv("VELMARIN_SAMPLE_DESCRIPTION");
  return dir != nullptr ? dir : "";
}

// Each test gets a fresh scene built from the sample arm's URDF and SRDF for the group "arm", and
// a PipeLine holding a raw pointer to it; pipe_line_ is declared after scene_, so it is destroyed
// first and never outlives the scene.
class PipeLineTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    ASSERT_FALSE(sampleDescriptionDir().empty())
      << "VELMARIN_SAMPLE_DESCRIPTION must name the sample arm's description folder";
    // The padding passed here is the value RESTORE_ROBOT_PADDING puts back, as PaddingTypes
    // checks.
    scene_ = std::make_unique<ManipulatorPlanScene>(
      sampleDescriptionDir(), "urdf/rm_arm.urdf", "srdf/rm_arm.srdf", "arm", kRobotPadding, 0.01,
      "tool_link", std::vector<std::vector<double>>{});
    // Every test indexes six joints, so anything other than a six-joint arm stops here.
    ASSERT_EQ(scene_->getDof(), 6);
    pipe_line_ = std::make_unique<PipeLine>(scene_.get(), false);
  }

  static constexpr double kRobotPadding = 0.01;
  std::unique_ptr<ManipulatorPlanScene> scene_;
  std::unique_ptr<PipeLine> pipe_line_;
};

// A path whose length ratio is `ratio`: joint 0 runs 0 -> a -> 1 with a = (ratio + 1) / 2, so
// the path is 2a - 1 long against a straight distance of 1.
std::vector<TrajectoryData> pathWithRatio(double ratio, double tag)
{
  std::vector<TrajectoryData> path(3);
  // Worked example: ratio 2.5 gives a = 1.75, so joint 0 runs 0 -> 1.75 -> 1, a length of 1.75 +
  // 0.75 = 2.5 against a distance of 1. The tag fills joints 1 to 5 with one constant, which adds
  // no length but shows which attempt produced a path.
  const double a = (ratio + 1.0) / 2.0;
  const double joint0[] = {0.0, a, 1.0};
  for (int i = 0; i < 3; ++i) {
    path[static_cast<std::size_t>(i)].positions = {joint0[i], tag, tag, tag, tag, tag};
    path[static_cast<std::size_t>(i)].time = i;
  }
  return path;
}

// code is what the stubbed planner returns; any nonzero code is a failure and its ratio is
// ignored.
struct Attempt
{
  int code;
  double ratio;  // of the path the attempt leaves, when it succeeds
};

// The expected return of runPipeLine, the number of planner calls, the score lines in log order,
// and whether the error line appears.
struct SelectionCase
{
  const char * name;
  std::vector<Attempt> attempts;
  int result;
  int attempts_made;
  int chosen;  // index of the attempt whose path ends in the output, -1 for untouched
  std::vector<std::string> score_lines;
  bool failure_line;
};

// As the cases expect: one attempt whose ratio is at most 1.1 ends the loop, otherwise a second is
// made. Each attempt logs the best score so far, which starts at 100000, so a failed, degenerate
// or worse attempt repeats the previous value. Only a lower score replaces the kept path. When no
// path is kept, the result is the last attempt's code, or 0 for start == goal.
TEST_F(PipeLineTest, ChoosesTheStraighterPathOfAtMostTwoAttempts)
{
  const double kNaN = std::nan("");
  const std::vector<SelectionCase> cases = {
    {"first good enough", {{0, 1.0625}}, 0, 1, 0, {"Path plan plan_score: 1.0625"}, false},
    {"exactly 1.1 ends the loop", {{0, 1.1}}, 0, 1, 0, {"Path plan plan_score: 1.1"}, false},
    {"second straighter", {{0, 1.5}, {0, 1.25}}, 0, 2, 1,
      {"Path plan plan_score: 1.5", "Path plan plan_score: 1.25"}, false},
    {"tie keeps the first", {{0, 1.5}, {0, 1.5}}, 0, 2, 0,
      {"Path plan plan_score: 1.5", "Path plan plan_score: 1.5"}, false},
    {"second fails, first kept", {{0, 1.5}, {-13, 0}}, 0, 2, 0,
      {"Path plan plan_score: 1.5", "Path plan plan_score: 1.5"}, false},
    {"first fails, second taken", {{-11, 0}, {0, 3.0}}, 0, 2, 1,
      {"Path plan plan_score: 100000", "Path plan plan_score: 3"}, false},
    {"both fail", {{-11, 0}, {-13, 0}}, -13, 2, -1,
      {"Path plan plan_score: 100000", "Path plan plan_score: 100000"}, true},
    {"start equals goal", {{0, kNaN}, {0, kNaN}}, 0, 2, -1,
      {"Path plan plan_score: 100000", "Path plan plan_score: 100000"}, false},
    {"ratio too large to take", {{0, 200000.0}, {-12, 0}}, -12, 2, -1,
      {"Path plan plan_score: 100000", "Path plan plan_score: 100000"}, true},
  };
  for (const auto & c : cases) {
    SCOPED_TRACE(c.name);
    // calls both indexes the attempts and tags the path, so positions[1] of the output names the
    // attempt it came from.
    int calls = 0;
    pipe_line_->setPlannerCall(
      [&](std::vector<double>, std::vector<double>, std::vector<TrajectoryData> & out) {
        // at() throws if the pipeline asks for more attempts than the case lists, which fails the
        // case instead of reading past the vector.
        const auto & attempt = c.attempts.at(static_cast<std::size_t>(calls));
        const double tag = calls;
        ++calls;
        if (attempt.code != 0) {
          return attempt.code;
        }
        if (std::isnan(attempt.ratio)) {
          // The planner's answer to start == goal: two identical samples.
          out = pathWithRatio(1.0, tag);
          out[1] = out[0];
          out[2] = out[0];
          return 0;
        }
        out = pathWithRatio(attempt.ratio, tag);
        return 0;
      });
    // The single sample {42.0} shows whether the pipeline left the output untouched.
    std::vector<TrajectoryData> path(1);
    path[0].positions = {42.0};
    test_support::LogCapture log;
    EXPECT_EQ(pipe_line_->runPipeLine(path, PipeLine::RESTORE_ROBOT_PADDING), c.result);
    EXPECT_EQ(calls, c.attempts_made);
    if (c.chosen < 0) {
      ASSERT_EQ(path.size(), 1U);
      EXPECT_EQ(path[0].positions, std::vector<double>{42.0});
    } else {
      ASSERT_EQ(path.size(), 3U);
      EXPECT_EQ(path[0].positions[1], static_cast<double>(c.chosen));
    }
    std::vector<std::string> scores;
    bool failure_line = false;
    // The try lines must count up from 0 with no gaps.
    int try_lines = 0;
    for (const auto & line : log.messages()) {
      // rfind with position 0 only matches at the start, so this is a prefix test.
      if (line.rfind("Path plan plan_score: ", 0) == 0) {
        scores.push_back(line);
      }
      if (line.rfind("Path plan try_num: ", 0) == 0) {
        EXPECT_EQ(line, "Path plan try_num: " + std::to_string(try_lines));
        ++try_lines;
      }
      failure_line = failure_line || line == "Path plan and post processing error!";
    }
    EXPECT_EQ(scores, c.score_lines);
    EXPECT_EQ(failure_line, c.failure_line);
  }
}

// With the default padding argument, a failing planner yields its own code and exactly one log
// line, with no try or score lines.
TEST_F(PipeLineTest, ShortFormLogsOnlyTheFailure)
{
  pipe_line_->setPlannerCall(
    [](std::vector<double>, std::vector<double>, std::vector<TrajectoryData> &) {return -13;});
  std::vector<TrajectoryData> path;
  test_support::LogCapture log;
  EXPECT_EQ(pipe_line_->runPipeLine(path), -13);
  EXPECT_EQ(log.messages(), std::vector<std::string>{"Path plan and post processing error!"});
}

// The stub always succeeds, so only the padding handling differs: PIPELINE_PADDING leaves 0.0,
// RESTORE_ROBOT_PADDING restores kRobotPadding, and an unknown type keeps 0.05 and logs "other
// padding type" first.
TEST_F(PipeLineTest, PaddingTypes)
{
  pipe_line_->setPlannerCall(
    [](std::vector<double>, std::vector<double>, std::vector<TrajectoryData> & out) {
      out = pathWithRatio(1.0, 0.0);
      return 0;
    });
  std::vector<TrajectoryData> path;
  struct Case
  {
    int padding_type;
    double padding_before;
    double padding_after;
    bool other_line;
  };
  const std::vector<Case> cases = {
    {PipeLine::PIPELINE_PADDING, 0.05, 0.0, false},
    {PipeLine::RESTORE_ROBOT_PADDING, 0.05, kRobotPadding, false},
    {3, 0.05, 0.05, true},
  };
  for (const auto & c : cases) {
    SCOPED_TRACE(c.padding_type);
    scene_->setRobotPadding(c.padding_before);
    test_support::LogCapture log;
    EXPECT_EQ(pipe_line_->runPipeLine(path, c.padding_type), 0);
    EXPECT_DOUBLE_EQ(scene_->getRobotPadding(), c.padding_after);
    EXPECT_EQ(log.messages().front() == "other padding type", c.other_line);
  }
}

// Out-of-range start joints are moved to the nearer limit and values on a limit stay. A start of
// any length other than six is stored unclamped, and the bounds failure line is logged.
TEST_F(PipeLineTest, StartIsClampedIntoTheJointLimits)
{
  std::vector<std::pair<double, double>> limits;
  ASSERT_EQ(scene_->getJointLimits(limits), 6);
  std::vector<double> start(6, 0.0);
  start[1] = limits[1].second + 0.2;
  start[2] = limits[2].first - 0.3;
  start[3] = limits[3].second;  // a value on a limit stays
  {
    test_support::LogCapture log;
    EXPECT_EQ(pipe_line_->updateStartState(start), 0);
    const auto lines = log.messages();
    ASSERT_EQ(lines.size(), 2U);
    EXPECT_EQ(lines[0], "\033[41m joints_num is 6 \033[0m");
    EXPECT_EQ(lines[1], "\033[41m flag is 6 \033[0m");
  }
  const auto & clamped = pipe_line_->startJoints();
  EXPECT_EQ(clamped[1], limits[1].second);
  EXPECT_EQ(clamped[2], limits[2].first);
  EXPECT_EQ(clamped[3], limits[3].second);
  EXPECT_EQ(clamped[0], 0.0);

  const std::vector<double> short_start = {limits[0].second + 1.0, 0.0};
  test_support::LogCapture log;
  EXPECT_EQ(pipe_line_->updateStartState(short_start), 0);
  EXPECT_EQ(pipe_line_->startJoints(), short_start);
  EXPECT_EQ(log.messages().back(), "\033[41m get joint space bounds failed! \033[0m");

  // setGoalState stores even a three-joint goal as given.
  const std::vector<double> goal = {1, 2, 3};
  EXPECT_EQ(pipe_line_->setGoalState(goal), 0);
  EXPECT_EQ(pipe_line_->goalJoints(), goal);
}

TEST_F(PipeLineTest, GoalJustPastALimitIsMovedOntoIt)
{
  std::vector<std::pair<double, double>> limits;
  ASSERT_EQ(scene_->getJointLimits(limits), 6);
  struct Case
  {
    const char * name;
    std::size_t joint;
    double value;
    double taken;
  };
  // A goal within kJointLimitSlack outside a limit is moved onto it, and a float32-rounded limit
  // comes back as the exact double. Beyond the slack the goal is kept as given.
  const std::vector<Case> cases = {
    {"inside", 4, 1.0, 1.0},
    {"through float32", 4, static_cast<float>(limits[4].second), limits[4].second},
    {"just within the slack below", 1, limits[1].first - 0.99 * kJointLimitSlack,
      limits[1].first},
    // Further out the goal stays as given, and the planner refuses it.
    {"just beyond the slack", 4, limits[4].second + 1.01 * kJointLimitSlack,
      limits[4].second + 1.01 * kJointLimitSlack},
  };
  for (const auto & c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<double> goal(6, 0.1);
    goal[c.joint] = c.value;
    EXPECT_EQ(pipe_line_->setGoalState(goal), 0);
    goal[c.joint] = c.taken;
    EXPECT_EQ(pipe_line_->goalJoints(), goal);
  }
}

// The return to where a task started: the driver, reading in 0.001 degree steps, reported the
// last joint at 355.234 degrees, 2.9e-6 rad past its limit of 6.2 rad.
TEST_F(PipeLineTest, PlansToAGoalReadJustPastALimit)
{
  std::vector<std::pair<double, double>> limits;
  ASSERT_EQ(scene_->getJointLimits(limits), 6);
  // The test relies on the limit being exactly 6.2, the value the sample arm's description gives.
  ASSERT_EQ(limits[5].second, 6.2);
  const std::vector<double> start = {0.0, 0.3, 0.6, 0.0, 0.5, 0.0};
  const std::vector<double> goal = {0.8, 0.1, 0.9, 0.2, 0.4, 355.234 * M_PI / 180.0};
  ASSERT_GT(goal[5], 6.2);
  ASSERT_EQ(pipe_line_->updateStartState(start), 0);
  ASSERT_EQ(pipe_line_->setGoalState(goal), 0);
  std::vector<TrajectoryData> path;
  ASSERT_EQ(pipe_line_->runPipeLine(path, PipeLine::RESTORE_ROBOT_PADDING), 0);
  ASSERT_GE(path.size(), 2U);
  // The path ends on the limit rather than on the reported value, and no sample passes the limit
  // by more than 1e-9.
  EXPECT_NEAR(path.back().positions[5], 6.2, 1e-9);
  for (const auto & sample : path) {
    EXPECT_LE(sample.positions[5], 6.2 + 1e-9);
  }
}

TEST_F(PipeLineTest, PathLengthRatio)
{
  // Straight paths give 1 and the 2.5 path gives 2.5, matching pathWithRatio.
  EXPECT_DOUBLE_EQ(pipe_line_->computePathLengthRatio(pathWithRatio(1.0, 0.0)), 1.0);
  EXPECT_DOUBLE_EQ(pipe_line_->computePathLengthRatio(pathWithRatio(2.5, 0.0)), 2.5);
  // An empty path, and a path that never moves (0 / 0), both give NaN.
  EXPECT_TRUE(std::isnan(pipe_line_->computePathLengthRatio({})));
  auto still = pathWithRatio(1.0, 0.0);
  still[1] = still[0];
  still[2] = still[0];
  EXPECT_TRUE(std::isnan(pipe_line_->computePathLengthRatio(still)));
  // The path 0 -> 1 -> 0 has length 2 but zero straight distance, so the ratio is infinite.
  auto loop = pathWithRatio(1.0, 0.0);
  loop[2] = loop[0];
  EXPECT_TRUE(std::isinf(pipe_line_->computePathLengthRatio(loop)));
  // A sample shorter than the first is not read past its end.
  auto ragged = pathWithRatio(1.0, 0.0);
  ragged[1].positions.resize(2);
  EXPECT_TRUE(std::isnan(pipe_line_->computePathLengthRatio(ragged)));
}

// With the real planner, the path starts and ends within 1e-9 of the given joints, and time starts
// at 0.
TEST_F(PipeLineTest, PlansOnTheSampleArm)
{
  const std::vector<double> start = {0.0, 0.3, 0.6, 0.0, 0.5, 0.0};
  const std::vector<double> goal = {0.8, 0.1, 0.9, 0.2, 0.4, -0.3};
  ASSERT_EQ(pipe_line_->updateStartState(start), 0);
  ASSERT_EQ(pipe_line_->setGoalState(goal), 0);
  std::vector<TrajectoryData> path;
  ASSERT_EQ(pipe_line_->runPipeLine(path, PipeLine::RESTORE_ROBOT_PADDING), 0);
  ASSERT_GE(path.size(), 2U);
  for (std::size_t j = 0; j < 6; ++j) {
    EXPECT_NEAR(path.front().positions[j], start[j], 1e-9);
    EXPECT_NEAR(path.back().positions[j], goal[j], 1e-9);
  }
  EXPECT_DOUBLE_EQ(path.front().time, 0.0);
}

// The planner repeats its path for a seed, so a second attempt must search from other seeds to
// have a chance of a straighter path. Behind a wall this query's first path is 1.4 times as long
// as the straight line (a second attempt is taken above 1.1); the second attempt finds a
// straighter one, where the first seed again would give the same path and the same score.
TEST_F(PipeLineTest, SecondAttemptSearchesFromOtherSeeds)
{
  // The octree has 4 cm cells, and the loops mark points every 2 cm in the plane x = 0.3 m, for y
  // from -0.3 to 0.3 and z from 0 to 0.6. Most cells are therefore marked several times, forming
  // one solid wall.
  auto wall = std::make_shared<octomap::OcTree>(0.04);
  for (double y = -0.3; y <= 0.3; y += 0.02) {
    for (double z = 0.0; z <= 0.6; z += 0.02) {
      wall->updateNode(octomap::point3d(0.3f, static_cast<float>(y), static_cast<float>(z)), true);
    }
  }
  // The wall must be in the scene before planning; the start and goal below are chosen so the
  // first path detours around it.
  pipe_line_->updateSceneOctomap(wall);
  const std::vector<double> start = {0.663284, -0.399832, 1.94552, -1.01662, -0.171243, 3.12175};
  const std::vector<double> goal = {-1.94502, 0.590553, 1.76663, -0.630709, -0.671845, 3.62243};
  ASSERT_EQ(pipe_line_->updateStartState(start), 0);
  ASSERT_EQ(pipe_line_->setGoalState(goal), 0);
  // The scores the attempts log, in order.
  const auto planScores = [this](std::vector<TrajectoryData> & path) {
      test_support::LogCapture capture;
      EXPECT_EQ(pipe_line_->runPipeLine(path, PipeLine::RESTORE_ROBOT_PADDING), 0);
      const std::string prefix = "Path plan plan_score: ";
      std::vector<double> scores;
      for (const auto & line : capture.messages()) {
        const auto at = line.find(prefix);
        if (at != std::string::npos) {
          scores.push_back(std::stod(line.substr(at + prefix.size())));
        }
      }
      return scores;
    };
  std::vector<TrajectoryData> path;
  const auto scores = planScores(path);
  ASSERT_EQ(scores.size(), 2U);
  EXPECT_GT(scores[0], 1.3);
  EXPECT_LT(scores[1], scores[0]);
  // The output path is the second attempt's, because its score is the lower one.
  EXPECT_DOUBLE_EQ(pipe_line_->computePathLengthRatio(path), scores[1]);
  // The next query starts from the first seed again.
  EXPECT_EQ(planScores(path), scores);
}

}  // namespace
