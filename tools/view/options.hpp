// viruzor-view's command line.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace viruzor::view {

struct ViewOptions {
    std::string host = "127.0.0.1";
    std::uint16_t port = 10003;
    std::string bind = "127.0.0.1";
    std::uint16_t http_port = 8080;  // 0: any free port
    double rate = 30.0;              // snapshots per second
    double history = 300.0;          // seconds of samples kept and served
    std::optional<std::string> model;
    std::vector<std::string> paths;
    bool help = false;
    // The dry run: check these path files, print the report and exit.
    bool check = false;
    std::vector<std::string> check_files;
    double speed = 100.0;  // percent speed override for the dry run's times
};

// A usage error comes back as the text to print.
[[nodiscard]] std::expected<ViewOptions, std::string> parse_options(std::span<const std::string_view> args);
[[nodiscard]] std::string_view usage();

}  // namespace viruzor::view
