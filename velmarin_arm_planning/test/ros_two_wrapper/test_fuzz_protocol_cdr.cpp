// Bounded fuzzing, fixed seed, of the CDR decoder with the node's own message types as they
// arrive: service requests of its task services, answers of the arm driver and goals of its two
// actions. Mutants of a valid sample (bit flips, boundary bytes, length words set huge, bytes
// inserted or removed, cuts) must be decoded or refused without a crash; a decoded message must
// come back unchanged from its own round trip. No DDS traffic is made.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <rclcpp/detail/cdr.hpp>
#include <rclcpp/detail/typesupport.hpp>
#include <velmarin_protocol/action/arm_clean_paper_on_toilet.hpp>
#include <velmarin_protocol/action/arm_toilet_planning.hpp>
#include <velmarin_protocol/srv/arm_grab.hpp>
#include <velmarin_protocol/srv/arm_move_joints.hpp>
#include <velmarin_protocol/srv/arm_release.hpp>
#include <velmarin_protocol/srv/arm_single_force_pos_ctrl_paras.hpp>
#include <velmarin_protocol/srv/arm_take_photo.hpp>
#include <velmarin_protocol/srv/arm_update_plan_scene_end_effector.hpp>
#include <velmarin_protocol/srv/arm_update_plan_scene_map.hpp>
#include <velmarin_protocol/srv/armdh_paras.hpp>
#include <velmarin_protocol/srv/first_point.hpp>
#include <velmarin_protocol/srv/fix_trajectory.hpp>
#include <velmarin_protocol/srv/one_objective_joint.hpp>
#include <velmarin_protocol/srv/water_button.hpp>

namespace cdr = rclcpp::detail::cdr;
namespace srv = velmarin_protocol::srv;
namespace action = velmarin_protocol::action;
using Bytes = std::vector<std::uint8_t>;

