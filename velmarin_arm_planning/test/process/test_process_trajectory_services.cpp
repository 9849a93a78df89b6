// The point-to-point, water-button and fixed-trajectory services end to end: the node in
// simulation mode against the simulated arm driver, whose request log shows what the node sent,
// in which order and with which values. Poses are made from joint vectors of the sample arm by
// forward kinematics, so that the joints the node must send are known.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <limits>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <Eigen/Geometry>
#include <velmarin_protocol/srv/first_point.hpp>
#include <velmarin_protocol/srv/fix_trajectory.hpp>
#include <velmarin_protocol/srv/water_button.hpp>

#include "process/trajectory_rig.hpp"
#include "velmarin_arm_planning/task_result_codes.hpp"

using namespace std::chrono_literals;
using test_support::DriverRequest;
using test_support::TrajectoryRig;
using FirstPoint = velmarin_protocol::srv::FirstPoint;
using FixTrajectory = velmarin_protocol::srv::FixTrajectory;
using WaterButton = velmarin_protocol::srv::WaterButton;
using Joints = std::vector<double>;

namespace
{
// Six zero joints: the posture each rig starts the simulated arm in. Water-button and
// fixed-trajectory runs must send the arm back to it at the end, which is checked within
// kJointStateTolerance.
const Joints kStart(6, 0.0);
// Position 0,0,0 and quaternion w=1, in the x,y,z,w,x,y,z order that poseArray writes. As a
// transformation it makes the callers' frame the arm's base frame, so an objective can be fk(q)
// directly.
const std::vector<double> kIdentityPose = {0, 0, 0, 1, 0, 0, 0};
// Fed into a transformation position to check that the node refuses values that are not finite
// before it calls the driver.
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
// Where the arm's base stands in the callers' frame: shifted and turned about z.
const std::vector<double> kBaseInFrame = {
  0.3, -0.1, 0.05, std::cos(0.2), 0.0, 0.0, std::sin(0.2)};
// Start joints are read back from the driver's joint states (50 Hz), whose last sample before
// a request may trail the end of the previous motion; the offsets add up over the requests.
constexpr double kJointStateTolerance = 1e-2;
// Pose spacing of streamed paths: every joint's step stays within what its speed limit allows in
// one 5 ms stream period (joint 1: 0.006 of 0.0075 rad, joint 6: 0.01 of 0.0125 rad).
constexpr double kStreamSpacing = 0.2;
// Every fault key at its harmless value. Each fault case sets this first, so its homing move runs
// free of the previous case's fault before the case's own faults are applied.
constexpr char kDefaultFaults[] =
  "{refuse_force: false, movj_error_code: 0, silent_services: [], trajectory_result: succeed, "
  "abort_error_code: -4, goal_acceptance: accept}";

// Turns a homogeneous 4x4 matrix into the 7-value form the services take: the translation column,
// then the unit quaternion of the top-left rotation block as w,x,y,z.
std::vector<double> poseArray(const Eigen::Matrix4d & m)
{
  // Eigen may return either sign of the quaternion for the same rotation, so the node must accept
  // both signs.
  const Eigen::Quaterniond q(Eigen::Matrix3d(m.topLeftCorner<3, 3>()));
  return {m(0, 3), m(1, 3), m(2, 3), q.w(), q.x(), q.y(), q.z()};
}

/// A short joint path of the sample arm in free space; joint 6 turns along it. `spacing` scales
/// the steps between poses: streamed paths need steps the joints can make in 5 ms.
std::vector<Joints> jointPath(std::size_t n, double spacing = 1.0)
{
  // Pose k is a fixed base posture plus k*spacing times a per-joint slope. Example: spacing 1, k=2
  // gives {0.26, 0.34, 0.86, 0, 0.64, 0.1}. Joint 4 stays 0 and joint 6 turns, so a held sixth
  // joint shows up in the sent joints.
  std::vector<Joints> path;
  for (std::size_t k = 0; k < n; ++k) {
    // With kStreamSpacing, each step is 0.2 of the unit step: joint 1 moves 0.006 rad and joint 6
    // moves 0.01 rad per pose, the numbers the spacing comment relies on.
    const double s = spacing * static_cast<double>(k);
    path.push_back({0.2 + 0.03 * s, 0.3 + 0.02 * s, 0.9 - 0.02 * s, 0.0, 0.6 + 0.02 * s,
        0.05 * s});
  }
  return path;
}

// Owns the sample planning scene that gives forward kinematics and collision checks. It writes the
// pose files the requests name and removes them afterwards. Each test builds its own TrajectoryRig
// on top of it.
class Trajectories : public ::testing::Test
{
protected:
  void SetUp() override
  {
    scene_ = test_support::sampleScene();
    // Every joint vector here has six entries and movj requests must carry dof 6, so another scene
    // would make every comparison meaningless.
    ASSERT_EQ(6, scene_->getDof());
    // A FIFO nobody writes to: a reader that opens it blocking would hang.
    fifo_ = test_support::uniquePath("trajectory_fifo", "");
    // mkfifo returns 0 on success. A failure, such as an existing path, ends SetUp before any test
    // uses the FIFO.
    ASSERT_EQ(0, ::mkfifo(fifo_.c_str(), 0600));
    // Recorded with the pose files so that TearDown removes it too.
    files_.push_back(fifo_);
  }

  void TearDown() override
  {
    for (const auto & p : files_) {
      // This overload of remove reports a missing file by returning false, not by throwing. Only a
      // real filesystem error ends the teardown with an exception.
      std::filesystem::remove(p);
    }
  }

  // Flange pose of q in the arm's base frame. A nonzero return from the scene is recorded as a
  // failure, and the matrix is still returned.
  Eigen::Matrix4d fk(const Joints & q)
  {
    Eigen::Matrix4d pose;
    EXPECT_EQ(0, scene_->forwardKinematics(q, pose));
    return pose;
  }

  /// A CSV pose file of the flange poses of `path`, given in the callers' frame.
  std::string poseFile(const std::vector<Joints> & path) {return file(poseText(path));}

