// The one error type of the library, and the internal-fault channel beside it.
#pragma once

#include <any>
#include <cstdint>
#include <exception>
#include <expected>
#include <functional>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace robot_behavior {

// The kinds of RobotException, each with the prefix of its display text: the one
// list that the enumeration, the names and the display texts come from.
#define ROBOT_BEHAVIOR_EXCEPTION_KINDS(KIND) \
    KIND(NoException, "none") \
    KIND(NetworkError, "Network exception: ") \
    KIND(UnprocessableInstructionError, "Unprocessable instruction error: ") \
    KIND(ConflictingInstruction, "Conflicting instruction error: ") \
    KIND(InvalidInstruction, "Invalid instruction error: ") \
    KIND(DeserializeError, "Deserialize error: ") \
    KIND(UnWarpError, "UnWarp error: ")

enum class ExceptionKind : std::uint8_t {
#define ROBOT_BEHAVIOR_KIND_MEMBER(kind, prefix) kind,
    ROBOT_BEHAVIOR_EXCEPTION_KINDS(ROBOT_BEHAVIOR_KIND_MEMBER)
#undef ROBOT_BEHAVIOR_KIND_MEMBER
};

// What a failure's text leaves out, as far as the layers that met it know. This
// layer keeps it and reads none of it: from_os_error sets the error number, the
// layer that knows the controller records in `origin`, in a type of its own, where
// the failure arose (and words it: viruzor::exchange_of, viruzor::context_text), and
// the driver adds the hints.
struct ErrorContext {
    int os_error = 0;  // the operating system's error number; 0 when there was none
    std::any origin;   // where the failure arose, recorded by a layer above; empty when unknown
    // What to do where the cause is a common one, a line each, e.g. "call init() and
    // enable() first" (viruzor::MirnRobot fills them; Python shows them as notes).
    std::vector<std::string> hints;
};

// A kind and, for every kind but NoException, one message, with the context of
// where it arose. The context is not part of the error's identity: it does not
// show in display() or debug(), and equality ignores it.
class RobotException {
public:
    RobotException() = default;
    RobotException(ExceptionKind kind, std::string message) : kind_(kind), message_(std::move(message)) {}

    static RobotException network(std::string m) { return {ExceptionKind::NetworkError, std::move(m)}; }
    static RobotException unprocessable(std::string m) {
        return {ExceptionKind::UnprocessableInstructionError, std::move(m)};
    }
    static RobotException invalid(std::string m) { return {ExceptionKind::InvalidInstruction, std::move(m)}; }
    static RobotException deserialize(std::string m) { return {ExceptionKind::DeserializeError, std::move(m)}; }
    // An operating-system error number as a network error: its description, then " (os error N)".
    static RobotException from_os_error(int error_number);

    [[nodiscard]] ExceptionKind kind() const noexcept { return kind_; }
    [[nodiscard]] const std::string& message() const noexcept { return message_; }
    [[nodiscard]] const ErrorContext& context() const noexcept { return context_; }
    [[nodiscard]] ErrorContext& context() noexcept { return context_; }

    // The text users see, e.g. "Network exception: No active TCP connection.".
    [[nodiscard]] std::string display() const;
    // The form used inside fault texts, e.g. NetworkError("No active TCP connection.").
    [[nodiscard]] std::string debug() const;

    friend bool operator==(const RobotException& a, const RobotException& b) noexcept {
        return a.kind_ == b.kind_ && a.message_ == b.message_;
    }

private:
    ExceptionKind kind_ = ExceptionKind::NoException;
    std::string message_;
    ErrorContext context_;
};

[[nodiscard]] std::string_view kind_name(ExceptionKind kind) noexcept;

// A value, or the RobotException that says why there is none. A failure must not
// pass unread: a caller that means to drop one says so, with (void).
template <class T>
class [[nodiscard]] Result : public std::expected<T, RobotException> {
public:
    using Expected = std::expected<T, RobotException>;
    using Expected::Expected;
    Result() = default;
    // What the standard operations on std::expected give back (and_then, transform, ...).
    Result(Expected result) : Expected(std::move(result)) {}
};
using Status = Result<void>;

// Appends `text` as a double-quoted literal: \" \\ \t \r \n \0 escaped (escapes.hpp), other
// non-printable characters as \u{hex}, everything else unchanged.
void append_quoted(std::string& out, std::string_view text);
[[nodiscard]] std::string quoted(std::string_view text);

