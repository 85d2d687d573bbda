// MirnRobot: the arm driver, the behaviour interfaces carried out with controller commands.
//
// Every command addresses robot index 0 unless an operation's argument says
// otherwise. All of them, the methods' and the operations', pass one gate
// (operation<C>), which applies the rule of the command's kind (CommandKind,
// commands.def):
//   - non-finite numbers (NaN, infinities) are refused before anything is sent,
//     with InvalidInstruction (e.g. "move_joint: non-finite number NaN at [2]");
//   - a controller's "Fail" reply is an error;
//   - a command that may start or continue motion (a target, a relative step, a
//     path start, GrpContinue, free drive, force control, servo) counts the arm as
//     possibly moving from the moment it goes out, whatever its reply; a reply that
//     is late, lost or undecodable is counted in failed_waits() and says that the
//     controller may have taken it;
//   - a stop or pause goes out at once in every state of the connection (owed
//     replies, out of step); its reply, when it can be placed, confirms it;
//   - every reply placed in step tells the motion state what it shows
//     (motion_state.hpp: when the arm counts as standing still again).
//
// The motion state (MotionState) is what the driver believes of the arm. While it
// is armed, an interruption in any call, and leaving a scope by an exception
// (stop_now), stop the arm; is_moving() and the busy check ask the controller while
// its flag says so, and answer False without asking otherwise.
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
// and leave the motion flag set (refused), so the next motion asks the controller
// once more. A started path is not followed: is_moving() answers False after it
// without asking, but the arm stays armed.
//
// Interruption: robot_behavior::InterruptCheck says where the interruption check,
// if one is set, is asked. When it answers true in any call while the arm may be
// moving (armed, or the call itself sent a motion), the driver sends nothing more
// of the call but GrpStop, at once whatever the connection's state, and throws
// robot_behavior::Interrupted with the stop's outcome. Otherwise nothing is
// stopped, and the outcome says why: this instance started no motion, or the arm
// was seen standing still since its last one.
//
// A relative move sends one command per non-zero component; when a component
// fails after it or an earlier one may have been taken, the driver sends GrpStop
// and reports the component's failure, the stop's outcome in stop_after_failure().
//
// A blocking wait ends only when the arm counts as standing still by the motion
// state's evidence (a standing-still read once the motion has shown itself,
// confirmed by a reply of another command); a move that cannot be confirmed fails,
// saying that the arm may still be moving.
//
// Hints: every failure a public call returns or throws (RobotException,
// InternalFault, Interrupted) leaves with the hints for its cause in its context
// (ErrorContext::hints), e.g. "call init() and enable() first".
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "robot_behavior/arm.hpp"
#include "robot_behavior/exception.hpp"
#include "robot_behavior/motion.hpp"
#include "robot_behavior/robot.hpp"
#include "viruzor/command.hpp"
#include "viruzor/motion_state.hpp"
#include "viruzor/stop_note.hpp"

namespace viruzor::detail {
struct CallFacts;
}

namespace viruzor {

class RobotImpl;
using robot_behavior::Status;

// "host:port", or "[host]:port" for an IPv6 address, as failures name a controller
// (the command layer's, declared here for the driver's users).
[[nodiscard]] std::string controller_address(std::string_view host, std::uint16_t port);

// The library's version, as version() and the Python module's __version__ give it.
inline constexpr std::string_view version_number = "0.1.0";

// Refuses a non-finite number among `values` with InvalidInstruction, e.g.
// "move_joint: non-finite number NaN at [2]"; `point` names a path's point
// ("... at [5][2]"). Nothing else about the values is checked.
[[nodiscard]] Status finite_or_refused(std::string_view call, std::span<const double> values,
                                       std::optional<std::size_t> point = std::nullopt);

class MirnRobot : public robot_behavior::RobotBehavior, public robot_behavior::ArmBehavior<6> {
public:
    using Target = robot_behavior::MotionType<6>;

    static constexpr std::string_view path_name = "my_path";

    MirnRobot();
    ~MirnRobot() override;
    MirnRobot(MirnRobot&&) noexcept;
    MirnRobot& operator=(MirnRobot&&) noexcept;

