// Controller records: fixed sequences of typed members, laid flat on the wire.
//
// Each record names its members once, in wire order, with VIRUZOR_RECORD (as
// nlohmann's type macros do): the member pointers, the member names, the record's
// name and its type name all come from that one list, and the generic reader and
// writer in codec.hpp do the rest. The names serve the console, the view and the
// trace. Member names that the controller does not document are descriptive
// guesses; the wire layout is what binds.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>

#include "viruzor/codec.hpp"

// ---- declaring a record's members once -----------------------------------------------

// Rescans enough for a record of up to 64 members.
#define VIRUZOR_EXPAND(...) VIRUZOR_EXPAND3(VIRUZOR_EXPAND3(VIRUZOR_EXPAND3(VIRUZOR_EXPAND3(__VA_ARGS__))))
#define VIRUZOR_EXPAND3(...) VIRUZOR_EXPAND2(VIRUZOR_EXPAND2(VIRUZOR_EXPAND2(VIRUZOR_EXPAND2(__VA_ARGS__))))
#define VIRUZOR_EXPAND2(...) VIRUZOR_EXPAND1(VIRUZOR_EXPAND1(VIRUZOR_EXPAND1(VIRUZOR_EXPAND1(__VA_ARGS__))))
#define VIRUZOR_EXPAND1(...) __VA_ARGS__
#define VIRUZOR_PARENS ()
// each(Type, member) for every member, in order.
#define VIRUZOR_FOR_EACH_MEMBER(each, Type, ...) \
    __VA_OPT__(VIRUZOR_EXPAND(VIRUZOR_FOR_EACH_MEMBER_STEP(each, Type, __VA_ARGS__)))
#define VIRUZOR_FOR_EACH_MEMBER_STEP(each, Type, member, ...) \
    each(Type, member) __VA_OPT__(VIRUZOR_FOR_EACH_MEMBER_AGAIN VIRUZOR_PARENS(each, Type, __VA_ARGS__))
#define VIRUZOR_FOR_EACH_MEMBER_AGAIN() VIRUZOR_FOR_EACH_MEMBER_STEP
#define VIRUZOR_MEMBER_POINTER(Type, member) &Type::member,
#define VIRUZOR_MEMBER_NAME(Type, member) std::string_view{#member},

// Inside the struct `Type` of the controller's module `group`, after its members:
// names each member once, in wire order, and derives from that list `members`
// (the member pointers), `member_names`, `record_name` ("RelJ"), `type_name`
// ("viruzor::types::move_command::RelJ") and member-wise equality.
#define VIRUZOR_RECORD(Type, group, ...) \
    static constexpr auto members = std::tuple{VIRUZOR_FOR_EACH_MEMBER(VIRUZOR_MEMBER_POINTER, Type, __VA_ARGS__)}; \
    static constexpr auto member_names = std::array{VIRUZOR_FOR_EACH_MEMBER(VIRUZOR_MEMBER_NAME, Type, __VA_ARGS__)}; \
    static_assert(std::tuple_size_v<decltype(members)> == member_names.size()); \
    static constexpr std::string_view record_name = #Type; \
    static constexpr std::string_view type_name = "viruzor::types::" #group "::" #Type; \
    friend bool operator==(const Type&, const Type&) = default

namespace viruzor {

using Pose = std::array<double, 6>;

// ---- motion records ----------------------------------------------------------

// A relative joint step.
struct RelJ {
    std::uint8_t axis = 0;
    bool positive = false;
    double distance = 0;

    VIRUZOR_RECORD(RelJ, move_command, axis, positive, distance);
};

// A relative Cartesian step: three position components, then three Euler angles.
struct RelL {
    std::uint8_t axis = 0;
    bool positive = false;
    double distance = 0;
    std::uint8_t frame = 0;

    VIRUZOR_RECORD(RelL, move_command, axis, positive, distance, frame);
};

// The target of a single move: a Cartesian target or a joint target.
struct WayPointEx {
    Pose pose{};
    Pose joint{};
    Pose tcp{};
    Pose ucs{};
    double velocity = 0;
    double acceleration = 0;
    double radius = 0;
    std::uint8_t move_type = 0;  // 1 for a Cartesian target, 0 for a joint target
    bool use_joint = false;      // 1 for a joint target
    bool is_seek = false;
    std::uint8_t io_bit = 0;
    bool io_state = false;
    std::string cmd_id;

    VIRUZOR_RECORD(WayPointEx, move_command, pose, joint, tcp, ucs, velocity, acceleration, radius, move_type,
                   use_joint, is_seek, io_bit, io_state, cmd_id);
};

// The members that WayPoint, WayPoint2, WayPointRel, MoveJ and MoveL share; each
// lays them out in its own wire order.
struct MoveTarget {
    Pose pose{};
    Pose joint{};
    std::string tcp_name;
    std::string ucs_name;
    double velocity = 0;
    double acceleration = 0;
    double radius = 0;
    bool use_joint = false;
    bool is_seek = false;
    std::uint8_t io_bit = 0;
    bool io_state = false;
    std::string cmd_id;

    friend bool operator==(const MoveTarget&, const MoveTarget&) = default;
};

struct WayPoint : MoveTarget {
    std::uint8_t move_type = 0;

    VIRUZOR_RECORD(WayPoint, move_command, pose, joint, tcp_name, ucs_name, velocity, acceleration, radius, move_type,
                   use_joint, is_seek, io_bit, io_state, cmd_id);
};

struct WayPoint2 : MoveTarget {
    std::uint8_t move_type = 0;
    Pose reference{};

