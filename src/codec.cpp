#include "viruzor/codec.hpp"

#include <charconv>
#include <cmath>
#include <limits>

namespace viruzor {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equals_ignoring_case(std::string_view text, std::string_view word) {
    if (text.size() != word.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i)
        if (lower(text[i]) != word[i]) return false;
    return true;
}

// Checks the decimal form: digits with at most one point (at least one digit in
// all), then optionally e/E, an optional sign and at least one digit. Returns the
// value's decimal order of magnitude, saturated, for telling overflow from underflow.
std::optional<long long> check_decimal(std::string_view text) {
    std::size_t i = 0;
    const std::size_t n = text.size();
    long long integer_digits = 0;  // significant digits before the point
    long long leading_fraction_zeros = 0;
    bool seen_significant = false;
    std::size_t digits = 0;
    for (; i < n && is_digit(text[i]); ++i, ++digits) {
        if (text[i] != '0') seen_significant = true;
        if (seen_significant && integer_digits < 1'000'000'000) ++integer_digits;
    }
    if (i < n && text[i] == '.') {
        for (++i; i < n && is_digit(text[i]); ++i, ++digits) {
            if (text[i] != '0') seen_significant = true;
            if (!seen_significant && leading_fraction_zeros < 1'000'000'000) ++leading_fraction_zeros;
        }
    }
    if (digits == 0) return std::nullopt;
    long long exponent = 0;
    if (i < n && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        bool negative = false;
        if (i < n && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
        if (i == n) return std::nullopt;
        for (; i < n && is_digit(text[i]); ++i)
            if (exponent < 1'000'000'000) exponent = exponent * 10 + (text[i] - '0');
        if (negative) exponent = -exponent;
    }
    if (i != n) return std::nullopt;
    return integer_digits > 0 ? integer_digits + exponent : exponent - leading_fraction_zeros;
}

}  // namespace

RobotException deserialize_failure(std::string_view type_name, std::string_view text) {
    std::string message("exception ");
    message.append(type_name).append(", find ").append(text);
    return RobotException::deserialize(std::move(message));
}

std::optional<std::uint32_t> parse_unsigned(std::string_view text, std::uint32_t max) {
    std::size_t i = (!text.empty() && text.front() == '+') ? 1 : 0;
    if (i == text.size()) return std::nullopt;
    std::uint32_t value = 0;
    for (; i < text.size(); ++i) {
        if (!is_digit(text[i])) return std::nullopt;
        value = value * 10 + static_cast<std::uint32_t>(text[i] - '0');
        if (value > max) return std::nullopt;
    }
    return value;
}

Result<bool> Serde<bool>::read(std::string_view text) {
    if (text == "1") return true;
    if (text == "0") return false;
    return std::unexpected(deserialize_failure(name, text));
}

void Serde<std::uint8_t>::write(std::string& out, std::uint8_t value) {
    std::array<char, 4> buffer{};
    out.append(buffer.data(), std::to_chars(buffer.data(), buffer.data() + buffer.size(), value).ptr);
}

Result<std::uint8_t> Serde<std::uint8_t>::read(std::string_view text) {
    if (auto value = parse_unsigned(text, 0xFF)) return static_cast<std::uint8_t>(*value);
    return std::unexpected(deserialize_failure(name, text));
}

void Serde<std::uint16_t>::write(std::string& out, std::uint16_t value) {
    std::array<char, 6> buffer{};
    out.append(buffer.data(), std::to_chars(buffer.data(), buffer.data() + buffer.size(), value).ptr);
}

Result<std::uint16_t> Serde<std::uint16_t>::read(std::string_view text) {
    if (auto value = parse_unsigned(text, 0xFFFF)) return static_cast<std::uint16_t>(*value);
    return std::unexpected(deserialize_failure(name, text));
}

void Serde<double>::write(std::string& out, double value) {
    if (std::isnan(value)) {
        out += "NaN";
        return;
    }
    if (std::isinf(value)) {
        out += value < 0 ? "-inf" : "inf";
        return;
    }
    // The shortest round-trip digits come from the scientific form; fixed form
    // would print large values' exact binary expansion (1e23 as
    // "99999999999999991611392") instead of the shortest digits padded with zeros.
    std::array<char, 32> buffer{};
    const char* const end = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                          std::chars_format::scientific).ptr;
    const char* p = buffer.data();
    if (*p == '-') out += *p++;
    // "d[.ddd]e±x": gather the significant digits and the decimal exponent.
    std::array<char, 20> digits{};
    std::size_t count = 0;
    for (; *p != 'e'; ++p)
        if (*p != '.') digits[count++] = *p;
    int exponent = 0;
    std::from_chars(*(p + 1) == '+' ? p + 2 : p + 1, end, exponent);
    const auto point = static_cast<long>(exponent) + 1;  // digits before the decimal point
    const auto significant = static_cast<long>(count);
    if (point <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-point), '0');
        out.append(digits.data(), count);
    } else if (point >= significant) {
        out.append(digits.data(), count);
        out.append(static_cast<std::size_t>(point - significant), '0');
    } else {
        out.append(digits.data(), static_cast<std::size_t>(point));
        out += '.';
        out.append(digits.data() + point, static_cast<std::size_t>(significant - point));
    }
}

Result<double> Serde<double>::read(std::string_view text) {
    std::string_view body = text;
    bool negative = false;
    if (!body.empty() && (body.front() == '+' || body.front() == '-')) {
        negative = body.front() == '-';
        body.remove_prefix(1);
    }
    double value = 0;
    if (equals_ignoring_case(body, "inf") || equals_ignoring_case(body, "infinity")) {
        value = std::numeric_limits<double>::infinity();
    } else if (equals_ignoring_case(body, "nan")) {
        value = std::numeric_limits<double>::quiet_NaN();
    } else {
        auto magnitude = check_decimal(body);
        if (!magnitude) return std::unexpected(deserialize_failure(name, text));
        auto [end, error] = std::from_chars(body.data(), body.data() + body.size(), value);
        if (error == std::errc::result_out_of_range) {
            value = *magnitude > 0 ? std::numeric_limits<double>::infinity() : 0.0;
        } else if (error != std::errc{} || end != body.data() + body.size()) {
            return std::unexpected(deserialize_failure(name, text));
        }
    }
    return negative ? -value : value;
}

}  // namespace viruzor
