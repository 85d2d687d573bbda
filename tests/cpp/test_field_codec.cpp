// The field codec's scalars, arrays and tuples: what each decoder accepts and
// how it re-encodes, what it refuses and with which message, and the f64 forms.
#include "viruzor/codec.hpp"
#include "viruzor/records.hpp"

#include <gtest/gtest.h>

#include "codec_test_support.hpp"

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <tuple>
#include <vector>

namespace {

using namespace viruzor;

using viruzor::codec_testing::Decoder;
using viruzor::codec_testing::reencode;

// One row of a decode table: the type name used in failure output, the decoder under test, the
// input text and the expected outcome. Accepted and Refused share this struct, so the suite a row
// is instantiated in decides whether outcome is a re-encoding or a message.
struct DecodeCase {
    std::string_view type;
    Decoder decode;
    std::string text;
    std::string outcome;  // the re-encoding when accepted, the message when refused
};

// gtest finds this overload by argument-dependent lookup and uses it to name a failing parameter,
// so a failure reads like u8 <- "256" rather than a byte dump of the struct.
void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.type << " <- \"" << c.text << '"'; }

// Each decoder reads the text as the named type and, when that succeeds, writes the value back
// out. A test therefore sees the normalised text: u8 "+7" comes back as "7".
constexpr Decoder boolean = reencode<bool>;
constexpr Decoder u8 = reencode<std::uint8_t>;
constexpr Decoder u16 = reencode<std::uint16_t>;
constexpr Decoder f64 = reencode<double>;
constexpr Decoder text = reencode<std::string>;
constexpr Decoder unit = reencode<Unit>;
constexpr Decoder f64x6 = reencode<std::array<double, 6>>;
constexpr Decoder f64x3 = reencode<std::array<double, 3>>;
constexpr Decoder u16x6 = reencode<std::array<std::uint16_t, 6>>;
constexpr Decoder boolx6 = reencode<std::array<bool, 6>>;
// Three rows of six doubles, read from one flat text of 18 comma-separated fields, filled row by
// row.
constexpr Decoder rows = reencode<std::array<std::array<double, 6>, 3>>;
constexpr Decoder u8_bool = reencode<std::tuple<std::uint8_t, bool>>;
constexpr Decoder u8_text = reencode<std::tuple<std::uint8_t, std::string>>;
constexpr Decoder u8_pose = reencode<std::tuple<std::uint8_t, Pose>>;
constexpr Decoder u8_text_pose = reencode<std::tuple<std::uint8_t, std::string, Pose>>;
constexpr Decoder f64_u16 = reencode<std::pair<double, std::uint16_t>>;

// Exactly the 18 fields that rows needs. The refusal table appends ",19" to it to show how a
// surplus field is read.
const std::string eighteen = "1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18";

class Accepted : public testing::TestWithParam<DecodeCase> {};

TEST_P(Accepted, DecodesAndReencodes) {
    const auto& c = GetParam();
    auto result = c.decode(c.text);
    // The streamed message is evaluated only when the assertion fails, that is when result holds
    // an error, so calling error() there is valid.
    ASSERT_TRUE(result.has_value()) << result.error().display();
    EXPECT_EQ(*result, c.outcome);
}

// Integers accept one leading '+' and leading zeros, and drop both when re-encoded. At top level a
// String takes the whole text, commas and quotes included. Unit ignores its input entirely and
// encodes as nothing.
INSTANTIATE_TEST_SUITE_P(Scalars, Accepted,
                         testing::Values(DecodeCase{"bool", boolean, "1", "1"}, DecodeCase{"bool", boolean, "0", "0"},
                                         DecodeCase{"u8", u8, "255", "255"}, DecodeCase{"u8", u8, "+7", "7"},
                                         DecodeCase{"u8", u8, "007", "7"}, DecodeCase{"u8", u8, "0", "0"},
                                         DecodeCase{"u16", u16, "65535", "65535"},
                                         DecodeCase{"u16", u16, "+00065535", "65535"},
                                         DecodeCase{"String", text, "a b,\"c\"", "a b,\"c\""},
                                         DecodeCase{"String", text, "", ""},
                                         DecodeCase{"()", unit, "anything, at all", ""}));