    // Opens the connection within 3 s per address; the interruption check is asked
    // while it waits (Interrupted, the old connection kept). A failure abandons
    // the call with an InternalFault.
    void connect(std::string_view ip, std::uint16_t port);
    // Closes the connection without telling the controller.
    void disconnect();
    [[nodiscard]] bool is_connected() const noexcept;
    // "host:port" of the open connection; empty without one.
    [[nodiscard]] const std::string& controller() const noexcept;
    // The connect and reply time-outs (both 3 s unless chosen otherwise); they take
    // effect at the next connect.
    void set_timeouts(std::chrono::milliseconds connect, std::chrono::milliseconds receive) noexcept;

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
    void set_interrupt_check(std::function<bool()> check);

    // How long after a motion command a standing-still read ends a wait although the
    // motion was not seen (MotionState::default_settling unless chosen otherwise).
    void set_settling_time(std::chrono::milliseconds settling) noexcept { motion_.set_settling(settling); }
    // What the driver believes of the arm's motion.
    [[nodiscard]] const MotionState& motion() const noexcept { return motion_; }
    // is_moving() asks the controller rather than answering False (the moving flag).
    [[nodiscard]] bool moving_flag() const noexcept { return motion_.asks_controller(); }
    // How many waits for a motion the controller had accepted ended without
    // seeing the arm stand still (a failed mode read, a fault, an interruption).
    // A call that raises it left the arm possibly moving; the count is never reset.
    [[nodiscard]] std::uint64_t failed_waits() const noexcept { return failed_waits_; }
    // A motion may be running: a motion command went out (or a motion was refused)
    // and the arm has not been seen standing still since, nor a stop confirmed.
    [[nodiscard]] bool may_be_moving() const noexcept { return motion_.may_be_moving(); }
    // Sends GrpStop at once when a motion may be running (whatever the connection's
    // state); what came of it, or why nothing needed stopping.
    // For leaving a scope by an exception (Python's `with` block).
    robot_behavior::StopOutcome stop_now();
    // The stop the latest call sent after a relative move failed part way, if it sent one.
    [[nodiscard]] const std::optional<robot_behavior::StopOutcome>& stop_after_failure() const noexcept {
        return stop_after_failure_;
    }

private:
    using TimePoint = MotionState::TimePoint;

    // Runs the body of a public call; a failure it returns or throws goes on with
    // the hints for it in its context.
    template <class Call>
    auto with_hints(detail::CallFacts facts, Call&& call);
    // Runs a call: when it is interrupted while a motion may be running, the arm
    // is stopped before Interrupted goes on.
    template <class Call>
    auto guarded(Call&& call) -> decltype(call());
    // The gate's body, inside a call's hints and guard: the rule of C's kind
    // applied to one exchange. `target` is where a motion command sends the arm,
    // when the driver knows it.
    template <Command C>
    OperationResult<typename CommandTraits<C>::reply> pass(const typename CommandTraits<C>::argument& argument,
                                                           std::string_view method,
                                                           std::optional<MotionState::Target> target = std::nullopt);
    // What a reply placed in step shows the motion state.
    template <Command C, class Reply>
    void observe(const Reply& reply);

    // Refuses a new motion while the arm is known to move.
    struct ModePort;
    Status check_not_busy();
    // The wait for a motion the controller took (motion_state.hpp); a failed read
    // is returned, and the wait is counted in failed_waits_ unless the arm was seen still.
    Status wait_for_accepted_motion();
    // What move_to and move_rel do first: refuse non-finite numbers and a busy arm,
    // and give the target's values (refusing a kind they do not take).
    Result<Pose> start_move(std::string_view call, const Target& target);
    // The bodies of the motions, without the stop on interruption.
    Status send_target(const Target& target, std::string_view method);
    Status send_step(const Target& step, std::string_view method);
    Status send_path(const std::vector<Target>& path);
    // GrpStop, sent at once; what came of it.
    robot_behavior::StopOutcome send_stop();
    // send_stop, which only a new signal (Ctrl-C again) can abandon.
    robot_behavior::StopOutcome stop_at_once();
    // Why nothing needed stopping.
    [[nodiscard]] robot_behavior::StopOutcome nothing_to_stop() const;
    // Sends GrpStop and throws Interrupted with the stop's outcome; `unanswered`
    // names the command whose reply the interruption left unread.
    [[noreturn]] void interrupt(std::string unanswered = {});
    // Sends GrpStop and throws Interrupted when the interruption check asks for it.
    void stop_if_interrupted();
    bool interruption_requested() override;

    std::unique_ptr<RobotImpl> robot_;
    MotionState motion_;
    std::uint64_t failed_waits_ = 0;
    std::optional<robot_behavior::StopOutcome> stop_after_failure_;
    std::function<bool()> interrupt_check_;
};

}  // namespace viruzor