namespace
{
// REFUSED means the decoder rejected the bytes. ACCEPTED means the decoded message survived a
// re-encode and decode unchanged. ROUND_TRIP_BROKEN means it did not, which the test treats as a
// failure.
enum class Decoded { REFUSED, ACCEPTED, ROUND_TRIP_BROKEN };

/// A valid sample of one type and the decoder step for that type.
struct Subject
{
  std::string name;
  Bytes sample;
  // Takes any byte string, including mutants of `sample`. The only state it captures is the type's
  // member table.
  std::function<Decoded(const Bytes &)> decode;
};

template<typename T>
Subject subject(const std::string & name, const T & message)
{
  // The member table drives both serialize and deserialize for T. The sample is encoded once here
  // and reused for every mutant.
  const auto * members = rclcpp::detail::message_members<T>();
  Subject s;
  s.name = name;
  cdr::serialize(members, &message, s.sample);
  s.decode = [members](const Bytes & in) {
      T decoded;
      if (!cdr::deserialize(members, in.data(), in.size(), &decoded)) {
        return Decoded::REFUSED;
      }
      // Compared as encoded bytes: a NaN field is unequal to itself as a number.
      Bytes again;
      Bytes twice;
      T back;
      // The encoding of `decoded` is compared with the encoding of its own decode, not with the
      // input. A mutant that encodes the same values differently (for example with extra trailing
      // bytes) still counts as accepted.
      if (!cdr::serialize(members, &decoded, again) ||
        !cdr::deserialize(members, again.data(), again.size(), &back) ||
        !cdr::serialize(members, &back, twice) || twice != again)
      {
        return Decoded::ROUND_TRIP_BROKEN;
      }
      return Decoded::ACCEPTED;
    };
  return s;
}

// The orientation is a unit quaternion for a quarter turn about y. Only x varies between calls, so
// the poses inside one message differ.
geometry_msgs::msg::Pose pose(double x)
{
  geometry_msgs::msg::Pose p;
  p.position.x = x;
  p.position.y = -0.2;
  p.position.z = 0.3;
  p.orientation.w = 0.7071068;
  p.orientation.y = 0.7071068;
  return p;
}

// Each sample fills only some fields and leaves the rest at their defaults. Its strings and
// sequences put length words into the encoding, which case 2 of mutate() can overwrite.
std::vector<Subject> subjects()
{
  std::vector<Subject> out;
  srv::FixTrajectory::Request fix;
  fix.canfd_flag = true;
  fix.transformation = {0, 0, 0, 1, 0, 0, 0};
  fix.task_config = "trajectory_file: /tmp/poses.csv\nforce_flag: true\n";
  fix.vel_scale = 0.5;
  fix.acc_scale = 0.5;
  out.push_back(subject("FixTrajectory request", fix));

  srv::WaterButton::Request water;
  water.transformation = {0, 0, 0, 1, 0, 0, 0};
  water.task_config = "trajectory_file: /tmp/button.csv";
  water.reserved_values = {1.0, 2.0};
  out.push_back(subject("WaterButton request", water));

  srv::FirstPoint::Request first;
  first.transformation = {0, 0, 0, 1, 0, 0, 0};
  first.objective = {0.3, 0.1, 0.4, 0, 1, 0, 0};
  out.push_back(subject("FirstPoint request", first));

  srv::ArmMoveJoints::Request move;
  move.cmd = 1;
  move.target_pose = pose(0.4);
  move.target_joints.data = {0.1, 0.2, 0.3, 0.4, 0.5, 0.6};
  out.push_back(subject("ArmMoveJoints request", move));

  srv::ArmGrab::Request grab;
  grab.trash_type = 2;
  grab.target_pose = pose(0.5);
  grab.obb_pose = pose(0.0);
  grab.obb_size.x = 0.1;
  out.push_back(subject("ArmGrab request", grab));

  srv::ArmRelease::Request release;
  release.target_joints.data = {0.0, 0.1};
  release.obb_pose = pose(0.1);
  out.push_back(subject("ArmRelease request", release));

  srv::ArmTakePhoto::Request photo;
  photo.save_path = "/tmp/photos";
  photo.pointcloud_pcd_path = "/tmp/obstacles.pcd";
  out.push_back(subject("ArmTakePhoto request", photo));

  srv::ArmUpdatePlanSceneMap::Request map;
  map.pointcloud_pcd_path = "/tmp/map.pcd";
  map.transform = pose(1.0);
  out.push_back(subject("ArmUpdatePlanSceneMap request", map));

  srv::ArmUpdatePlanSceneEndEffector::Request tool;
  tool.tool_index = 2;
  out.push_back(subject("ArmUpdatePlanSceneEndEffector request", tool));

  srv::OneObjectiveJoint::Response moved;
  moved.success = 3;
  moved.message = "joint limit";
  out.push_back(subject("OneObjectiveJoint response", moved));

  srv::ArmSingleForcePosCtrlParas::Response force;
  force.success = true;
  out.push_back(subject("ArmSingleForcePosCtrlParas response", force));

  srv::ArmdhParas::Response dh;
  dh.dh_paras_1 = {0.1, 0.2};
  dh.dh_paras_2 = {0.3};
  dh.dh_paras_4 = {1e-3, 2e-3, 3e-3};
  out.push_back(subject("ArmdhParas response", dh));

  action::ArmToiletPlanning_SendGoal::Request lid;
  lid.goal_id.uuid[3] = 7;
  lid.goal.cmd = 0;
  lid.goal.hinge_point_2.x = 0.3;
  lid.goal.base_pose = pose(0.0);
  out.push_back(subject("ArmToiletPlanning goal", lid));

  action::ArmCleanPaperOnToilet_SendGoal::Request paper;
  paper.goal.toilt_center_pose = pose(0.6);
  paper.goal.target_paper_pose = pose(0.5);
  out.push_back(subject("ArmCleanPaperOnToilet goal", paper));
  return out;
}

Bytes mutate(const Bytes & sample, std::mt19937_64 & rng)
{
  Bytes b = sample;
  // Applies 1 to 4 edits in sequence; each edit works on the result of the previous one.
  const int edits = 1 + static_cast<int>(rng() % 4);
  for (int e = 0; e < edits; ++e) {
    // The position is drawn before the edit kind. After a cut to zero bytes `at` stays 0, so the
    // edits that need an existing byte are guarded by b.empty().
    const std::size_t at = b.empty() ? 0 : rng() % b.size();
    switch (rng() % 6) {
      case 0:
        // Flips one bit of the byte at `at`.
        if (!b.empty()) {b[at] ^= static_cast<std::uint8_t>(1U << (rng() % 8));}
        break;
      case 1: {
          static const std::uint8_t kBoundary[] = {0x00, 0x01, 0x7f, 0x80, 0xfe, 0xff};
          if (!b.empty()) {b[at] = kBoundary[rng() % sizeof(kBoundary)];}
          break;
        }
      case 2: {
          static const std::uint32_t kLengths[] = {0xffffffffU, 0x7fffffffU, 0x10000000U, 0U};
          std::uint32_t value = kLengths[rng() % 4];
          // Half the time the value is the number of bytes from `at` to the end plus 0 to 7. For
          // 40 bytes and at = 30 that gives 10 to 17, a length that just reaches or overruns the
          // end.
          if (rng() % 2 == 0) {value = static_cast<std::uint32_t>(b.size() - at + rng() % 8);}
          // Writes the value little-endian from `at`. Bytes that would fall past the end are
          // dropped rather than appended.
          for (std::size_t k = 0; k < 4 && at + k < b.size(); ++k) {
            b[at + k] = static_cast<std::uint8_t>(value >> (8 * k));
          }
          break;
        }
      case 3:
        // Inserts one random byte at `at`, which shifts everything after it and misaligns later
        // fields.
        b.insert(b.begin() + static_cast<std::ptrdiff_t>(at), static_cast<std::uint8_t>(rng()));
        break;
      case 4:
        if (!b.empty()) {b.erase(b.begin() + static_cast<std::ptrdiff_t>(at));}
        break;
      default:
        // Cuts the buffer to its first `at` bytes. When b is non-empty, `at` is below its size, so
        // the cut removes at least one byte.
        b.resize(at);
        break;
    }
  }
  return b;
}
}  // namespace

TEST(ProtocolCdrFuzz, MutantsOfReceivedMessagesAreDecodedOrRefusedSafely)
{
  // The fixed seed makes every run produce the same mutants. The index in a failure message
  // therefore identifies the same input again. The generator is shared across subjects, so each
  // subject's mutants also depend on the subjects before it.
  std::mt19937_64 rng(20261214);
  for (const Subject & s : subjects()) {
    SCOPED_TRACE(s.name);
    // The unmutated sample must decode and round-trip cleanly; otherwise the mutant results below
    // say nothing about this type.
    ASSERT_EQ(Decoded::ACCEPTED, s.decode(s.sample));
    int accepted = 0;
    for (int i = 0; i < 100000; ++i) {
      const Decoded outcome = s.decode(mutate(s.sample, rng));
      // Stops this subject at the first broken round trip and reports the mutant's index.
      ASSERT_NE(Decoded::ROUND_TRIP_BROKEN, outcome) << "mutant " << i;
      accepted += outcome == Decoded::ACCEPTED ? 1 : 0;
    }
    // Mutations inside payload bytes keep the stream valid: the decoder got past its checks.
    EXPECT_GT(accepted, 0);
  }
}