INSTANTIATE_TEST_SUITE_P(
    F64Forms, Accepted,
    testing::Values(DecodeCase{"f64", f64, "1.0", "1"}, DecodeCase{"f64", f64, "1e0", "1"},
                    DecodeCase{"f64", f64, "+1", "1"}, DecodeCase{"f64", f64, "1.", "1"},
                    DecodeCase{"f64", f64, ".5", "0.5"}, DecodeCase{"f64", f64, "-.5", "-0.5"},
                    DecodeCase{"f64", f64, "1e3", "1000"}, DecodeCase{"f64", f64, "1E+3", "1000"},
                    DecodeCase{"f64", f64, "25E-1", "2.5"}, DecodeCase{"f64", f64, "-0", "-0"},
                    DecodeCase{"f64", f64, "000.000", "0"}, DecodeCase{"f64", f64, "NaN", "NaN"},
                    DecodeCase{"f64", f64, "nan", "NaN"}, DecodeCase{"f64", f64, "-NAN", "NaN"},
                    DecodeCase{"f64", f64, "inf", "inf"}, DecodeCase{"f64", f64, "+Inf", "inf"},
                    DecodeCase{"f64", f64, "-infinity", "-inf"}, DecodeCase{"f64", f64, "INFINITY", "inf"},
                    // Out of range is not a failure: overflow reads as infinity, underflow as zero.
                    DecodeCase{"f64", f64, "1e400", "inf"}, DecodeCase{"f64", f64, "-1e400", "-inf"},
                    DecodeCase{"f64", f64, "1e-400", "0"}, DecodeCase{"f64", f64, "-1e-400", "-0"},
                    DecodeCase{"f64", f64, "0.0000001e-99999999999", "0"},
                    DecodeCase{"f64", f64, "1e99999999999", "inf"}, DecodeCase{"f64", f64, "1.8e308", "inf"},
                    DecodeCase{"f64", f64, "2.4703282292062327e-324", "0"}, DecodeCase{"f64", f64, "0e99999", "0"},
                    // Nearest value, ties to even.
                    DecodeCase{"f64", f64, "9007199254740993", "9007199254740992"},
                    DecodeCase{"f64", f64, "9007199254740995", "9007199254740996"},
                    DecodeCase{"f64", f64, "0.30000000000000004", "0.30000000000000004"},
                    DecodeCase{"f64", f64, "2.4703282292062328e-324", "0." + std::string(323, '0') + "5"}));

// A tuple takes one field per scalar element and six fields for a [f64; 6] element, then ignores
// any fields left over. A String inside a tuple takes a single field, so "0,a,b" keeps only "a",
// and "0," gives an empty String that re-encodes as "0,".
INSTANTIATE_TEST_SUITE_P(Composites, Accepted,
                         testing::Values(DecodeCase{"[f64; 6]", f64x6, "1,2,3,4,5,6", "1,2,3,4,5,6"},
                                         DecodeCase{"[f64; 6]", f64x6, "1.50,-0,2e1,+4,5,6", "1.5,-0,20,4,5,6"},
                                         DecodeCase{"[bool; 6]", boolx6, "1,0,1,0,0,1", "1,0,1,0,0,1"},
                                         DecodeCase{"[[f64; 6]; 3]", rows, eighteen, eighteen},
                                         DecodeCase{"(u8, bool)", u8_bool, "3,1", "3,1"},
                                         // Fields beyond the last element are ignored.
                                         DecodeCase{"(u8, bool)", u8_bool, "3,1,9", "3,1"},
                                         DecodeCase{"(u8, String)", u8_text, "0,a,b", "0,a"},
                                         DecodeCase{"(u8, String)", u8_text, "0,", "0,"},
                                         DecodeCase{"(u8, [f64; 6])", u8_pose, "0,1,2,3,4,5,6", "0,1,2,3,4,5,6"},
                                         DecodeCase{"(u8, String, [f64; 6])", u8_text_pose, "0,p,1,2,3,4,5,6,x",
                                                    "0,p,1,2,3,4,5,6"},
                                         DecodeCase{"(f64, u16)", f64_u16, "0.5,7", "0.5,7"}));

class Refused : public testing::TestWithParam<DecodeCase> {};

TEST_P(Refused, FailsWithMessage) {
    const auto& c = GetParam();
    auto result = c.decode(c.text);
    // The streamed *result is evaluated only when the assertion fails, that is when decoding
    // unexpectedly succeeded and there is a value to print.
    ASSERT_FALSE(result.has_value()) << "decoded as " << *result;
    EXPECT_EQ(result.error().kind(), robot_behavior::ExceptionKind::DeserializeError);
    // Messages are compared exactly, so any change of spacing or type name in the codec's messages
    // breaks these rows.
    EXPECT_EQ(result.error().message(), c.outcome);
}

