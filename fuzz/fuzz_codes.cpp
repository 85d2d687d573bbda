// RobotError and RobotMode, and the scalar fields beneath every payload. The
// input is "type\0text": the type's name, then one field's text.
//
// Besides the round trip: an accepted decimal reads as the C library's strtod or
// strtoul reads it (nearest value, ties to even), error codes carry their texts
// and modes stay within 0..42.
#include <array>
#include <cerrno>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz_support.hpp"
#include "viruzor/robot_error.hpp"
#include "viruzor/robot_mode.hpp"

namespace {

using namespace viruzor;

void check_error_code(std::string_view input, std::string_view text) {
    auto code = fuzz::check_round_trip<RobotError>(input, text);
    if (!code) return;
    if (display(*code).empty() || debug_name(*code).empty())
        fuzz::property_failed("a decoded error code has a text and a name", input, text);
    // The decoded code's exception must be an UnprocessableInstructionError whose message is
    // exactly the code's display text.
    const auto exception = to_exception(*code);
    if (exception.kind() != robot_behavior::ExceptionKind::UnprocessableInstructionError ||
        exception.message() != display(*code))
        fuzz::property_failed("an error code becomes an UnprocessableInstructionError", input, exception.debug());
}

void check_mode(std::string_view input, std::string_view text) {
    auto mode = fuzz::check_round_trip<RobotMode>(input, text);
    if (mode && mode->value() > RobotMode::highest) fuzz::property_failed("a mode lies in 0..42", input, text);
}

// Any text holding i, I, n or N skips the strtod comparison below; these letters cover strtod's
// infinity and NaN spellings.
bool is_word(std::string_view text) { return text.find_first_of("iInN") != std::string_view::npos; }

void check_double(std::string_view input, std::string_view text) {
    auto value = fuzz::check_round_trip<double>(input, text);
    if (!value) return;
    const std::string encoded = to_string(*value);
    // Only finite values are held to the no-exponent rule; infinities and NaN are written as
    // words.
    if (std::isfinite(*value) && encoded.find_first_of("eE") != std::string::npos)
        fuzz::property_failed("a finite f64 is written without an exponent", input, encoded);
    if (is_word(text)) return;
    // strtod needs a NUL-terminated string, which a string_view does not promise, so the text is
    // copied first.
    const std::string copy(text);
    char* end = nullptr;
    const double reference = std::strtod(copy.c_str(), &end);
    // The decoded text must be consumed whole by strtod, and fuzz::same counts NaN as equal to NaN
    // and -0 as different from 0.
    if (end != copy.c_str() + copy.size() || !fuzz::same(reference, *value))
        fuzz::property_failed("an accepted decimal reads as strtod reads it", input, encoded);
}

template <class T>
void check_unsigned(std::string_view input, std::string_view text) {
    auto value = fuzz::check_round_trip<T>(input, text);
    if (!value) return;
    const std::string copy(text);
    // errno is cleared so that only an ERANGE from this strtoul call counts.
    errno = 0;
    const unsigned long reference = std::strtoul(copy.c_str(), nullptr, 10);
    // The comparison is done in unsigned long. For example, if "300" decoded as a u8, the stored
    // value could not equal 300, so the check fails.
    if (errno != 0 || reference != *value)
        fuzz::property_failed("an accepted unsigned reads as strtoul reads it", input, to_string(*value));
}

void check_bool(std::string_view input, std::string_view text) { (void)fuzz::check_round_trip<bool>(input, text); }

// run_named picks a row by name. A name that matches no row goes to the row at its byte sum modulo
// 6.
constexpr std::array checks{
    fuzz::Named{"error", &check_error_code},
    fuzz::Named{"mode", &check_mode},
    fuzz::Named{"f64", &check_double},
    fuzz::Named{"u8", &check_unsigned<std::uint8_t>},
    fuzz::Named{"u16", &check_unsigned<std::uint16_t>},
    fuzz::Named{"bool", &check_bool},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return fuzz::run_named(checks, data, size);
}
