// Controller records: member-first decoding, the count message, and the layouts
// the controller expects on the wire.
#include "viruzor/command.hpp"
#include "viruzor/records.hpp"
#include "viruzor/shape.hpp"

#include <gtest/gtest.h>

#include "codec_test_support.hpp"

#include <array>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace {

using namespace viruzor;

using viruzor::codec_testing::Decoder;
using viruzor::codec_testing::reencode;

// `n` comma-separated numbers 1..n.
std::string numbers(int n) {
    // Joins the numbers with a separator before every one but the first, so there is no trailing
    // comma; numbers(3) gives "1,2,3" and numbers(24) gives a full ActPose.
    std::string out;
    for (int i = 1; i <= n; ++i) out.append(i == 1 ? "" : ",").append(std::to_string(i));
    return out;
}

// `n` zeros.
std::string zeros(int n) {
    std::string out;
    // Each zero after the first brings its own leading comma, so zeros(3) is "0,0,0".
    for (int i = 0; i < n; ++i) out.append(i == 0 ? "0" : ",0");
    return out;
}

// One table row: a decoder, the text it is given, and the expected outcome, whose meaning
// `accepted` chooses.
struct RecordCase {
    std::string_view type;
    Decoder decode;
    std::string text;
    std::string outcome;  // re-encoding when accepted, message when refused
    bool accepted;
};

// Lets googletest name a failing row by its record type and quoted input rather than by the bytes
// of the struct.
void PrintTo(const RecordCase& c, std::ostream* os) { *os << c.type << " <- \"" << c.text << '"'; }

class RecordDecoding : public testing::TestWithParam<RecordCase> {};

// Accepted text must decode and re-encode to `outcome` exactly; refused text must fail as a
// DeserializeError whose message is exactly `outcome`, so the order of checks inside the decoder
// is pinned down.
TEST_P(RecordDecoding, MembersFirstThenCount) {
    const auto& c = GetParam();
    auto result = c.decode(c.text);
    if (c.accepted) {
        // ASSERT ends the test when decoding failed, so the value is never read when it is
        // missing.
        ASSERT_TRUE(result.has_value()) << result.error().display();
        EXPECT_EQ(*result, c.outcome);
    } else {
        // googletest only builds this message when the assertion fails, that is when a value
        // exists, so dereferencing `result` here never reads an empty result.
        ASSERT_FALSE(result.has_value()) << "decoded as " << *result;
        EXPECT_EQ(result.error().kind(), robot_behavior::ExceptionKind::DeserializeError);
        EXPECT_EQ(result.error().message(), c.outcome);
    }
}

// Each record type becomes a value of one Decoder type, so a single parameterized table can mix
// records.
constexpr Decoder emergency = reencode<EmergencyInfo>;
constexpr Decoder act_pose = reencode<ActPose>;
constexpr Decoder load = reencode<Load>;
constexpr Decoder move_j = reencode<MoveJ>;
constexpr Decoder move_l = reencode<MoveL>;
constexpr Decoder batch = reencode<PushMovePaths>;

// Holds 22 fields, the MoveJ and MoveL count: twelve numbers, two names, seven numbers and an id;
// dropping the last field with rfind leaves 21, the count failure below.
const std::string move_fields = "1,2,3,4,5,6,7,8,9,10,11,12,tcp,ucs,1,2,3,0,1,4,0,id";
// A leading comma and 36 numbers, the six points of six values; with name, move type and count
// that makes the 39 batch fields.
const std::string batch_tail = "," + numbers(36);

