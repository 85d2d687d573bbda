#include "dispatch.hpp"

#include <algorithm>
#include <charconv>

namespace viruzor::sim {
namespace {

// An unknown name is echoed back in its refusal, cut to a sane length.
constexpr std::size_t max_echoed_name = 64;

}  // namespace

std::optional<Request> split_request(std::string_view frame) {
    if (!frame.ends_with(",;")) return std::nullopt;
    const std::string_view body = frame.substr(0, frame.size() - 2);
    const std::size_t comma = body.find(',');
    if (comma == std::string_view::npos) return Request{body, std::nullopt};
    return Request{body.substr(0, comma), body.substr(comma + 1)};
}

void append_failure(std::string& out, std::string_view name, std::uint16_t code) {
    out += name;
    out += ",Fail,";
    std::array<char, 6> digits{};
    out.append(digits.data(), std::to_chars(digits.data(), digits.data() + digits.size(), code).ptr);
    out += ",;";
}

void respond(Arm& arm, std::string_view frame, std::string& out) {
    if (auto request = split_request(frame)) {
        if (auto command = served_command(request->name)) return answer_command(arm, *command, request->payload, out);
        return append_failure(out, request->name.substr(0, max_echoed_name),
                              static_cast<std::uint16_t>(unknown_command));
    }
    const std::string_view name = frame.substr(0, std::min(frame.find_first_of(",;"), max_echoed_name));
    const RobotError error = served_command(name) ? malformed : unknown_command;
    append_failure(out, name, static_cast<std::uint16_t>(error));
}

}  // namespace viruzor::sim
