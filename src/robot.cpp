#include "viruzor/robot.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include "viruzor/detail/hints.hpp"
#include "viruzor/robot_impl.hpp"

namespace viruzor {

namespace motion = robot_behavior::motion;
namespace state = robot_behavior::state;
using robot_behavior::ArmState;
using robot_behavior::ArmStateType;
using robot_behavior::InternalFault;
using robot_behavior::Interrupted;
using robot_behavior::MotionKind;
using robot_behavior::StopOutcome;

namespace {

constexpr std::uint8_t robot_index = 0;

RobotException unprocessable(std::string_view message) { return RobotException::unprocessable(std::string(message)); }
const std::string_view busy_message = "Robot is moving, you can not push new move command";
const std::string_view unsupported_motion = "Unsupported motion type";

MotionState::TimePoint now() { return MotionState::Clock::now(); }

// The single-target command: a Cartesian target fills the pose, a joint target the joints.
WayPointEx way_point(const Pose& values, bool joint) {
    WayPointEx point{.velocity = 25,
                     .acceleration = 100,
                     .radius = 5,
                     .move_type = static_cast<std::uint8_t>(joint ? 0 : 1),
                     .use_joint = joint,
                     .cmd_id = "0"};
    (joint ? point.joint : point.pose) = values;
    return point;
}

// The six numbers of the two kinds the controller can carry out; nothing for the others.
std::optional<Pose> values_of(const MirnRobot::Target& target) {
    if (auto* joint = std::get_if<motion::Joint<6>>(&target)) return joint->values;
    if (auto* pose = std::get_if<motion::CartesianEuler>(&target)) return pose->values;
    return std::nullopt;
}

bool is_joint(const MirnRobot::Target& target) { return std::holds_alternative<motion::Joint<6>>(target); }

// The numbers of a target the controller can carry out must be finite; the
// kinds it cannot carry out are refused later, unsent, whatever they hold.
Status finite_target(std::string_view call, const MirnRobot::Target& target,
                     std::optional<std::size_t> point = std::nullopt) {
    const auto values = values_of(target);
    return values ? finite_or_refused(call, *values, point) : Status{};
}

// The way a non-finite number is named in a refusal: as a controller's number
// text would spell it.
std::string_view non_finite_text(double value) {
    if (std::isnan(value)) return "NaN";
    return value > 0 ? "inf" : "-inf";
}

// Every number of a payload, in the order it travels, for the finiteness rule.
template <class T>
void collect_numbers(const T& value, std::vector<double>& out) {
    if constexpr (std::is_same_v<T, double>) {
        out.push_back(value);
    } else if constexpr (requires { T::members; }) {
        std::apply([&](auto... member) { (collect_numbers(value.*member, out), ...); }, T::members);
    } else if constexpr (requires { std::tuple_size<T>{}; }) {
        std::apply([&](const auto&... part) { (collect_numbers(part, out), ...); }, value);
    }
}

template <class T>
Status finite_payload(std::string_view call, const T& payload) {
    if constexpr (std::is_same_v<T, Unit> || std::is_same_v<T, std::uint8_t>) {
        return {};
    } else {
        std::vector<double> numbers;
        collect_numbers(payload, numbers);
        return finite_or_refused(call, numbers);
    }
}

// Only a controller's "Fail" reply says a command was not carried out: a request
// that went out and met a time-out, a closed connection or an unplaceable reply
// may have been taken.
bool may_have_been_taken(const RobotException& error, bool sent) {
    return sent && error.kind() == robot_behavior::ExceptionKind::NetworkError;
}

template <class T>
constexpr bool is_result = false;
template <class T>
constexpr bool is_result<Result<T>> = true;

// The hints for the facts, into `context`; where even that fails (no memory), the
// failure goes on without them.
void fill_hints(robot_behavior::ErrorContext& context, const detail::CallFacts& facts) noexcept {
    try {
        context.hints = detail::hints_for(facts);
    } catch (...) {
        context.hints.clear();
    }
}

// What a call of `method` tells its hints before it runs.
detail::CallFacts facts_of(std::string_view method, std::string connect_to = {},
                           std::optional<std::string_view> path_file = std::nullopt) {
    detail::CallFacts facts;
    facts.method = method;
    facts.connect_to = std::move(connect_to);
    facts.path_file = path_file;
    return facts;
}

}  // namespace

MirnRobot::MirnRobot() : robot_(std::make_unique<RobotImpl>()) {}
MirnRobot::~MirnRobot() = default;
MirnRobot::MirnRobot(MirnRobot&&) noexcept = default;
MirnRobot& MirnRobot::operator=(MirnRobot&&) noexcept = default;

bool MirnRobot::is_connected() const noexcept { return robot_->is_connected(); }
const std::string& MirnRobot::controller() const noexcept { return robot_->controller(); }
void MirnRobot::set_timeouts(std::chrono::milliseconds connect, std::chrono::milliseconds receive) noexcept {
    robot_->set_timeouts({.connect = connect, .receive = receive});
}
void MirnRobot::set_interrupt_check(std::function<bool()> check) {
    robot_->set_interrupt_check(check);
    interrupt_check_ = std::move(check);
}

template <class Call>
auto MirnRobot::with_hints(detail::CallFacts facts, Call&& call) {
    const auto failed_waits = failed_waits_;
    // What the call leaves behind: the connection, and a wait it did not see end.
    auto learn = [&](const robot_behavior::ErrorContext& context) {
        facts.controller = robot_->controller();
        facts.wait_failed_after_accept = failed_waits_ != failed_waits;
        facts.stop_after_failure = stop_after_failure_;
        facts.context = context;
    };
    try {
        if constexpr (std::is_void_v<std::invoke_result_t<Call>>) {
            std::forward<Call>(call)();
        } else {
            auto result = std::forward<Call>(call)();
            if constexpr (is_result<decltype(result)>) {
                if (!result) {
                    learn(result.error().context());
                    facts.failure = result.error();
                    fill_hints(result.error().context(), facts);
                }
            }
            return result;
        }
    } catch (InternalFault& fault) {
        learn(fault.context());
        fill_hints(fault.context(), facts);
        throw;
    } catch (Interrupted& interrupted) {
        learn(interrupted.context());
        facts.interrupted = true;
        facts.stop = interrupted.stop_outcome();
        facts.unanswered = interrupted.unanswered();
        fill_hints(interrupted.context(), facts);
        throw;
    }
}

Status finite_or_refused(std::string_view call, std::span<const double> values, std::optional<std::size_t> point) {
    const auto found = std::ranges::find_if(values, [](double v) { return !std::isfinite(v); });
    if (found == values.end()) return {};
    std::string message(call);
    message += ": non-finite number ";
    message += non_finite_text(*found);
    if (point || values.size() > 1) {
        message += " at ";
        if (point) message += '[' + std::to_string(*point) + ']';
        message += '[' + std::to_string(found - values.begin()) + ']';
    }
    return std::unexpected(RobotException::invalid(std::move(message)));
}

// ---- the gate ------------------------------------------------------------------------------

template <Command C, class Reply>
void MirnRobot::observe(const Reply& reply) {
    if constexpr (C == Command::ReadCurFSM) {
        motion_.seen_mode(now(), reply.is_standing_still());
    } else if constexpr (C == Command::ReadActPos) {
        motion_.seen_reply(&reply.joint, &reply.pose);
    } else {
        motion_.seen_reply();
    }
}

template <Command C>
OperationResult<typename CommandTraits<C>::reply> MirnRobot::pass(const typename CommandTraits<C>::argument& argument,
                                                                  std::string_view method,
                                                                  std::optional<MotionState::Target> target) {
    using Reply = typename CommandTraits<C>::reply;
    constexpr CommandKind kind = CommandTraits<C>::kind;
    if (auto finite = finite_payload(method, argument); !finite) return std::unexpected(std::move(finite.error()));

    const MotionState before = motion_;
    if constexpr (kind == CommandKind::moves) motion_.sent(now(), target);
    auto result = [&] {
        try {
            return robot_->run<C>(argument);
        } catch (const InternalFault&) {
            // A reply that does not decode may have been an acceptance.
            if constexpr (kind == CommandKind::moves) ++failed_waits_;
            throw;
        } catch (const Interrupted&) {
            if (!robot_->request_sent()) motion_ = before;
            throw;
        }
    }();
    const bool sent = robot_->request_sent();
    if (!sent) {
        motion_ = before;  // nothing went out: nothing changed
        return result;
    }
    const bool placed = result || !may_have_been_taken(result.error(), sent);
    if constexpr (kind == CommandKind::moves) {
        // Taken or not, only the controller can now say.
        if (!placed) ++failed_waits_;
    } else if constexpr (kind == CommandKind::stops) {
        // Only these halt whatever runs; ending free drive or pausing force control
        // leaves a running motion as it was.
        constexpr bool halts = C == Command::GrpStop || C == Command::GrpInterrupt || C == Command::GrpDisable;
        if (halts && result) motion_.stop_confirmed();
    }
    if (result) {
        if constexpr (std::is_same_v<Reply, Unit>) observe<C>(Unit{});
        else observe<C>(*result);
    } else if (placed && C != Command::ReadCurFSM) {
        motion_.seen_reply();  // a "Fail" reply, placed in step
    }
    return result;
}

template <Command C>
OperationResult<typename CommandTraits<C>::reply> MirnRobot::operation(
    const typename CommandTraits<C>::argument& argument, std::string_view method) {
    return with_hints(facts_of(method), [&] { return guarded([&] { return pass<C>(argument, method); }); });
}

#define COMMAND(name, Wire, Argument, Reply, Kind) \
    template OperationResult<Reply> MirnRobot::operation<Command::Wire>(const Argument&, std::string_view);
#include "viruzor/commands.def"

// ---- stopping and interruption ---------------------------------------------------------------

StopOutcome MirnRobot::send_stop() {
    using Kind = StopOutcome::Kind;
    try {
        auto stopped = pass<Command::GrpStop>(robot_index, "stop");
        if (stopped) return {Kind::confirmed, {}};
        const RobotException& error = stopped.error();
        if (!robot_->request_sent()) return {Kind::not_sent, error.display()};
        return {may_have_been_taken(error, true) ? Kind::unknown : Kind::failed, error.display()};
    } catch (const InternalFault& fault) {
        return {Kind::faulted, fault.text()};
    } catch (const Interrupted&) {
        // Ctrl-C again while the stop went out or waited for its reply.
        if (robot_->request_sent()) return {Kind::unknown, "interrupted before the controller answered"};
        return {Kind::not_sent, "interrupted before it went out"};
    }
}

StopOutcome MirnRobot::nothing_to_stop() const {
    return {motion_.started_any() ? StopOutcome::Kind::not_needed : StopOutcome::Kind::not_started, {}};
}

StopOutcome MirnRobot::stop_now() { return may_be_moving() ? stop_at_once() : nothing_to_stop(); }

StopOutcome MirnRobot::stop_at_once() {
    // Only a new signal (Ctrl-C again) abandons the stop, which one receive time-out bounds otherwise.
    struct Restore {
        MirnRobot& robot;
        ~Restore() { robot.robot_->set_interrupt_check(robot.interrupt_check_); }
    } restore{*this};
    robot_->set_interrupt_check(interrupt_check_, /*before_waits=*/false);
    return send_stop();
}

void MirnRobot::interrupt(std::string unanswered) {
    // Stopping comes first: the interruption is reported after it, with its outcome.
    // The check that asked for it may still say so (see stop_at_once).
    Interrupted interrupted(stop_at_once());
    interrupted.set_unanswered(std::move(unanswered));
    throw interrupted;
}

template <class Call>
auto MirnRobot::guarded(Call&& call) -> decltype(call()) {
    stop_after_failure_.reset();
    motion_.call_started();
    try {
        return std::forward<Call>(call)();
    } catch (const Interrupted& interrupted) {
        // Abandoned inside the call; the arm may be moving on what this call or an earlier one sent.
        if (interrupted.stop() != Interrupted::Stop::not_needed) throw;
        if (may_be_moving() || motion_.call_sent_motion()) interrupt(interrupted.unanswered());
        Interrupted nothing(nothing_to_stop());
        nothing.set_unanswered(interrupted.unanswered());
        nothing.context() = interrupted.context();
        throw nothing;
    }
}

bool MirnRobot::interruption_requested() {
    if (!interrupt_check_ || !interrupt_check_()) return false;
    if (may_be_moving() || motion_.call_sent_motion()) interrupt();
    return true;
}

void MirnRobot::stop_if_interrupted() {
    if (interruption_requested()) throw Interrupted(nothing_to_stop());
}

// ---- the methods: compositions over the gate --------------------------------------------------

void MirnRobot::connect(std::string_view ip, std::uint16_t port) {
    with_hints(facts_of("connect", controller_address(ip, port)),
               [&] { guarded([&] { robot_behavior::unwrap(robot_->connect(ip, port, interrupt_check_)); }); });
}
void MirnRobot::disconnect() {
    with_hints(facts_of("disconnect"), [&] { robot_behavior::unwrap(robot_->disconnect()); });
}

std::string MirnRobot::version() const { return "MirnRobot v" + std::string(version_number); }

Status MirnRobot::init() {
    return with_hints(facts_of("init"), [&] {
        return guarded([&]() -> Status {
            if (!robot_->is_connected()) return std::unexpected(RobotException::network("Robot is not connected"));
            return pass<Command::Electrify>(Unit{}, "init");
        });
    });
}

Status MirnRobot::shutdown() {
    return with_hints(facts_of("shutdown"),
                      [&] { return guarded([&] { return pass<Command::GrpDisable>(robot_index, "shutdown"); }); });
}
Status MirnRobot::enable() {
    return with_hints(facts_of("enable"),
                      [&] { return guarded([&] { return pass<Command::GrpEnable>(robot_index, "enable"); }); });
}
Status MirnRobot::disable() {
    return with_hints(facts_of("disable"),
                      [&] { return guarded([&] { return pass<Command::GrpDisable>(robot_index, "disable"); }); });
}
Status MirnRobot::stop() {
    return with_hints(facts_of("stop"),
                      [&] { return guarded([&] { return pass<Command::GrpStop>(robot_index, "stop"); }); });
}
// Continuing a paused motion moves the arm as a motion command does.
Status MirnRobot::resume() {
    return with_hints(facts_of("resume"),
                      [&] { return guarded([&] { return pass<Command::GrpContinue>(robot_index, "resume"); }); });
}

Status MirnRobot::emergency_stop() {
    return with_hints(facts_of("emergency_stop"), []() -> Status {
        throw InternalFault("not implemented: mirn robot does not support emergency stop");
    });
}
Status MirnRobot::clear_emergency_stop() {
    return with_hints(facts_of("clear_emergency_stop"), []() -> Status {
        throw InternalFault("not implemented: mirn robot does not support clear emergency stop");
    });
}

bool MirnRobot::is_moving() {
    return with_hints(facts_of("is_moving"), [&] {
        return guarded([&] {
            if (!motion_.asks_controller()) return false;
            return !robot_behavior::unwrap(pass<Command::ReadCurFSM>(robot_index, "is_moving")).is_standing_still();
        });
    });
}

// The reads of a wait and of the busy check, through the gate (which tells the motion state).
struct MirnRobot::ModePort {
    MirnRobot& robot;
    std::string_view method;
    Result<bool> read_mode() {
        auto mode = robot.pass<Command::ReadCurFSM>(robot_index, method);
        if (!mode) return std::unexpected(std::move(mode.error()));
        return mode->is_standing_still();
    }
    Status read_position() {
        auto position = robot.pass<Command::ReadActPos>(robot_index, method);
        if (!position) return std::unexpected(std::move(position.error()));
        return {};
    }
    void check_interrupted() { robot.stop_if_interrupted(); }
};

Status MirnRobot::check_not_busy() {
    ModePort port{*this, "is_moving"};
    if (!robot_behavior::unwrap(arm_is_free(motion_, port))) return std::unexpected(unprocessable(busy_message));
    return {};
}

Status MirnRobot::wait_for_accepted_motion() {
    ++failed_waits_;  // until the arm is seen standing still: a fault or an interruption leaves it counted
    ModePort port{*this, "wait"};
    auto still = wait_for_arrival(motion_, port);
    if (still) --failed_waits_;
    return still;
}

Result<Pose> MirnRobot::start_move(std::string_view call, const Target& target) {
    if (auto finite = finite_target(call, target); !finite) return std::unexpected(std::move(finite.error()));
    if (auto free = check_not_busy(); !free) return std::unexpected(std::move(free.error()));
    motion_.expecting_motion();  // a kind refused below, or a step of no component, leaves it so
    const auto values = values_of(target);
    if (!values) return std::unexpected(unprocessable(unsupported_motion));
    return *values;
}

Status MirnRobot::send_target(const Target& target, std::string_view method) {
    auto values = start_move("move_to", target);
    if (!values) return std::unexpected(std::move(values.error()));
    const bool joint = is_joint(target);
    return pass<Command::WayPointEx>({robot_index, way_point(*values, joint)}, method,
                                     MotionState::Target{*values, joint});
}

Status MirnRobot::move_to_async(Target target) {
    return with_hints(facts_of("move_to_async"),
                      [&] { return guarded([&] { return send_target(target, "move_to_async"); }); });
}

Status MirnRobot::move_to(Target target) {
    return with_hints(facts_of("move_to"), [&] {
        return guarded([&] {
            if (auto started = send_target(target, "move_to"); !started) return started;
            return wait_for_accepted_motion();
        });
    });
}

Status MirnRobot::send_step(const Target& step, std::string_view method) {
    auto values = start_move("move_rel", step);
    if (!values) return std::unexpected(std::move(values.error()));
    const bool joint = is_joint(step);
    bool taken = false;  // a component sent so far may move the arm
    for (std::uint8_t axis = 0; axis < values->size(); ++axis) {
        const double d = (*values)[axis];
        if (d == 0) continue;
        const bool positive = d > 0;
        Status sent;
        try {
            sent = joint ? pass<Command::MoveRelJ>({robot_index, RelJ{axis, positive, std::fabs(d)}}, method)
                         : pass<Command::MoveRelL>({robot_index, RelL{axis, positive, std::fabs(d), 0}}, method);
        } catch (const InternalFault&) {
            // A reply that does not decode ends the call as a fault, but the
            // component may have been taken as well as those before it.
            stop_after_failure_ = send_stop();
            throw;
        }
        if (!sent) {
            // The caller hears of the component's failure; the stop's outcome goes beside it.
            if (taken || may_have_been_taken(sent.error(), robot_->request_sent())) stop_after_failure_ = send_stop();
            return sent;
        }
        taken = true;
    }
    return {};
}

Status MirnRobot::move_rel_async(Target step) {
    return with_hints(facts_of("move_rel_async"),
                      [&] { return guarded([&] { return send_step(step, "move_rel_async"); }); });
}

Status MirnRobot::move_rel(Target step) {
    return with_hints(facts_of("move_rel"), [&] {
        return guarded([&] {
            if (auto started = send_step(step, "move_rel"); !started) return started;
            return wait_for_accepted_motion();
        });
    });
}

Status MirnRobot::move_path(std::vector<Target> path) {
    return with_hints(facts_of("move_path"), [&] { return guarded([&] { return send_path(path); }); });
}

Status MirnRobot::move_path_from_file(std::string_view path) {
    return with_hints(facts_of("move_path_from_file", {}, path),
                      [&] { return guarded([&] { return ArmBehavior<6>::move_path_from_file(path); }); });
}

Status MirnRobot::send_path(const std::vector<Target>& path) {
    // A path is refused whole, before anything is sent, if any point is not finite.
    for (std::size_t point = 0; point < path.size(); ++point) {
        if (auto finite = finite_target("move_path", path[point], point); !finite) return finite;
    }
    if (auto free = check_not_busy(); !free) return free;
    if (path.empty()) {
        motion_.refused();
        return std::unexpected(unprocessable("Empty path"));
    }
    // A path is sent whole or not at all: every target must be of the first one's kind.
    const auto kind = robot_behavior::kind_of(path.front());
    const bool one_kind =
        std::all_of(path.begin(), path.end(), [&](const Target& t) { return robot_behavior::kind_of(t) == kind; });
    if ((kind != MotionKind::Joint && kind != MotionKind::CartesianEuler) || !one_kind) {
        motion_.refused();
        return std::unexpected(unprocessable(unsupported_motion));
    }
    motion_.expecting_motion();
    const bool joint = kind == MotionKind::Joint;
    const std::string name(path_name);

    // The interruption check is asked after every exchange: once the user has
    // asked to stop, no further path command goes out and the path never starts.
    if (auto started = send_target(path.front(), "move_path"); !started) return started;
    stop_if_interrupted();
    if (auto arrived = wait_for_accepted_motion(); !arrived) return arrived;
    stop_if_interrupted();

    auto opened = joint ? pass<Command::StartPushMovePath>({robot_index, StartPushMovePathJ{name, 25, 5}}, "move_path")
                        : pass<Command::InitMovePathL>(
                              {robot_index, StartPushMovePathL{name, 25, 100, 5, "Base", "Tcp"}}, "move_path");
    if (!opened) return opened;
    stop_if_interrupted();
    for (const auto& target : path) {
        const Pose values = *values_of(target);
        auto pushed = joint ? pass<Command::PushMovePathJ>({robot_index, name, values}, "move_path")
                            : pass<Command::PushMovePathL>({robot_index, values}, "move_path");
        if (!pushed) return pushed;
        stop_if_interrupted();
    }
    if (auto ended = pass<Command::EndPushMovePath>({robot_index, name}, "move_path"); !ended) return ended;
    stop_if_interrupted();
    // The path ends at its last point: an arm standing there has run it.
    const MotionState::Target end{*values_of(path.back()), joint};
    auto started = joint ? pass<Command::MovePath>({robot_index, name}, "move_path", end)
                         : pass<Command::MovePathL>({robot_index, name}, "move_path", end);
    if (!started) return started;
    stop_if_interrupted();
    motion_.path_started();
    return {};
}

Status MirnRobot::set_speed(double speed) {
    return with_hints(facts_of("set_speed"), [&] {
        if (auto finite = finite_or_refused("set_speed", std::span(&speed, 1)); !finite) return finite;
        return guarded([&] { return pass<Command::SetOverride>({robot_index, speed}, "set_speed"); });
    });
}

// ---- reads ---------------------------------------------------------------------------------

namespace {

namespace selected = robot_behavior::state_type;
using robot_behavior::unwrap;

}  // namespace

Result<ArmState<6>> MirnRobot::read_state(ArmStateType selector) {
    return with_hints(facts_of("read_state"), [&] {
        return guarded([&]() -> Result<ArmState<6>> {
            // One exchange per selector; a failed read abandons the call.
            if (std::holds_alternative<selected::Joint>(selector))
                return ArmState<6>{state::Joint<6>{unwrap(pass<Command::ReadActPos>(robot_index, "read_state")).joint}};
            if (std::holds_alternative<selected::JointVel>(selector))
                return ArmState<6>{
                    state::JointVel<6>{unwrap(pass<Command::ReadActJointVel>(robot_index, "read_state"))}};
            if (std::holds_alternative<selected::CartesianEuler>(selector))
                return ArmState<6>{
                    state::CartesianEuler{unwrap(pass<Command::ReadActPos>(robot_index, "read_state")).pose}};
            if (std::holds_alternative<selected::CartesianVel>(selector))
                return ArmState<6>{
                    state::CartesianVel{unwrap(pass<Command::ReadActTcpVel>(robot_index, "read_state"))}};
            // Both, Array and CartesianQuat: nothing is sent.
            return std::unexpected(unprocessable("Unsupported state type"));
        });
    });
}

// The typed reads: one exchange each, in one hint frame, with no state value in between.
Result<Pose> MirnRobot::read_joint() {
    return with_hints(facts_of("read_joint"), [&] {
        return guarded(
            [&]() -> Result<Pose> { return unwrap(pass<Command::ReadActPos>(robot_index, "read_joint")).joint; });
    });
}
Result<Pose> MirnRobot::read_joint_vel() {
    return with_hints(facts_of("read_joint_vel"), [&] {
        return guarded(
            [&]() -> Result<Pose> { return unwrap(pass<Command::ReadActJointVel>(robot_index, "read_joint_vel")); });
    });
}
Result<Pose> MirnRobot::read_cartesian_euler() {
    return with_hints(facts_of("read_cartesian_euler"), [&] {
        return guarded([&]() -> Result<Pose> {
            return unwrap(pass<Command::ReadActPos>(robot_index, "read_cartesian_euler")).pose;
        });
    });
}
Result<Pose> MirnRobot::read_cartesian_vel() {
    return with_hints(facts_of("read_cartesian_vel"), [&] {
        return guarded(
            [&]() -> Result<Pose> { return unwrap(pass<Command::ReadActTcpVel>(robot_index, "read_cartesian_vel")); });
    });
}

}  // namespace viruzor
