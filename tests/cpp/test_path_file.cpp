// Path files: real files on disk, decoded through the streaming loader.
#include <gtest/gtest.h>
#include <unistd.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "robot_behavior/arm.hpp"
#include "robot_behavior/path_file.hpp"

namespace {

using namespace robot_behavior;
using Path = std::vector<MotionType<6>>;

// Exercises load_path_file<N> end to end by writing JSON text into files under the test temp
// directory and checking what the streaming loader makes of them. Well-formed files must decode to
// the listed motion targets in file order. Malformed content must throw an InternalFault whose
// text is unwrap_prefix plus a message naming the first error with its line and column, while a
// file that cannot be opened comes back as a returned NetworkError. Other cases check exact double
// rounding, values split across the loader's first buffer boundary, arity following the
// joint-count parameter, and that ArmBehavior's move_path_from_file passes the decoded list to
// move_path and returns its status.
std::string write_file(const std::string& name, const std::string& content) {
    // The process id in the name keeps test processes that share the temp directory from
    // overwriting each other's files.
    const auto path = std::filesystem::path(testing::TempDir()) / ("viruzor_path_" + std::to_string(::getpid()) + name);
    // The unnamed stream is flushed and closed at the end of this statement, so the whole content
    // is on disk before the path is returned.
    std::ofstream(path, std::ios::binary) << content;
    return path.string();
}

// Turns all three outcomes into one string, so a malformed case that unexpectedly loads or returns
// an error fails with a readable "loaded" or "returned ..." instead of a bare mismatch.
std::string fault_text(const std::string& content) {
    const auto path = write_file("fault.json", content);
    try {
        auto loaded = load_path_file<6>(path);
        return loaded ? "loaded" : "returned " + loaded.error().debug();
    } catch (const InternalFault& fault) {
        return fault.text();
    }
}

// Brace-initialises a six-joint target, so expected paths stay short.
motion::Joint<6> joint(double a, double b, double c, double d, double e, double f) { return {{a, b, c, d, e, f}}; }

// ---- well-formed files --------------------------------------------------------

struct Valid {
    const char* name;
    std::string content;
    Path expected;
    // Makes gtest print only the case name when a parameter is shown in a failure message.
    friend void PrintTo(const Valid& v, std::ostream* os) { *os << v.name; }
};

class ValidPathFile : public testing::TestWithParam<Valid> {};

TEST_P(ValidPathFile, LoadsTargetsInFileOrder) {
    auto loaded = load_path_file<6>(write_file("valid.json", GetParam().content));
    ASSERT_TRUE(loaded.has_value()) << loaded.error().display();
    EXPECT_EQ(*loaded, GetParam().expected);
}

// Expected value for every CartesianQuat spelling below: rotation first, translation second, the
// same order as the two-array form.
const motion::CartesianQuat quat{{0.5, 0.5, 0.5, 0.5}, {1, 2, 3}};

// The generator turns each case's name into the test-name suffix, so names must stay valid gtest
// identifiers.
INSTANTIATE_TEST_SUITE_P(
    Files, ValidPathFile,
    testing::Values(
        Valid{"IntegersReadAsFloats", R"([{"Joint":[1,2,3,4,5,6]},{"Joint":[0,-1,2e0,3.5,-4.25,1E2]}])",
              Path{joint(1, 2, 3, 4, 5, 6), joint(0, -1, 2, 3.5, -4.25, 100)}},
        Valid{"EveryKind",
              R"([ {"JointVel": [1, 2, 3, 4, 5, 6]},
                   {"CartesianEuler": [0.1, 0.2, 0.3, 0.4, 0.5, 0.6]},
                   {"CartesianVel": [6, 5, 4, 3, 2, 1]},
                   {"Position": [7, 8, 9]},
                   {"PositionVel": [-7, -8, -9]} ]
              )",
              Path{motion::JointVel<6>{{1, 2, 3, 4, 5, 6}}, motion::CartesianEuler{{0.1, 0.2, 0.3, 0.4, 0.5, 0.6}},
                   motion::CartesianVel{{6, 5, 4, 3, 2, 1}}, motion::Position{{7, 8, 9}},
                   motion::PositionVel{{-7, -8, -9}}}},
        Valid{"QuatObjectEitherOrderArrayFormAndSkippedMembers",
              R"([{"CartesianQuat":{"rotation":[0.5,0.5,0.5,0.5],"translation":[1,2,3]}},
                  {"CartesianQuat":{"translation":[1,2,3],"rotation":[0.5,0.5,0.5,0.5]}},
                  {"CartesianQuat":[[0.5,0.5,0.5,0.5],[1,2,3]]},
                  {"CartesianQuat":{"frame":{"name":"Base","rotation":[[1]]},"translation":[1,2,3],
                                    "note":null,"rotation":[0.5,0.5,0.5,0.5],"tags":[true,"x",{}]}}])",
              Path{quat, quat, quat, quat}},
        Valid{"EmptyArray", " \n[ ]\n\t", Path{}},
        Valid{"MixedKindsAreNotThisLayersBusiness", R"([{"CartesianEuler":[1,2,3,4,5,6]},{"Joint":[1,2,3,4,5,6]}])",
              Path{motion::CartesianEuler{{1, 2, 3, 4, 5, 6}}, joint(1, 2, 3, 4, 5, 6)}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- malformed files: the first error, with its line and column ------------------

struct Malformed {
    const char* name;
    std::string content;
    std::string description;  // after the unwrap prefix
    friend void PrintTo(const Malformed& m, std::ostream* os) { *os << m.name; }
};

class MalformedPathFile : public testing::TestWithParam<Malformed> {};

TEST_P(MalformedPathFile, IsAnInternalFaultNamingTheFirstError) {
    // Every fault text starts with unwrap_prefix, so the tables list only the part after it.
    EXPECT_EQ(fault_text(GetParam().content), std::string(unwrap_prefix) + GetParam().description);
}

const std::string padding(8168, ' ');  // puts the 23rd character of an element at the last byte of the first buffer

INSTANTIATE_TEST_SUITE_P(
    Files, MalformedPathFile,
    testing::Values(
        Malformed{"UnknownKindListsAllSeven", R"([{"joint":[1,2,3,4,5,6]}])",
                  R"(unknown kind "joint", expected one of Joint, JointVel, CartesianQuat, CartesianEuler, )"
                  "CartesianVel, Position, PositionVel at line 1 column 9"},
        Malformed{"FiveNumbers", R"([{"Joint":[1,2,3,4,5]}])",
                  "invalid length 5, expected an array of 6 numbers at line 1 column 21"},
        Malformed{"SevenNumbersFailsAtTheSeventh", "[\n  {\"Joint\": [1, 2, 3, 4, 5, 6,\n 77]}]",
                  "invalid length, expected an array of 6 numbers and found more at line 3 column 3"},
        Malformed{"PositionOfFour", R"([{"Position":[1,2,3,4]}])",
                  "invalid length, expected an array of 3 numbers and found more at line 1 column 21"},
        Malformed{"BareKindName", R"(["Joint"])",
                  R"(invalid type: string "Joint", expected an object with one member named after its kind )"
                  "at line 1 column 8"},
        Malformed{"NotANumber", R"([{"Position":[1,"2",3]}])",
                  R"(invalid type: string "2", expected a number at line 1 column 19)"},
        Malformed{"NestedArrayForNumber", R"([{"CartesianEuler":[1,[2],3,4,5,6]}])",
                  "invalid type: array, expected a number at line 1 column 23"},
        Malformed{"ValueNotAnArray", R"([{"Joint":{"values":[1,2,3,4,5,6]}}])",
                  "invalid type: object, expected an array of 6 numbers at line 1 column 11"},
        Malformed{"TopLevelObject", R"({"Joint":[1,2,3,4,5,6]})",
                  "invalid type: object, expected an array of motion targets at line 1 column 1"},
        Malformed{"SecondMember", R"([{"Joint":[1,2,3,4,5,6],"JointVel":[1,2,3,4,5,6]}])",
                  R"(unexpected second member "JointVel", a target is an object with exactly one member )"
                  "at line 1 column 34"},
        Malformed{"NoMember", "[{ }]",
                  "missing kind, a target is an object with one member named after its kind at line 1 column 4"},
        Malformed{"QuatDuplicateRotation",
                  R"([{"CartesianQuat":{"rotation":[1,0,0,0],"rotation":[1,0,0,0],"translation":[1,2,3]}}])",
                  R"(duplicate member "rotation" at line 1 column 50)"},
        Malformed{"QuatMissingTranslation", R"([{"CartesianQuat":{"rotation":[1,0,0,0]}}])",
                  R"(missing member "translation" at line 1 column 40)"},
        Malformed{"QuatRotationOfThree", R"([{"CartesianQuat":{"rotation":[1,0,0],"translation":[1,2,3]}}])",
                  "invalid length 3, expected an array of 4 numbers at line 1 column 37"},
        Malformed{"QuatArrayOfOne", R"([{"CartesianQuat":[[1,0,0,0]]}])",
                  "invalid length 1, expected an array of 2 arrays (rotation, translation) at line 1 column 29"},
        Malformed{"QuatArrayOfThree", R"([{"CartesianQuat":[[1,0,0,0],[1,2,3],[4]]}])",
                  "invalid length, expected an array of 2 arrays (rotation, translation) and found more "
                  "at line 1 column 38"},
        Malformed{"TrailingCharacters", "[]\n\n  ]", "trailing characters at line 3 column 3"},
        Malformed{"TrailingSecondValue", R"([{"Joint":[1,2,3,4,5,6]}] [])", "trailing characters at line 1 column 27"},
        Malformed{"SyntaxErrorFromTheJsonLibrary", "[{\"Joint\":[1,2,3,4,5,6]},\n]",
                  "syntax error while parsing value - unexpected ']'; expected '[', '{', or a literal "
                  "at line 2 column 1"},
        Malformed{"EmptyFile", "",
                  "syntax error while parsing value - unexpected end of input; expected '[', '{', or a literal "
                  "at line 1 column 1"},
        Malformed{"NumberOverflow", R"([{"Position":[1e999,2,3]}])",
                  "number overflow parsing '1e999' at line 1 column 19"},
        Malformed{"ErrorInTheSecondBuffer", "[" + std::string(9000, '\n') + R"(   {"Position":[1,2]}])",
                  "invalid length 2, expected an array of 3 numbers at line 9001 column 20"},
        Malformed{"NumberEndingAtTheBufferEdge", "[" + padding + R"({"Joint":[1,2,3,4,5,6,7]}])",
                  "invalid length, expected an array of 6 numbers and found more at line 1 column 8192"},
        Malformed{"NumberEndingAtTheBufferEdgeAfterNewlines",
                  "[" + std::string(100, '\n') + padding.substr(100) + R"({"Joint":[1,2,3,4,5,6,7]}])",
                  "invalid length, expected an array of 6 numbers and found more at line 101 column 8091"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- numbers read to the exactly rounded double ---------------------------------------

TEST(PathFileNumbers, ReadToTheExactlyRoundedDouble) {
    // Each text is decoded as the first Position value and must produce exactly the listed double,
    // covering subnormal rounding, underflow to zero, ties-to-even at 2^53, integers wider than 64
    // bits, and signed zero.
    const std::vector<std::pair<std::string, double>> cases{
        {"2.2250738585072011e-308", 2.2250738585072011e-308},  // just below the smallest normal
        {"2.4703282292062327e-324", 0.0},                      // below half the smallest subnormal
        {"2.4703282292062328e-324", 4.9406564584124654e-324},  // just above it
        {"1.7976931348623157e308", 1.7976931348623157e308},
        {"1e23", 1e23},
        {"9007199254740993", 9007199254740992.0},          // 2^53 + 1: ties to even
        {"18446744073709551617", 18446744073709551616.0},  // beyond 64-bit integers
        {"0.30000000000000004", 0.30000000000000004},
        {"-0", -0.0},
        {"-0.0", -0.0},
        {"1e-400", 0.0},
        {"123456789012345678901234567890e-10", 12345678901234567890.123456789},
    };
    for (const auto& [text, expected] : cases) {
        auto loaded = load_path_file<6>(write_file("number.json", "[{\"Position\":[" + text + ",0,0]}]"));
        ASSERT_TRUE(loaded.has_value());
        const auto value = std::get<motion::Position>(loaded->at(0)).values[0];
        // Comparing the bit patterns rather than the doubles is what makes -0.0 differ from 0.0
        // and checks the exact rounding, since == treats both zeros as equal.
        EXPECT_EQ(std::bit_cast<std::uint64_t>(value), std::bit_cast<std::uint64_t>(expected)) << text;
    }
}

TEST(PathFileNumbers, MinusZeroAcrossTheBufferEdge) {
    // "-" is the last byte but one of the first buffer, "0" the last.
    const std::string content = "[" + std::string(8176, ' ') + R"({"Position":[-0,1,2]}])";
    // "[" plus 8176 spaces puts "{" at index 8177, and "-" is 13 characters further into the
    // element.
    ASSERT_EQ(content.find("-0"), 8190U);
    auto loaded = load_path_file<6>(write_file("minus_zero.json", content));
    ASSERT_TRUE(loaded.has_value());
    // Only the sign bit tells -0 from 0, so this fails if the minus sign is lost when the number
    // is split across the boundary.
    EXPECT_TRUE(std::signbit(std::get<motion::Position>(loaded->at(0)).values[0]));
}

// ---- files that cannot be read --------------------------------------------------------

TEST(PathFileAccess, MissingFileIsAReturnedNetworkError) {
    // The open failure is returned rather than thrown and carries the OS message with its error
    // number.
    auto loaded = load_path_file<6>("/nonexistent/viruzor/path.json");
    ASSERT_FALSE(loaded.has_value());
    EXPECT_EQ(loaded.error(), RobotException::network("No such file or directory (os error 2)"));
}

// A directory opens, so its failure comes from reading: the decoding fails, not the open.
TEST(PathFileAccess, DirectoryIsAFaultOfTheRead) {
    try {
        (void)load_path_file<6>(testing::TempDir());
        // Reached only if the loader returns, whether with a value or an error, which this test
        // counts as a failure.
        ADD_FAILURE() << "a directory loaded";
    } catch (const InternalFault& fault) {
        // Unlike the syntax errors, the read error is reported at column 0.
        EXPECT_EQ(fault.text(),
                  std::string(robot_behavior::unwrap_prefix) + "Is a directory (os error 21) at line 1 column 0");
    }
}

TEST(PathFileArity, JointArraysFollowTheArmsJointCount) {
    // The Position target has three numbers whatever the arm's joint count; only Joint arrays
    // change length.
    const auto path = write_file("three.json", R"([{"Joint":[1,2,3]},{"Position":[4,5,6]}])");
    auto loaded = load_path_file<3>(path);
    ASSERT_TRUE(loaded.has_value());
    EXPECT_EQ(loaded->at(0), (MotionType<3>{motion::Joint<3>{{1, 2, 3}}}));
    // With six joints the three-number Joint array is malformed, so the same file now throws.
    EXPECT_THROW((void)load_path_file<6>(path), InternalFault);
}

// ---- move_path_from_file hands the decoded list to the driver's move_path -------------------

class RecordingArm : public ArmBehavior<6> {
public:
    std::vector<Path> paths;
    Status move_to(MotionType<6>) override { return {}; }
    Status move_to_async(MotionType<6>) override { return {}; }
    Status move_rel(MotionType<6>) override { return {}; }
    Status move_rel_async(MotionType<6>) override { return {}; }
    Status move_path(Path path) override {
        paths.push_back(std::move(path));
        return std::unexpected(RobotException::unprocessable("from move_path"));
    }
    // Returns a default joint state.
    Result<ArmState<6>> read_state(ArmStateType) override { return ArmState<6>{state::Joint<6>{}}; }
};

TEST(MovePathFromFile, ReachesMovePathWithTheDecodedListAndReturnsItsResult) {
    RecordingArm arm;
    const auto status = arm.move_path_from_file(write_file("arm.json", R"([{"Joint":[1,2,3,4,5,6]}])"));
    // The status equals move_path's own error, so move_path_from_file returns what move_path
    // returned.
    EXPECT_EQ(status, Status(std::unexpected(RobotException::unprocessable("from move_path"))));
    ASSERT_EQ(arm.paths.size(), 1U);
    EXPECT_EQ(arm.paths[0], Path{joint(1, 2, 3, 4, 5, 6)});
}

TEST(MovePathFromFile, UnreadableOrMalformedFilesNeverReachMovePath) {
    RecordingArm arm;
    // A missing file comes back as a returned NetworkError, matched here by its kind only.
    EXPECT_EQ(arm.move_path_from_file("/nonexistent/path.json").error().kind(), ExceptionKind::NetworkError);
    // "[{}]" is a target with no member, which the loader throws on.
    EXPECT_THROW((void)arm.move_path_from_file(write_file("bad.json", "[{}]")), InternalFault);
    // Neither failure gave move_path a path to record.
    EXPECT_TRUE(arm.paths.empty());
}

}  // namespace
