// Property: over a large sample of bit patterns, the f64 encoding reads back bit
// for bit, uses positional notation only, and carries no more significant digits
// than the shortest decimal that reads back, found independently with printf/strtod.
#include "viruzor/codec.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

namespace {

using viruzor::Serde;

// The fewest significant digits p for which "%.{p-1}e" reads back as `value`.
// Round-trip is monotone in p (the p+1-digit rounding is never farther from the
// value than the p-digit one), so a binary search over 1..17 finds it.
int shortest_digits(double value) {
    auto round_trips = [value](int digits) {
        char text[40];
        std::snprintf(text, sizeof text, "%.*e", digits - 1, value);
        return std::strtod(text, nullptr) == value;
    };
    int low = 1;
    int high = 17;
    while (low < high) {
        const int mid = (low + high) / 2;
        if (round_trips(mid)) high = mid;
        else low = mid + 1;
    }
    return low;
}

// Significant digits of a positional text: all digits, less leading and trailing zeros.
int significant_digits(const std::string& text) {
    std::string digits;
    for (char c : text)
        if (c >= '0' && c <= '9') digits += c;
    const auto first = digits.find_first_not_of('0');
    if (first == std::string::npos) return 1;  // zero
    const auto last = digits.find_last_not_of('0');
    return static_cast<int>(last - first + 1);
}

// "-"? digits ("." digits)?, with no redundant zeros at either end.
bool positional(const std::string& text) {
    std::size_t i = text.starts_with('-') ? 1 : 0;
    const std::size_t integer_start = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
    const std::size_t integer_digits = i - integer_start;
    if (integer_digits == 0 || (integer_digits > 1 && text[integer_start] == '0')) return false;
    if (i == text.size()) return true;
    if (text[i++] != '.') return false;
    const std::size_t fraction_start = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
    return i == text.size() && i > fraction_start && text.back() != '0';
}

// Random bit patterns weighted towards the interesting regions of the format.
double sample(std::mt19937_64& random) {
    const std::uint64_t bits = random();
    const std::uint64_t sign = bits & 0x8000'0000'0000'0000ULL;
    const std::uint64_t mantissa = bits & 0x000F'FFFF'FFFF'FFFFULL;
    switch (random() % 9) {
        case 0: return std::bit_cast<double>(sign | mantissa);  // subnormal
        case 1: return std::bit_cast<double>(sign | (std::uint64_t{0x7FE - random() % 4} << 52) | mantissa);  // huge
        case 2: return std::bit_cast<double>(sign | (std::uint64_t{1 + random() % 4} << 52) | mantissa);  // tiny normal
        case 3: return std::bit_cast<double>(sign | (std::uint64_t{1023 - 30 + random() % 60} << 52) | mantissa);
        case 4: return std::bit_cast<double>(sign | (std::uint64_t{1023 + 40 + random() % 40} << 52) | mantissa);
        case 5: return std::bit_cast<double>(sign | (std::uint64_t{random() % 0x7FF} << 52));  // powers of two
        case 6: {  // whole numbers of every size up to 2^54
            const auto whole = static_cast<double>(bits >> (10 + random() % 54));
            return sign != 0 ? -whole : whole;
        }
        default: return std::bit_cast<double>(bits);  // anything, NaN and infinities included
    }
}

TEST(F64Property, ShortestPositionalAndExact) {
    std::mt19937_64 random(20240611);
    constexpr int samples = 1'000'000;
    std::string text;
    int failures = 0;
    for (int n = 0; n < samples && failures < 10; ++n) {
        const double value = sample(random);
        text.clear();
        Serde<double>::write(text, value);
        auto back = Serde<double>::read(text);
        const bool ok = [&] {
            if (!back) return false;
            if (std::isnan(value)) return text == "NaN" && std::isnan(*back);
            if (std::isinf(value)) return text == (value < 0 ? "-inf" : "inf") && *back == value;
            return std::bit_cast<std::uint64_t>(*back) == std::bit_cast<std::uint64_t>(value) && positional(text) &&
                   significant_digits(text) <= shortest_digits(value);
        }();
        if (!ok) {
            ++failures;
            ADD_FAILURE() << "bits " << std::hex << std::bit_cast<std::uint64_t>(value) << " encoded as " << text;
        }
    }
}

}  // namespace
