/*
 * Decodes UTF-8 strictly, one character at a time, and repairs byte strings that are not valid
 * UTF-8. next_utf8 reports a step's code point, the number of bytes it used and whether they
 * formed a valid character. utf8_lossy returns the input view itself when every step is valid.
 * Otherwise it fills `scratch` with a copy in which each invalid step is replaced, and returns a
 * view of `scratch`. The result therefore lives only as long as the input or `scratch`.
 */
#include "robot_behavior/utf8.hpp"

#include <array>
#include <cstdint>
#include <cstring>

namespace robot_behavior {

// Requires i < bytes.size(). An invalid step's length covers only the bytes before the one that
// failed. For example, E2 82 followed by 'A' gives length 2, and the next step starts at 'A'.
Utf8Step next_utf8(std::string_view bytes, std::size_t i) noexcept {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    if (lead < 0x80) return {lead, 1, true};
    constexpr Utf8Step invalid_byte{0xFFFD, 1, false};
    std::size_t need = 0;
    char32_t value = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    // The second byte's range is narrower after E0, ED, F0 and F4: no overlong
    // forms, no surrogates, nothing beyond U+10FFFF.
    if (lead >= 0xC2 && lead <= 0xDF) {
        need = 1;
        value = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        need = 2;
        value = lead & 0x0Fu;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        need = 3;
        value = lead & 0x07u;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        // Continuation bytes, C0 and C1 (which could only begin overlong forms) and F5 to FF are
        // each a one-byte invalid step.
        return invalid_byte;
    }
    std::size_t length = 1;
    for (std::size_t k = 0; k < need; ++k) {
        // A sequence cut off by the end of the input is invalid over the bytes it did have.
        if (i + length >= bytes.size()) return {0xFFFD, length, false};
        const auto next = static_cast<unsigned char>(bytes[i + length]);
        if (next < (k == 0 ? low : 0x80) || next > (k == 0 ? high : 0xBF)) return {0xFFFD, length, false};
        // For C3 A9: the value starts at 3, then (3 << 6) | 0x29 = 0xE9.
        value = (value << 6) | (next & 0x3Fu);
        ++length;
    }
    return {value, length, true};
}

std::string_view utf8_lossy(std::string_view bytes, std::string& scratch) {
    std::size_t i = 0;
    // Replies are ASCII in practice: step over 32 plain bytes at a time, then eight.
    constexpr std::uint64_t high_bits = 0x8080808080808080u;
    // memcpy reads unaligned words safely. These scans skip only bytes below 0x80, each of which
    // is a whole valid character, and stop at the first word that has a high bit set.
    for (std::array<std::uint64_t, 4> words; i + sizeof(words) <= bytes.size(); i += sizeof(words)) {
        std::memcpy(words.data(), bytes.data() + i, sizeof(words));
        if (((words[0] | words[1] | words[2] | words[3]) & high_bits) != 0) break;
    }
    for (std::uint64_t word; i + sizeof(word) <= bytes.size(); i += sizeof(word)) {
        std::memcpy(&word, bytes.data() + i, sizeof(word));
        if ((word & high_bits) != 0) break;
    }
    while (i < bytes.size()) {
        const auto step = next_utf8(bytes, i);
        if (!step.valid) break;
        i += step.length;
    }
    // When every step is valid, no copy is made.
    if (i == bytes.size()) return bytes;
    // The valid prefix is copied once; from there each step is either copied or replaced.
    scratch.assign(bytes.substr(0, i));
    while (i < bytes.size()) {
        const auto step = next_utf8(bytes, i);
        if (step.valid) scratch.append(bytes.substr(i, step.length));
        else scratch += "\xEF\xBF\xBD";
        i += step.length;
    }
    return scratch;
}

}  // namespace robot_behavior
