#include "viruzor/robot.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include "viruzor/detail/hints.hpp"

namespace viruzor {

namespace motion = robot_behavior::motion;
namespace state = robot_behavior::state;
using robot_behavior::ArmState;
using robot_behavior::ArmStateType;
using robot_behavior::InternalFault;
using robot_behavior::Interrupted;
using robot_behavior::MotionKind;

namespace {

constexpr std::uint8_t robot_index = 0;

RobotException unprocessable(std::string_view message) { return RobotException::unprocessable(std::string(message)); }
const std::string_view busy_message = "Robot is moving, you can not push new move command";
const std::string_view unsupported_motion = "Unsupported motion type";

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

// What a path of one kind sends: how it is opened, how each point is pushed, how it is started.
struct PathCommands {
    MotionKind kind;
    Status (*open)(RobotImpl&);
    Status (*push)(RobotImpl&, const Pose&);
    Status (*start)(RobotImpl&);
};

const std::array<PathCommands, 2> path_commands{{
    {MotionKind::Joint,
     [](RobotImpl& r) {
         return r.start_push_move_path_j({robot_index, StartPushMovePathJ{std::string(MirnRobot::path_name), 25, 5}});
     },
     [](RobotImpl& r, const Pose& p) {
         return r.push_move_path_j({robot_index, std::string(MirnRobot::path_name), p});
     },
     [](RobotImpl& r) { return r.move_path_j({robot_index, std::string(MirnRobot::path_name)}); }},
    {MotionKind::CartesianEuler,
     [](RobotImpl& r) {
         return r.start_push_move_path_l(
             {robot_index, StartPushMovePathL{std::string(MirnRobot::path_name), 25, 100, 5, "Base", "Tcp"}});
     },
     [](RobotImpl& r, const Pose& p) { return r.push_move_path_l({robot_index, p}); },
     [](RobotImpl& r) { return r.move_path_l({robot_index, std::string(MirnRobot::path_name)}); }},
}};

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

template <class Call>
auto MirnRobot::with_hints(detail::CallFacts facts, Call&& call) {
    const auto failed_waits = failed_waits_;
    // What the call leaves behind: the connection, and a wait it did not see end.
    auto learn = [&](const robot_behavior::ErrorContext& context) {
        facts.controller = robot_.controller();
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

void MirnRobot::connect(std::string_view ip, std::uint16_t port) {
    with_hints(facts_of("connect", controller_address(ip, port)),
               [&] { guarded([&] { robot_behavior::unwrap(robot_.connect(ip, port, interrupt_check_)); }); });
}
void MirnRobot::disconnect() {
    with_hints(facts_of("disconnect"), [&] { robot_behavior::unwrap(robot_.disconnect()); });
}

std::string MirnRobot::version() const { return "MirnRobot v" + std::string(version_number); }

Status MirnRobot::init() {
    return with_hints(facts_of("init"), [&] {
        return guarded([&]() -> Status {
            if (!robot_.is_connected()) return std::unexpected(RobotException::network("Robot is not connected"));
            return robot_.robot_power_on();
        });
    });
}

Status MirnRobot::shutdown() {
    return with_hints(facts_of("shutdown"), [&] { return guarded([&] { return robot_.robot_disable(robot_index); }); });
}
Status MirnRobot::enable() {
    return with_hints(facts_of("enable"), [&] { return guarded([&] { return robot_.robot_enable(robot_index); }); });
}
Status MirnRobot::disable() {
    return with_hints(facts_of("disable"), [&] { return guarded([&] { return robot_.robot_disable(robot_index); }); });
}
Status MirnRobot::stop() {
    return with_hints(facts_of("stop"), [&] { return guarded([&] { return robot_.robot_move_stop(robot_index); }); });
}
// Continuing a paused motion moves the arm as a motion command does.
Status MirnRobot::resume() {
    return with_hints(facts_of("resume"), [&] {
        return guarded([&] { return send_motion([&] { return robot_.robot_move_continue(robot_index); }); });
    });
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

RobotMode MirnRobot::read_mode() {
    const RobotMode mode = robot_behavior::unwrap(robot_.state_read_cur_fsm(robot_index));
    if (mode.is_standing_still()) unconfirmed_motion_ = false;
    return mode;
}

bool MirnRobot::is_moving() {
    return with_hints(facts_of("is_moving"), [&] {
        return guarded([&] {
            if (!moving_) return false;
            moving_ = !read_mode().is_standing_still();
            return moving_;
        });
    });
}

Status MirnRobot::check_not_busy() {
    if (!moving_) return {};
    if (!read_mode().is_standing_still()) return std::unexpected(unprocessable(busy_message));
    moving_ = false;
    return {};
}

namespace {

// Only a controller's "Fail" reply says a command was not carried out: a request
// that went out and met a time-out, a closed connection or an unplaceable reply
// may have been taken.
bool may_have_been_taken(const RobotException& error) {
    return exchange_of(error.context()).sent && error.kind() == robot_behavior::ExceptionKind::NetworkError;
}

}  // namespace

robot_behavior::StopOutcome MirnRobot::send_stop() {
    using Kind = robot_behavior::StopOutcome::Kind;
    try {
        auto stopped = robot_.robot_move_stop(robot_index);
        if (stopped) return {Kind::confirmed, {}};
        const RobotException& error = stopped.error();
        if (!exchange_of(error.context()).sent) return {Kind::not_sent, error.display()};
        return {may_have_been_taken(error) ? Kind::unknown : Kind::failed, error.display()};
    } catch (const InternalFault& fault) {
        return {Kind::faulted, fault.text()};
    } catch (const Interrupted&) {
        // Ctrl-C again while the stop went out or waited for its reply.
        if (robot_.request_sent()) return {Kind::unknown, "interrupted before the controller answered"};
        return {Kind::not_sent, "interrupted before it went out"};
    }
}

robot_behavior::StopOutcome MirnRobot::stop_now() {
    return may_be_moving() ? stop_at_once() : robot_behavior::StopOutcome{};
}

robot_behavior::StopOutcome MirnRobot::stop_at_once() {
    // Only a new signal (Ctrl-C again) abandons the stop, which one receive time-out bounds otherwise.
    struct Restore {
        MirnRobot& robot;
        ~Restore() { robot.robot_.set_interrupt_check(robot.interrupt_check_); }
    } restore{*this};
    robot_.set_interrupt_check(interrupt_check_, /*before_waits=*/false);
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
    motion_sent_ = false;
    try {
        return std::forward<Call>(call)();
    } catch (const Interrupted& interrupted) {
        // Abandoned inside the call; the arm may be moving on what this call or an earlier one sent.
        if (interrupted.stop() != Interrupted::Stop::not_needed || !(may_be_moving() || motion_sent_)) throw;
        interrupt(interrupted.unanswered());
    }
}

bool MirnRobot::interruption_requested() {
    if (!interrupt_check_ || !interrupt_check_()) return false;
    if (may_be_moving() || motion_sent_) interrupt();
    return true;
}

void MirnRobot::stop_if_interrupted() {
    if (interruption_requested()) throw Interrupted();
}

template <class Send>
Status MirnRobot::send_motion(Send&& send) {
    unconfirmed_motion_ = motion_sent_ = true;
    // Taken or not, only the controller can now say: is_moving() asks it.
    auto unconfirmed = [this] {
        moving_ = true;
        ++failed_waits_;
    };
    try {
        auto sent = std::forward<Send>(send)();
        if (!sent && may_have_been_taken(sent.error())) unconfirmed();
        return sent;
    } catch (const InternalFault&) {
        unconfirmed();  // a reply that does not decode may have been an acceptance
        throw;
    }
}

Status MirnRobot::wait_until_still() {
    for (bool still_before = false;;) {
        auto mode = robot_.state_read_cur_fsm(robot_index);
        if (!mode) return std::unexpected(std::move(mode.error()));
        const bool still = mode->is_standing_still();
        if (still && still_before) {
            moving_ = unconfirmed_motion_ = false;
            return {};
        }
        still_before = still;
        stop_if_interrupted();
    }
}

Status MirnRobot::move_to_async(Target target) {
    return with_hints(facts_of("move_to_async"), [&] { return guarded([&] { return send_target(target); }); });
}

Result<Pose> MirnRobot::start_move(std::string_view call, const Target& target) {
    if (auto finite = finite_target(call, target); !finite) return std::unexpected(std::move(finite.error()));
    if (auto free = check_not_busy(); !free) return std::unexpected(std::move(free.error()));
    moving_ = true;
    const auto values = values_of(target);
    if (!values) return std::unexpected(unprocessable(unsupported_motion));
    return *values;
}

Status MirnRobot::send_target(const Target& target) {
    auto values = start_move("move_to", target);
    if (!values) return std::unexpected(std::move(values.error()));
    return send_motion([&] { return robot_.move_way_point_ex({robot_index, way_point(*values, is_joint(target))}); });
}

Status MirnRobot::move_rel_async(Target step) {
    return with_hints(facts_of("move_rel_async"), [&] { return guarded([&] { return send_step(step); }); });
}

Status MirnRobot::send_step(const Target& step) {
    auto values = start_move("move_rel", step);
    if (!values) return std::unexpected(std::move(values.error()));
    const bool joint = is_joint(step);
    bool taken = false;  // a component sent so far may move the arm
    for (std::uint8_t axis = 0; axis < values->size(); ++axis) {
        const double d = (*values)[axis];
        if (d == 0) continue;
        const bool positive = d > 0;
        unconfirmed_motion_ = motion_sent_ = true;
        Status sent;
        try {
            sent = joint ? robot_.move_joint_rel({robot_index, RelJ{axis, positive, std::fabs(d)}})
                         : robot_.move_line_rel({robot_index, RelL{axis, positive, std::fabs(d), 0}});
        } catch (const InternalFault&) {
            // A reply that does not decode ends the call as a fault, but the
            // component may have been taken as well as those before it.
            stop_after_failure_ = send_stop();
            throw;
        }
        if (!sent) {
            // The caller hears of the component's failure; the stop's outcome goes beside it.
            if (taken || may_have_been_taken(sent.error())) stop_after_failure_ = send_stop();
            return sent;
        }
        taken = true;
    }
    return {};
}

Status MirnRobot::wait_for_accepted_motion() {
    ++failed_waits_;  // until the arm is seen standing still: a fault or an interruption leaves it counted
    auto still = wait_until_still();
    if (still) --failed_waits_;
    return still;
}

Status MirnRobot::move_to(Target target) {
    return with_hints(facts_of("move_to"), [&] {
        return guarded([&] {
            if (auto started = send_target(target); !started) return started;
            return wait_for_accepted_motion();
        });
    });
}

Status MirnRobot::move_rel(Target step) {
    return with_hints(facts_of("move_rel"), [&] {
        return guarded([&] {
            if (auto started = send_step(step); !started) return started;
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
    moving_ = true;
    if (path.empty()) return std::unexpected(unprocessable("Empty path"));
    // A path is sent whole or not at all: every target must be of the first one's kind.
    const auto kind = robot_behavior::kind_of(path.front());
    const auto* commands =
        std::find_if(path_commands.begin(), path_commands.end(), [&](const PathCommands& c) { return c.kind == kind; });
    const bool one_kind =
        std::all_of(path.begin(), path.end(), [&](const Target& t) { return robot_behavior::kind_of(t) == kind; });
    if (commands == path_commands.end() || !one_kind) return std::unexpected(unprocessable(unsupported_motion));

    // The interruption check is asked after every exchange: once the user has
    // asked to stop, no further path command goes out and the path never starts.
    if (auto started = send_target(path.front()); !started) return started;
    stop_if_interrupted();
    if (auto arrived = wait_for_accepted_motion(); !arrived) return arrived;
    stop_if_interrupted();

    if (auto opened = commands->open(robot_); !opened) return opened;
    stop_if_interrupted();
    for (const auto& target : path) {
        if (auto pushed = commands->push(robot_, *values_of(target)); !pushed) return pushed;
        stop_if_interrupted();
    }
    if (auto ended = robot_.end_push_move_path({robot_index, std::string(path_name)}); !ended) return ended;
    stop_if_interrupted();
    if (auto started = send_motion([&] { return commands->start(robot_); }); !started) return started;
    stop_if_interrupted();
    moving_ = false;
    return {};
}

Status MirnRobot::set_speed(double speed) {
    return with_hints(facts_of("set_speed"), [&] {
        if (auto finite = finite_or_refused("set_speed", std::span(&speed, 1)); !finite) return finite;
        return guarded([&] { return robot_.state_set_override({robot_index, speed}); });
    });
}

template <Command C>
OperationResult<typename CommandTraits<C>::reply> MirnRobot::operation(
    const typename CommandTraits<C>::argument& argument, std::string_view method) {
    return with_hints(facts_of(method), [&] {
        return guarded([&]() -> OperationResult<typename CommandTraits<C>::reply> {
            if constexpr (CommandTraits<C>::kind == CommandKind::moves) {
                return send_motion([&] { return robot_.template run<C>(argument); });
            } else {
                return robot_.template run<C>(argument);
            }
        });
    });
}

#define COMMAND(name, Wire, Argument, Reply, Kind) \
    template OperationResult<Reply> MirnRobot::operation<Command::Wire>(const Argument&, std::string_view);
#include "viruzor/commands.def"

namespace {

namespace selected = robot_behavior::state_type;
using robot_behavior::unwrap;

// The reads per selector: one exchange each; a failed read abandons the call.
struct ReadState {
    RobotImpl& robot;
    Result<ArmState<6>> operator()(selected::Joint) const {
        return ArmState<6>{state::Joint<6>{unwrap(robot.state_read_act_pos(robot_index)).joint}};
    }
    Result<ArmState<6>> operator()(selected::JointVel) const {
        return ArmState<6>{state::JointVel<6>{unwrap(robot.state_read_act_joint_vel(robot_index))}};
    }
    Result<ArmState<6>> operator()(selected::CartesianEuler) const {
        return ArmState<6>{state::CartesianEuler{unwrap(robot.state_read_act_pos(robot_index)).pose}};
    }
    Result<ArmState<6>> operator()(selected::CartesianVel) const {
        return ArmState<6>{state::CartesianVel{unwrap(robot.state_read_act_tcp_vel(robot_index))}};
    }
    // Both, Array and CartesianQuat: nothing is sent.
    template <class Other>
    Result<ArmState<6>> operator()(const Other&) const {
        return std::unexpected(unprocessable("Unsupported state type"));
    }
};

}  // namespace

Result<ArmState<6>> MirnRobot::read_state(ArmStateType selector) {
    return with_hints(facts_of("read_state"),
                      [&] { return guarded([&] { return std::visit(ReadState{robot_}, selector); }); });
}

namespace {

// A typed read: the six numbers of the answer, if it has the kind asked for.
template <class Answer, class Selector>
Result<Pose> typed_read(MirnRobot& robot) {
    auto answer = robot.read_state(ArmStateType{Selector{}});
    if (!answer) return std::unexpected(std::move(answer.error()));
    if (auto* values = std::get_if<Answer>(&*answer)) return values->values;
    return std::unexpected(unprocessable("Invalid state"));
}

}  // namespace

Result<Pose> MirnRobot::read_joint() {
    return with_hints(facts_of("read_joint"),
                      [&] { return typed_read<state::Joint<6>, robot_behavior::state_type::Joint>(*this); });
}
Result<Pose> MirnRobot::read_joint_vel() {
    return with_hints(facts_of("read_joint_vel"),
                      [&] { return typed_read<state::JointVel<6>, robot_behavior::state_type::JointVel>(*this); });
}
Result<Pose> MirnRobot::read_cartesian_euler() {
    return with_hints(facts_of("read_cartesian_euler"), [&] {
        return typed_read<state::CartesianEuler, robot_behavior::state_type::CartesianEuler>(*this);
    });
}
Result<Pose> MirnRobot::read_cartesian_vel() {
    return with_hints(facts_of("read_cartesian_vel"),
                      [&] { return typed_read<state::CartesianVel, robot_behavior::state_type::CartesianVel>(*this); });
}

}  // namespace viruzor