// Scalars must match the whole text: no whitespace, at most one '+', no hex, and no minus sign
// even on zero. bool takes only "0" or "1", so "01" is refused although u8 accepts "007". Values
// past the type's range fail instead of wrapping. Each message is "exception <type>, find <text>",
// with the text copied verbatim, spaces included.
INSTANTIATE_TEST_SUITE_P(
    Scalars, Refused,
    testing::Values(
        DecodeCase{"bool", boolean, "true", "exception bool, find true"},
        DecodeCase{"bool", boolean, "2", "exception bool, find 2"},
        DecodeCase{"bool", boolean, "10", "exception bool, find 10"},
        DecodeCase{"bool", boolean, "01", "exception bool, find 01"},
        DecodeCase{"bool", boolean, " 1", "exception bool, find  1"},
        DecodeCase{"bool", boolean, "", "exception bool, find "}, DecodeCase{"u8", u8, "256", "exception u8, find 256"},
        DecodeCase{"u8", u8, "-0", "exception u8, find -0"}, DecodeCase{"u8", u8, "", "exception u8, find "},
        DecodeCase{"u8", u8, "+", "exception u8, find +"}, DecodeCase{"u8", u8, "++1", "exception u8, find ++1"},
        DecodeCase{"u8", u8, "1 ", "exception u8, find 1 "}, DecodeCase{"u8", u8, "1,2", "exception u8, find 1,2"},
        DecodeCase{"u8", u8, "0x1", "exception u8, find 0x1"},
        DecodeCase{"u8", u8, "99999999999999999999", "exception u8, find 99999999999999999999"},
        DecodeCase{"u16", u16, "65536", "exception u16, find 65536"},
        DecodeCase{"u16", u16, "1.0", "exception u16, find 1.0"}));

// f64 refuses surrounding whitespace, a bare sign or point, incomplete exponents, hexadecimal
// forms, NaN payload syntax, partial or overlong infinity words, digit separators and suffixes.
// Each failure quotes the whole input.
INSTANTIATE_TEST_SUITE_P(F64Forms, Refused,
                         testing::Values(DecodeCase{"f64", f64, " 1", "exception f64, find  1"},
                                         DecodeCase{"f64", f64, "1 ", "exception f64, find 1 "},
                                         DecodeCase{"f64", f64, "\t1", "exception f64, find \t1"},
                                         DecodeCase{"f64", f64, "1,", "exception f64, find 1,"},
                                         DecodeCase{"f64", f64, "", "exception f64, find "},
                                         DecodeCase{"f64", f64, ".", "exception f64, find ."},
                                         DecodeCase{"f64", f64, "-", "exception f64, find -"},
                                         DecodeCase{"f64", f64, "+-1", "exception f64, find +-1"},
                                         DecodeCase{"f64", f64, "1e", "exception f64, find 1e"},
                                         DecodeCase{"f64", f64, "1e+", "exception f64, find 1e+"},
                                         DecodeCase{"f64", f64, "e5", "exception f64, find e5"},
                                         DecodeCase{"f64", f64, "1.2.3", "exception f64, find 1.2.3"},
                                         DecodeCase{"f64", f64, "0x1p3", "exception f64, find 0x1p3"},
                                         DecodeCase{"f64", f64, "0x10", "exception f64, find 0x10"},
                                         DecodeCase{"f64", f64, "nan(123)", "exception f64, find nan(123)"},
                                         DecodeCase{"f64", f64, "nan()", "exception f64, find nan()"},
                                         DecodeCase{"f64", f64, "infin", "exception f64, find infin"},
                                         DecodeCase{"f64", f64, "infinityy", "exception f64, find infinityy"},
                                         DecodeCase{"f64", f64, "1_000", "exception f64, find 1_000"},
                                         DecodeCase{"f64", f64, "1d", "exception f64, find 1d"}));

