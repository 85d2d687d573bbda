// Shared by the codec tests: decoding checked through the canonical re-encoding.
#pragma once

#include <string>
#include <string_view>

#include "viruzor/codec.hpp"

namespace viruzor::codec_testing {

using Decoder = Result<std::string> (*)(std::string_view);

// Decodes `text` as T and hands back the canonical re-encoding of the value.
template <class T>
Result<std::string> reencode(std::string_view text) {
    auto value = from_str<T>(text);
    if (!value) return std::unexpected(value.error());
    return to_string(*value);
}

}  // namespace viruzor::codec_testing
