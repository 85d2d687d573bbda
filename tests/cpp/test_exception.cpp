/*
 * Tests the exception type of robot_behavior: its display and debug texts, the string quoting
 * behind the debug form, building one from an OS error number, unwrap, and the context an
 * exception can carry. Parameterized suites pair each exception with its two expected texts, and
 * each raw string with the exact literal quoted() must return. The unwrap tests check that a
 * success yields its value, and that a failure throws InternalFault. That fault's text is a fixed
 * prefix plus the failure's debug form, and it keeps the failure's context. The context tests show
 * that hints, os_error and origin change neither equality nor either text.
 */
#include "robot_behavior/exception.hpp"

#include <gtest/gtest.h>

#include <any>
#include <cerrno>
#include <chrono>
#include <string>

namespace {

using robot_behavior::ExceptionKind;
using robot_behavior::InternalFault;
using robot_behavior::Result;
using robot_behavior::RobotException;

// One exception with the exact display and debug strings it must produce.
struct DisplayCase {
    RobotException exception;
    std::string display;
    std::string debug;
};

class ExceptionText : public testing::TestWithParam<DisplayCase> {};

// Display is the kind's label, a colon and the raw message. Debug is the kind name with the
// message as a quoted literal, so both are checked for every case.
TEST_P(ExceptionText, DisplayAndDebugForms) {
    const auto& c = GetParam();
    EXPECT_EQ(c.exception.display(), c.display);
    EXPECT_EQ(c.exception.debug(), c.debug);
}

// A default-built exception is the no-error case. An empty message still keeps the label and
// separator, giving "Network exception: " and NetworkError(""). Kinds without a factory used here
// are built from the kind and message directly.
INSTANTIATE_TEST_SUITE_P(
    Kinds, ExceptionText,
    testing::Values(
        DisplayCase{RobotException{}, "none", "NoException"},
        DisplayCase{RobotException::network("No active TCP connection."),
                    "Network exception: No active TCP connection.", R"(NetworkError("No active TCP connection."))"},
        DisplayCase{RobotException::network(""), "Network exception: ", R"(NetworkError(""))"},
        DisplayCase{RobotException::unprocessable("REC parameters error"),
                    "Unprocessable instruction error: REC parameters error",
                    R"(UnprocessableInstructionError("REC parameters error"))"},
        DisplayCase{RobotException{ExceptionKind::ConflictingInstruction, "c"}, "Conflicting instruction error: c",
                    R"(ConflictingInstruction("c"))"},
        DisplayCase{RobotException::invalid("i"), "Invalid instruction error: i", R"(InvalidInstruction("i"))"},
        DisplayCase{RobotException::deserialize("exception u8, find 256"), "Deserialize error: exception u8, find 256",
                    R"(DeserializeError("exception u8, find 256"))"},
        DisplayCase{RobotException{ExceptionKind::UnWarpError, "u"}, "UnWarp error: u", R"(UnWarpError("u"))"},
        // The display text keeps a quote as it is; only the debug literal escapes it.
        DisplayCase{RobotException::deserialize(R"(say "hi")"), R"(Deserialize error: say "hi")",
                    R"(DeserializeError("say \"hi\""))"}));

// A raw input and the literal quoted() must return for it, surrounding double quotes included.
struct QuoteCase {
    std::string text;
    std::string literal;
};

class DebugLiteral : public testing::TestWithParam<QuoteCase> {};

TEST_P(DebugLiteral, EscapesExactly) { EXPECT_EQ(robot_behavior::quoted(GetParam().text), GetParam().literal); }

INSTANTIATE_TEST_SUITE_P(
    Escapes, DebugLiteral,
    testing::Values(QuoteCase{"", R"("")"}, QuoteCase{"plain text", R"("plain text")"}, QuoteCase{"it's", R"("it's")"},
                    QuoteCase{"a\"b\\c", R"("a\"b\\c")"}, QuoteCase{"\t\r\n", R"("\t\r\n")"},
                    QuoteCase{std::string{"a\0b", 3}, R"("a\0b")"}, QuoteCase{"\x01\x1f\x7f", R"("\u{1}\u{1f}\u{7f}")"},
                    // C1 control U+0085, zero-width space U+200B, no-break space U+00A0,
                    // ideographic space U+3000 and a private-use character are not printable.
                    QuoteCase{"\xC2\x85|\xE2\x80\x8B", R"("\u{85}|\u{200b}")"},
                    QuoteCase{"\xC2\xA0|\xE3\x80\x80|\xEE\x80\x80", R"("\u{a0}|\u{3000}|\u{e000}")"},
                    // From the Unicode Character Database: a combining mark (U+093C, a
                    // grapheme extender), a format character (U+08E2), an unassigned
                    // code point (U+0378), the line and paragraph separators.
                    QuoteCase{"\xE0\xA4\xBC|\xE0\xA3\xA2|\xCD\xB8", R"("\u{93c}|\u{8e2}|\u{378}")"},
                    QuoteCase{"\xE2\x80\xA8|\xE2\x80\xA9", R"("\u{2028}|\u{2029}")"},
                    // A mark after its base letter is escaped all the same; an emoji prints.
                    QuoteCase{"k\xE0\xA4\xBC|\xF0\x9F\x98\x80", "\"k\\u{93c}|\xF0\x9F\x98\x80\""},
                    // A byte that is not UTF-8 shows as the replacement character.
                    QuoteCase{"a\xFF"
                              "b",
                              "\"a\xEF\xBF\xBD"
                              "b\""},
                    // Printable non-ASCII passes through unchanged.
                    QuoteCase{"\xC3\xA9\xE6\x97\xA5", "\"\xC3\xA9\xE6\x97\xA5\""}));

// The message is the system's text for the error number followed by "(os error N)", and the kind
// is always NetworkError.
TEST(OsError, BecomesNetworkErrorWithNumber) {
    const auto e = RobotException::from_os_error(ECONNREFUSED);
    EXPECT_EQ(e.kind(), ExceptionKind::NetworkError);
    EXPECT_EQ(e.message(), "Connection refused (os error " + std::to_string(ECONNREFUSED) + ")");
}

// Result is built from std::unexpected, so it behaves like std::expected: unwrap returns the
// value, or throws on an error.
TEST(Unwrap, PassesValueAndFaultsWithDebugForm) {
    EXPECT_EQ(robot_behavior::unwrap(Result<int>{7}), 7);
    try {
        robot_behavior::unwrap(Result<int>{std::unexpected(RobotException::network("No active TCP connection."))});
        // Reached only if unwrap returned on a failure, which the test treats as an error.
        FAIL() << "unwrap of a failure must throw";
    } catch (const InternalFault& fault) {
        EXPECT_EQ(fault.text(),
                  R"(called `Result::unwrap()` on an `Err` value: NetworkError("No active TCP connection."))");
        EXPECT_STREQ(fault.what(), fault.text().c_str());
    }
}

// from_os_error also records the number in context().os_error. Context is mutable through
// context(), yet two exceptions with the same kind and message compare equal and print alike.
TEST(Context, IsNotPartOfTheErrorsIdentityOrTexts) {
    auto with = RobotException::from_os_error(EAGAIN);
    with.context().hints = {"is the controller listening?"};
    const auto without = RobotException::network(with.message());
    EXPECT_EQ(with, without);
    EXPECT_EQ(with.display(), without.display());
    EXPECT_EQ(with.debug(), without.debug());
    EXPECT_EQ(with.context().os_error, EAGAIN);
}

// origin is a std::any, so the string is stored as std::string. A bare literal would be stored as
// const char*, and the any_cast<std::string> below would then throw.
TEST(Unwrap, KeepsTheContextOfTheFailure) {
    auto failure = RobotException::network("No active TCP connection.");
    failure.context().os_error = EPIPE;
    failure.context().origin = std::string("ReadActPos");
    try {
        robot_behavior::unwrap(Result<int>{std::unexpected(failure)});
        FAIL() << "unwrap of a failure must throw";
    } catch (const InternalFault& fault) {
        EXPECT_EQ(fault.context().os_error, EPIPE);
        EXPECT_EQ(std::any_cast<std::string>(fault.context().origin), "ReadActPos");
    }
}

}  // namespace