// A wrong element count is reported under the array's own type name with the whole text. A field
// that fails to decode is reported as that element's type and field instead, so a bad seventh
// field is an f64 error, and an empty text fails as one empty f64 field. For rows, the message for
// 19 fields shows the surplus field read as a fourth [f64; 6].
INSTANTIATE_TEST_SUITE_P(
    Composites, Refused,
    testing::Values(DecodeCase{"[f64; 6]", f64x6, "1,2,3,4,5", "exception [f64; 6], find 1,2,3,4,5"},
                    DecodeCase{"[f64; 6]", f64x6, "1,2,3,4,5,6,7", "exception [f64; 6], find 1,2,3,4,5,6,7"},
                    DecodeCase{"[f64; 3]", f64x3, "1,2", "exception [f64; 3], find 1,2"},
                    // Every element is decoded before the count is compared.
                    DecodeCase{"[f64; 6]", f64x6, "1,2,x,4,5,6", "exception f64, find x"},
                    DecodeCase{"[f64; 6]", f64x6, "1,2,3,4,5,6,x", "exception f64, find x"},
                    DecodeCase{"[f64; 6]", f64x6, "", "exception f64, find "},
                    DecodeCase{"[f64; 6]", f64x6, "1,2,,4,5,6", "exception f64, find "},
                    DecodeCase{"[u16; 6]", u16x6, "1,2,x,4,5,6", "exception u16, find x"},
                    DecodeCase{"[bool; 6]", boolx6, "1,0,1,0,1", "exception [bool; 6], find 1,0,1,0,1"},
                    DecodeCase{"[[f64; 6]; 3]", rows, "1,2,3,4,5,6,7,8,9,10,11,12",
                               "exception [[f64; 6]; 3], find 1,2,3,4,5,6,7,8,9,10,11,12"},
                    DecodeCase{"[[f64; 6]; 3]", rows, eighteen + ",19", "exception [f64; 6], find 19"},
                    DecodeCase{"(u8, bool)", u8_bool, "3,2", "exception bool, find 2"},
                    DecodeCase{"(u8, bool)", u8_bool, "x,2", "exception u8, find x"},
                    DecodeCase{"(u8, [f64; 6])", u8_pose, "0,1,2,3", "exception [f64; 6], find 1,2,3"},
                    DecodeCase{"(f64, u16)", f64_u16, "1,70000", "exception u16, find 70000"}));

// A tuple element with no field left fails; the message is ours to choose.
TEST(Tuple, MissingFieldIsDeserializeError) {
    // Each of these tuples reads its u8 from "3" and then finds no field for its second element.
    // Only the error kind and a non-empty message are fixed.
    for (Decoder decode : {u8_bool, u8_text, u8_pose, u8_text_pose}) {
        auto result = decode("3");
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().kind(), robot_behavior::ExceptionKind::DeserializeError);
        EXPECT_FALSE(result.error().message().empty());
    }
}

// A double and the exact text to_string must produce for it.
struct EncodeCase {
    double value;
    std::string text;
};

class F64Encoding : public testing::TestWithParam<EncodeCase> {};

// to_string writes positional notation with the shortest digits that read back to the same double,
// and never an exponent.
TEST_P(F64Encoding, ShortestPositional) { EXPECT_EQ(to_string(GetParam().value), GetParam().text); }

// Trace for ldexp(1.0, 70): the exact value is 1180591620717411303424, the shortest round-tripping
// digits are 11805916207174113, and these are padded with zeros to the same 22 digits. NaN loses
// its sign; negative zero and negative infinity keep theirs.
INSTANTIATE_TEST_SUITE_P(
    Values, F64Encoding,
    testing::Values(EncodeCase{1.0, "1"}, EncodeCase{100.0, "100"}, EncodeCase{0.5, "0.5"}, EncodeCase{-0.0, "-0"},
                    EncodeCase{0.0, "0"}, EncodeCase{-1.5, "-1.5"}, EncodeCase{123.456, "123.456"},
                    EncodeCase{0.1 + 0.2, "0.30000000000000004"}, EncodeCase{1e-7, "0.0000001"},
                    EncodeCase{1e21, "1000000000000000000000"},
                    // Large values: the shortest digits padded with zeros, not the exact binary expansion.
                    EncodeCase{1e23, "100000000000000000000000"},
                    EncodeCase{std::ldexp(1.0, 70), "1180591620717411300000"},
                    EncodeCase{std::numeric_limits<double>::max(), "17976931348623157" + std::string(292, '0')},
                    EncodeCase{-std::numeric_limits<double>::denorm_min(), "-0." + std::string(323, '0') + "5"},
                    EncodeCase{std::numeric_limits<double>::quiet_NaN(), "NaN"},
                    EncodeCase{-std::numeric_limits<double>::quiet_NaN(), "NaN"},
                    EncodeCase{std::numeric_limits<double>::infinity(), "inf"},
                    EncodeCase{-std::numeric_limits<double>::infinity(), "-inf"}));