  // Writes one CSV row per joint vector: base-in-frame times the flange pose, so the node must
  // undo the request's transformation to find these joints again.
  std::string poseText(const std::vector<Joints> & path)
  {
    std::ostringstream text;
    // Seventeen significant digits let every double survive the text round trip, so the node's
    // solutions can match the path within 1e-6.
    text.precision(17);
    const Eigen::Matrix4d base = poseArrayToMatrix(kBaseInFrame);
    for (const auto & q : path) {
      // The path itself must be collision-free, so that a refusal or a wrong joint set can only
      // come from the node.
      EXPECT_TRUE(scene_->isValid(q)) << "test path point in collision";
      const auto row = poseArray(base * fk(q));
      for (std::size_t i = 0; i < row.size(); ++i) {
        // Values are separated by commas, with no comma before the first value of a row.
        text << (i ? "," : "") << row[i];
      }
      text << "\n";
    }
    return text.str();
  }

  // Writes the text to a new temporary .csv file and keeps its path for TearDown.
  std::string file(const std::string & text)
  {
    files_.push_back(test_support::writeFile("trajectory_poses", ".csv", text));
    return files_.back();
  }

  std::unique_ptr<ManipulatorPlanScene> scene_;
  std::vector<std::string> files_;
  std::string fifo_;
};

// Maps the driver interfaces to short tokens for sequence comparisons. An interface not in the
// table keeps its full name, so an unexpected request still shows up in a mismatch.
std::string shortName(const DriverRequest & r)
{
  static const std::map<std::string, std::string> names = {
    {"/rm_65/follow_joint_trajectory", "goal"},
    {"/robot/force_position_single_paras_service", "paras"},
    {"/robot/force_position_enable_service", "enable"},
    {"/robot/force_p2p_service", "press"},
    {"/robot/movj_service", "movj"},
    {"/robot/movj_CANFD_topic", "stream"}};
  const auto it = names.find(r.interface);
  return it == names.end() ? r.interface : it->second;
}

// Joins the short names with single spaces in request order. For example goal, press, movj, goal
// gives "goal press movj goal", and no requests give "".
std::string sequence(const std::vector<DriverRequest> & requests)
{
  std::string s;
  for (const auto & r : requests) {
    s += (s.empty() ? "" : " ") + shortName(r);
  }
  return s;
}

::testing::AssertionResult sameJoints(
  const Joints & expected, const Joints & actual, double tolerance = 1e-6)
{
  // The size check comes first so that the loop never indexes past the end of actual.
  if (expected.size() != actual.size()) {
    return ::testing::AssertionFailure() << actual.size() << " values for " << expected.size();
  }
  for (std::size_t j = 0; j < expected.size(); ++j) {
    // Each joint is checked against an absolute tolerance, and the first joint outside it is
    // reported with both values.
    if (std::abs(expected[j] - actual[j]) > tolerance) {
      return ::testing::AssertionFailure() << "joint " << j << ": " << actual[j] << " for " <<
             expected[j];
    }
  }
  return ::testing::AssertionSuccess();
}

/// The requests of `name` in order.
std::vector<DriverRequest> only(const std::vector<DriverRequest> & requests, const char * name)
{
  // Keeps the relative order of the matching requests, so front() and back() are the first and
  // last of that kind.
  std::vector<DriverRequest> out;
  for (const auto & r : requests) {
    if (shortName(r) == name) {
      out.push_back(r);
    }
  }
  return out;
}

// A movj request must carry exactly these joints at half speed and half acceleration for a
// six-axis arm. The ratios are compared exactly.
void expectJointMove(const DriverRequest & movj, const Joints & joints)
{
  EXPECT_TRUE(sameJoints(joints, movj.list("joints")));
  EXPECT_EQ(0.5, movj.number("speed_ratio"));
  EXPECT_EQ(0.5, movj.number("acc_ratio"));
  EXPECT_EQ(6, movj.number("dof"));
}

/// Command log directories the node tried to write (the data root may be missing here). The
/// node prints the line before it answers, but its output reaches the test through a reader
/// thread, so the count waits (bounded) for the lines a case expects before it is read.
int commandLogs(test_support::NodeProcess & node, int expected = 0)
{
  // Both outcomes count, because whether the directory can be created depends on the machine, not
  // on the node's logic.
  const auto written = [&node]() {
      return node.count("Directory created successfully.") +
             node.count("Failed to create directory.");
    };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // Polls every 10 ms for up to 5 s. With expected at 0 the loop does not run, and the count is
  // read at once.
  while (written() < expected && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return written();
}

// The success code and message a service response must carry.
struct Answer
{
  std::int32_t success;
  std::string message;
  /// An error line the refusal must write (checked when not empty).
  std::string log = {};
};

/// Answers that end a request before any driver call.
template<typename Srv>
void expectRefusedWithoutDriverCalls(
  TrajectoryRig & rig, const char * service, const typename Srv::Request & request,
  const Answer & expected)
{
  // Counts earlier occurrences first, since earlier cases may already have written the same line;
  // the check below then asks for exactly one new line.
  const int logged = expected.log.empty() ? 0 : rig.node().count(expected.log);
  const auto response = rig.call<Srv>(service, request);
  // ASSERT inside this void helper returns only from the helper; the calling loop goes on with the
  // next case.
  ASSERT_TRUE(response) << rig.node().output();
  EXPECT_EQ(expected.success, response->success);
  EXPECT_EQ(expected.message, response->message);
  // No driver request may have been logged since the previous newRequests call.
  EXPECT_EQ("", sequence(rig.newRequests()));
  if (!expected.log.empty()) {
    // The node's output reaches the test through a pipe, possibly after the answer.
    EXPECT_TRUE(rig.node().waitFor(expected.log, 10s, logged + 1)) << expected.log;
    // After the wait, the exact count rules out the line being written twice for one refusal.
    EXPECT_EQ(logged + 1, rig.node().count(expected.log)) << expected.log;
  }
}
}  // namespace

// Covers the point-to-point service three ways: malformed or unreachable requests refused with no
// driver call, a reachable objective given in the shifted frame, and a goal the simulated
// controller rejects.
TEST_F(Trajectories, PointToPoint)
{
  TrajectoryRig rig(test_support::configFile("sim_robot.yaml"), kStart);
  std::string why;
  // ready reports through why when the node or the simulated driver is not up.
  ASSERT_TRUE(rig.ready(why)) << why;
  // Discards the requests made while the node started, so each later sequence holds only what a
  // call sent.
  rig.newRequests();

  const Joints q = {0.5, 0.4, 0.8, 0.1, 0.5, 0.3};
  // The flange pose of q seen from the callers' frame. The node must map it back through
  // kBaseInFrame to find a solution that reaches it.
  const auto objective = poseArray(poseArrayToMatrix(kBaseInFrame) * fk(q));
  {
    struct Case
    {
      const char * label;
      std::vector<double> transformation;
      std::vector<double> objective;
      Answer answer;
    };
    // Shared by the three size cases: both arrays must have exactly 7 values.
    const Answer size_error{ServiceResultCode::GENERAL_FAILURE,
      "fail:transformation paras or objective point size not equal to 7"};
    // Each case changes one thing from the main request. The out-of-reach objective lies 3 m along
    // x with the identity transformation.
    const std::vector<Case> cases = {
      {"transformation of six", {0, 0, 0, 1, 0, 0}, objective, size_error},
      {"objective of six", kBaseInFrame, {0.3, 0, 0.3, 1, 0, 0}, size_error},
      {"objective of eight", kBaseInFrame, {0.3, 0, 0.3, 1, 0, 0, 0, 0}, size_error},
      {"out of reach", kIdentityPose, {3.0, 0, 0.3, 1, 0, 0, 0},
        {TrajectoryTaskCode::TASK_REQUEST_FAILED,
          "Can not get valid solution of given tcp posture"}},
      // Before, a quaternion of no length gave some rotation and the arm went there.
      {"objective quaternion of no length", kBaseInFrame, {0.3, 0, 0.3, 0, 0, 0, 0},
        {ServiceResultCode::GENERAL_FAILURE,
          "fail: objective quaternion is not finite or has no length",
          "FirstPointCallback: objective quaternion is not finite or has no length, refused"}},
      {"transformation not finite", {0, kNan, 0, 1, 0, 0, 0}, objective,
        {ServiceResultCode::GENERAL_FAILURE, "fail: transformation position is not finite",
          "FirstPointCallback: transformation position is not finite, refused"}},
    };
    for (const auto & c : cases) {
      SCOPED_TRACE(c.label);
      // Each case builds a fresh request, so no field is left over from the previous case.
      FirstPoint::Request request;
      request.transformation = c.transformation;
      request.objective = c.objective;
      expectRefusedWithoutDriverCalls<FirstPoint>(rig, "/point_to_point_service", request, c.answer);
    }
  }
  {
    SCOPED_TRACE("main path, objective in another frame");
    FirstPoint::Request request;
    request.transformation = kBaseInFrame;
    request.objective = objective;
    const auto response = rig.call<FirstPoint>("/point_to_point_service", request);
    ASSERT_TRUE(response) << rig.node().output();
    EXPECT_EQ(ServiceResultCode::SUCCESS, response->success);
    EXPECT_EQ("success", response->message);
    const auto requests = rig.newRequests();
    // A reachable objective gives exactly one trajectory goal and no other driver call.
    ASSERT_EQ("goal", sequence(requests));
    // Whichever solution the node chose, it puts the flange on the objective.
    const Eigen::Matrix4d reached = fk(requests[0].list("last"));
    // The largest absolute entry difference of the two 4x4 poses bounds both the position and the
    // rotation error. This accepts any inverse-kinematics branch that puts the flange in the same
    // place.
    EXPECT_LT((reached - fk(q)).cwiseAbs().maxCoeff(), 1e-6);
  }
  {
    // In simulation only a goal that ends without a result fails the motion; the code is the
    // error code of the last result received, that of the successful motion above.
    SCOPED_TRACE("goal refused by the controller");
    // The rejection stays in force for the rest of this test.
    ASSERT_TRUE(rig.setFaults("{goal_acceptance: reject}"));
    FirstPoint::Request request;
    request.transformation = kIdentityPose;
    // With the identity transformation this objective is the start posture's flange pose, so the
    // goal sent is a real motion back to kStart.
    request.objective = poseArray(fk(kStart));
    const auto response = rig.call<FirstPoint>("/point_to_point_service", request);
    ASSERT_TRUE(response) << rig.node().output();
    EXPECT_EQ(0, response->success);
    EXPECT_EQ("Go to objective point failed(arm controller run failed)!", response->message);
    // The rejected goal is still logged as the only request.
    EXPECT_EQ("goal", sequence(rig.newRequests()));
  }
}

// Covers the water-button service: refused task texts and pose files, log truncation, the main
// press sequence, and the ways a driver fault stops the sequence part-way.
TEST_F(Trajectories, WaterButton)
{
  TrajectoryRig rig(test_support::configFile("sim_robot.yaml"), kStart);
  std::string why;
  ASSERT_TRUE(rig.ready(why)) << why;
  rig.newRequests();

  const Joints q_button = {0.4, 0.5, 0.7, 0.0, 0.4, 0.2};
  // Only the first row counts; the second is out of reach.
  const std::string poses = poseFile({q_button});
  // The first row is the button. The row appended after it lies 5 m away, so the main path
  // succeeding shows the node reads only the first row.
  const std::string two_rows = file(poseText({q_button}) + "5,5,5,1,0,0,0\n");
  {
    struct Case
    {
      const char * label;
      std::vector<double> transformation;
      std::string task;
      Answer answer;
    };
    // Refusals must come before any motion: a wrong transformation size, no or unreadable file, a
    // bad force frame, a row with no pose, a button out of reach, special files, a quaternion of
    // no length, and force values that cannot be a finite float.
    const std::vector<Case> cases = {
      {"transformation of eight", {0, 0, 0, 1, 0, 0, 0, 0}, "trajectory_file: " + poses,
        {ServiceResultCode::GENERAL_FAILURE, "fail: transformation paras size not equal to 7"}},
      {"no file named", kBaseInFrame, "force_size: 2.0",
        {ServiceResultCode::GENERAL_FAILURE, "fail:cannot open water button trajectory file"}},
      {"missing file", kBaseInFrame, "trajectory_file: /nonexistent/button.csv",
        {ServiceResultCode::GENERAL_FAILURE, "fail:cannot open water button trajectory file"}},
      {"force frame not an integer", kBaseInFrame,
        "trajectory_file: " + poses + "\nforce_frame: left",
        {TrajectoryTaskCode::TASK_REQUEST_FAILED, "Can not get YAML"}},
      {"first row without a pose", kBaseInFrame, "trajectory_file: " + file("x,y,z\n"),
        {ServiceResultCode::GENERAL_FAILURE, "fail:no valid pose in water button trajectory file"}},
      {"button out of reach", kIdentityPose, "trajectory_file: " + file("4,0,0.3,1,0,0,0\n"),
        {TrajectoryTaskCode::TASK_REQUEST_FAILED, "Can not get solution of first point"}},
      // Files that would hold the main thread or exhaust memory are refused unread.
      {"a FIFO as pose file", kBaseInFrame, "trajectory_file: " + fifo_,
        {ServiceResultCode::GENERAL_FAILURE, "fail:cannot open water button trajectory file"}},
      {"an endless device as pose file", kBaseInFrame, "trajectory_file: /dev/zero",
        {ServiceResultCode::GENERAL_FAILURE, "fail:cannot open water button trajectory file"}},
      {"a directory as pose file", kBaseInFrame,
        "trajectory_file: " + std::filesystem::temp_directory_path().string(),
        {ServiceResultCode::GENERAL_FAILURE, "fail:cannot open water button trajectory file"}},
      {"button quaternion of no length", kBaseInFrame,
        "trajectory_file: " + file("0.3,0,0.3,0,0,0,0\n"),
        {ServiceResultCode::GENERAL_FAILURE,
          "fail: pose file line 1 quaternion is not finite or has no length",
          "WaterButtonCallback: pose file line 1 quaternion is not finite or has no length, "
          "refused"}},
      {"force size beyond float", kBaseInFrame,
        "trajectory_file: " + poses + "\nforce_size: 1e300",
        {ServiceResultCode::GENERAL_FAILURE, "fail: force_size 1e+300 is not a finite float value",
          "WaterButtonCallback: force_size 1e+300 is not a finite float value, refused"}},
      {"error length infinite", kBaseInFrame,
        "trajectory_file: " + poses + "\nerror_length: .inf",
        {ServiceResultCode::GENERAL_FAILURE, "fail: error_length inf is not a finite float value"}},
    };
    for (const auto & c : cases) {
      SCOPED_TRACE(c.label);
      WaterButton::Request request;
      request.transformation = c.transformation;
      request.task_config = c.task;
      // The rig and its node are shared by all cases, so each case must leave no motion behind for
      // the next.
      expectRefusedWithoutDriverCalls<WaterButton>(rig, "/water_button_service", request, c.answer);
    }
    // The missing file is named in the log; at least one such line must be there, whatever else
    // was logged.
    EXPECT_GE(rig.node().count("Could not open file: '/nonexistent/button.csv'"), 1);
    // Waits for two of these lines: one each for the FIFO case and the /dev/zero case.
    EXPECT_TRUE(rig.node().waitFor("is not a regular file (a pipe, socket or device)", 10s, 2));
  }
  {
    SCOPED_TRACE("a bad field is quoted short in the log");
    // A 500-character field that is not a number, so its row holds no valid pose.
    const std::string long_field(500, 'a');
    WaterButton::Request request;
    request.transformation = kBaseInFrame;
    request.task_config = "trajectory_file: " + file(long_field + "\n");
    expectRefusedWithoutDriverCalls<WaterButton>(rig, "/water_button_service", request,
      {ServiceResultCode::GENERAL_FAILURE, "fail:no valid pose in water button trajectory file"});
    EXPECT_TRUE(rig.node().waitFor("Invalid number: " + std::string(80, 'a'), 10s));
    // Exactly one log line quotes the first 80 characters of the field.
    EXPECT_EQ(1, rig.node().count("Invalid number: " + std::string(80, 'a')));
    // No line quotes 81 of them, which shows the quote is cut at 80.
    EXPECT_EQ(0, rig.node().count(std::string(81, 'a')));
  }
  {
    SCOPED_TRACE("main path: press with the defaults, back onto the button, back to the start");
    WaterButton::Request request;
    request.transformation = kBaseInFrame;
    request.task_config = "trajectory_file: " + two_rows;
    const auto response = rig.call<WaterButton>("/water_button_service", request);
    ASSERT_TRUE(response) << rig.node().output();
    EXPECT_EQ(TrajectoryTaskCode::WATER_BUTTON_DONE, response->success);
    EXPECT_EQ("Success finish water button task", response->message);
    const auto requests = rig.newRequests();
    // The order is: move to the button, press, joint move back onto the button, trajectory home.
    ASSERT_EQ("goal press movj goal", sequence(requests));
    EXPECT_TRUE(sameJoints(q_button, requests[0].list("last")));
    // The task text gives only the file, so these are the node's defaults: force frame 1,
    // direction 2, size 3.0, error length 0.5.
    EXPECT_EQ(1, requests[1].number("force_frame"));
    EXPECT_EQ(2, requests[1].number("force_direction"));
    EXPECT_EQ(3.0, requests[1].number("force_size"));
    EXPECT_EQ(0.5, requests[1].number("error_length"));
    expectJointMove(requests[2], q_button);
    // The home move starts from joint states read back at 50 Hz, hence the looser tolerance.
    EXPECT_TRUE(sameJoints(kStart, requests[3].list("last"), kJointStateTolerance));
  }
  struct FaultCase
  {
    const char * label;
    std::string faults;
    Answer answer;
    std::string sequence;
  };
  // Each fault cuts the sequence at a different step. A refused press leaves out both the joint
  // move and the return home; a failed joint move leaves out only the return.
  const std::vector<FaultCase> faults = {
    {"press refused: no joint move, no return", "{refuse_force: true}",
      {TrajectoryTaskCode::TASK_REQUEST_FAILED, "Fail finish water button task"}, "goal press"},
    {"joint move answers a failure", "{movj_error_code: 3}",
      {ServiceResultCode::GENERAL_FAILURE, "the last point cannot arrive"}, "goal press movj"},
    // In simulation a failed motion to the button leaves the answer untouched.
    {"controller refuses the motion to the button", "{goal_acceptance: reject}", {0, ""}, "goal"},
  };
  for (const auto & c : faults) {
    SCOPED_TRACE(c.label);
    ASSERT_TRUE(rig.setFaults(kDefaultFaults));
    // Each case starts from the start posture, so that the first motion is a real one.
    FirstPoint::Request home;
    home.transformation = kIdentityPose;
    // A posture away from kStart and the button, so the motion to the button starts from a known
    // place.
    home.objective = poseArray(fk({0.0, 0.1, 0.3, 0.0, 0.2, 0.0}));
    // Only a response is required here; the homing answer itself is not checked.
    ASSERT_TRUE(rig.call<FirstPoint>("/point_to_point_service", home));
    rig.newRequests();
    ASSERT_TRUE(rig.setFaults(c.faults));
    WaterButton::Request request;
    request.transformation = kBaseInFrame;
    // The task gives a force size and error length, and every press sent must carry them.
    request.task_config = "trajectory_file: " + poses + "\nforce_size: 6.5\nerror_length: 0.1";
    const auto response = rig.call<WaterButton>("/water_button_service", request);
    ASSERT_TRUE(response) << rig.node().output();
    EXPECT_EQ(c.answer.success, response->success);
    EXPECT_EQ(c.answer.message, response->message);
    const auto requests = rig.newRequests();
    EXPECT_EQ(c.sequence, sequence(requests));
    for (const auto & press : only(requests, "press")) {
      EXPECT_EQ(6.5, press.number("force_size"));
      // The error length is compared at float precision, since 0.1 held as a float differs from
      // the double 0.1.
      EXPECT_FLOAT_EQ(0.1F, static_cast<float>(press.number("error_length")));
    }
  }
  // At least one fault case must have logged this failure line.
  EXPECT_GE(rig.node().count("Follow all trajectory points FAILED!"), 1);
}

// Covers the fixed-trajectory service: refused requests, refused speed scales and streamed steps,
// three successful modes, the speed-scale effect on duration, and driver faults along the
// force-controlled streamed path.
TEST_F(Trajectories, FixedTrajectory)
{
  TrajectoryRig rig(test_support::configFile("sim_robot.yaml"), kStart);
  std::string why;
  ASSERT_TRUE(rig.ready(why)) << why;
  rig.newRequests();

  // Force control on, with frame 0, direction 3, size 4.5 and error length 0.02. The main cases
  // check these exact values on the paras request.
  const std::string force_task =
    "force_flag: true\nforce_size: 4.5\nforce_frame: 0\nforce_direction: 3\nerror_length: 0.02\n";
  {
    struct Case
    {
      const char * label;
      std::vector<double> transformation;
      std::string task;
      bool smooth;
      Answer answer;
    };
    const std::string three = poseFile(jointPath(3));
    // Two reachable poses followed by one 4 m away, so only a later pose fails to solve.
    const std::string far_third = file(poseText(jointPath(2)) + "4,0,0.3,1,0,0,0\n");
    // The smoothing case uses a window of 10, the same window smoothJointTrajectory is given
    // below, which cannot fit a path of three poses.
    const std::vector<Case> cases = {
      {"transformation of six", {0, 0, 0, 1, 0, 0}, "trajectory_file: " + three, false,
        {ServiceResultCode::GENERAL_FAILURE, "fail: transformation parameter size not equal to 7"}},
      {"task text not YAML", kBaseInFrame, "trajectory_file: [", false,
        {TrajectoryTaskCode::TASK_REQUEST_FAILED, "Can not get YAML"}},
      {"force flag maybe", kBaseInFrame, "trajectory_file: " + three + "\nforce_flag: maybe", false,
        {TrajectoryTaskCode::TASK_REQUEST_FAILED, "Can not get YAML"}},
      {"missing file", kBaseInFrame, "trajectory_file: /nonexistent/path.csv", false,
        {ServiceResultCode::GENERAL_FAILURE, "fail:cannot open fixtrajectory file"}},
      {"empty file", kBaseInFrame, "trajectory_file: " + file(""), false,
        {ServiceResultCode::GENERAL_FAILURE, "fail:no pose in fixtrajectory file"}},
      {"a row of six numbers", kIdentityPose, "trajectory_file: " + file(
          "0.3,0,0.3,1,0,0,0\n0.3,0,0.3,1,0,0\n"), false,
        {ServiceResultCode::GENERAL_FAILURE,
          "fail:fixtrajectory file line 2 holds fewer than 7 numbers"}},
      {"first pose out of reach", kIdentityPose, "trajectory_file: " + file("4,0,0.3,1,0,0,0\n"),
        false, {TrajectoryTaskCode::TASK_REQUEST_FAILED, "Can not get solution of first point"}},
      {"later pose out of reach", kBaseInFrame, "trajectory_file: " + far_third, false,
        {ServiceResultCode::GENERAL_FAILURE, "fail:cannot get valid solution"}},
      {"smoothing window of 10 over three poses", kBaseInFrame, "trajectory_file: " + three,
        true, {ServiceResultCode::GENERAL_FAILURE,
          "fail:smoothing window does not fit the trajectory"}},
      {"transformation quaternion of no length", {0, 0, 0, 0, 0, 0, 0},
        "trajectory_file: " + three, false, {ServiceResultCode::GENERAL_FAILURE,
          "fail: transformation quaternion is not finite or has no length",
          "fixedTrajectorycmdCallback: transformation quaternion is not finite or has no length, "
          "refused"}},
      {"a row with a quaternion of no length", kBaseInFrame, "trajectory_file: " + file(
          poseText(jointPath(1)) + "0.3,0,0.3,0,0,0,0\n"), false,
        {ServiceResultCode::GENERAL_FAILURE,
          "fail: pose file line 2 quaternion is not finite or has no length"}},
      {"a FIFO as pose file", kBaseInFrame, "trajectory_file: " + fifo_, false,
        {ServiceResultCode::GENERAL_FAILURE, "fail:cannot open fixtrajectory file"}},
      {"an endless device as pose file", kBaseInFrame, "trajectory_file: /dev/zero", false,
        {ServiceResultCode::GENERAL_FAILURE, "fail:cannot open fixtrajectory file"}},
      {"force size infinite under force control", kBaseInFrame,
        "trajectory_file: " + three + "\nforce_flag: true\nforce_size: .inf\n", false,
        {ServiceResultCode::GENERAL_FAILURE, "fail: force_size inf is not a finite float value",
          "fixedTrajectorycmdCallback: force_size inf is not a finite float value, refused"}},
    };
    for (const auto & c : cases) {
      SCOPED_TRACE(c.label);
      FixTrajectory::Request request;
      request.transformation = c.transformation;
      request.task_config = c.task;
      request.filter_flag = c.smooth;
      // Unit scales keep these cases clear of the speed-scale refusal tested next.
      request.vel_scale = 1.0;
      request.acc_scale = 1.0;
      expectRefusedWithoutDriverCalls<FixTrajectory>(rig, "/fix_trajectory_service", request,
        c.answer);
    }
  }

  {
    // Refused before anything is stored or moves: speed scales outside (0, 1] (a client's
    // default 0 included), and a streamed path whose steps the joints cannot make in 5 ms.
    struct Case
    {
      const char * label;
      double vel_scale;
      double acc_scale;
      bool stream;
      Answer answer;
    };
    // Spacing 1.0 gives joint 1 steps of 0.03 rad, five times the 0.006 that passes, and well
    // beyond what one 5 ms period allows.
    const std::string sparse = poseFile(jointPath(3));
    const std::vector<Case> cases = {
      {"vel_scale 0", 0.0, 1.0, false, {ServiceResultCode::GENERAL_FAILURE,
          "fail: vel_scale 0 outside (0, 1]",
          "fixedTrajectorycmdCallback: vel_scale 0 outside (0, 1], refused"}},
      {"vel_scale above 1", 1.5, 1.0, false,
        {ServiceResultCode::GENERAL_FAILURE, "fail: vel_scale 1.5 outside (0, 1]"}},
      {"sparse streamed path", 1.0, 1.0, true, {ServiceResultCode::GENERAL_FAILURE,
          "fail: streamed trajectory point 2 joint 1 moves faster than its speed limit",
          "fixedTrajectorycmdCallback: streamed trajectory point 2 joint 1 moves faster than its "
          "speed limit, refused"}},
    };
    for (const auto & c : cases) {
      SCOPED_TRACE(c.label);
      FixTrajectory::Request request;
      request.transformation = kBaseInFrame;
      // Force control is requested too, and the refusal must come before the force parameters are
      // sent.
      request.task_config = "trajectory_file: " + sparse + "\n" + force_task;
      request.canfd_flag = c.stream;
      request.vel_scale = c.vel_scale;
      request.acc_scale = c.acc_scale;
      expectRefusedWithoutDriverCalls<FixTrajectory>(rig, "/fix_trajectory_service", request,
        c.answer);
    }
  }

  struct MainCase
  {
    const char * label;
    std::size_t poses;
    bool force;
    bool stream;
    bool smooth;
    bool full_orientation;
    std::string sequence;
  };
  // The streamed cases send one stream request per followed point. Unsmoothed, that is every pose
  // but the last, so 4 poses give 3 streams. Force control surrounds the streams with enable on
  // and off. All cases end with a joint move onto the last pose and a goal home.
  const std::vector<MainCase> main_cases = {
    {"force control, streamed, sixth joint held", 4, true, true, false, false,
      "goal paras enable stream stream stream enable movj goal"},
    {"planned waypoint motion, full orientation, no force control", 4, false, false, false, true,
      "goal goal movj goal"},
    {"smoothed and streamed", 10, false, true, true, true,
      "goal stream stream stream stream stream stream stream stream stream stream movj goal"},
  };
  for (const auto & c : main_cases) {
    SCOPED_TRACE(c.label);
    // Streamed paths need the fine spacing to pass the per-step speed check; waypoint motions use
    // unit steps.
    const std::vector<Joints> path = jointPath(c.poses, c.stream ? kStreamSpacing : 1.0);
    FixTrajectory::Request request;
    request.transformation = kBaseInFrame;
    request.task_config = "trajectory_file: " + poseFile(path) + "\n" +
      (c.force ? force_task : "force_flag: false\n");
    request.canfd_flag = c.stream;
    request.filter_flag = c.smooth;
    request.complete_orientation_flag = c.full_orientation;
    request.vel_scale = 1.0;
    // Left at the field's default, as many clients do: nothing times a motion with it.
    request.acc_scale = 0.0;
    const auto response = rig.call<FixTrajectory>("/fix_trajectory_service", request);
    ASSERT_TRUE(response) << rig.node().output();
    EXPECT_EQ(ServiceResultCode::SUCCESS, response->success) << response->message;
    EXPECT_EQ("success", response->message);
    const auto requests = rig.newRequests();
    ASSERT_EQ(c.sequence, sequence(requests));

    // The solutions the node must use: the path itself, its sixth joint held at the start's.
    std::vector<Joints> solutions = path;
    // Without full orientation the node keeps joint 6 at its start value. The path turns joint 6,
    // so this case shows that the joint is held.
    if (!c.full_orientation) {
      for (auto & s : solutions) {
        s[5] = kStart[5];
      }
    }
    // Unsmoothed, every pose but the last is followed, because the last is reached by movj.
    std::vector<Joints> followed(solutions.begin(), solutions.end() - 1);
    if (c.smooth) {
      // Smoothed, the expected followed points are what smoothJointTrajectory makes of the solved
      // path with a window of 10.
      followed = smoothJointTrajectory(solutions, 10);
    }
    const auto goals = only(requests, "goal");
    EXPECT_TRUE(sameJoints(solutions.front(), goals.front().list("last")));
    // The first goal reaches the first solution exactly; the last goal returns home within the
    // joint-state tolerance.
    EXPECT_TRUE(sameJoints(kStart, goals.back().list("last"), kJointStateTolerance));
    const auto streamed = only(requests, "stream");
    // The loop is bounded by the streams sent; their number is already fixed by the sequence
    // assertion above.
    for (std::size_t i = 0; i < streamed.size(); ++i) {
      EXPECT_TRUE(sameJoints(followed[i], streamed[i].list("data"))) << "target " << i;
    }
    if (!c.stream) {
      // In waypoint mode the second goal is the planned path, and it must end on the last followed
      // point, the second-to-last pose.
      EXPECT_TRUE(sameJoints(followed.back(), goals[1].list("last")));
    }
    // The last pose as solved, not smoothed.
    expectJointMove(only(requests, "movj").front(), solutions.back());
    if (c.force) {
      const auto paras = only(requests, "paras").front();
      EXPECT_EQ(0, paras.number("force_frame"));
      EXPECT_EQ(3, paras.number("force_direction"));
      EXPECT_EQ(4.5, paras.number("force_size"));
      EXPECT_FLOAT_EQ(0.02F, static_cast<float>(paras.number("error_length")));
      const auto enable = only(requests, "enable");
      // The first enable switches force control on and the last switches it off.
      EXPECT_EQ("data=true", enable.front().summary);
      EXPECT_EQ("data=false", enable.back().summary);
    }
  }

  {
    SCOPED_TRACE("the speed scale stretches the waypoint motion");
    const std::string poses = poseFile(jointPath(4));
    std::vector<double> durations;
    // The same path is run at full scale and at half scale, and the planned duration of the path
    // goal is compared.
    for (double scale : {1.0, 0.5}) {
      FixTrajectory::Request request;
      request.transformation = kBaseInFrame;
      request.task_config = "trajectory_file: " + poses;
      request.complete_orientation_flag = true;
      request.vel_scale = scale;
      request.acc_scale = scale;
      const auto response = rig.call<FixTrajectory>("/fix_trajectory_service", request);
      ASSERT_TRUE(response) << rig.node().output();
      EXPECT_EQ(ServiceResultCode::SUCCESS, response->success) << response->message;
      const auto goals = only(rig.newRequests(), "goal");
      // Three goals: to the first pose, along the path, and home.
      ASSERT_EQ(3U, goals.size());
      // goals[1] is the waypoint motion; its duration carries the effect of the scales.
      durations.push_back(goals[1].number("duration"));
    }
    // Halved velocity and acceleration limits: between sqrt(2) and 2 times as long.
    EXPECT_GT(durations[1], 1.35 * durations[0]);
    // The bounds leave slack around the factors sqrt(2) and 2. For example, if full scale takes
    // 2.0 s, half scale must take between 2.7 s and 4.1 s.
    EXPECT_LT(durations[1], 2.05 * durations[0]);
    // No force flag in these texts: no force-control call, and the log says why.
    EXPECT_GE(rig.node().count("No force_control_flag, set false."), 2);
  }

  struct FaultCase
  {
    const char * label;
    std::string faults;
    Answer answer;
    std::string sequence;
  };
  // Every case runs the force-controlled streamed path of three poses. A refused paras request
  // stops at once. An unanswered switch-on is followed by a switch-off. A failed joint move comes
  // after the switch-off, so no goal home follows it.
  const std::vector<FaultCase> faults = {
    {"force parameters refused", "{refuse_force: true}",
      {TrajectoryTaskCode::FORCE_PARAMS_FAILED, "Set force control parameter fail"},
      "goal paras"},
    // The driver may have switched on all the same: the way out switches off.
    {"switch-on unanswered", "{silent_services: [force_enable]}",
      {TrajectoryTaskCode::FORCE_SWITCH_FAILED, "Open force control switch fail"},
      "goal paras enable enable"},
    {"joint move onto the last pose fails", "{movj_error_code: 3}",
      {ServiceResultCode::GENERAL_FAILURE, "the last point cannot arrive"},
      "goal paras enable stream stream enable movj"},
    // The first motion fails in both modes; the code is the last result's (a success).
    {"controller refuses the motion to the first pose", "{goal_acceptance: reject}",
      {0, "Go to the first point failed(arm controller run)"}, "goal"},
  };
  for (const auto & c : faults) {
    SCOPED_TRACE(c.label);
    ASSERT_TRUE(rig.setFaults(kDefaultFaults));
    FirstPoint::Request home;
    home.transformation = kIdentityPose;
    home.objective = poseArray(fk({0.0, 0.1, 0.3, 0.0, 0.2, 0.0}));
    ASSERT_TRUE(rig.call<FirstPoint>("/point_to_point_service", home));
    rig.newRequests();
    ASSERT_TRUE(rig.setFaults(c.faults));
    FixTrajectory::Request request;
    request.transformation = kBaseInFrame;
    // Three finely spaced poses pass the speed check and give two streamed points before the joint
    // move.
    request.task_config =
      "trajectory_file: " + poseFile(jointPath(3, kStreamSpacing)) + "\n" + force_task;
    request.canfd_flag = true;
    request.vel_scale = 1.0;
    request.acc_scale = 1.0;
    const auto response = rig.call<FixTrajectory>("/fix_trajectory_service", request);
    ASSERT_TRUE(response) << rig.node().output();
    EXPECT_EQ(c.answer.success, response->success);
    EXPECT_EQ(c.answer.message, response->message);
    EXPECT_EQ(c.sequence, sequence(rig.newRequests()));
  }
}

// Starts the node in a posture the scene reports as in collision and checks that all three
// services fail in planning, with no driver request and no command log.
TEST_F(Trajectories, PlanningFailuresFromAStartInCollision)
{
  // A start posture inside the arm's own links: no motion can be planned from it, while every
  // target below is collision-free.
  Joints folded;
  // Tries 18 folded postures that bend joints 3 and 5 hard and keeps the first one the scene
  // rejects.
  for (double j3 : {2.6, -2.6, 2.9, -2.9, 2.3, -2.3}) {
    for (double j5 : {2.0, -2.0, 0.0}) {
      const Joints q = {0.0, 0.0, j3, 0.0, j5, 0.0};
      if (folded.empty() && !scene_->isValid(q)) {
        folded = q;
      }
    }
  }
  ASSERT_FALSE(folded.empty()) << "no folded posture in collision found";
  // This rig starts the simulated arm in the colliding posture.
  TrajectoryRig rig(test_support::configFile("sim_robot.yaml"), folded);
  std::string why;
  ASSERT_TRUE(rig.ready(why)) << why;
  rig.newRequests();

  const std::string poses = poseFile(jointPath(3));
  {
    SCOPED_TRACE("point to point");
    FirstPoint::Request request;
    request.transformation = kBaseInFrame;
    // The objective is the first pose of the sample path, which is collision-free, so only the
    // start posture can make planning fail.
    request.objective = poseArray(poseArrayToMatrix(kBaseInFrame) * fk(jointPath(1)[0]));
    const auto response = rig.call<FirstPoint>("/point_to_point_service", request);
    ASSERT_TRUE(response) << rig.node().output();
    EXPECT_EQ(ServiceResultCode::GENERAL_FAILURE, response->success);
    EXPECT_EQ("moveToGoalNotUpdateObstacle path planning failed!", response->message);
  }
  {
    SCOPED_TRACE("fixed trajectory, first pose");
    FixTrajectory::Request request;
    request.transformation = kBaseInFrame;
    request.task_config = "trajectory_file: " + poses;
    request.vel_scale = 1.0;
    request.acc_scale = 1.0;
    const auto response = rig.call<FixTrajectory>("/fix_trajectory_service", request);
    ASSERT_TRUE(response) << rig.node().output();
    EXPECT_EQ(ServiceResultCode::GENERAL_FAILURE, response->success);
    EXPECT_EQ("First point use moveToGoalNotUpdateObstacle planning failed!", response->message);
  }
  {
    SCOPED_TRACE("water button: in simulation the answer stays untouched");
    WaterButton::Request request;
    request.transformation = kBaseInFrame;
    request.task_config = "trajectory_file: " + poses;
    const auto response = rig.call<WaterButton>("/water_button_service", request);
    ASSERT_TRUE(response) << rig.node().output();
    EXPECT_EQ(0, response->success);
    EXPECT_EQ("", response->message);
  }
  // None of the three calls may reach the driver.
  EXPECT_EQ("", sequence(rig.newRequests()));
  // Simulation writes no command log.
  EXPECT_EQ(0, commandLogs(rig.node()));
}

// Runs the node with the real-robot configuration against the simulated driver. It checks the
// error codes and messages of aborted or unplannable motions, and how many command log lines each
// service adds.
TEST_F(Trajectories, RealRobotMotionFailures)
{
  TrajectoryRig rig(test_support::configFile("real_robot_sim.yaml"), kStart);
  std::string why;
  ASSERT_TRUE(rig.ready(why)) << why;
  rig.newRequests();

  // Three poses without force control, shared by the water-button and fixed-trajectory calls
  // below.
  const std::string task = "trajectory_file: " + poseFile(jointPath(3)) + "\nforce_flag: false";
  {
    // Two poses leave one waypoint: no segment to plan, the following fails in planning.
    SCOPED_TRACE("fixed trajectory of two poses");
    FixTrajectory::Request request;
    request.transformation = kBaseInFrame;
    // Two poses: the first is reached by the first goal, and the one left cannot form a segment to
    // plan.
    request.task_config = "trajectory_file: " + poseFile(jointPath(2)) + "\nforce_flag: false";
    request.complete_orientation_flag = true;
    request.vel_scale = 1.0;
    request.acc_scale = 1.0;
    const auto response = rig.call<FixTrajectory>("/fix_trajectory_service", request);
    ASSERT_TRUE(response) << rig.node().output();
    EXPECT_EQ(ServiceResultCode::TARGET_PATH_PLAN_FAILED, response->success);
    EXPECT_EQ("Follow all trajectory points failed!(path plan).", response->message);
    // Only the motion to the first pose reaches the driver.
    EXPECT_EQ("goal", sequence(rig.newRequests()));
    // No command log after a failed waypoint motion.
    EXPECT_EQ(0, commandLogs(rig.node()));
  }

  // Every goal aborts half-way with the controller's error code.
  ASSERT_TRUE(rig.setFaults("{trajectory_result: abort, abort_error_code: -4}"));
  {
    SCOPED_TRACE("point to point");
    FirstPoint::Request request;
    request.transformation = kIdentityPose;
    // With the identity transformation this objective is the flange pose of a known reachable
    // posture.
    request.objective = poseArray(fk({0.5, 0.4, 0.8, 0.1, 0.5, 0.3}));
    const auto response = rig.call<FirstPoint>("/point_to_point_service", request);
    ASSERT_TRUE(response) << rig.node().output();
    EXPECT_EQ(-4, response->success);
    EXPECT_EQ("Go to objective point failed(arm controller run failed)!", response->message);
    // The count is cumulative over the node's life: one line after this call, still one after the
    // water button, two after the fixed trajectory.
    EXPECT_EQ(1, commandLogs(rig.node(), 1));
  }
  {
    SCOPED_TRACE("water button, motion to the button");
    WaterButton::Request request;
    request.transformation = kBaseInFrame;
    request.task_config = task;
    const auto response = rig.call<WaterButton>("/water_button_service", request);
    ASSERT_TRUE(response) << rig.node().output();
    EXPECT_EQ(-4, response->success);
    // The aborted motion to the button ends the task before the press.
    EXPECT_EQ("Follow all trajectory points failed!(arm controller run).", response->message);
    // The water button writes no command log.
    EXPECT_EQ(1, commandLogs(rig.node(), 1));
  }
  {
    SCOPED_TRACE("fixed trajectory, motion to the first pose");
    FixTrajectory::Request request;
    request.transformation = kBaseInFrame;
    request.task_config = task;
    request.vel_scale = 1.0;
    request.acc_scale = 1.0;
    const auto response = rig.call<FixTrajectory>("/fix_trajectory_service", request);
    ASSERT_TRUE(response) << rig.node().output();
    EXPECT_EQ(-4, response->success);
    EXPECT_EQ("Go to the first point failed(arm controller run)", response->message);
    // The fixed trajectory adds the second line.
    EXPECT_EQ(2, commandLogs(rig.node(), 2));
  }
  // Each of the three calls sent exactly one goal, and the abort stopped each call there.
  EXPECT_EQ("goal goal goal", sequence(rig.newRequests()));
}
