// The controller's answer to one request frame, whatever it holds: frames are
// taken apart and replies written by the library's codec.
#include <algorithm>

#include "sim/dispatch.hpp"

namespace viruzor::sim {
namespace {

// An unknown name is echoed back in its refusal, cut to a sane length.
constexpr std::size_t max_echoed_name = 64;

}  // namespace

void append_failure(std::string& out, std::string_view name, std::uint16_t code) {
    write_reply<Unit>(out, name, std::unexpected(static_cast<RobotError>(code)));
}

void respond(Arm& arm, std::string_view frame, std::string& out) {
    if (auto request = parse_request(frame)) {
        if (auto command = served_command(request->name)) return answer_command(arm, *command, request->payload, out);
        return append_failure(out, request->name.substr(0, max_echoed_name),
                              static_cast<std::uint16_t>(unknown_command));
    }
    const std::string_view name = frame.substr(0, std::min(frame.find_first_of(",;"), max_echoed_name));
    const RobotError error = served_command(name) ? malformed : unknown_command;
    append_failure(out, name, static_cast<std::uint16_t>(error));
}

}  // namespace viruzor::sim
