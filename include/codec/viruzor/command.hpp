// The controller's commands and the request and reply frames around payloads.
//
// A request is "Name,<payload>,;" (or "Name,;" without arguments). A reply is
// "Name,OK,<payload>,;" or "Name,Fail,<code>,;".
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "viruzor/codec.hpp"
#include "viruzor/records.hpp"
#include "viruzor/robot_error.hpp"
#include "viruzor/robot_mode.hpp"

namespace viruzor {

// Every command the controller knows, in the controller's order (commands.def).
// The name of a member is its wire name; its number never travels.
enum class Command : std::uint8_t {
#define COMMAND_NAME(Wire) Wire,
#include "viruzor/commands.def"
};

inline constexpr std::array command_names{
#define COMMAND_NAME(Wire) std::string_view{#Wire},
#include "viruzor/commands.def"
};
inline constexpr std::size_t command_count = command_names.size();

// The wire name, which is also the member's debug text.
[[nodiscard]] constexpr std::string_view wire_name(Command command) noexcept {
    return command_names[std::to_underlying(command)];
}

// ---- payload types, named so that commands.def reads as a table ------------------

using U8 = std::uint8_t;
using U16 = std::uint16_t;
using F64 = double;
using Text = std::string;
using AxisCodes = std::array<std::uint16_t, 6>;
using ServoRows = std::array<Pose, 3>;
using U8Bool = std::tuple<U8, bool>;
using U8U8 = std::tuple<U8, U8>;
using U8F64 = std::tuple<U8, F64>;
using U8Pose = std::tuple<U8, Pose>;
using U8ServoRows = std::tuple<U8, ServoRows>;
using U8Text = std::tuple<U8, Text>;
using F64U16 = std::tuple<F64, U16>;
using F64F64 = std::tuple<F64, F64>;
using U8U8Bool = std::tuple<U8, U8, bool>;
using U8F64U8 = std::tuple<U8, F64, U8>;
using U8F64F64 = std::tuple<U8, F64, F64>;
using U8PoseF64 = std::tuple<U8, Pose, F64>;
using U8TextText = std::tuple<U8, Text, Text>;
using U8TextPose = std::tuple<U8, Text, Pose>;
template <class R>
using Indexed = std::tuple<U8, R>;  // a record after the robot index

// ---- frames ----------------------------------------------------------------------

template <Command C, Serializable D>
struct CommandRequest {
    D data;

    // Appends "Name,<payload>,;", or "Name,;" for a command without arguments.
    static void write(std::string& out, const D& data) {
        out += wire_name(C);
        if constexpr (!std::is_same_v<D, Unit>) {
            out += ',';
            Serde<D>::write(out, data);
        }
        out += ",;";
    }
    void write(std::string& out) const { write(out, data); }
    // A request of ordinary values fits the first allocation.
    static constexpr std::size_t expected_size = wire_name(C).size() + 3 + Serde<D>::fields * 24;

    [[nodiscard]] std::string to_string() const {
        std::string out;
        out.reserve(expected_size);
        write(out);
        return out;
    }
};

// A request frame taken apart, as the controller reads it.
struct ParsedRequest {
    std::string_view name;
    std::optional<std::string_view> payload;  // absent for "Name,;"
};

// Splits one request frame, up to and including its ';', at its first comma.
// Nullopt when it does not end in ",;".
[[nodiscard]] std::optional<ParsedRequest> parse_request(std::string_view frame);

// Appends the reply frame of `name` for `status`: "Name,OK,<payload>,;"
// ("Name,OK,;" for the empty payload) or "Name,Fail,<code>,;".
template <Serializable S>
void write_reply(std::string& out, std::string_view name, const std::expected<S, RobotError>& status) {
    out += name;
    if (!status) {
        out += ",Fail,";
        Serde<RobotError>::write(out, status.error());
        out += ",;";
        return;
    }
    out += ",OK,";
    if constexpr (!std::is_same_v<S, Unit>) {
        Serde<S>::write(out, *status);
        out += ',';
    }
    out += ';';
}

// A text member holding ',' or ';' would shift the controller's fields or start a
// second request, so such a payload is refused before anything is written.
template <class D>
[[nodiscard]] std::optional<RobotException> forged_text(Command command, const D& payload) {
    std::optional<RobotException> refusal;
    for_each_text(payload, [&](const std::string& text) {
        if (refusal || text.find_first_of(",;") == std::string::npos) return;
        std::string message(wire_name(command));
        message += ": text ";
        robot_behavior::append_quoted(message, text);
        message += " contains ',' or ';'";
        refusal = RobotException::invalid(std::move(message));
    });
    return refusal;
}

// Where a reply's payload text lies, once its name and marker have been checked.
struct ReplyText {
    bool ok;                   // "OK" rather than "Fail"
    std::string_view payload;  // the payload or the code text
};

// Receives the codec's one diagnostic line, "data: <quoted reply>\n", written
// when a reply names another command than the one asked.
using DiagnosticSink = std::function<void(std::string_view line)>;

// Sets where the calling thread's diagnostic lines go and returns the sink it
// replaces. An empty sink stands for the default: each line written whole to
// stdout, then flushed.
DiagnosticSink set_diagnostic_sink(DiagnosticSink sink);

// Cuts the payload out of a reply to `command`: it starts after the comma that
// follows the marker and ends before the reply's closing ",;". A reply of another
// command, or one that does not end in ",;" (cut short, or followed by stray
// bytes), goes to the diagnostic sink as "data: <quoted reply>" and fails: no
// value is ever read from part of a reply.
[[nodiscard]] Result<ReplyText> cut_reply(Command command, std::string_view reply, std::string_view payload_type_name);

// "viruzor::types::command::CommandResponse<libmirn::types::command::Command::<Name>, <payload type>>"
[[nodiscard]] std::string response_type_name(Command command, std::string_view payload_type_name);

template <Command C, Serializable S>
struct CommandResponse {
    std::expected<S, RobotError> status;

