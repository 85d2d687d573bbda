// MirnRobot: the arm driver, the behaviour interfaces carried out with controller commands.
//
// Every command addresses robot index 0. The driver keeps one piece of state
// besides the connection: `moving`, its belief that a motion it started may still
// be running. While it is false the arm is taken to be idle without asking; while
// it is true a mode read (ReadCurFSM, 33 = standing still) decides.
//
// Failures come back two ways: returned RobotException values, and InternalFault
// where the call is abandoned (a failed connect, a failed mode read inside
// is_moving or the busy check, a failed state read, a reply that does not decode,
// a malformed path file, the unsupported emergency stops).
//
// Paths: move_path sends only paths of one kind throughout, Joint or
// CartesianEuler. Any other path is refused with UnprocessableInstructionError
// "Unsupported motion type", and an empty path with UnprocessableInstructionError
// "Empty path"; both come after the busy check and before any motion command,
// and leave `moving` set, so the next motion asks the controller once more.
//
// Interruption: robot_behavior::InterruptCheck says where the interruption check,
// if one is set, is asked. When it answers true in any call while a motion may be
// running (the moving flag is set, or a motion command went out, a path or
// GrpContinue included, and the arm has not been seen standing still since, or the
// call itself sent one), the driver sends nothing more of the call but GrpStop, at
// once whatever the connection's state, and throws robot_behavior::Interrupted with
// the stop's outcome. Only when the arm is known to stand still is nothing stopped.
// `moving` stays as it was.
//
// Non-finite numbers (NaN, infinities) in a target, a relative step, any point of
// a path or a speed are refused before anything is sent, with InvalidInstruction.
//
// Only a controller's "Fail" reply says that a motion command was not taken. A
// motion command whose reply is late, lost or undecodable leaves the moving flag
// set (is_moving() then asks the controller) and is counted in failed_waits().
// A relative move sends one command per non-zero component; when a component
// fails after it or an earlier one may have been taken, the driver sends GrpStop
// and reports the component's failure, the stop's outcome in stop_after_failure().
//
// A blocking wait ends when two mode reads in a row say the arm stands still: a
// copy of an earlier reply, sent by the controller unasked, cannot end it alone.
//
// Hints: every failure a public call returns or throws (RobotException,
// InternalFault, Interrupted) leaves with the hints for its cause in its context
// (ErrorContext::hints), e.g. "call init() and enable() first".
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "robot_behavior/arm.hpp"
#include "robot_behavior/exception.hpp"
#include "robot_behavior/motion.hpp"
#include "robot_behavior/robot.hpp"
#include "viruzor/robot_impl.hpp"

namespace viruzor::detail {
struct CallFacts;
}

namespace viruzor {

// The library's version, as version() and the Python module's __version__ give it.
inline constexpr std::string_view version_number = "0.1.0";

// Refuses a non-finite number among `values` with InvalidInstruction, e.g.
// "move_joint: non-finite number NaN at [2]"; `point` names a path's point
// ("... at [5][2]"). Nothing else about the values is checked.
// What came of a stop the driver sent on its own, in words: "GrpStop sent and
// confirmed: the arm was stopped", "GrpStop could not be sent (...); the arm may
// still be moving", ...
[[nodiscard]] std::string stop_note(const robot_behavior::StopOutcome& stop);

[[nodiscard]] Status finite_or_refused(std::string_view call, std::span<const double> values,
                                       std::optional<std::size_t> point = std::nullopt);

class MirnRobot : public robot_behavior::RobotBehavior, public robot_behavior::ArmBehavior<6> {
public:
    using Target = robot_behavior::MotionType<6>;

    static constexpr std::string_view path_name = "my_path";

    MirnRobot() = default;

    // Opens the connection within 3 s per address; the interruption check is asked
    // while it waits (Interrupted, the old connection kept). A failure abandons
    // the call with an InternalFault.
    void connect(std::string_view ip, std::uint16_t port);
    // Closes the connection without telling the controller.
    void disconnect();

    [[nodiscard]] std::string version() const override;
    Status init() override;
    Status shutdown() override;
    Status enable() override;
    Status disable() override;
    Status stop() override;
    Status resume() override;
    Status emergency_stop() override;
    Status clear_emergency_stop() override;
    bool is_moving() override;

    Status move_to(Target target) override;
    Status move_to_async(Target target) override;
    Status move_rel(Target step) override;
    Status move_rel_async(Target step) override;
    Status move_path(std::vector<Target> path) override;
    // The interface's move_path_from_file, with the file named in a failure's hints.
    Status move_path_from_file(std::string_view path);
    Status set_speed(double speed);

