#include "viruzor/codec.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

namespace viruzor {
namespace {

// By length: the iterator-pair overload of append takes the slower replace path.
void append_range(std::string& out, const char* first, const char* last) {
    out.append(first, static_cast<std::size_t>(last - first));
}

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
// value's decimal order of magnitude, saturated, for telling overflow from underflow
// when from_chars reports a literal out of range.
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

template <WireUnsigned T>
void Serde<T>::write(std::string& out, T value) {
    std::array<char, std::numeric_limits<T>::digits10 + 1> buffer{};
    append_range(out, buffer.data(), std::to_chars(buffer.data(), buffer.data() + buffer.size(), value).ptr);
}

template <WireUnsigned T>
Result<T> Serde<T>::read(std::string_view text) {
    if (auto value = parse_unsigned(text, std::numeric_limits<T>::max())) return static_cast<T>(*value);
    return std::unexpected(deserialize_failure(name, text));
}

template struct Serde<std::uint8_t>;
template struct Serde<std::uint16_t>;

void Serde<double>::write(std::string& out, double value) {
    if (std::isnan(value)) {
        out += "NaN";
        return;
    }
    if (std::isinf(value)) {
        out += value < 0 ? "-inf" : "inf";
        return;
    }
    // The text is laid out here and appended once. The longest is the smallest
    // subnormal: "-0." then 323 zeros and its digit.
    std::array<char, 352> text;  // written before it is read
    char* t = text.data();
    if (std::signbit(value)) *t++ = '-';
    const double magnitude = std::fabs(value);
    // Whole numbers below 10^15 (zeros, speeds, counts) are their own shortest digits.
    if (magnitude < 1e15 && magnitude == std::trunc(magnitude)) {
        t = std::to_chars(t, text.data() + text.size(), static_cast<std::uint64_t>(magnitude)).ptr;
        append_range(out, text.data(), t);
        return;
    }
    // The shortest round-trip digits come from the scientific form; fixed form
    // would print large values' exact binary expansion (1e23 as
    // "99999999999999991611392") instead of the shortest digits padded with zeros.
    std::array<char, 32> scientific;
    const char* const end = std::to_chars(scientific.data(), scientific.data() + scientific.size(), magnitude,
                                          std::chars_format::scientific)
                                .ptr;
    // "d[.ddd]e±x": gather the significant digits and the decimal exponent.
    std::array<char, 20> digits;
    long count = 0;
    const char* p = scientific.data();
    for (; *p != 'e'; ++p)
        if (*p != '.') digits[static_cast<std::size_t>(count++)] = *p;
    int exponent = 0;
    std::from_chars(*(p + 1) == '+' ? p + 2 : p + 1, end, exponent);
    const long point = exponent + 1L;  // digits before the decimal point
    if (point <= 0) {
        *t++ = '0';
        *t++ = '.';
        t = std::fill_n(t, -point, '0');
        t = std::copy_n(digits.data(), count, t);
    } else if (point >= count) {
        t = std::copy_n(digits.data(), count, t);
        t = std::fill_n(t, point - count, '0');
    } else {
        t = std::copy_n(digits.data(), point, t);
        *t++ = '.';
        t = std::copy_n(digits.data() + point, count - point, t);
    }
    append_range(out, text.data(), t);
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
    } else if (body.empty() || !(is_digit(body.front()) || body.front() == '.')) {
        // Other words ("nan(1)"), a second sign, whitespace.
        return std::unexpected(deserialize_failure(name, text));
    } else {
        // Starting at a digit or point, from_chars reads exactly the decimal form
        // (no hex without being asked) and stops early at anything else.
        auto [end, error] = std::from_chars(body.data(), body.data() + body.size(), value);
        if (end != body.data() + body.size()) return std::unexpected(deserialize_failure(name, text));
        if (error == std::errc::result_out_of_range) {
            // Beyond the range: an infinity for a large literal, zero for a tiny one.
            auto magnitude = check_decimal(body);
            if (!magnitude) return std::unexpected(deserialize_failure(name, text));
            value = *magnitude > 0 ? std::numeric_limits<double>::infinity() : 0.0;
        } else if (error != std::errc{}) {
            return std::unexpected(deserialize_failure(name, text));
        }
    }
    return negative ? -value : value;
}

}  // namespace viruzor
