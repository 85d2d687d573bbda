/*
 * Maps each RobotError to its member name and display text through a table built from the
 * VIRUZOR_ROBOT_ERRORS list, found by numeric code with a linear scan. display and debug_name give
 * an empty view for a code with no row, and to_exception turns the display text into an
 * unprocessable RobotException. Serde writes an error as its uint16 value and reads one back only
 * when the whole text is a single unsigned JSON integer naming a known row.
 */
#include "viruzor/robot_error.hpp"

#include <array>
#include <nlohmann/json.hpp>

namespace viruzor {
namespace {

struct ErrorRow {
    RobotError error;
    std::string_view member;
    std::string_view text;
};

// Rows keep the order of the macro list; find returns the first row whose code matches, so if two
// members shared a code, the earlier one would win.
constexpr std::array error_table{
#define ERROR_ROW(member, code, text) ErrorRow{RobotError::member, #member, text},
    VIRUZOR_ROBOT_ERRORS(ERROR_ROW)
#undef ERROR_ROW
};

const ErrorRow* find(std::uint64_t code) {
    for (const auto& row : error_table)
        if (static_cast<std::uint64_t>(row.error) == code) return &row;
    return nullptr;
}

// Accepts exactly one unsigned integer; any other JSON value is refused.
struct NumberReader : nlohmann::json_sax<nlohmann::json> {
    // Set only by number_unsigned, so it stays empty unless the text held a non-negative integer.
    std::optional<std::uint64_t> number;
    bool null() override { return false; }
    bool boolean(bool) override { return false; }
    // The JSON reader reports a negative integer here, so "-1" is refused, as is "3.0" below as a
    // float.
    bool number_integer(number_integer_t) override { return false; }
    bool number_unsigned(number_unsigned_t value) override {
        number = value;
        return true;
    }
    bool number_float(number_float_t, const string_t&) override { return false; }
    bool string(string_t&) override { return false; }
    bool binary(binary_t&) override { return false; }
    bool start_object(std::size_t) override { return false; }
    bool key(string_t&) override { return false; }
    bool end_object() override { return false; }
    bool start_array(std::size_t) override { return false; }
    bool end_array() override { return false; }
    // Returning false on every refusal makes sax_parse itself return false.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }
};

}  // namespace

std::string_view display(RobotError error) noexcept {
    const auto* row = find(static_cast<std::uint64_t>(error));
    return row != nullptr ? row->text : std::string_view{};
}

std::string_view debug_name(RobotError error) noexcept {
    const auto* row = find(static_cast<std::uint64_t>(error));
    return row != nullptr ? row->member : std::string_view{};
}

RobotException to_exception(RobotError error) { return RobotException::unprocessable(std::string(display(error))); }

void Serde<RobotError>::write(std::string& out, RobotError error) {
    Serde<std::uint16_t>::write(out, static_cast<std::uint16_t>(error));
}

Result<RobotError> Serde<RobotError>::read(std::string_view text) {
    // The JSON reader would skip a leading byte-order mark and stop at a NUL as if
    // the text ended there; the whole field must be the number (blanks, tabs and
    // line ends around it aside).
    if (text.starts_with("\xEF\xBB\xBF") || text.find('\0') != std::string_view::npos)
        return std::unexpected(deserialize_failure(name, text));
    NumberReader reader;
    const bool ok = nlohmann::json::sax_parse(text.begin(), text.end(), &reader, nlohmann::json::input_format_t::json,
                                              /*strict=*/true, /*ignore_comments=*/false);
    // With strict parsing, text after the number fails the parse; a well-formed number such as one
    // with no row in the table still ends in the failure below.
    if (ok && reader.number) {
        if (const auto* row = find(*reader.number)) return row->error;
    }
    return std::unexpected(deserialize_failure(name, text));
}

}  // namespace viruzor
