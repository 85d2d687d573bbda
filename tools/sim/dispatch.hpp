// From request text to reply text: the controller's side of the protocol.
//
// A request is "Name,<payload>,;" (or "Name,;"); the reply is
// "Name,OK,<payload>,;" (or "Name,OK,;") or "Name,Fail,<code>,;". The payloads
// are read and written with the library's own codec, per commands.def.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "arm.hpp"
#include "viruzor/command.hpp"

namespace viruzor::sim {

struct Request {
    std::string_view name;
    std::optional<std::string_view> payload;  // absent for "Name,;"
};

// Splits one request frame (up to and including its ';'). Nullopt when it does
// not end in ",;".
[[nodiscard]] std::optional<Request> split_request(std::string_view frame);

// The command with this wire name, if the controller serves it (92 of the 101).
[[nodiscard]] std::optional<Command> served_command(std::string_view wire_name);

// The last reply to a state read, reused while the arm has not changed since:
// clients poll positions and modes far more often than the arm changes.
struct ReplyCache {
    Command command{};
    std::string payload;
    std::uint64_t revision = 0;
    std::string reply;
};

// Decodes the payload, lets the arm act and appends the whole reply to `out`.
void answer_command(Arm& arm, Command command, std::optional<std::string_view> payload, std::string& out,
                    ReplyCache* cache = nullptr);

// Appends the reply to one request frame: unknown names get code 1, frames
// that do not end in ",;" code 40056.
void respond(Arm& arm, std::string_view frame, std::string& out);

void append_failure(std::string& out, std::string_view name, std::uint16_t code);

}  // namespace viruzor::sim
