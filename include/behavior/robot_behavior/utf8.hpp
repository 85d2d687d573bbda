// The one lenient UTF-8 reader: controller replies and user texts are shown as
// text even when their bytes are not valid UTF-8.
//
// Each maximal invalid subpart (the longest prefix of a well-formed sequence, or
// one byte that can start none) counts as one U+FFFD, as Unicode recommends.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace robot_behavior {

struct Utf8Step {
    char32_t code_point;  // U+FFFD for an invalid subpart
    std::size_t length;   // bytes taken, at least 1
    bool valid;
};

// The code point that starts at `bytes[i]` (i < bytes.size()).
[[nodiscard]] Utf8Step next_utf8(std::string_view bytes, std::size_t i) noexcept;

// `bytes` itself when it is valid UTF-8, otherwise a copy in `scratch` with each
// maximal invalid subpart replaced by one U+FFFD.
[[nodiscard]] std::string_view utf8_lossy(std::string_view bytes, std::string& scratch);

}  // namespace robot_behavior