// "1,2,0,3," has five fields, the empty last one included, so it fails on count; "1,2,3" fails on
// its third member before the shortage is seen. PushMovePaths accepts extra trailing fields, while
// EmergencyInfo refuses a fifth one.
INSTANTIATE_TEST_SUITE_P(
    Examples, RecordDecoding,
    testing::Values(
        RecordCase{"EmergencyInfo", emergency, "1,2,0,3", "1,2,0,3", true},
        RecordCase{"EmergencyInfo", emergency, "1,2,0", "invalid number of arguments of EmergencyInfo", false},
        RecordCase{"EmergencyInfo", emergency, "1,2,0,3,5", "invalid number of arguments of EmergencyInfo", false},
        RecordCase{"EmergencyInfo", emergency, "1,2,0,3,", "invalid number of arguments of EmergencyInfo", false},
        // A member is decoded before missing fields are noticed.
        RecordCase{"EmergencyInfo", emergency, "1,2,3", "exception bool, find 3", false},
        RecordCase{"EmergencyInfo", emergency, "2,2,0,3", "exception bool, find 2", false},
        RecordCase{"EmergencyInfo", emergency, "", "exception bool, find ", false},
        RecordCase{"ActPose", act_pose, numbers(24), numbers(24), true},
        RecordCase{"ActPose", act_pose, numbers(23), "invalid number of arguments of ActPose", false},
        RecordCase{"ActPose", act_pose, numbers(25), "invalid number of arguments of ActPose", false},
        RecordCase{"ActPose", act_pose, "1,2,3,4,5,6,7,x,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24",
                   "exception f64, find x", false},
        // Too few fields left for a member is the count failure, before the member is looked at.
        RecordCase{"ActPose", act_pose, "1,2,3,4,5,6,7,x", "invalid number of arguments of ActPose", false},
        RecordCase{"Load", load, "1.5,0,0,0.1", "1.5,0,0,0.1", true},
        RecordCase{"Load", load, "1.5,0,0", "invalid number of arguments of Load", false},
        RecordCase{"MoveJ", move_j, move_fields, move_fields, true},
        RecordCase{"MoveL", move_l, move_fields, move_fields, true},
        RecordCase{"MoveJ", move_j, move_fields.substr(0, move_fields.rfind(',')),
                   "invalid number of arguments of MoveJ", false},
        RecordCase{"MoveL", move_l, move_fields.substr(0, move_fields.rfind(',')),
                   "invalid number of arguments of MoveL", false},
        RecordCase{"MoveJ", move_j, "x,2,3,4,5,6,7,8,9,10,11", "exception f64, find x", false},
        // The batch path record reads its count as a u16 and drops it; it is always written as "6".
        RecordCase{"PushMovePaths", batch, "p,1,3" + batch_tail, "p,1,6" + batch_tail, true},
        RecordCase{"PushMovePaths", batch, "p,1,6" + batch_tail + ",extra,fields", "p,1,6" + batch_tail, true},
        RecordCase{"PushMovePaths", batch, "p,1,70000" + batch_tail, "exception u16, find 70000", false},
        RecordCase{"PushMovePaths", batch, "p,256,6" + batch_tail, "exception u8, find 256", false}));

// "p,1" lacks the count and every point, and "p,1,6," plus 35 numbers gives 38 of the 39 fields,
// one value short.
TEST(BatchPath, MissingFieldIsDeserializeError) {
    for (const std::string& text : {std::string("p,1"), "p,1,6," + numbers(35)}) {
        auto result = from_str<PushMovePaths>(text);
        ASSERT_FALSE(result.has_value()) << text;
        EXPECT_EQ(result.error().kind(), robot_behavior::ExceptionKind::DeserializeError);
    }
}

// Points fill row by row: the first number lands in points[0][0] and the 36th in points[5][5].
TEST(BatchPath, HoldsSixPointsInOrder) {
    auto path = from_str<PushMovePaths>("name,2,6" + batch_tail);
    ASSERT_TRUE(path.has_value());
    EXPECT_EQ(path->name, "name");
    EXPECT_EQ(path->move_type, 2);
    EXPECT_EQ(path->points[0][0], 1);
    EXPECT_EQ(path->points[5][5], 36);
    EXPECT_EQ((Serde<PushMovePaths>::fields), 39U);
}

// Counts are wire fields with arrays flattened, so CmdPose's two six-value members give 12 and
// ActPose's four members give 24.
TEST(Records, FieldCountsMatchTheControllerLayouts) {
    EXPECT_EQ(Serde<RelJ>::fields, 3U);
    EXPECT_EQ(Serde<RelL>::fields, 4U);
    EXPECT_EQ(Serde<WayPointEx>::fields, 33U);
    EXPECT_EQ(Serde<WayPoint>::fields, 23U);
    EXPECT_EQ(Serde<WayPoint2>::fields, 29U);
    EXPECT_EQ(Serde<WayPointRel>::fields, 37U);
    EXPECT_EQ(Serde<MoveJ>::fields, 22U);
    EXPECT_EQ(Serde<MoveL>::fields, 22U);
    EXPECT_EQ(Serde<MoveC>::fields, 27U);
    EXPECT_EQ(Serde<StartPushMovePathJ>::fields, 3U);
    EXPECT_EQ(Serde<StartPushMovePathL>::fields, 6U);
    EXPECT_EQ(Serde<Load>::fields, 4U);
    EXPECT_EQ(Serde<EmergencyInfo>::fields, 4U);
    EXPECT_EQ(Serde<RobotFlag>::fields, 12U);
    EXPECT_EQ(Serde<ActPose>::fields, 24U);
    EXPECT_EQ(Serde<CmdPose>::fields, 12U);
    EXPECT_EQ(Serde<BoxInfo>::fields, 6U);
}