// An operation abandoned the call. Carries the full text, where in the code it
// arose, and the context of the failure behind it (see RobotException).
class InternalFault : public std::exception {
public:
    explicit InternalFault(std::string text, std::source_location where = std::source_location::current())
        : text_(std::move(text)), where_(where) {}
    InternalFault(std::string text, ErrorContext context, std::source_location where = std::source_location::current())
        : text_(std::move(text)), where_(where), context_(std::move(context)) {}
    [[nodiscard]] const char* what() const noexcept override { return text_.c_str(); }
    [[nodiscard]] const std::string& text() const noexcept { return text_; }
    [[nodiscard]] const std::source_location& where() const noexcept { return where_; }
    [[nodiscard]] const ErrorContext& context() const noexcept { return context_; }
    [[nodiscard]] ErrorContext& context() noexcept { return context_; }

private:
    std::string text_;
    std::source_location where_;
    ErrorContext context_;
};

inline constexpr std::string_view unwrap_prefix = "called `Result::unwrap()` on an `Err` value: ";

// The fault text for a failed result: the unwrap prefix and the cause's debug form.
[[noreturn]] void fault_with(std::string_view debug_form, std::source_location where = std::source_location::current());
// The same for a failed result's error, whose context the fault keeps.
[[noreturn]] void fault_with(const RobotException& cause, std::source_location where = std::source_location::current());

template <class T>
T unwrap(Result<T>&& result, std::source_location where = std::source_location::current()) {
    if (!result) fault_with(result.error(), where);
    if constexpr (!std::is_void_v<T>) return std::move(*result);
}

// The interruption check, the one place its contract is written. True means the
// user wants the call abandoned (Ctrl-C in Python: the check runs the interpreter's
// signal handlers, so it is asked only on the caller's thread, where the call can
// give up). It is asked
//   - by the connection: before each wait for a reply (unless its owner says not to:
//     a signal that came while nothing waited cut no system call short) and
//     whenever a signal cuts a send or a receive short; true abandons the exchange,
//     a request already sent leaving its reply owed; any other signal changes
//     nothing, one receive time-out from the send still bounding the whole reply;
//   - by the driver: between the polls of a blocking wait, between the exchanges of
//     a path and between the reads of a path file.
// A call it ends throws Interrupted. Stopping the arm is the driver's matter: where
// a motion may be running it sends the stop command first (viruzor::MirnRobot).
using InterruptCheck = std::function<bool()>;

// What came of the stop command that the driver sent on its own: after an
// interruption, or after a relative move failed part way.
struct StopOutcome {
    enum class Kind {
        not_needed,   // the arm was seen standing still since this instance's last motion: nothing was sent
        not_started,  // this instance started no motion (another client may have): nothing was sent
        confirmed,    // the stop sent, and the controller answered it
        failed,       // the stop sent, and the controller refused it: `reason`
        unknown,      // the stop sent, and no reply could be placed (none came, or not in step): `reason`
        faulted,      // the stop sent, and its reply did not decode: `reason` is the fault's text
        not_sent,     // the stop could not be sent: `reason`
    };
    Kind kind = Kind::not_needed;
    std::string reason;  // the display text of what went wrong, or the fault's text
};

// A blocking call that the caller's interruption check ended. Where the arm may
// have been moving, the driver has already sent the stop command and
// says how that went; otherwise nothing was stopped.
class Interrupted : public std::exception {
public:
    using Stop = StopOutcome::Kind;

    // Nothing that moves the arm was sent: no stop.
    Interrupted() = default;
    explicit Interrupted(StopOutcome stop) : stop_(std::move(stop)) {}

    [[nodiscard]] const char* what() const noexcept override { return "interrupted"; }
    [[nodiscard]] Stop stop() const noexcept { return stop_.kind; }
    [[nodiscard]] const StopOutcome& stop_outcome() const noexcept { return stop_; }
    // The command whose request had gone out when the call was abandoned, by its
    // wire name: its outcome is unknown. Empty when no reply was left unread.
    [[nodiscard]] const std::string& unanswered() const noexcept { return unanswered_; }
    void set_unanswered(std::string command) { unanswered_ = std::move(command); }
    // Where it happened, as far as known, and the hints (see RobotException).
    [[nodiscard]] const ErrorContext& context() const noexcept { return context_; }
    [[nodiscard]] ErrorContext& context() noexcept { return context_; }

private:
    StopOutcome stop_;
    std::string unanswered_;
    ErrorContext context_;
};

}  // namespace robot_behavior
