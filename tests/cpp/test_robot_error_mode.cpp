// The controller's failure codes (read as JSON numbers) and its state-machine modes.
#include "viruzor/robot_error.hpp"
#include "viruzor/robot_mode.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace viruzor;

struct ErrorRow {
    std::string text;
    RobotError error;
    std::string_view display;
    std::string_view debug;
};

class RobotErrorCodes : public testing::TestWithParam<ErrorRow> {};

// Each row is decoded, then checked against its display and debug names, and then converted to an
// exception whose kind must be UnprocessableInstructionError and whose message must equal the
// display text. ASSERT_TRUE stops the test early, so a failed result is never dereferenced.
TEST_P(RobotErrorCodes, DecodeWithTexts) {
    const auto& row = GetParam();
    auto error = from_str<RobotError>(row.text);
    ASSERT_TRUE(error.has_value()) << error.error().display();
    EXPECT_EQ(*error, row.error);
    EXPECT_EQ(display(*error), row.display);
    EXPECT_EQ(debug_name(*error), row.debug);
    const auto exception = to_exception(*error);
    EXPECT_EQ(exception.kind(), robot_behavior::ExceptionKind::UnprocessableInstructionError);
    EXPECT_EQ(exception.message(), row.display);
}

// Whitespace is only accepted as space, tab, CR or LF around the number. The last two rows show
// that these decode like the bare number.
INSTANTIATE_TEST_SUITE_P(
    Table, RobotErrorCodes,
    testing::Values(ErrorRow{"0", RobotError::NoError, "No error", "NoError"},
                    ErrorRow{"1", RobotError::NoNameError, "No name error", "NoNameError"},
                    ErrorRow{"40000", RobotError::ControllerNotInit, "Controller not init", "ControllerNotInit"},
                    ErrorRow{"40034", RobotError::RECParametersError, "REC parameters error", "RECParametersError"},
                    ErrorRow{"40056", RobotError::RECCmdFormatError, "REC cmd format error", "RECCmdFormatError"},
                    ErrorRow{"65535", RobotError::IoError, "Io error", "IoError"},
                    // JSON allows whitespace around the number.
                    ErrorRow{" 1 ", RobotError::NoNameError, "No name error", "NoNameError"},
                    ErrorRow{"\t\r\n40034\n", RobotError::RECParametersError, "REC parameters error",
                             "RECParametersError"}));

class RobotErrorRefused : public testing::TestWithParam<std::string> {};

// A refused text must give a DeserializeError whose message is the full type path followed by the
// input exactly as given.
TEST_P(RobotErrorRefused, NamesTypeAndText) {
    auto error = from_str<RobotError>(GetParam());
    ASSERT_FALSE(error.has_value());
    EXPECT_EQ(error.error().kind(), robot_behavior::ExceptionKind::DeserializeError);
    EXPECT_EQ(error.error().message(), "exception viruzor::robot_error::RobotError, find " + GetParam());
}

// Refused inputs include codes with no enumerator (2, 40001), numbers past 65535 or past 64 bits,
// leading zeros, signs, fractions, exponents, blank text, trailing tokens, other JSON types,
// vertical tab and form feed, and comments. The std::string constructors with explicit lengths
// keep embedded NUL bytes, which a plain literal would cut off.
INSTANTIATE_TEST_SUITE_P(Texts, RobotErrorRefused,
                         testing::Values("2", "40001", "65536", "01", "+1", "-1", "-0", "1.0", "1e0", "", " ", "1 2",
                                         "1,", "\"1\"", "[1]", "null", "true", "x", "18446744073709551616",
                                         "99999999999999999999999", "\v1", "\f1", "1/**/",
                                         "\xEF\xBB\xBF"
                                         "1",
                                         std::string("1\0junk", 6), std::string("1\0", 2), std::string("\0", 1)));

struct ModeCase {
    std::string text;
    int mode;
};

class RobotModes : public testing::TestWithParam<ModeCase> {};

// Every decoded mode must keep its expected value, and is_standing_still must hold only for 33.
TEST_P(RobotModes, OutOfRangeReadsAsZero) {
    auto mode = from_str<RobotMode>(GetParam().text);
    ASSERT_TRUE(mode.has_value()) << mode.error().display();
    EXPECT_EQ(mode->value(), GetParam().mode);
    EXPECT_EQ(mode->is_standing_still(), GetParam().mode == 33);
}

// Unlike RobotError, a plus sign and leading zeros are accepted here. 43 and 255 still decode, but
// they read as 0.
INSTANTIATE_TEST_SUITE_P(Texts, RobotModes,
                         testing::Values(ModeCase{"33", 33}, ModeCase{"+33", 33}, ModeCase{"033", 33}, ModeCase{"1", 1},
                                         ModeCase{"42", 42}, ModeCase{"32", 32}, ModeCase{"0", 0}, ModeCase{"43", 0},
                                         ModeCase{"255", 0}));

class RobotModeRefused : public testing::TestWithParam<std::string> {};

TEST_P(RobotModeRefused, NamesTypeAndText) {
    auto mode = from_str<RobotMode>(GetParam());
    ASSERT_FALSE(mode.has_value());
    EXPECT_EQ(mode.error().kind(), robot_behavior::ExceptionKind::DeserializeError);
    EXPECT_EQ(mode.error().message(), "exception viruzor::robot_mode::RobotMode, find " + GetParam());
}

// 256 and 1000 are refused, unlike 43 and 255. Surrounding whitespace is refused here, though
// RobotError accepts it.
INSTANTIATE_TEST_SUITE_P(Texts, RobotModeRefused,
                         testing::Values("256", "", "+", "-1", " 33", "33 ", "33.0", "3x", "1000"));

// Construction straight from each uint8 keeps 0 through 42 and turns 43 through 255 into 0. For
// example, 42 gives 42 and 43 gives 0.
TEST(RobotModeValue, EveryNumberMapsIntoRange) {
    for (int reported = 0; reported <= 255; ++reported) {
        const RobotMode mode(static_cast<std::uint8_t>(reported));
        EXPECT_EQ(mode.value(), reported <= 42 ? reported : 0) << reported;
    }
}

}  // namespace