// Every record of the table, argument or reply, names each member once: a name
// per member, none twice, and its type name ends in its record name.
template <class... Rs>
void expect_named_members(TypeList<Rs...>) {
    // A generic lambda called with a type_identity tag, so each record is checked without building
    // an object of it.
    auto check = []<class R>(std::type_identity<R>) {
        // The set drops repeats, so its size equals the member count only when every member has
        // its own distinct name.
        std::set<std::string_view> names(R::member_names.begin(), R::member_names.end());
        EXPECT_EQ(names.size(), std::tuple_size_v<decltype(R::members)>) << R::record_name;
        // Names must be non-empty and use only lowercase letters, digits and underscores.
        for (std::string_view name : names)
            EXPECT_TRUE(!name.empty() &&
                        name.find_first_not_of("abcdefghijklmnopqrstuvwxyz_0123456789") == std::string_view::npos)
                << R::record_name << "::" << name;
        // For example "viruzor::types::move_command::RelJ" ends in "::RelJ".
        EXPECT_TRUE(R::type_name.ends_with(std::string("::").append(R::record_name))) << R::type_name;
    };
    (check(std::type_identity<Rs>{}), ...);
}

TEST(Records, NameEachMemberOnce) {
    expect_named_members(TableRecords{});
    EXPECT_EQ(RelJ::type_name, "viruzor::types::move_command::RelJ");
    EXPECT_EQ(Load::type_name, "viruzor::types::state_command::Load");
    EXPECT_EQ(BoxInfo::type_name, "viruzor::types::box_command::BoxInfo");
    // Names follow the wire order, inherited members included.
    EXPECT_EQ(
        std::vector<std::string_view>(WayPoint::member_names.begin(), WayPoint::member_names.end()),
        (std::vector<std::string_view>{"pose", "joint", "tcp_name", "ucs_name", "velocity", "acceleration", "radius",
                                       "move_type", "use_joint", "is_seek", "io_bit", "io_state", "cmd_id"}));
    // There are four names but 24 wire fields, because names are given per member, not per
    // flattened field.
    EXPECT_EQ(std::vector<std::string_view>(ActPose::member_names.begin(), ActPose::member_names.end()),
              (std::vector<std::string_view>{"joint", "pose", "extra1", "extra2"}));
}

// A name stands beside its own member: the shape and the named value line up.
TEST(Records, NamesStandBesideTheirMembers) {
    EXPECT_EQ(Shape<RelJ>::text(), "RelJ{axis: u8, positive: bool, distance: f64}");
    std::string named;
    // The designated initializers must follow the declaration order, which is also the order the
    // names are printed in.
    Pretty<EmergencyInfo>::append(named, EmergencyInfo{.active = true, .source = 2, .safety_active = false, .code = 7});
    EXPECT_EQ(named, "EmergencyInfo{active: true, source: 2, safety_active: false, code: 7}");
    named.clear();
    // Only three members are set, so the test looks for fragments with contains rather than
    // matching the whole text.
    WayPointRel rel;
    rel.rel_move_type = 1;
    rel.axis_mask[2] = true;
    rel.ucs_name = "base";
    Pretty<WayPointRel>::append(named, rel);
    // A bool array prints as a bracketed list; only index 2 was set.
    EXPECT_TRUE(named.contains("rel_move_type: 1, axis_mask: [false, false, true, false, false, false]")) << named;
    EXPECT_TRUE(named.contains("tcp_name: \"\", ucs_name: \"base\"")) << named;
    // field_types lists one type per wire field; Indexed<Load> puts a u8 before Load's four f64
    // fields.
    EXPECT_EQ((field_types<RelL>), (std::array<std::string_view, 4>{"u8", "bool", "f64", "u8"}));
    EXPECT_EQ((field_types<Indexed<Load>>), (std::array<std::string_view, 5>{"u8", "f64", "f64", "f64", "f64"}));
}