// Booleans encode as 1 and 0. Tuple, pair and nested array elements are joined by commas with no
// brackets. A String element is written raw, so "a,b" stays unescaped; the u8_text decode row
// shows such text reading back as "a" alone.
TEST(Encoding, ScalarsAndComposites) {
    EXPECT_EQ(to_string(true), "1");
    EXPECT_EQ(to_string(false), "0");
    EXPECT_EQ(to_string(std::uint8_t{0}), "0");
    EXPECT_EQ(to_string(std::uint8_t{255}), "255");
    EXPECT_EQ(to_string(std::uint16_t{65535}), "65535");
    EXPECT_EQ(to_string(std::tuple<std::uint8_t, bool>{3, true}), "3,1");
    EXPECT_EQ(to_string(std::tuple<std::uint8_t, std::string>{0, "a,b"}), "0,a,b");
    EXPECT_EQ(to_string(std::pair<double, double>{0.5, -2}), "0.5,-2");
    // Value-initialised to zeros. Setting [2][5] shows rows are flattened in row order, putting it
    // in the 18th field.
    std::array<std::array<double, 6>, 3> servo{};
    servo[2][5] = 18;
    EXPECT_EQ(to_string(servo), "0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,18");
    // Writing appends to what the buffer holds.
    std::string out = "x,";
    Serde<double>::write(out, 2.5);
    EXPECT_EQ(out, "x,2.5");
}

// Composite names are built from element names: arrays as "[elem; N]", tuples as "(a, b)". fields
// counts flat scalar fields: 3 × 6 = 18 for the rows type, and 1 + 1 + 6 = 8 for a u8, a String
// and a Pose, so a String counts as one field.
TEST(TypeNames, ComposedFromElements) {
    EXPECT_EQ((Serde<std::array<double, 6>>::name), "[f64; 6]");
    EXPECT_EQ((Serde<std::array<std::uint16_t, 6>>::name), "[u16; 6]");
    EXPECT_EQ((Serde<std::array<std::array<double, 6>, 3>>::name), "[[f64; 6]; 3]");
    EXPECT_EQ((Serde<std::tuple<double, std::uint16_t>>::name), "(f64, u16)");
    EXPECT_EQ((Serde<std::tuple<double, double>>::name), "(f64, f64)");
    EXPECT_EQ(Serde<Unit>::name, "()");
    EXPECT_EQ((Serde<std::array<std::array<double, 6>, 3>>::fields), 18U);
    EXPECT_EQ((Serde<std::tuple<std::uint8_t, std::string, Pose>>::fields), 8U);
}

// EXPECT_EQ passes for -0.0 against 0.0 because IEEE comparison treats them as equal, so signbit
// is what shows the sign survived. NaN needs isnan because NaN never compares equal, not even to
// itself.
TEST(F64Reading, NegativeZeroAndNaNKeepTheirNature) {
    auto negative_zero = from_str<double>("-0.0");
    ASSERT_TRUE(negative_zero.has_value());
    EXPECT_TRUE(std::signbit(*negative_zero));
    EXPECT_EQ(*negative_zero, 0.0);
    auto nan = from_str<double>("NaN");
    ASSERT_TRUE(nan.has_value());
    EXPECT_TRUE(std::isnan(*nan));
}

// Numbers decode in one pass where every field is a plain decimal, and field by
// field otherwise: either way an array or a record of numbers holds what each of
// its fields reads as alone, or fails as its first failing field does.
class NumberRuns : public ::testing::TestWithParam<std::string> {};

// What `fields` read one at a time as numbers: the values, or the first failure.
Result<std::vector<double>> one_by_one(const std::vector<std::string>& fields) {
    std::vector<double> values;
    for (const auto& field : fields) {
        auto value = from_str<double>(field);
        // Stops at the first field that fails and returns its error unchanged. That is the error a
        // whole-record decode is required to report.
        if (!value) return std::unexpected(value.error());
        values.push_back(*value);
    }
    return values;
}

std::string joined(const std::vector<std::string>& fields) {
    std::string text;
    // Gives comma-separated text with no leading or trailing comma; an empty list gives an empty
    // string.
    for (std::size_t i = 0; i < fields.size(); ++i) text.append(i == 0 ? "" : ",").append(fields[i]);
    return text;
}

