// Where two frames of one command differ: the first differing field by its
// number and, where the command table knows it, its name.
#include <gtest/gtest.h>

#include <string>

#include "viruzor/frame_difference.hpp"

namespace viruzor {
namespace {

// One comparison. side picks which field names apply, expected and got are whole frames, and said
// is the exact description required, or nullptr when no difference may be reported.
struct DifferenceCase {
    const char* label;
    FrameSide side;
    std::string expected;
    std::string got;
    const char* said;  // nullptr: no field to point at
};

// A Cartesian target at height `z`: its 34 fields, the tool, user frame and joints zero.
std::string way_point(const std::string& z) {
    std::string zeros;
    for (int i = 0; i < 18; ++i) zeros += "0,";
    // Field numbers count the command name as field 0. The robot number is field 1, so z, the
    // third pose value, is field 4 and is named pose[2].
    return "WayPointEx,0,500,200," + z + ",180,0,0," + zeros + "25,100,5,1,0,0,0,0,,;";
}

class FrameDifference : public testing::TestWithParam<DifferenceCase> {};

TEST_P(FrameDifference, NamesTheFirstDifferingField) {
    const auto& c = GetParam();
    // No difference is reported when the command names differ, when the name is unknown, or when
    // every field matches. The same_fields row shows "GrpStop,0;" and "GrpStop,0,;" compare equal
    // field by field.
    const auto difference = first_field_difference(c.expected, c.got, c.side);
    if (c.said == nullptr) {
        EXPECT_FALSE(difference.has_value());
        return;
    }
    ASSERT_TRUE(difference.has_value());
    EXPECT_EQ(describe(*difference), c.said);
}

const std::string act_pose_tail = ",0,0,90,0,445,0,810,180,0,0,445,0,810,180,0,0,445,0,810,180,0,0,;";

// In replies field 1 is the OK or Fail marker, so payload names begin at field 2. A field with no
// name is described by number alone, a missing field as "nothing", and a value containing a
// control character as an escaped, quoted literal.
INSTANTIATE_TEST_SUITE_P(
    Frames, FrameDifference,
    testing::Values(DifferenceCase{"record_member", FrameSide::request, way_point("300"), way_point("310"),
                                   "field 4 (pose[2]): expected 300, got 310"},
                    DifferenceCase{"unnamed_field", FrameSide::request, "SetOverride,0,50,;", "SetOverride,0,60,;",
                                   "field 2: expected 50, got 60"},
                    DifferenceCase{"reply_member", FrameSide::reply, "ReadActPos,OK,0,0,0" + act_pose_tail,
                                   "ReadActPos,OK,0,5,0" + act_pose_tail, "field 3 (joint[1]): expected 0, got 5"},
                    DifferenceCase{"refusal_code", FrameSide::reply, "SetOverride,Fail,40034,;",
                                   "SetOverride,Fail,40000,;", "field 2 (code): expected 40034, got 40000"},
                    DifferenceCase{"refused_instead", FrameSide::reply, "SetOverride,OK,;", "SetOverride,Fail,40034,;",
                                   "field 1: expected OK, got Fail"},
                    DifferenceCase{"shorter", FrameSide::request, "SetOverride,0,50,;", "SetOverride,0,;",
                                   "field 2: expected 50, got nothing"},
                    DifferenceCase{"longer", FrameSide::request, "GrpStop,0,;", "GrpStop,0,1,;",
                                   "field 2: expected nothing, got 1"},
                    DifferenceCase{"unprintable", FrameSide::request, "SetOverride,0,50,;", "SetOverride,0,5\n0,;",
                                   "field 2: expected 50, got \"5\\n0\""},
                    DifferenceCase{"other_command", FrameSide::request, "GrpStop,0,;", "GrpEnable,0,;", nullptr},
                    DifferenceCase{"unknown_command", FrameSide::request, "Bogus,0,;", "Bogus,1,;", nullptr},
                    DifferenceCase{"same_fields", FrameSide::request, "GrpStop,0,;", "GrpStop,0;", nullptr}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(FieldNames, FollowTheRecordsMembersInWireOrder) {
    // Names index payload fields from 0, one below the field numbers in the descriptions: names[3]
    // is field 4. A reply whose type is Unit has no names.
    const auto names = payload_field_names(Command::WayPointEx, FrameSide::request);
    ASSERT_EQ(names.size(), 34u);
    EXPECT_EQ(names[0], "");  // the robot's number, which no record names
    EXPECT_EQ(names[3], "pose[2]");
    EXPECT_EQ(names[7], "joint[0]");
    EXPECT_EQ(names[33], "cmd_id");
    EXPECT_TRUE(payload_field_names(Command::GrpStop, FrameSide::reply).empty());
}

}  // namespace
}  // namespace viruzor
