// viruzor-cli's command line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace viruzor::cli {

struct CliOptions {
    std::string host = "127.0.0.1";
    std::uint16_t port = 10003;
    bool trace = false;
    bool fields = false;  // every result as its comma-separated fields
    bool list = false;
    bool json = false;  // the list as JSON
    bool help = false;
    std::string replay;           // a wire trace whose requests are sent again
    bool recorded_timing = true;  // --timing: the replay keeps the recorded times
    std::size_t operation = 0;    // where the operation and its words start in the arguments
};

// The options up to the first word that is not one (the operation). --help acts
// at once: what follows it is not read. A usage error comes back as the text to print.
[[nodiscard]] std::expected<CliOptions, std::string> parse_options(std::span<const std::string_view> args);
[[nodiscard]] std::string_view usage();

}  // namespace viruzor::cli