    VIRUZOR_RECORD(WayPoint2, move_command, pose, joint, tcp_name, ucs_name, velocity, acceleration, radius, move_type,
                   use_joint, is_seek, io_bit, io_state, reference, cmd_id);
};

// A move relative to where the queued motions end.
struct WayPointRel : MoveTarget {
    std::uint8_t move_type = 0;
    bool use_point_list = false;
    std::uint8_t rel_move_type = 0;
    std::array<bool, 6> axis_mask{};
    Pose rel_values{};

    VIRUZOR_RECORD(WayPointRel, move_command, move_type, use_point_list, pose, joint, rel_move_type, axis_mask,
                   rel_values, tcp_name, ucs_name, velocity, acceleration, radius, use_joint, is_seek, io_bit, io_state,
                   cmd_id);
};

// MoveJ and MoveL share one layout but stay distinct types (their names differ).
struct MoveJ : MoveTarget {
    VIRUZOR_RECORD(MoveJ, move_command, pose, joint, tcp_name, ucs_name, velocity, acceleration, radius, use_joint,
                   is_seek, io_bit, io_state, cmd_id);
};

struct MoveL : MoveTarget {
    VIRUZOR_RECORD(MoveL, move_command, pose, joint, tcp_name, ucs_name, velocity, acceleration, radius, use_joint,
                   is_seek, io_bit, io_state, cmd_id);
};

struct MoveC {
    Pose start_pose{};
    Pose via_pose{};
    Pose end_pose{};
    bool use_joint = false;
    std::uint8_t move_type = 0;
    double velocity = 0;
    double acceleration = 0;
    double radius = 0;
    double angle = 0;
    std::string tcp_name;
    std::string ucs_name;
    std::string cmd_id;

    VIRUZOR_RECORD(MoveC, move_command, start_pose, via_pose, end_pose, use_joint, move_type, velocity, acceleration,
                   radius, angle, tcp_name, ucs_name, cmd_id);
};

// Opens a joint path under a name.
struct StartPushMovePathJ {
    std::string name;
    double speed = 0;
    double radius = 0;

    VIRUZOR_RECORD(StartPushMovePathJ, move_command, name, speed, radius);
};

// Opens a linear path under a name, in the given user and tool frames.
struct StartPushMovePathL {
    std::string name;
    double speed = 0;
    double acceleration = 0;
    double radius = 0;
    std::string ucs_name;
    std::string tcp_name;

    VIRUZOR_RECORD(StartPushMovePathL, move_command, name, speed, acceleration, radius, ucs_name, tcp_name);
};

// The point count of a batch path: always written as 6; read as a u16 and dropped.
struct PointCount {
    friend bool operator==(PointCount, PointCount) = default;
};

template <>
struct Serde<PointCount> {
    static constexpr std::size_t fields = 1;
    static constexpr std::string_view name = "u16";
    static void write(std::string& out, PointCount) { out += '6'; }
    static Result<PointCount> read(std::string_view text) {
        auto count = Serde<std::uint16_t>::read(text);
        if (!count) return std::unexpected(std::move(count.error()));
        return PointCount{};
    }
};

// The batch path record of PushMovePaths: six points at once. Decoded by the
// tuple rule: fields beyond the last point are ignored.
struct PushMovePaths {
    std::string name;
    std::uint8_t move_type = 0;
    PointCount count;
    std::array<Pose, 6> points{};

    static constexpr bool tuple_rule = true;
    VIRUZOR_RECORD(PushMovePaths, move_command, name, move_type, count, points);
};

// ---- state records -------------------------------------------------------------

// The payload of SetPayload: mass and centre of mass.
struct Load {
    double mass = 0;
    std::array<double, 3> center{};

    VIRUZOR_RECORD(Load, state_command, mass, center);
};

struct EmergencyInfo {
    bool active = false;
    std::uint8_t source = 0;
    bool safety_active = false;
    std::uint8_t code = 0;

    VIRUZOR_RECORD(EmergencyInfo, state_command, active, source, safety_active, code);
};

struct RobotFlag {
    bool moving = false;
    bool enabled = false;
    bool error = false;
    std::uint8_t error_code = 0;
    std::uint8_t error_axis = 0;
    bool braking = false;
    bool holding = false;
    bool emergency_stop = false;
    bool safety_guard = false;
    bool powered = false;
    bool connected_to_box = false;
    bool blending_done = false;

    VIRUZOR_RECORD(RobotFlag, state_command, moving, enabled, error, error_code, error_axis, braking, holding,
                   emergency_stop, safety_guard, powered, connected_to_box, blending_done);
};

// The reply of ReadActPos: joints, the Cartesian pose, and two further groups.
struct ActPose {
    Pose joint{};
    Pose pose{};
    Pose extra1{};
    Pose extra2{};

    VIRUZOR_RECORD(ActPose, state_command, joint, pose, extra1, extra2);
};

struct CmdPose {
    Pose joint{};
    Pose pose{};

    VIRUZOR_RECORD(CmdPose, state_command, joint, pose);
};

// ---- box record ---------------------------------------------------------------

struct BoxInfo {
    bool connected = false;
    bool powered = false;
    double voltage = 0;
    double current = 0;
    bool emergency_stop = false;
    bool reduced_mode = false;

    VIRUZOR_RECORD(BoxInfo, box_command, connected, powered, voltage, current, emergency_stop, reduced_mode);
};

}  // namespace viruzor
