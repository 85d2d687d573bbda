// The one lenient UTF-8 reader, as reply texts and debug literals both use it.
#include "robot_behavior/utf8.hpp"

#include <gtest/gtest.h>

#include <string>

#include "robot_behavior/exception.hpp"

namespace {

// One input and what the lenient reader must make of it: `bytes` goes in, and `text` is the
// expected result with each bad stretch swapped for one replacement character.
struct Utf8Case {
    std::string bytes;
    std::string text;
};

// GoogleTest calls this to show a failing parameter, so a failure prints only the escaped input
// bytes and not the whole struct.
void PrintTo(const Utf8Case& c, std::ostream* os) { *os << testing::PrintToString(c.bytes); }

class LossyUtf8 : public testing::TestWithParam<Utf8Case> {};

TEST_P(LossyUtf8, EachMaximalInvalidSubpartBecomesOneReplacement) {
    // A buffer handed to `utf8_lossy` for it to write into when it has to build a new string. It
    // lives until the comparison on the next line is done.
    std::string scratch;
    EXPECT_EQ(robot_behavior::utf8_lossy(GetParam().bytes, scratch), GetParam().text);
}

// A debug literal reads its text the same way: one replacement per subpart.
TEST_P(LossyUtf8, DebugLiteralsReadTheSameWay) {
    std::string scratch;
    // The reader's output, which the next line quotes beside the raw bytes. The two quoted forms
    // can only match if `quoted` replaces bad bytes exactly where and as often as `utf8_lossy`
    // does.
    const auto valid = robot_behavior::utf8_lossy(GetParam().bytes, scratch);
    EXPECT_EQ(robot_behavior::quoted(GetParam().bytes), robot_behavior::quoted(valid));
}

// The replacement character's UTF-8 bytes, joined to its neighbours by literal concatenation. It
// is undefined once the list ends.
#define FFFD "\xEF\xBF\xBD"
// Some literals are split in two ("a\xFF" "b"), because a hex escape runs on through every hex
// digit after it. Without the split, the following b or 3 would be swallowed into the escape.
INSTANTIATE_TEST_SUITE_P(Sequences, LossyUtf8,
                         testing::Values(Utf8Case{"GrpEnable,OK,;", "GrpEnable,OK,;"},
                                         Utf8Case{"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80",
                                                  "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
                                         Utf8Case{"a\xFF"
                                                  "b",
                                                  "a" FFFD "b"},
                                         Utf8Case{"ReadCurFSM,OK,\xFF"
                                                  "3,;",
                                                  "ReadCurFSM,OK," FFFD "3,;"},
                                         Utf8Case{"\x80\x80", FFFD FFFD},
                                         Utf8Case{"\xC0\xAF", FFFD FFFD},  // overlong lead bytes never start a sequence
                                         Utf8Case{"\xE0\x80\x80", FFFD FFFD FFFD},  // E0 needs A0..BF next
                                         Utf8Case{"\xED\xA0\x80", FFFD FFFD FFFD},  // surrogates
                                         Utf8Case{"\xE2\x82"
                                                  "x",
                                                  FFFD "x"},              // truncated: one replacement
                                         Utf8Case{"\xF0\x9F\x98", FFFD},  // truncated at the end
                                         Utf8Case{"\xF4\x90\x80\x80", FFFD FFFD FFFD FFFD},  // beyond U+10FFFF
                                         Utf8Case{"\xF5\xC3\xA9", FFFD "\xC3\xA9"},
                                         Utf8Case{"12345678\xC3\xA9"
                                                  "12345678\xFF",
                                                  "12345678\xC3\xA9"
                                                  "12345678" FFFD}));
#undef FFFD

TEST(Utf8Step, GivesCodePointsAndLengths) {
    // Twelve bytes: one, two, three and four byte sequences, then a three byte sequence cut after
    // its second byte.
    const std::string text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xE2\x82";
    std::vector<std::pair<char32_t, std::size_t>> steps;
    // The loop moves forward by each step's length, so `next_utf8` must give a length of at least
    // one, or the loop never ends.
    for (std::size_t i = 0; i < text.size();) {
        const auto step = robot_behavior::next_utf8(text, i);
        // For an invalid step the code point is ignored and stored as 0. The cut tail at the end
        // shows up as {0, 2}: both of its leftover bytes are taken in one invalid step.
        steps.emplace_back(step.valid ? step.code_point : 0, step.length);
        i += step.length;
    }
    EXPECT_EQ(steps,
              (std::vector<std::pair<char32_t, std::size_t>>{{U'a', 1}, {0xE9, 2}, {0x20AC, 3}, {0x1F600, 4}, {0, 2}}));
}

}  // namespace
