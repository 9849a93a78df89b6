#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ros2cli/type_support.hpp"

namespace ros2cli
{
namespace
{

TEST(TypeSupport, ResolvesMessagesOfAnyInstalledPackage)
{
  struct Case
  {
    std::string name;
    std::string ns;
    std::string type;
  };
  const std::vector<Case> cases = {
    {"std_msgs/msg/String", "std_msgs::msg", "String"},
    {"std_msgs/Header", "std_msgs::msg", "Header"},
    {"sensor_msgs/msg/PointCloud2", "sensor_msgs::msg", "PointCloud2"},
    {"geometry_msgs/msg/PoseStamped", "geometry_msgs::msg", "PoseStamped"},
  };
  for (const auto & c : cases) {
    SCOPED_TRACE(c.name);
    const MessageType t = load_message_type(c.name);
    ASSERT_NE(t.members, nullptr);
    EXPECT_STREQ(t.members->message_namespace_, c.ns.c_str());
    EXPECT_STREQ(t.members->message_name_, c.type.c_str());
    EXPECT_EQ(type_name_of(t.members), t.name.full());
  }
}

TEST(TypeSupport, ResolvesNestedFieldTypes)
{
  const MessageType t = load_message_type("geometry_msgs/msg/PoseStamped");
  ASSERT_EQ(t.members->member_count_, 2u);
  const MessageMembers * header = nested_members(t.members->members_[0]);
  EXPECT_EQ(type_name_of(header), "std_msgs/msg/Header");
  const MessageMembers * stamp = nested_members(header->members_[0]);
  EXPECT_EQ(type_name_of(stamp), "builtin_interfaces/msg/Time");
}

TEST(TypeSupport, ResolvesServicesWithTheirRequestAndResponse)
{
  const ServiceType t = load_service_type("velmarin_protocol/srv/ArmGrab");
  EXPECT_EQ(type_name_of(t.request.members), "velmarin_protocol/srv/ArmGrab_Request");
  EXPECT_EQ(type_name_of(t.response.members), "velmarin_protocol/srv/ArmGrab_Response");
  EXPECT_STREQ(t.request.members->members_[0].name_, "cmd");
  EXPECT_NE(t.handle, nullptr);
  EXPECT_NE(t.request.handle, nullptr);
}

TEST(TypeSupport, ResolvesEveryPartOfAnAction)
{
  const ActionType t = load_action_type("control_msgs/action/FollowJointTrajectory");
  const std::string base = "control_msgs/action/FollowJointTrajectory";
  EXPECT_EQ(type_name_of(t.goal.members), base + "_Goal");
  EXPECT_EQ(type_name_of(t.result.members), base + "_Result");
  EXPECT_EQ(type_name_of(t.feedback.members), base + "_Feedback");
  EXPECT_EQ(type_name_of(t.feedback_message.members), base + "_FeedbackMessage");
  EXPECT_EQ(type_name_of(t.send_goal.request.members), base + "_SendGoal_Request");
  EXPECT_EQ(type_name_of(t.get_result.response.members), base + "_GetResult_Response");
  // SendGoal request = {goal_id, goal}; GetResult response = {status, result}.
  EXPECT_STREQ(t.send_goal.request.members->members_[0].name_, "goal_id");
  EXPECT_STREQ(t.get_result.response.members->members_[0].name_, "status");
}

TEST(TypeSupport, RefusesBadNamesWithAReason)
{
  struct Case
  {
    std::string name;
    std::string kind;
    std::string expected_text;
  };
  const std::vector<Case> cases = {
    {"no_such_pkg/msg/Foo", "msg", "package 'no_such_pkg' not found"},
    {"std_msgs/msg/NoSuchType", "msg", "not found in package 'std_msgs'"},
    {"std_msgs", "msg", "not a type name"},
    {"std_msgs/msg/String/extra", "msg", "not a type name"},
    {"std_msgs/bad/String", "msg", "not a type name"},
    {"std_msgs/msg/", "msg", "not a type name"},
    {"std_msgs/msg/Str ing", "msg", "not a type name"},
    {"std_srvs/srv/SetBool", "msg", "is not a msg type"},
    {"std_msgs/msg/String", "srv", "is not a srv type"},
    {"std_srvs/srv/NoSuch", "srv", "not found in package 'std_srvs'"},
    {"std_msgs/action/Nope", "action", "not found in package 'std_msgs'"},
  };
  for (const auto & c : cases) {
    SCOPED_TRACE(c.name + " as " + c.kind);
    try {
      if (c.kind == "msg") {
        load_message_type(c.name);
      } else if (c.kind == "srv") {
        load_service_type(c.name);
      } else {
        load_action_type(c.name);
      }
      ADD_FAILURE() << "no error";
    } catch (const TypeError & e) {
      EXPECT_NE(std::string(e.what()).find(c.expected_text), std::string::npos) << e.what();
    }
  }
}

}  // namespace
}  // namespace ros2cli