    static Result<CommandResponse> read(std::string_view reply) {
        auto cut = cut_reply(C, reply, Serde<S>::name);
        if (!cut) return std::unexpected(std::move(cut.error()));
        if (!cut->ok) {
            auto code = Serde<RobotError>::read(cut->payload);
            if (!code) return std::unexpected(std::move(code.error()));
            return CommandResponse{std::unexpected(*code)};
        }
        if constexpr (std::is_same_v<S, Unit>) {
            return CommandResponse{Unit{}};
        } else {
            auto payload = Serde<S>::read(cut->payload);
            if (!payload) return std::unexpected(std::move(payload.error()));
            return CommandResponse{std::move(*payload)};
        }
    }
    static Result<CommandResponse> from_str(std::string_view reply) { return read(reply); }

    void write(std::string& out) const { write_reply(out, wire_name(C), status); }
};

// ---- the command table ---------------------------------------------------------------

// What a command does to the arm (commands.def says what each kind means). The
// driver's gate applies its rule by kind; the table dump carries it by name.
enum class CommandKind : std::uint8_t { reads, sets, moves, stops, path_step, connection };

inline constexpr std::array<std::string_view, 6> command_kind_names{"reads", "sets",      "moves",
                                                                    "stops", "path_step", "connection"};

[[nodiscard]] constexpr std::string_view kind_name(CommandKind kind) noexcept {
    return command_kind_names[std::to_underlying(kind)];
}

// What an operation returns for a reply payload type: nothing, or the payload.
template <class Reply>
using OperationResult = std::conditional_t<std::is_same_v<Reply, Unit>, robot_behavior::Status, Result<Reply>>;

// What one command operation sends and receives; generated from commands.def.
template <Command C>
struct CommandTraits;

#define COMMAND(operation, Wire, Argument, Reply, Kind) \
    template <> \
    struct CommandTraits<Command::Wire> { \
        static constexpr std::string_view name = #operation; \
        using argument = Argument; \
        using reply = Reply; \
        static constexpr CommandKind kind = CommandKind::Kind; \
    };
#include "viruzor/commands.def"

// The kind of every member with an operation, by its number (nullopt for the others).
inline constexpr auto command_kinds = [] {
    std::array<std::optional<CommandKind>, command_count> table{};
#define COMMAND(operation, Wire, Argument, Reply, Kind) table[std::to_underlying(Command::Wire)] = CommandKind::Kind;
#include "viruzor/commands.def"
    return table;
}();

[[nodiscard]] constexpr std::optional<CommandKind> kind_of(Command command) noexcept {
    return command_kinds[std::to_underlying(command)];
}

// Which members have an operation (and so a registry entry and an answer in the
// simulator), by their number.
inline constexpr auto has_operation = [] {
    std::array<bool, command_count> table{};
#define COMMAND(operation, Wire, Argument, Reply, Kind) table[std::to_underlying(Command::Wire)] = true;
#include "viruzor/commands.def"
    return table;
}();

inline constexpr std::size_t operation_count = static_cast<std::size_t>(std::ranges::count(has_operation, true));

// The lookup by name of the whole project: the member whose wire name
// ("ReadActPos", served or not) or whose operation's name ("state_read_act_pos")
// is `name`. No name is both.
[[nodiscard]] std::optional<Command> command_by_wire_or_operation_name(std::string_view name) noexcept;

// ---- the records the table carries ---------------------------------------------------

template <class... Ts>
struct TypeList {};

namespace detail {

template <class List, class T>
struct with_unique;
template <class... Ts, class T>
struct with_unique<TypeList<Ts...>, T> {
    using type = std::conditional_t<(std::is_same_v<T, Ts> || ...), TypeList<Ts...>, TypeList<Ts..., T>>;
};

template <class List, class... Ts>
struct with_records_of_all {
    using type = List;
};

// List with every record that T holds (T itself, an array's elements, a tuple's members) added once.
template <class List, class T>
struct with_records_of {
    using type = List;
};
template <class List, Record R>
struct with_records_of<List, R> : with_unique<List, R> {};
template <class List, class T, std::size_t N>
struct with_records_of<List, std::array<T, N>> : with_records_of<List, T> {};
template <class List, class... Ts>
struct with_records_of<List, std::tuple<Ts...>> : with_records_of_all<List, Ts...> {};

template <class List, class T, class... Rest>
struct with_records_of_all<List, T, Rest...> : with_records_of_all<typename with_records_of<List, T>::type, Rest...> {};

}  // namespace detail

// Every record that an operation sends or receives, each once, in table order.
using TableRecords = detail::with_records_of_all<TypeList<>
#define COMMAND(operation, Wire, Argument, Reply, Kind) , Argument, Reply
#include "viruzor/commands.def"
                                                 >::type;

}  // namespace viruzor