// Compares bit patterns, so 0 and -0 differ, except that any NaN matches any NaN whatever its sign
// or payload bits.
bool same_number(double a, double b) {
    return std::isnan(a) ? std::isnan(b) : std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}

// Requires the same success or failure as the field-by-field reference. On failure it requires the
// same error and displayed text; on success, the same count and identical bits at each position.
// values is read only after success is confirmed.
template <class Decoded, class Values>
void expect_as_one_by_one(const Result<Decoded>& decoded, const Values& values,
                          const std::vector<std::string>& fields) {
    const auto expected = one_by_one(fields);
    ASSERT_EQ(decoded.has_value(), expected.has_value()) << joined(fields);
    if (!expected) {
        EXPECT_EQ(decoded.error(), expected.error()) << joined(fields);
        EXPECT_EQ(decoded.error().display(), expected.error().display()) << joined(fields);
        return;
    }
    ASSERT_EQ(values.size(), expected->size());
    for (std::size_t i = 0; i < values.size(); ++i)
        EXPECT_TRUE(same_number(values[i], (*expected)[i])) << joined(fields) << " field " << i;
}

TEST_P(NumberRuns, ArrayAndRecordHoldWhatEachFieldReads) {
    // The test input goes in a Pose's first, a middle and its last field. Every other field is a
    // plain decimal, so the substituted field alone decides the outcome.
    for (std::size_t at : {0U, 3U, 5U}) {
        std::vector<std::string> fields{"12.5", "-45.000000000000014", "0", "179.99999999999997", ".25", "-1"};
        fields[at] = GetParam();
        const auto pose = from_str<Pose>(joined(fields));
        // When decoding fails, Pose{} only fills the parameter; the helper returns before reading
        // values.
        expect_as_one_by_one(pose, pose ? *pose : Pose{}, fields);
    }
    // Positions in the 24-field ActPose: the very first field, the first of the second group, the
    // last of the third group and the very last.
    for (std::size_t at : {0U, 6U, 17U, 23U}) {
        std::vector<std::string> fields(24, "143.38340075067575");
        fields[at] = GetParam();
        const auto reply = from_str<ActPose>(joined(fields));
        std::vector<double> values;
        // Flattens the four groups in member order, so values[i] lines up with field i of the
        // text.
        if (reply)
            for (const Pose* group : {&reply->joint, &reply->pose, &reply->extra1, &reply->extra2})
                values.insert(values.end(), group->begin(), group->end());
        expect_as_one_by_one(reply, values, fields);
    }
}

// Inputs cover decimals that need exact rounding, signs, exponents, out-of-range magnitudes,
// infinity and NaN spellings. They also cover malformed fields: empty, padded, hexadecimal,
// doubled signs, stray punctuation and trailing non-ASCII bytes.
INSTANTIATE_TEST_SUITE_P(Fields, NumberRuns,
                         ::testing::Values("3.1415926535897931", "-0", "+0.5", "-.5", ".5", "5.", "1e3", "-1E-3",
                                           "1e400", "-1e400", "1e-400", "4.9406564584124654e-324", "9007199254740993",
                                           "inf", "-Infinity", "nan", "NaN", "1e", "1e+", "", " 1", "1 ", "0x10",
                                           "1.5.2", "--1", "+-1", ".", "-", "+", "1;", "1\xC3\xA9"));

TEST(NumberRuns, RecordCountsItsFields) {
    // 23 and 25 are one field short and one over; 48 is two whole records. Every field is a valid
    // number, so each must fail with the record's own count failure rather than an element error.
    for (std::size_t count : {23U, 25U, 48U}) {
        const std::vector<std::string> fields(count, "-0.12345678901234566");
        const auto reply = from_str<ActPose>(joined(fields));
        ASSERT_FALSE(reply.has_value()) << count;
        EXPECT_EQ(reply.error().display(), Serde<ActPose>::count_failure().display()) << count;
    }
    // A Pose reports a surplus field differently: with the generic deserialize failure naming its
    // Serde name and the whole text.
    const auto pose = from_str<Pose>(joined(std::vector<std::string>(7, "1.0000000000000002")));
    ASSERT_FALSE(pose.has_value());
    EXPECT_EQ(pose.error(),
              deserialize_failure(Serde<Pose>::name, joined(std::vector<std::string>(7, "1.0000000000000002"))));
}

}  // namespace
