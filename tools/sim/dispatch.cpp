// What the simulated controller does for each command of commands.def, and the
// dispatch table that picks the answer for a command.
//
// Commands without an answer of their own fall back to the generic one:
// settings are kept (the text of their argument, under their name) and reads
// answer zeros. The dispatch table at the end
// is generated from commands.def, like every other per-command table.
#include <algorithm>
#include <cmath>
#include <type_traits>

#include "sim/dispatch.hpp"

namespace viruzor::sim {
namespace {

template <Command C>
using Argument = typename CommandTraits<C>::argument;
template <Command C>
using Reply = typename CommandTraits<C>::reply;
template <Command C>
using Outcome = Answer<Reply<C>>;

Answer<Unit> confirm(Done done) {
    if (!done) return std::unexpected(done.error());
    return Unit{};
}

// Joint motor currents: 1 A per 100 degrees per second.
Pose currents(const Joints& velocity) {
    Pose out{};
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = velocity[i] * 0.01;
    return out;
}

double norm3(const CartPose& v, std::size_t first) {
    return std::sqrt(v[first] * v[first] + v[first + 1] * v[first + 1] + v[first + 2] * v[first + 2]);
}

Answer<Unit> step(Done (Arm::*move)(std::size_t, double), Arm& arm, std::uint8_t axis, bool positive, double distance) {
    if (!std::isfinite(distance) || distance < 0.0) return std::unexpected(bad_parameters);
    return confirm((arm.*move)(axis, positive ? distance : -distance));
}

// WayPointEx, WayPoint and WayPoint2: a joint target (use_joint) or a Cartesian
// one, moved joint-interpolated (move_type 0) or linearly (move_type 1).
template <class R>
Answer<Unit> way_point(Arm& arm, const R& w) {
    if (w.move_type > 1) return std::unexpected(bad_parameters);
    const Speed speed{w.velocity, w.acceleration};
    const bool linear = w.move_type == 1;
    return confirm(w.use_joint ? arm.move_joints(w.joint, speed, linear) : arm.move_to_pose(w.pose, speed, linear));
}

template <Command C>
Outcome<C> answer(Arm& arm, const Argument<C>& argument) {
    if constexpr (std::is_same_v<Reply<C>, Unit>) {
        std::string value;
        Serde<Argument<C>>::write(value, argument);
        arm.keep_setting(wire_name(C), std::move(value));
        return Unit{};
    } else {
        return Reply<C>{};
    }
}

#define ANSWER(Wire) \
    template <> \
    Outcome<Command::Wire> answer<Command::Wire>([[maybe_unused]] Arm & arm, \
                                                 [[maybe_unused]] const Argument<Command::Wire>& arg)

// ---- power, controller, enable ---------------------------------------------------

ANSWER(ConnectToBox) { return confirm(arm.connect_box()); }
ANSWER(Electrify) { return confirm(arm.power_on()); }
ANSWER(BlackOut) { return confirm(arm.power_off()); }
ANSWER(StartMaster) { return confirm(arm.start_controller()); }
ANSWER(CloseMaster) { return confirm(arm.close_controller()); }
ANSWER(IsSimulation) { return true; }
ANSWER(ReadControllerState) { return arm.read().controller_started; }
ANSWER(ReadRobotModel) { return robot_model_number; }
ANSWER(GrpEnable) { return confirm(arm.enable()); }
ANSWER(GrpDisable) { return confirm(arm.disable()); }
ANSWER(GrpReset) { return confirm(arm.reset()); }
ANSWER(GrpStop) { return confirm(arm.stop()); }
ANSWER(GrpInterrupt) { return confirm(arm.pause()); }
ANSWER(GrpContinue) { return confirm(arm.resume()); }
ANSWER(GrpOpenFreeDriver) { return confirm(arm.open_free_drive()); }
ANSWER(GrpCloseFreeDriver) { return confirm(arm.close_free_drive()); }
ANSWER(SetForceFreeDriveMode) { return confirm(std::get<1>(arg) ? arm.open_free_drive() : arm.close_free_drive()); }

// ---- I/O box -------------------------------------------------------------------------

// 48 V supply; the arm draws 0.4 A at rest and 2.5 A while it moves.
ANSWER(ReadBoxInfo) {
    const Snapshot s = arm.read();
    return BoxInfo{s.box_connected, s.powered, 48.0, s.mode == mode_moving ? 2.5 : 0.4, false, false};
}
// The box's outputs by port; the end's by robot (0) and port.
ANSWER(SetBoxDO) { return confirm(arm.set_output(Output::box_digital, std::get<0>(arg), std::get<1>(arg))); }
ANSWER(SetBoxCO) { return confirm(arm.set_output(Output::box_control, std::get<0>(arg), std::get<1>(arg))); }
ANSWER(SetBoxAOMode) {
    const auto [port, mode] = arg;
    if (mode >= analog_modes) return std::unexpected(bad_parameters);
    return confirm(arm.set_output(Output::box_analog_mode, port, mode));
}
// The value in the mode given: the port takes both.
ANSWER(SetBoxAO) {
    const auto [port, value, mode] = arg;
    if (mode >= analog_modes || !std::isfinite(value)) return std::unexpected(bad_parameters);
    if (auto set = arm.set_output(Output::box_analog_mode, port, mode); !set) return std::unexpected(set.error());
    return confirm(arm.set_output(Output::box_analog, port, value));
}
ANSWER(SetEndDO) { return confirm(arm.set_output(Output::end_digital, std::get<1>(arg), std::get<2>(arg))); }
ANSWER(ReadEAI) { return Arm::end_analog_input(std::get<1>(arg)); }

// ---- settings and limits -----------------------------------------------------------

ANSWER(SetOverride) { return confirm(arm.set_override(std::get<1>(arg))); }
ANSWER(SetJointMaxVel) { return confirm(arm.set_joint_max_velocity(std::get<1>(arg))); }
ANSWER(SetJointMaxAcc) { return confirm(arm.set_joint_max_acceleration(std::get<1>(arg))); }
ANSWER(SetLinearMaxVel) { return confirm(arm.set_linear_max_velocity(std::get<1>(arg))); }
ANSWER(SetLinearMaxAcc) { return confirm(arm.set_linear_max_acceleration(std::get<1>(arg))); }
ANSWER(ReadJointMaxVel) { return arm.limits().joint_velocity; }
ANSWER(ReadJointMaxAcc) { return arm.limits().joint_acceleration; }
ANSWER(ReadJointMaxJerk) { return arm.limits().joint_jerk; }
// Three linear components (mm/s), then three rotational ones (deg/s).
ANSWER(ReadLinearMaxVel) {
    const Limits l = arm.limits();
    return Pose{l.linear_velocity,   l.linear_velocity,   l.linear_velocity,
                l.rotation_velocity, l.rotation_velocity, l.rotation_velocity};
}
ANSWER(SetCurTCP) { return confirm(arm.set_tool(std::get<1>(arg))); }
ANSWER(SetCurUCS) { return confirm(arm.set_user_frame(std::get<1>(arg))); }
ANSWER(ReadCurTCP) { return arm.tool(); }
ANSWER(ReadCurUCS) { return arm.user_frame(); }
ANSWER(SetForceControlState) {
    arm.set_force_control(std::get<1>(arg));
    return Unit{};
}
ANSWER(ReadFTControlState) { return arm.force_control(); }
ANSWER(SetPayload) {
    const Load& load = std::get<1>(arg);
    return confirm(arm.set_payload(Payload{load.mass, load.center}));
}
ANSWER(SetMovePathOverride) { return confirm(arm.set_path_override(std::get<1>(arg))); }

// ---- live state ------------------------------------------------------------------------

ANSWER(ReadRobotState) {
    const Snapshot s = arm.read();
    return RobotFlag{.moving = s.mode == mode_moving,
                     .enabled = s.enabled,
                     .holding = s.mode == mode_paused,
                     .powered = s.powered,
                     .connected_to_box = s.box_connected,
                     .blending_done = s.mode == mode_standing_still};
}
ANSWER(ReadCurFSM) { return RobotMode(arm.mode()); }
ANSWER(ReadCmdPos) {
    const Snapshot s = arm.read();
    return CmdPose{s.target_joints, s.target_pose};
}
ANSWER(ReadActPos) {
    const Positions p = arm.positions();
    return ActPose{p.joints, p.pose, p.base_pose, p.flange_pose};
}
ANSWER(ReadCmdJointVel) { return arm.read().joint_velocity; }
ANSWER(ReadActJointVel) { return arm.read().joint_velocity; }
ANSWER(ReadCmdTcpVel) { return arm.read().tcp_velocity; }
ANSWER(ReadActTcpVel) { return arm.read().tcp_velocity; }
ANSWER(ReadCmdJointCur) { return currents(arm.read().joint_velocity); }
ANSWER(ReadActJointCur) { return currents(arm.read().joint_velocity); }
// Linear speed (mm/s) and turning speed (deg/s) of the tool centre point.
ANSWER(ReadTcpVelocity) {
    const CartPose v = arm.read().tcp_velocity;
    return F64F64{norm3(v, 0), norm3(v, 3)};
}
// Progress of the running motion (0 to 1) and the path point it heads for.
ANSWER(ReadSoftMotionProcess) {
    const Snapshot s = arm.read();
    return F64U16{s.progress, s.path_point};
}

// ---- single motions ------------------------------------------------------------------

ANSWER(MoveRelJ) {
    const RelJ& r = std::get<1>(arg);
    return step(&Arm::step_joint, arm, r.axis, r.positive, r.distance);
}
ANSWER(MoveRelL) {
    const RelL& r = std::get<1>(arg);
    return step(&Arm::step_pose, arm, r.axis, r.positive, r.distance);
}
ANSWER(WayPointEx) { return way_point(arm, std::get<1>(arg)); }
ANSWER(WayPoint) { return way_point(arm, std::get<1>(arg)); }
ANSWER(WayPoint2) { return way_point(arm, std::get<1>(arg)); }
// Relative to where the queued motions end: rel_move_type 0 adds rel_values to
// the masked joints, 1 to the masked pose components; move_type 0 moves
// joint-interpolated, 1 linearly.
ANSWER(WayPointRel) {
    const WayPointRel& w = std::get<1>(arg);
    if (w.move_type > 1 || w.rel_move_type > 1 || !all_finite(w.rel_values)) return std::unexpected(bad_parameters);
    const Speed speed{w.velocity, w.acceleration};
    const bool linear = w.move_type == 1;
    std::array<double, 6> target = w.rel_move_type == 0 ? arm.planned_joints() : arm.planned_pose();
    for (std::size_t i = 0; i < target.size(); ++i)
        if (w.axis_mask[i]) target[i] += w.rel_values[i];
    return confirm(w.rel_move_type == 0 ? arm.move_joints(target, speed, linear)
                                        : arm.move_to_pose(target, speed, linear));
}
ANSWER(MoveJ) {
    const MoveJ& m = std::get<1>(arg);
    const Speed speed{m.velocity, m.acceleration};
    return confirm(m.use_joint ? arm.move_joints(m.joint, speed) : arm.move_to_pose(m.pose, speed, false));
}
ANSWER(MoveL) {
    const MoveL& m = std::get<1>(arg);
    const Speed speed{m.velocity, m.acceleration};
    return confirm(m.use_joint ? arm.move_joints(m.joint, speed, true) : arm.move_to_pose(m.pose, speed, true));
}
// From where the arm is, through via_pose's position to end_pose.
ANSWER(MoveC) {
    const MoveC& m = std::get<1>(arg);
    return confirm(arm.move_circle(m.via_pose, m.end_pose, Speed{m.velocity, m.acceleration}));
}
// The period, then the lookahead (s).
ANSWER(StartServo) { return confirm(arm.start_servo(Servo{std::get<1>(arg), std::get<2>(arg)})); }
ANSWER(PushServoJ) { return confirm(arm.servo_to_joints(std::get<1>(arg))); }
// The first row is the target pose; the other two (its velocity and acceleration) are not used.
ANSWER(PushServoP) { return confirm(arm.servo_to_pose(std::get<1>(arg)[0])); }

// ---- stored paths ------------------------------------------------------------------------

ANSWER(StartPushMovePath) {
    const StartPushMovePathJ& p = std::get<1>(arg);
    if (!std::isfinite(p.radius) || p.radius < 0.0) return std::unexpected(bad_parameters);
    return confirm(arm.open_path(p.name, PathKind::Joint, Speed{p.speed, 100.0}));
}
ANSWER(InitMovePathL) {
    const StartPushMovePathL& p = std::get<1>(arg);
    if (!std::isfinite(p.radius) || p.radius < 0.0) return std::unexpected(bad_parameters);
    return confirm(arm.open_path(p.name, PathKind::Linear, Speed{p.speed, p.acceleration}));
}
ANSWER(PushMovePathJ) { return confirm(arm.push_points(std::get<1>(arg), std::span(&std::get<2>(arg), 1))); }
ANSWER(PushMovePathL) { return confirm(arm.push_linear_point(std::get<1>(arg))); }
ANSWER(PushMovePaths) {
    const PushMovePaths& p = std::get<1>(arg);
    return confirm(arm.push_points(p.name, p.points));
}
ANSWER(EndPushMovePath) { return confirm(arm.end_path(std::get<1>(arg))); }
ANSWER(MovePath) { return confirm(arm.run_path(std::get<1>(arg), PathKind::Joint)); }
ANSWER(MovePathL) { return confirm(arm.run_path(std::get<1>(arg), PathKind::Linear)); }
ANSWER(ReadMovePathState) { return arm.path_state(std::get<1>(arg)); }
ANSWER(UpdateMovePathName) { return confirm(arm.rename_path(std::get<1>(arg), std::get<2>(arg))); }
ANSWER(DelMovePath) { return confirm(arm.delete_path(std::get<1>(arg))); }

#undef ANSWER

// ---- decoding, refusing, encoding -------------------------------------------------------

// The I/O box commands' leading u8 is not a robot index but a box or a port (the
// end's commands, SetEndDO and ReadEAI, lead with the robot index).
constexpr std::array box_commands{Command::ReadBoxInfo, Command::SetBoxCO, Command::SetBoxDO, Command::SetBoxAOMode,
                                  Command::SetBoxAO};

template <class A>
std::uint8_t robot_index(const A& argument) {
    if constexpr (std::is_same_v<A, std::uint8_t>) return argument;
    else return std::get<0>(argument);
}

std::size_t field_count(std::string_view payload) {
    return static_cast<std::size_t>(std::ranges::count(payload, ',')) + 1;
}

template <Command C>
void serve(Arm& arm, std::optional<std::string_view> payload, std::string& out) {
    using A = Argument<C>;
    const std::string_view name = wire_name(C);
    const auto code = [](RobotError error) { return static_cast<std::uint16_t>(error); };
    A argument{};
    if constexpr (std::is_same_v<A, Unit>) {
        if (payload) return append_failure(out, name, code(malformed));
    } else {
        // Text fields cannot hold commas on this wire, so the count is exact.
        if (!payload || field_count(*payload) != Serde<A>::fields) return append_failure(out, name, code(malformed));
        auto decoded = Serde<A>::read(*payload);
        if (!decoded) return append_failure(out, name, code(malformed));
        argument = std::move(*decoded);
        if (std::ranges::find(box_commands, C) == box_commands.end() && robot_index(argument) != 0)
            return append_failure(out, name, code(bad_parameters));
    }
    write_reply(out, name, answer<C>(arm, argument));
}

using Handler = void (*)(Arm&, std::optional<std::string_view>, std::string&);

constexpr auto handler_by_command = [] {
    std::array<Handler, command_count> table{};
#define COMMAND(operation, Wire, ArgumentType, ReplyType, Kind) \
    table[std::to_underlying(Command::Wire)] = &serve<Command::Wire>;
#include "viruzor/commands.def"
    return table;
}();

// State reads: a robot index in, values out; nothing else decides their answer.
constexpr auto cacheable = [] {
    std::array<bool, command_count> table{};
#define COMMAND(operation, Wire, ArgumentType, ReplyType, Kind) \
    table[std::to_underlying(Command::Wire)] = std::is_same_v<ArgumentType, U8> && !std::is_same_v<ReplyType, Unit>;
#include "viruzor/commands.def"
    return table;
}();

}  // namespace

std::optional<Command> served_command(std::string_view wire_name) {
    const auto command = command_by_wire_or_operation_name(wire_name);
    // A request names its command by its wire name only.
    if (!command || viruzor::wire_name(*command) != wire_name || !has_operation[std::to_underlying(*command)])
        return std::nullopt;
    return command;
}

void answer_command(Arm& arm, Command command, std::optional<std::string_view> payload, std::string& out,
                    ReplyCache* cache) {
    const auto index = std::to_underlying(command);
    const Handler handler = handler_by_command[index];
    if (handler == nullptr)
        return append_failure(out, viruzor::wire_name(command), static_cast<std::uint16_t>(unknown_command));
    if (cache == nullptr || !cacheable[index] || !payload) return handler(arm, payload, out);
    // Taken before answering: a change in between only costs the next request a miss.
    const std::uint64_t revision = arm.revision();
    if (cache->revision == revision && cache->command == command && cache->payload == *payload) {
        out += cache->reply;
        return;
    }
    const std::size_t start = out.size();
    handler(arm, payload, out);
    cache->command = command;
    cache->payload = *payload;
    cache->revision = revision;
    cache->reply.assign(out, start);
}

}  // namespace viruzor::sim
