// From request text to reply text: the controller's side of the protocol.
//
// dispatch.cpp holds each command's answer and the table that picks it (from
// commands.def); answers.cpp answers a whole frame. Frames and payloads are read
// and written with the library's own codec.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "sim/arm.hpp"
#include "viruzor/command.hpp"

namespace viruzor::sim {

// The command with this wire name, if the controller serves it (those with an
// operation in commands.def).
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

// Appends "Name,Fail,<code>,;".
void append_failure(std::string& out, std::string_view name, std::uint16_t code);

}  // namespace viruzor::sim