    // The gate: every operation of the controller's table, from any front (the
    // methods above, Python's `ops`, a C++ program), runs through here and gets the
    // rule of its command's kind (CommandKind): non-finite numbers refused unsent, a
    // "Fail" reply an error, a motion command counting the arm as possibly moving
    // whatever its reply, a stop sent at once in every state of the connection, the
    // interruption check, and the hints of `method` (the operation's name by default).
    template <Command C>
    OperationResult<typename CommandTraits<C>::reply> operation(const typename CommandTraits<C>::argument& argument,
                                                                std::string_view method = CommandTraits<C>::name);

    Result<robot_behavior::ArmState<6>> read_state(robot_behavior::ArmStateType selector) override;
    Result<Pose> read_joint();
    Result<Pose> read_joint_vel();
    Result<Pose> read_cartesian_euler();
    Result<Pose> read_cartesian_vel();

    // The interruption check, the driver's and the connection's
    // (robot_behavior::InterruptCheck); what the driver does when it answers true: above.
    void set_interrupt_check(std::function<bool()> check) {
        robot_.set_interrupt_check(check);
        interrupt_check_ = std::move(check);
    }

    [[nodiscard]] RobotImpl& robot_impl() noexcept { return robot_; }
    [[nodiscard]] bool moving_flag() const noexcept { return moving_; }
    // How many waits for a motion the controller had accepted ended without
    // seeing the arm stand still (a failed mode read, a fault, an interruption).
    // A call that raises it left the arm possibly moving; the count is never reset.
    [[nodiscard]] std::uint64_t failed_waits() const noexcept { return failed_waits_; }
    // A motion may be running: the moving flag is set, or a motion command went
    // out and the arm has not been seen standing still since.
    [[nodiscard]] bool may_be_moving() const noexcept { return moving_ || unconfirmed_motion_; }
    // Sends GrpStop at once when a motion may be running (whatever the connection's
    // state); what came of it, or not_needed when the arm is known to stand still.
    // For leaving a scope by an exception (Python's `with` block).
    robot_behavior::StopOutcome stop_now();
    // The stop the latest call sent after a relative move failed part way, if it sent one.
    [[nodiscard]] const std::optional<robot_behavior::StopOutcome>& stop_after_failure() const noexcept {
        return stop_after_failure_;
    }

private:
    // Runs the body of a public call; a failure it returns or throws goes on with
    // the hints for it in its context.
    template <class Call>
    auto with_hints(detail::CallFacts facts, Call&& call);
    // ReadCurFSM; a failure abandons the call. Seeing the arm stand still ends
    // any doubt about a running motion.
    RobotMode read_mode();
    // Refuses a new motion while the arm is known to move.
    Status check_not_busy();
    // Polls the mode until two reads in a row say the arm stands still; a failed read is returned.
    Status wait_until_still();
    // wait_until_still for a motion the controller accepted, counted in failed_waits_ unless the arm stood still.
    Status wait_for_accepted_motion();
    // What move_to and move_rel do first: refuse non-finite numbers and a busy arm,
    // mark the arm moving, and give the target's values (refusing a kind they do not take).
    Result<Pose> start_move(std::string_view call, const Target& target);
    // Sends one command that moves the arm. Any failure but the controller's
    // refusal leaves the motion possibly running, counted in failed_waits_.
    template <class Send>
    Status send_motion(Send&& send);
    // The bodies of the motions, without the stop on interruption.
    Status send_target(const Target& target);
    Status send_step(const Target& step);
    Status send_path(const std::vector<Target>& path);
    // Runs a call: when it is interrupted while a motion may be running, the arm
    // is stopped before Interrupted goes on.
    template <class Call>
    auto guarded(Call&& call) -> decltype(call());
    // GrpStop, sent at once; what came of it.
    robot_behavior::StopOutcome send_stop();
    // send_stop, which only a new signal (Ctrl-C again) can abandon.
    robot_behavior::StopOutcome stop_at_once();
    // Sends GrpStop and throws Interrupted with the stop's outcome; `unanswered`
    // names the command whose reply the interruption left unread.
    [[noreturn]] void interrupt(std::string unanswered = {});
    // Sends GrpStop and throws Interrupted when the interruption check asks for it.
    void stop_if_interrupted();
    bool interruption_requested() override;

    RobotImpl robot_;
    bool moving_ = false;
    bool unconfirmed_motion_ = false;  // a motion command went out and the arm has not been seen still since
    std::uint64_t failed_waits_ = 0;
    bool motion_sent_ = false;  // the current call sent a command that moves the arm
    std::optional<robot_behavior::StopOutcome> stop_after_failure_;
    std::function<bool()> interrupt_check_;
};

}  // namespace viruzor
