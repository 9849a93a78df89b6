// The motion layer's guards, on a node object built in the test process against a stand-in
// DH-table service and a scripted trajectory controller: what reaches the controller, what the
// motions answer when they refuse, and which answers of the controller end a wait.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <future>
#include <limits>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <sensor_msgs/msg/joint_state.hpp>
#include <std_msgs/msg/float64_multi_array.hpp>

#include "log_capture.hpp"
#include "motion/scripted_controller.hpp"
#include "process_support.hpp"
#include "velmarin_arm_planning/pipe_line.hpp"
#include "velmarin_arm_planning/ros_two_wrapper.hpp"
#include "velmarin_arm_planning/task_result_codes.hpp"
#include "velmarin_arm_planning_core/trajectory_generator.hpp"

using namespace std::chrono_literals;

// The trajectory timing of this test binary, defined here in place of the planning core's own
// for this executable (the core is a shared library; nothing else in this binary times a path).
// It puts one sample at rest on every waypoint, half a second apart. When told to fail, it
// fails as the real one does for a path it cannot time, and leaves those samples behind: they
// would look like a trajectory to a caller that ignored the failure. When told to, it gives the
// first sample only, a timing no controller can follow.
namespace timing_stand_in
{
bool fails = false;
bool first_sample_only = false;
}

namespace velmarin_arm_planning_core
{
int TrajectoryGenerator::generateTrajectoryData(
  std::vector<std::vector<double>> path, double *, double *, std::vector<TrajectoryData> & out)
{
  out.clear();
  double time = 0.0;
  for (const auto & waypoint : path) {
    TrajectoryData sample;
    sample.positions = waypoint;
    sample.velocities.assign(waypoint.size(), 0.0);
    sample.accelerations.assign(waypoint.size(), 0.0);
    sample.time = time;
    time += 0.5;
    out.push_back(sample);
    if (timing_stand_in::first_sample_only) {
      break;
    }
  }
  return timing_stand_in::fails ? result_code::TIMING_FAILED : result_code::SUCCESS;
}
}  // namespace velmarin_arm_planning_core

struct RosTwoWrapperTestAccess
{
  using Goal = control_msgs::action::FollowJointTrajectory::Goal;
  using MoveJoints = velmarin_protocol::srv::ArmMoveJoints;