// Every record of the controller reads back what it writes, field for field.
template <class R>
void expect_round_trip(const std::string& text) {
    // Decoding and then re-encoding must give back the same text, so each sample must already be
    // in the encoder's own number format.
    auto value = from_str<R>(text);
    ASSERT_TRUE(value.has_value()) << R::record_name << ": " << value.error().display();
    EXPECT_EQ(to_string(*value), text) << R::record_name;
}

TEST(Records, RoundTripTheirWireLayouts) {
    expect_round_trip<RelJ>("2,1,0.5");
    expect_round_trip<RelL>("5,0,1.25,0");
    // 37 fields: 2, then 12 numbers, 7 flags, 6 numbers, 2 names, 7 values and the id.
    expect_round_trip<WayPointRel>("1,0," + numbers(12) + ",3,1,0,1,0,1,0," + numbers(6) + ",tcp,ucs,1,2,3,1,0,4,1,id");
    // 33 fields: 24 numbers followed by 9 values.
    expect_round_trip<WayPointEx>(numbers(24) + ",25,100,5,1,0,0,0,0,0");
    // 23 fields: 12 numbers, 2 names, 8 values and the id.
    expect_round_trip<WayPoint>(numbers(12) + ",tcp,ucs,1,2,3,4,1,0,5,1,id");
    // 29 fields: like WayPoint but with six more numbers before the id.
    expect_round_trip<WayPoint2>(numbers(12) + ",tcp,ucs,1,2,3,4,1,0,5,1," + numbers(6) + ",id");
    // 27 fields: 18 numbers, 6 values, 2 names and the id.
    expect_round_trip<MoveC>(numbers(18) + ",1,2,1,2,3,4,tcp,ucs,id");
    expect_round_trip<StartPushMovePathJ>("my_path,25,5");
    expect_round_trip<StartPushMovePathL>("my_path,25,100,5,Base,Tcp");
    expect_round_trip<RobotFlag>("1,0,1,7,200,1,0,1,0,1,0,1");
    expect_round_trip<CmdPose>(numbers(12));
    expect_round_trip<BoxInfo>("1,0,24.5,0.25,0,1");
}

// Given the same member values, the two move records write identical text; the type tells them
// apart, not the encoding.
TEST(Records, MoveJAndMoveLShareTheirText) {
    MoveJ joint;
    MoveL linear;
    joint.pose = linear.pose = {1, 2, 3, 4, 5, 6};
    joint.tcp_name = linear.tcp_name = "tcp";
    joint.velocity = linear.velocity = 0.5;
    joint.io_bit = linear.io_bit = 4;
    EXPECT_EQ(to_string(joint), to_string(linear));
}

TEST(Records, LoadAndBatchPathEncoding) {
    // The mass comes first, followed by the three array values flattened.
    EXPECT_EQ(to_string(Load{1.5, {0, 0, 0.1}}), "1.5,0,0,0.1");
    PushMovePaths path;
    path.name = "p";
    // Only the last value is set, so 35 default zeros come before the 9, after the default move
    // type 0 and the count, which is always written as 6.
    path.points[5][5] = 9;
    EXPECT_EQ(to_string(path), "p,0,6," + zeros(35) + ",9");
}

// A text member is written as it is, so a comma in a name shifts the fields and
// the record no longer reads back.
TEST(Records, CommaInTextBreaksTheReadBack) {
    StartPushMovePathL path{"my,path", 25, 100, 5, "Base", "Tcp"};
    const std::string text = to_string(path);
    // Text members are written without any escaping.
    EXPECT_EQ(text, "my,path,25,100,5,Base,Tcp");
    auto back = from_str<StartPushMovePathL>(text);
    ASSERT_FALSE(back.has_value());
    // Reading splits at every comma, so the name becomes "my" and "path" falls into the first f64
    // field.
    EXPECT_EQ(back.error().message(), "exception f64, find path");
    StartPushMovePathJ joint_path{"a,b", 25, 5};
    auto joint_back = from_str<StartPushMovePathJ>(to_string(joint_path));
    ASSERT_FALSE(joint_back.has_value());
    // Here the name becomes "a" and "b" is read where an f64 is expected.
    EXPECT_EQ(joint_back.error().message(), "exception f64, find b");
    // All three members decode, and the leftover "x" then fails the count check.
    EXPECT_EQ(from_str<StartPushMovePathJ>("a,25,5,x").error().message(),
              "invalid number of arguments of StartPushMovePathJ");
}

}  // namespace