  static Goal buildGoal(RosTwoWrapper & n, const std::vector<TrajectoryData> & samples)
  {
    return n.generateFollowJointTrajectoryMsg(samples);
  }
  static int sendGoal(RosTwoWrapper & n, const Goal & goal, int poll_limit)
  {
    return n.sendGoalAndWait(goal, poll_limit, "test goal time out", "test goal rejected");
  }
  static int controllerErrorCode(RosTwoWrapper & n) {return n.controller_error_code_;}
  static void setVelScale(RosTwoWrapper & n, double scale) {n.vel_scale_ = scale;}
  static int waypointMotion(RosTwoWrapper & n, const std::vector<std::vector<double>> & waypoints)
  {
    return n.moveToWaypointsNotUpdateObstacle(waypoints, PipeLine::RESTORE_ROBOT_PADDING);
  }
  static int goalMotion(
    RosTwoWrapper & n, const std::vector<double> & goal, std::vector<std::vector<double>> & path)
  {
    return n.moveToGoalNotUpdateObstacle(goal, PipeLine::RESTORE_ROBOT_PADDING, path);
  }
  /// The goal motion that rebuilds the obstacle map first.
  static int mapGoalMotion(RosTwoWrapper & n, const std::vector<double> & goal)
  {
    return n.moveToGoalNeedUpdateObstacle(goal, PipeLine::RESTORE_ROBOT_PADDING);
  }
  /// A goal arriving on "/move_to_goal" (on the calling thread, as on the main thread).
  static void topicGoal(RosTwoWrapper & n, const std::vector<double> & goal)
  {
    std_msgs::msg::Float64MultiArray msg;
    msg.data = goal;
    n.moveToGoalTopicCallback(msg);
  }
  /// The task lock, held as a running task holds it.
  static TaskHold holdTask(RosTwoWrapper & n) {return TaskHold(n.task_lock_);}
  static MoveJoints::Response moveJoints(RosTwoWrapper & n, const std::vector<double> & joints)
  {
    auto request = std::make_shared<MoveJoints::Request>();
    request->cmd = 0;
    request->target_joints.data = joints;
    auto response = std::make_shared<MoveJoints::Response>();
    n.armMoveJointsCmdSrvCallback(request, response);
    return *response;
  }
  static bool takeJointState(
    RosTwoWrapper & n, const std::vector<double> & positions,
    const std::vector<std::string> & names = {})
  {
    sensor_msgs::msg::JointState state;
    state.name = names;
    state.position = positions;
    return n.takeJointPositions(state);
  }
  static std::vector<double> currentJoints(RosTwoWrapper & n) {return n.currentJoints();}
  /// A planner that plans whatever it is asked, straight from the start to the goal as given,
  /// whatever their sizes: what is refused is refused by the motion itself. With `start_only`
  /// the path it reports as planned is the start sample alone.
  static void planAnything(RosTwoWrapper & n, bool start_only = false)
  {
    planAllBut(n, std::nullopt, start_only);
  }
  /// As planAnything, except that a plan towards `unplannable` fails.
  static void planAllBut(
    RosTwoWrapper & n, std::optional<std::vector<double>> unplannable, bool start_only = false)
  {
    plans = 0;
    n.pipe_line_->setPlannerCall(
      [start_only, unplannable](std::vector<double> start, std::vector<double> goal,
      std::vector<TrajectoryData> & out) {
        ++plans;
        out.clear();
        if (unplannable && goal == *unplannable) {
          return -1;
        }
        for (const auto * joints : {&start, &goal}) {
          if (start_only && joints == &goal) {
            break;
          }
          TrajectoryData sample;
          sample.positions = *joints;
          sample.velocities.assign(joints->size(), 0.0);
          sample.accelerations.assign(joints->size(), 0.0);
          sample.time = out.empty() ? 0.0 : 1.0;
          out.push_back(sample);
        }
        return 0;
      });
  }
  /// Planner calls since planAnything.
  static inline std::atomic<int> plans{0};
  /// Spins the trajectory client's node, which delivers the motions' results, until stopped.
  static std::future<void> startResultThread(RosTwoWrapper & n)
  {
    return std::async(std::launch::async, [&n]() {n.spinThread3();});
  }
  /// A cancel that comes before the spin has begun is lost, so it is repeated until the spin
  /// has ended (bounded).
  static bool stopResultThread(RosTwoWrapper & n, std::future<void> & spin)
  {
    return test_support::cancelUntilEnded(n.executor2_, spin);
  }
};

namespace
{
using Access = RosTwoWrapperTestAccess;
using test_support::Behaviour;

const std::vector<double> kZeros(6, 0.0);
const std::vector<double> kGoal = {0.3, 0.2, 0.4, 0.0, 0.3, 0.0};

std::vector<TrajectoryData> twoSamples()
{
  TrajectoryData start;
  start.positions = kZeros;
  start.velocities = kZeros;
  start.accelerations = kZeros;
  TrajectoryData end = start;
  end.positions = kGoal;
  end.time = 1.5;
  return {start, end};
}

/// A fresh node per test: the controller's error code and the goal numbering start anew.
class MotionGuards : public ::testing::Test
{
protected:
  void SetUp() override
  {
    test_support::useThisInstallTree();
    // Before anything that logs from a thread of its own starts, and gone only after all of it
    // has ended: the logger's sink list must not change under a thread that writes through it.
    capture_ = std::make_unique<test_support::LogCapture>();
    driver_ = std::make_unique<test_support::FakeDhServer>(test_support::sampleDhArrays());
    controller_ = std::make_unique<test_support::ScriptedController>();
    node_ = std::make_unique<RosTwoWrapper>(
      std::vector<std::string>{test_support::configFile("sim_robot.yaml")});
    results_ = Access::startResultThread(*node_);
  }
  void TearDown() override
  {
    if (!Access::stopResultThread(*node_, results_)) {
      // The spin goes on with the node: leaving it behind is the lesser harm.
      ADD_FAILURE() << "the result thread did not stop";
      std::abort();
    }
    node_.reset();
    controller_.reset();
    driver_.reset();
    capture_.reset();
  }

  std::unique_ptr<test_support::LogCapture> capture_;
  std::unique_ptr<test_support::FakeDhServer> driver_;
  std::unique_ptr<test_support::ScriptedController> controller_;
  std::unique_ptr<RosTwoWrapper> node_;
  std::future<void> results_;
};

TEST_F(MotionGuards, LateResultOfAnEarlierGoalDoesNotEndTheCurrentWait)
{
  const auto goal = Access::buildGoal(*node_, twoSamples());
  ASSERT_EQ(2U, goal.trajectory.points.size());

  // The first goal is accepted and then held by the controller; the node gives up on it.
  controller_->setBehaviour(Behaviour::HOLD);
  ASSERT_EQ(-10, Access::sendGoal(*node_, goal, 3));

  // The second goal gets no answer at all. While the node waits for it, the first one ends.
  controller_->setBehaviour(Behaviour::SILENT);
  auto second = std::async(std::launch::async, [&]() {return Access::sendGoal(*node_, goal, 30);});
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (controller_->goals() < 2 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_EQ(2, controller_->goals());
  controller_->release();

  ASSERT_EQ(std::future_status::ready, second.wait_for(30s));
  EXPECT_EQ(-10, second.get());
  // The first goal's result did arrive during the wait, and was put aside.
  const std::string log = capture_->text();
  const auto ignored = log.find("result of an earlier goal ignored");
  ASSERT_NE(std::string::npos, ignored) << log;
  EXPECT_LT(ignored, log.rfind("test goal time out")) << log;
}

TEST_F(MotionGuards, FailureBeforeAnyControllerResultNeverAnswersSuccess)
{
  EXPECT_EQ(-100, Access::controllerErrorCode(*node_));
  // Rejected: the controller sends no result, so there is no error code of its own to report.
  controller_->setBehaviour(Behaviour::REJECT);
  const auto response = Access::moveJoints(*node_, kGoal);
  EXPECT_EQ(1, controller_->goals());
  EXPECT_EQ(-100, response.success) << response.message;
  EXPECT_EQ("Go to transition point failed(arm controller run)", response.message);
}

TEST_F(MotionGuards, WaypointMotionRefusesASpeedScaleOutsideTheUnitInterval)
{
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (const double scale : {0.0, -0.5, 1.5, nan}) {
    SCOPED_TRACE(scale);
    Access::setVelScale(*node_, scale);
    EXPECT_EQ(-3, Access::waypointMotion(*node_, {kZeros, kGoal}));
  }
  EXPECT_EQ(0, controller_->goals());
}

TEST_F(MotionGuards, FailedTimingOfTheWaypointMotionSendsNothing)
{
  // The planning succeeds; this binary's timing (see the top of the file) is told to fail.
  timing_stand_in::fails = true;
  EXPECT_EQ(kMotionPlanningFailed, Access::waypointMotion(*node_, {kZeros, kGoal}));
  timing_stand_in::fails = false;
  EXPECT_EQ(0, controller_->goals());
  // The same motion with a timing that succeeds is sent.
  EXPECT_EQ(0, Access::waypointMotion(*node_, {kZeros, kGoal}));
  EXPECT_EQ(1, controller_->goals());
}

TEST_F(MotionGuards, WaypointMotionSendsNothingWhenItsLastWaypointCannotBeReached)
{
  // A waypoint on the way may be left out; the last one is where the caller is told the arm is.
  const std::vector<double> unplannable = {-0.3, 0.1, 0.2, 0.0, -0.2, 0.0};
  const std::string refused =
    "[ERROR] moveToWaypointsNotUpdateObstacle: the last waypoint cannot be reached, nothing is "
    "sent";
  struct Case
  {
    const char * label;
    std::vector<std::vector<double>> waypoints;
    int result;
    bool sent;  // one goal ending on kGoal
    bool refused_line;
  };
  const std::vector<Case> cases = {
    {"the last leg fails", {kZeros, kGoal, unplannable}, kMotionPlanningFailed, false, true},
    {"a leg on the way fails", {kZeros, unplannable, kGoal}, 0, true, false},
    {"the only leg fails", {kZeros, unplannable}, kMotionPlanningFailed, false, false},
    // The last leg is planned without a sample of its own: the arm is there already.
    {"the last waypoint repeats the one before", {kZeros, kGoal, kGoal}, 0, true, false},
  };
  Access::planAllBut(*node_, unplannable);
  for (const auto & c : cases) {
    SCOPED_TRACE(c.label);
    const int goals = controller_->goals();
    const std::size_t from = capture_->text().size();
    EXPECT_EQ(c.result, Access::waypointMotion(*node_, c.waypoints));
    EXPECT_EQ(goals + (c.sent ? 1 : 0), controller_->goals());
    if (c.sent) {
      const auto trajectory = controller_->lastTrajectory();
      ASSERT_FALSE(trajectory.empty());
      EXPECT_EQ(kGoal, trajectory.back());
    }
    EXPECT_EQ(c.refused_line, capture_->text().find(refused, from) != std::string::npos);
  }
}

TEST_F(MotionGuards, GoalsOfTheWrongSizeAreAnsweredAsPlanningFailuresAndSendNothing)
{
  struct Case
  {
    const char * label;
    std::vector<double> goal;
  };
  const std::vector<Case> cases = {
    {"five joints", {0.3, 0.2, 0.4, 0.0, 0.3}},
    {"seven joints", {0.3, 0.2, 0.4, 0.0, 0.3, 0.0, 0.1}},
    {"none", {}},
  };
  Access::planAnything(*node_);
  for (const auto & c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<std::vector<double>> path;
    EXPECT_EQ(kMotionPlanningFailed, Access::goalMotion(*node_, c.goal, path));
    // The failed path names where the arm is and what was asked for.
    EXPECT_EQ((std::vector<std::vector<double>>{kZeros, c.goal}), path);
    EXPECT_EQ(kMotionPlanningFailed, Access::waypointMotion(*node_, {kZeros, c.goal}));
    EXPECT_EQ(kMotionPlanningFailed, Access::waypointMotion(*node_, {c.goal, kGoal}));
  }
  EXPECT_EQ(kMotionPlanningFailed, Access::waypointMotion(*node_, {}));
  EXPECT_EQ(0, controller_->goals());
  // The same planner and timing send a motion of the right size.
  std::vector<std::vector<double>> path;
  EXPECT_EQ(0, Access::goalMotion(*node_, kGoal, path));
  EXPECT_EQ(0, Access::waypointMotion(*node_, {kZeros, kGoal}));
  EXPECT_EQ(2, controller_->goals());
}

TEST_F(MotionGuards, GoalBuilderLeavesOutSamplesOfTheWrongSize)
{
  EXPECT_EQ(2U, Access::buildGoal(*node_, twoSamples()).trajectory.points.size());
  struct Case
  {
    const char * label;
    void (* spoil)(TrajectoryData &);
  };
  const std::vector<Case> cases = {
    {"five positions", [](TrajectoryData & s) {s.positions.pop_back();}},
    {"five velocities", [](TrajectoryData & s) {s.velocities.pop_back();}},
    {"five accelerations", [](TrajectoryData & s) {s.accelerations.pop_back();}},
    {"time not finite", [](TrajectoryData & s) {s.time = std::nan("");}},
  };
  for (const auto & c : cases) {
    SCOPED_TRACE(c.label);
    auto samples = twoSamples();
    c.spoil(samples[1]);
    const auto goal = Access::buildGoal(*node_, samples);
    EXPECT_TRUE(goal.trajectory.points.empty());
  }
}

TEST_F(MotionGuards, NonFiniteJointStatesAreIgnored)
{
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<double> taken = {0.1, -0.2, 0.3, 0.0, 0.5, -0.6};
  ASSERT_TRUE(Access::takeJointState(*node_, taken));
  const std::vector<std::vector<double>> spoiled = {
    {nan, -0.2, 0.3, 0.0, 0.5, -0.6},
    {0.1, -0.2, 0.3, 0.0, 0.5, inf},
    {0.1, -0.2, -inf, 0.0, 0.5, -0.6},
  };
  for (const auto & state : spoiled) {
    EXPECT_FALSE(Access::takeJointState(*node_, state));
    EXPECT_EQ(taken, Access::currentJoints(*node_));
  }
  // Positions past the arm's joints are not the arm's: one there may be anything.
  EXPECT_TRUE(Access::takeJointState(*node_, {0.2, -0.2, 0.3, 0.0, 0.5, -0.6, nan}));
  EXPECT_EQ((std::vector<double>{0.2, -0.2, 0.3, 0.0, 0.5, -0.6}), Access::currentJoints(*node_));
}

}  // namespace

namespace
{

/// Lines of `messages` from index `from` on that start with `prefix`.
std::vector<std::string> linesFrom(
  const std::vector<std::string> & messages, std::size_t from, const std::string & prefix)
{
  std::vector<std::string> out;
  for (std::size_t i = from; i < messages.size(); ++i) {
    if (messages[i].rfind(prefix, 0) == 0) {
      out.push_back(messages[i]);
    }
  }
  return out;
}

/// Lines of a complaint limited to one per 5 s period: `first` comes first, and there are no
/// more lines than periods begun while the messages that caused them were taken (`took`). The
/// messages take microseconds, but a stalled machine may spread them over further periods.
void expectOnePerPeriod(
  const std::vector<std::string> & lines, const std::string & first,
  std::chrono::steady_clock::duration took)
{
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(first, lines.front());
  EXPECT_LE(lines.size(), static_cast<std::size_t>(1 + took / 5s));
}

const char kMapRebuilt[] = "octomap_pc_robot_filter_->points.size";
const char kBrokenPath[] = "The points size in path <2 error!";

TEST_F(MotionGuards, MotionToWhereTheArmIsAnswersSuccessAndSendsNothing)
{
  const std::vector<double> held = {0.1, -0.2, 0.3, 0.0, 0.5, -0.6};
  ASSERT_TRUE(Access::takeJointState(*node_, held));
  std::vector<double> within = held;
  within[2] += 0.9e-4;
  within[4] -= 0.9e-4;
  Access::planAnything(*node_);
  for (const auto & goal : {held, within}) {
    SCOPED_TRACE(goal == held ? "the held joints" : "within 1e-4 rad of them");
    std::vector<std::vector<double>> path;
    EXPECT_EQ(0, Access::goalMotion(*node_, goal, path));
    EXPECT_EQ(std::vector<std::vector<double>>{held}, path);
    EXPECT_EQ(0, Access::waypointMotion(*node_, {held, goal}));
    EXPECT_EQ(0, Access::waypointMotion(*node_, {goal, held, goal}));
    EXPECT_EQ(0, Access::mapGoalMotion(*node_, goal));
  }
  EXPECT_EQ(0, controller_->goals());
  EXPECT_EQ(0, Access::plans);
  const auto messages = capture_->messages();
  EXPECT_TRUE(linesFrom(messages, 0, kMapRebuilt).empty());
  EXPECT_TRUE(linesFrom(messages, 0, kBrokenPath).empty());

  // One joint 2e-4 rad away is a motion of its own.
  std::vector<double> beyond = held;
  beyond[0] += 2e-4;
  std::vector<std::vector<double>> path;
  EXPECT_EQ(0, Access::goalMotion(*node_, beyond, path));
  EXPECT_EQ(1, controller_->goals());
  EXPECT_EQ(2U, controller_->lastPoints());
}

TEST_F(MotionGuards, PathOfASingleSampleFailsAsPlanningAndSendsNothing)
{
  // The planner reports success with the start alone (the pipeline then keeps no path), and for
  // the waypoint motion the timing gives a single sample.
  Access::planAnything(*node_, true);
  std::vector<std::vector<double>> path;
  EXPECT_EQ(kMotionPlanningFailed, Access::goalMotion(*node_, kGoal, path));
  EXPECT_EQ((std::vector<std::vector<double>>{kZeros, kGoal}), path);
  EXPECT_EQ(kMotionPlanningFailed, Access::mapGoalMotion(*node_, kGoal));
  Access::planAnything(*node_);
  timing_stand_in::first_sample_only = true;
  EXPECT_EQ(kMotionPlanningFailed, Access::waypointMotion(*node_, {kZeros, kGoal}));
  timing_stand_in::first_sample_only = false;
  EXPECT_EQ(3U, linesFrom(capture_->messages(), 0, kBrokenPath).size());
  EXPECT_EQ(0, controller_->goals());
}

TEST_F(MotionGuards, GoalMotionWithMapRefusesValuesNoPlanReachesBeforeTheMap)
{
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case
  {
    const char * label;
    std::vector<double> goal;
    const char * reason;
  };
  const std::vector<Case> cases = {
    {"not a number", {nan, 0.2, 0.4, 0.0, 0.3, 0.0}, "joint 1 is not finite"},
    {"infinite", {0.3, 0.2, 0.4, 0.0, 0.3, -inf}, "joint 6 is not finite"},
    {"above a limit", {0.3, 10.0, 0.4, 0.0, 0.3, 0.0}, "joint 2 outside its limits"},
    {"below a limit", {0.3, 0.2, 0.4, -10.0, 0.3, 0.0}, "joint 4 outside its limits"},
  };
  Access::planAnything(*node_);
  for (const auto & c : cases) {
    SCOPED_TRACE(c.label);
    const std::size_t from = capture_->messages().size();
    EXPECT_EQ(kMotionPlanningFailed, Access::mapGoalMotion(*node_, c.goal));
    const auto messages = capture_->messages();
    EXPECT_EQ(1U, linesFrom(
        messages, from,
        std::string("moveToGoalNeedUpdateObstacle: goal refused, ") + c.reason).size());
    EXPECT_TRUE(linesFrom(messages, from, kMapRebuilt).empty());
  }
  EXPECT_EQ(0, Access::plans);
  EXPECT_EQ(0, controller_->goals());
  // A reachable goal rebuilds the map and moves.
  EXPECT_EQ(0, Access::mapGoalMotion(*node_, kGoal));
  EXPECT_EQ(1U, linesFrom(capture_->messages(), 0, kMapRebuilt).size());
  EXPECT_EQ(1, controller_->goals());
}

TEST_F(MotionGuards, JointGoalsJustPastALimitMoveOntoIt)
{
  // Joint 5 of the sample arm ends at +-2.2 rad.
  struct Case
  {
    const char * label;
    double joint5;
    double planned;  // what the plan and the controller get; NaN: refused
  };
  const double refused = std::numeric_limits<double>::quiet_NaN();
  const std::vector<Case> cases = {
    {"the limit through float32", static_cast<float>(2.2), 2.2},
    {"a reading in 0.001 degree steps", 126.051 * M_PI / 180.0, 2.2},
    {"just within the slack below", -2.2 - 0.99 * kJointLimitSlack, -2.2},
    {"just beyond the slack", 2.2 + 1.01 * kJointLimitSlack, refused},
  };
  Access::planAnything(*node_);
  for (const auto & c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<double> goal = kGoal;
    goal[4] = c.joint5;
    const int goals = controller_->goals();
    const std::size_t from = capture_->messages().size();
    if (std::isnan(c.planned)) {
      EXPECT_EQ(kMotionPlanningFailed, Access::mapGoalMotion(*node_, goal));
      EXPECT_EQ(1U, linesFrom(capture_->messages(), from,
        "moveToGoalNeedUpdateObstacle: goal refused, joint 5 outside its limits").size());
      EXPECT_EQ(goals, controller_->goals());
      continue;
    }
    EXPECT_EQ(0, Access::mapGoalMotion(*node_, goal));
    ASSERT_EQ(goals + 1, controller_->goals());
    goal[4] = c.planned;
    EXPECT_EQ(goal, controller_->lastTrajectory().back());
  }
  // The move-joints service answers such a goal as a success.
  std::vector<double> goal = kGoal;
  goal[4] = static_cast<float>(2.2);
  const auto response = Access::moveJoints(*node_, goal);
  EXPECT_EQ(ServiceResultCode::SUCCESS, response.success) << response.message;
  EXPECT_EQ("success", response.message);
}

TEST_F(MotionGuards, TopicGoalsDroppedOrRefusedAreLoggedAtMostOnceASecond)
{
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case
  {
    const char * label;
    std::vector<double> goal;
    bool busy;  // a task runs
    const char * line;
  };
  const std::vector<Case> cases = {
    {"busy", kGoal, true, "/move_to_goal: arm is busy with another task, goal dropped ("},
    {"not finite", {0.3, nan, 0.4, 0.0, 0.3, 0.0}, false,
      "/move_to_goal: goal refused, joint 2 is not finite ("},
    {"wrong size", {0.3, 0.2, 0.4, 0.0, 0.3}, false,
      "Error, recieve goal size is not right!!! ("},
  };
  constexpr int kGoals = 300;
  Access::planAnything(*node_);
  for (const auto & c : cases) {
    SCOPED_TRACE(c.label);
    TaskHold task;
    if (c.busy) {
      task = Access::holdTask(*node_);
      ASSERT_TRUE(task.owns());
    }
    const std::size_t from = capture_->messages().size();
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kGoals; ++i) {
      Access::topicGoal(*node_, c.goal);
    }
    const auto elapsed = std::chrono::steady_clock::now() - start;
    task.release();
    const auto lines = linesFrom(capture_->messages(), from, c.line);
    // A line when the first goal comes, then one a second at most, each with the count of
    // goals since the line before.
    const auto whole_seconds = std::chrono::duration_cast<std::chrono::seconds>(elapsed).count();
    ASSERT_GE(lines.size(), 1U);
    EXPECT_EQ(std::string(c.line) + "1 since the last report)", lines.front());
    EXPECT_LE(lines.size(), 1U + static_cast<std::size_t>(whole_seconds));
    const std::regex count(R"(\([1-9][0-9]* since the last report\)$)");
    for (const auto & line : lines) {
      EXPECT_TRUE(std::regex_search(line, count)) << line;
    }
  }
  EXPECT_TRUE(linesFrom(capture_->messages(), 0, kMapRebuilt).empty());
  EXPECT_EQ(0, Access::plans);
  EXPECT_EQ(0, controller_->goals());
}

const std::vector<std::string> kJointNames = {
  "joint1", "joint2", "joint3", "joint4", "joint5", "joint6"};
const std::vector<std::string> kGripperFirst = {
  "gripper", "joint6", "joint5", "joint4", "joint3", "joint2", "joint1", "lift"};
const char kTakenByIndex[] = "joint state taken by index: ";

// A publisher that merges several sources may list the joints in any order and add joints of
// its own (a gripper): whenever the names hold every planned joint they say which position is
// which. Without them the positions are taken by index, as every such publisher expects.
TEST_F(MotionGuards, JointStatesAreTakenByNameWhenTheNamesHoldEveryPlannedJoint)
{
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<std::string> reversed_names(kJointNames.rbegin(), kJointNames.rend());
  const std::vector<double> q = {0.1, -0.2, 0.3, -0.4, 0.5, -0.6};
  const std::vector<double> reversed(q.rbegin(), q.rend());
  const std::vector<double> other = {1.1, 1.2, 1.3, 1.4, 1.5, 1.6};
  struct Case
  {
    const char * label;
    std::vector<std::string> names;
    std::vector<double> positions;
    std::optional<std::vector<double>> taken;  // none: ignored, the joints stay as they were
  };
  const Case cases[] = {
    {"reversed order", reversed_names, reversed, q},
    {"same order", kJointNames, other, other},
    {"a gripper first, another joint last", kGripperFirst,
      {0.04, -0.6, 0.5, -0.4, 0.3, -0.2, 0.1, 0.9}, q},
    {"no names", {}, reversed, reversed},
    {"other names", {"a", "b", "c", "d", "e", "f"}, q, q},
    {"too few names", {"joint6", "joint5", "joint4", "joint3", "joint2"}, reversed, reversed},
    {"not finite by name", reversed_names, {-0.6, 0.5, -0.4, 0.3, nan, 0.1}, std::nullopt},
    {"a planned joint named twice: by index",
      {"joint6", "joint5", "joint4", "joint3", "joint2", "joint1", "joint1"},
      {0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8}, {{0.2, 0.3, 0.4, 0.5, 0.6, 0.7}}},
    {"a name beyond the positions: by index", kGripperFirst, other, other},
    {"a name beyond the positions, too few for the index", kGripperFirst,
      {0.04, -0.6, 0.5, -0.4, 0.3}, std::nullopt},
  };
  std::vector<double> held = Access::currentJoints(*node_);
  const auto start = std::chrono::steady_clock::now();
  for (const auto & c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(c.taken.has_value(), Access::takeJointState(*node_, c.positions, c.names));
    held = c.taken.value_or(held);
    EXPECT_EQ(held, Access::currentJoints(*node_));
  }
  const auto took = std::chrono::steady_clock::now() - start;
  const auto messages = capture_->messages();
  // The first message taken is the first case's, in the planned order.
  EXPECT_EQ(std::vector<std::string>{"first joint state taken: [0.1, -0.2, 0.3, -0.4, 0.5, -0.6]"},
    linesFrom(messages, 0, "first joint state taken"));
  // The joint is named by its place in the planned order (joint2), not in the message; the
  // short message after it falls in the same complaint period.
  expectOnePerPeriod(linesFrom(messages, 0, "joint state ignored"),
    "joint state ignored: position 1 is not finite", took);
  // Of the two messages whose names cannot be used, the first says why; the second falls in
  // the same period.
  expectOnePerPeriod(linesFrom(messages, 0, kTakenByIndex),
    std::string(kTakenByIndex) + "joint1 is named more than once", took);
  EXPECT_NE(std::string::npos, capture_->text().find(std::string("[WARN] ") + kTakenByIndex));
}

// Names that cannot be used are a fault of the publisher, worth a warning, but at 10 to 20
// messages a second one line per period is enough; a message ignored anyway gets none.
TEST_F(MotionGuards, UnusableJointNamesWarnAtMostOncePerPeriod)
{
  const std::vector<double> six = {0.1, 0.2, 0.3, 0.4, 0.5, 0.6};
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(Access::takeJointState(*node_, {0.1, 0.2, 0.3, 0.4, 0.5}, kGripperFirst));
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(Access::takeJointState(*node_, six, kGripperFirst));
    EXPECT_EQ(six, Access::currentJoints(*node_));
  }
  std::vector<std::string> twice = kJointNames;
  twice.push_back("joint3");
  EXPECT_TRUE(Access::takeJointState(*node_, {0.6, 0.5, 0.4, 0.3, 0.2, 0.1, 0.0}, twice));
  const auto took = std::chrono::steady_clock::now() - start;
  const auto messages = capture_->messages();
  // Only one message was ignored: one line whatever the time.
  EXPECT_EQ(std::vector<std::string>{"joint state ignored: 5 positions for 6 joints"},
    linesFrom(messages, 0, "joint state ignored"));
  expectOnePerPeriod(linesFrom(messages, 0, kTakenByIndex), std::string(kTakenByIndex) +
    "joint1 is at index 6 of the names but there are 6 positions", took);
}

}  // namespace
