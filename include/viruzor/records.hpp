// Controller records: fixed sequences of typed members, laid flat on the wire.
//
// Each record lists its members once, in wire order; the generic reader and
// writer in codec.hpp do the rest. A record that is a command argument also
// names its members (member_names, same order) for the console's --list.
// Member names that the controller does not document are descriptive guesses;
// the wire layout is what binds.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>

#include "viruzor/codec.hpp"

namespace viruzor {

using Pose = std::array<double, 6>;

// ---- motion records ----------------------------------------------------------

// A relative joint step.
struct RelJ {
    std::uint8_t axis = 0;
    bool positive = false;
    double distance = 0;

    static constexpr auto members = std::tuple{&RelJ::axis, &RelJ::positive, &RelJ::distance};
    static constexpr std::array<std::string_view, 3> member_names{"axis", "positive", "distance"};
    static constexpr std::string_view record_name = "RelJ";
    static constexpr std::string_view type_name = "viruzor::types::move_command::RelJ";
    friend bool operator==(const RelJ&, const RelJ&) = default;
};

// A relative Cartesian step: three position components, then three Euler angles.
struct RelL {
    std::uint8_t axis = 0;
    bool positive = false;
    double distance = 0;
    std::uint8_t frame = 0;

    static constexpr auto members = std::tuple{&RelL::axis, &RelL::positive, &RelL::distance, &RelL::frame};
    static constexpr std::array<std::string_view, 4> member_names{"axis", "positive", "distance", "frame"};
    static constexpr std::string_view record_name = "RelL";
    static constexpr std::string_view type_name = "viruzor::types::move_command::RelL";
    friend bool operator==(const RelL&, const RelL&) = default;
};

struct WayPointRel {
    std::uint8_t move_type = 0;
    bool use_point_list = false;
    Pose pose{};
    Pose joint{};
    std::uint8_t rel_move_type = 0;
    std::array<bool, 6> axis_mask{};
    Pose rel_values{};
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

    static constexpr auto members =
        std::tuple{&WayPointRel::move_type,    &WayPointRel::use_point_list, &WayPointRel::pose,
                   &WayPointRel::joint,        &WayPointRel::rel_move_type,  &WayPointRel::axis_mask,
                   &WayPointRel::rel_values,   &WayPointRel::tcp_name,       &WayPointRel::ucs_name,
                   &WayPointRel::velocity,     &WayPointRel::acceleration,   &WayPointRel::radius,
                   &WayPointRel::use_joint,    &WayPointRel::is_seek,        &WayPointRel::io_bit,
                   &WayPointRel::io_state,     &WayPointRel::cmd_id};
    static constexpr std::array<std::string_view, 17> member_names{
        "move_type", "use_point_list", "pose", "joint", "rel_move_type", "axis_mask", "rel_values", "tcp_name",
        "ucs_name", "velocity", "acceleration", "radius", "use_joint", "is_seek", "io_bit", "io_state", "cmd_id"};
    static constexpr std::string_view record_name = "WayPointRel";
    static constexpr std::string_view type_name = "viruzor::types::move_command::WayPointRel";
    friend bool operator==(const WayPointRel&, const WayPointRel&) = default;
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

    static constexpr auto members =
        std::tuple{&WayPointEx::pose,      &WayPointEx::joint,    &WayPointEx::tcp,          &WayPointEx::ucs,
                   &WayPointEx::velocity,  &WayPointEx::acceleration, &WayPointEx::radius,   &WayPointEx::move_type,
                   &WayPointEx::use_joint, &WayPointEx::is_seek,  &WayPointEx::io_bit,       &WayPointEx::io_state,
                   &WayPointEx::cmd_id};
    static constexpr std::array<std::string_view, 13> member_names{
        "pose", "joint", "tcp", "ucs", "velocity", "acceleration", "radius", "move_type", "use_joint", "is_seek",
        "io_bit", "io_state", "cmd_id"};
    static constexpr std::string_view record_name = "WayPointEx";
    static constexpr std::string_view type_name = "viruzor::types::move_command::WayPointEx";
    friend bool operator==(const WayPointEx&, const WayPointEx&) = default;
};

struct WayPoint {
    Pose pose{};
    Pose joint{};
    std::string tcp_name;
    std::string ucs_name;
    double velocity = 0;
    double acceleration = 0;
    double radius = 0;
    std::uint8_t move_type = 0;
    bool use_joint = false;
    bool is_seek = false;
    std::uint8_t io_bit = 0;
    bool io_state = false;
    std::string cmd_id;

    static constexpr auto members =
        std::tuple{&WayPoint::pose,      &WayPoint::joint,        &WayPoint::tcp_name, &WayPoint::ucs_name,
                   &WayPoint::velocity,  &WayPoint::acceleration, &WayPoint::radius,   &WayPoint::move_type,
                   &WayPoint::use_joint, &WayPoint::is_seek,      &WayPoint::io_bit,   &WayPoint::io_state,
                   &WayPoint::cmd_id};
    static constexpr std::array<std::string_view, 13> member_names{
        "pose", "joint", "tcp_name", "ucs_name", "velocity", "acceleration", "radius", "move_type", "use_joint",
        "is_seek", "io_bit", "io_state", "cmd_id"};
    static constexpr std::string_view record_name = "WayPoint";
    static constexpr std::string_view type_name = "viruzor::types::move_command::WayPoint";
    friend bool operator==(const WayPoint&, const WayPoint&) = default;
};

struct WayPoint2 {
    Pose pose{};
    Pose joint{};
    std::string tcp_name;
    std::string ucs_name;
    double velocity = 0;
    double acceleration = 0;
    double radius = 0;
    std::uint8_t move_type = 0;
    bool use_joint = false;
    bool is_seek = false;
    std::uint8_t io_bit = 0;
    bool io_state = false;
    Pose reference{};
    std::string cmd_id;

    static constexpr auto members =
        std::tuple{&WayPoint2::pose,      &WayPoint2::joint,        &WayPoint2::tcp_name, &WayPoint2::ucs_name,
                   &WayPoint2::velocity,  &WayPoint2::acceleration, &WayPoint2::radius,   &WayPoint2::move_type,
                   &WayPoint2::use_joint, &WayPoint2::is_seek,      &WayPoint2::io_bit,   &WayPoint2::io_state,
                   &WayPoint2::reference, &WayPoint2::cmd_id};
    static constexpr std::array<std::string_view, 14> member_names{
        "pose", "joint", "tcp_name", "ucs_name", "velocity", "acceleration", "radius", "move_type", "use_joint",
        "is_seek", "io_bit", "io_state", "reference", "cmd_id"};
    static constexpr std::string_view record_name = "WayPoint2";
    static constexpr std::string_view type_name = "viruzor::types::move_command::WayPoint2";
    friend bool operator==(const WayPoint2&, const WayPoint2&) = default;
};

// MoveJ and MoveL share one layout but stay distinct types (their names differ).
template <class Self>
struct LinearOrJointMove {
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

    using Base = LinearOrJointMove;
    static constexpr auto members = std::tuple{
        &Base::pose,   &Base::joint,     &Base::tcp_name, &Base::ucs_name, &Base::velocity, &Base::acceleration,
        &Base::radius, &Base::use_joint, &Base::is_seek,  &Base::io_bit,   &Base::io_state, &Base::cmd_id};
    static constexpr std::array<std::string_view, 12> member_names{
        "pose", "joint", "tcp_name", "ucs_name", "velocity", "acceleration", "radius", "use_joint", "is_seek", "io_bit",
        "io_state", "cmd_id"};
    friend bool operator==(const LinearOrJointMove&, const LinearOrJointMove&) = default;
};

struct MoveJ : LinearOrJointMove<MoveJ> {
    static constexpr std::string_view record_name = "MoveJ";
    static constexpr std::string_view type_name = "viruzor::types::move_command::MoveJ";
    friend bool operator==(const MoveJ&, const MoveJ&) = default;
};

struct MoveL : LinearOrJointMove<MoveL> {
    static constexpr std::string_view record_name = "MoveL";
    static constexpr std::string_view type_name = "viruzor::types::move_command::MoveL";
    friend bool operator==(const MoveL&, const MoveL&) = default;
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

    static constexpr auto members =
        std::tuple{&MoveC::start_pose,   &MoveC::via_pose, &MoveC::end_pose, &MoveC::use_joint, &MoveC::move_type,
                   &MoveC::velocity,     &MoveC::acceleration, &MoveC::radius, &MoveC::angle,   &MoveC::tcp_name,
                   &MoveC::ucs_name,     &MoveC::cmd_id};
    static constexpr std::array<std::string_view, 12> member_names{
        "start_pose", "via_pose", "end_pose", "use_joint", "move_type", "velocity", "acceleration", "radius", "angle",
        "tcp_name", "ucs_name", "cmd_id"};
    static constexpr std::string_view record_name = "MoveC";
    static constexpr std::string_view type_name = "viruzor::types::move_command::MoveC";
    friend bool operator==(const MoveC&, const MoveC&) = default;
};

// Opens a joint path under a name.
struct StartPushMovePathJ {
    std::string name;
    double speed = 0;
    double radius = 0;

    static constexpr auto members =
        std::tuple{&StartPushMovePathJ::name, &StartPushMovePathJ::speed, &StartPushMovePathJ::radius};
    static constexpr std::array<std::string_view, 3> member_names{"name", "speed", "radius"};
    static constexpr std::string_view record_name = "StartPushMovePathJ";
    static constexpr std::string_view type_name = "viruzor::types::move_command::StartPushMovePathJ";
    friend bool operator==(const StartPushMovePathJ&, const StartPushMovePathJ&) = default;
};

// Opens a linear path under a name, in the given user and tool frames.
struct StartPushMovePathL {
    std::string name;
    double speed = 0;
    double acceleration = 0;
    double radius = 0;
    std::string ucs_name;
    std::string tcp_name;

    static constexpr auto members =
        std::tuple{&StartPushMovePathL::name,   &StartPushMovePathL::speed,    &StartPushMovePathL::acceleration,
                   &StartPushMovePathL::radius, &StartPushMovePathL::ucs_name, &StartPushMovePathL::tcp_name};
    static constexpr std::array<std::string_view, 6> member_names{
        "name", "speed", "acceleration", "radius", "ucs_name", "tcp_name"};
    static constexpr std::string_view record_name = "StartPushMovePathL";
    static constexpr std::string_view type_name = "viruzor::types::move_command::StartPushMovePathL";
    friend bool operator==(const StartPushMovePathL&, const StartPushMovePathL&) = default;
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
    static constexpr auto members =
        std::tuple{&PushMovePaths::name, &PushMovePaths::move_type, &PushMovePaths::count, &PushMovePaths::points};
    static constexpr std::array<std::string_view, 4> member_names{"name", "move_type", "count", "points"};
    static constexpr std::string_view record_name = "PushMovePaths";
    static constexpr std::string_view type_name = "viruzor::types::move_command::PushMovePaths";
    friend bool operator==(const PushMovePaths&, const PushMovePaths&) = default;
};

// ---- state records -------------------------------------------------------------

// The payload of SetPayload: mass and centre of mass.
struct Load {
    double mass = 0;
    std::array<double, 3> center{};

    static constexpr auto members = std::tuple{&Load::mass, &Load::center};
    static constexpr std::array<std::string_view, 2> member_names{"mass", "center"};
    static constexpr std::string_view record_name = "Load";
    static constexpr std::string_view type_name = "viruzor::types::state_command::Load";
    friend bool operator==(const Load&, const Load&) = default;
};

struct EmergencyInfo {
    bool active = false;
    std::uint8_t source = 0;
    bool safety_active = false;
    std::uint8_t code = 0;

    static constexpr auto members =
        std::tuple{&EmergencyInfo::active, &EmergencyInfo::source, &EmergencyInfo::safety_active, &EmergencyInfo::code};
    static constexpr std::string_view record_name = "EmergencyInfo";
    static constexpr std::string_view type_name = "viruzor::types::state_command::EmergencyInfo";
    friend bool operator==(const EmergencyInfo&, const EmergencyInfo&) = default;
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

    static constexpr auto members =
        std::tuple{&RobotFlag::moving,     &RobotFlag::enabled,        &RobotFlag::error,
                   &RobotFlag::error_code, &RobotFlag::error_axis,     &RobotFlag::braking,
                   &RobotFlag::holding,    &RobotFlag::emergency_stop, &RobotFlag::safety_guard,
                   &RobotFlag::powered,    &RobotFlag::connected_to_box, &RobotFlag::blending_done};
    static constexpr std::string_view record_name = "RobotFlag";
    static constexpr std::string_view type_name = "viruzor::types::state_command::RobotFlag";
    friend bool operator==(const RobotFlag&, const RobotFlag&) = default;
};

// The reply of ReadActPos: joints, the Cartesian pose, and two further groups.
struct ActPose {
    Pose joint{};
    Pose pose{};
    Pose extra1{};
    Pose extra2{};

    static constexpr auto members = std::tuple{&ActPose::joint, &ActPose::pose, &ActPose::extra1, &ActPose::extra2};
    static constexpr std::string_view record_name = "ActPose";
    static constexpr std::string_view type_name = "viruzor::types::state_command::ActPose";
    friend bool operator==(const ActPose&, const ActPose&) = default;
};

struct CmdPose {
    Pose joint{};
    Pose pose{};

    static constexpr auto members = std::tuple{&CmdPose::joint, &CmdPose::pose};
    static constexpr std::string_view record_name = "CmdPose";
    static constexpr std::string_view type_name = "viruzor::types::state_command::CmdPose";
    friend bool operator==(const CmdPose&, const CmdPose&) = default;
};

// ---- box record ---------------------------------------------------------------

struct BoxInfo {
    bool connected = false;
    bool powered = false;
    double voltage = 0;
    double current = 0;
    bool emergency_stop = false;
    bool reduced_mode = false;

    static constexpr auto members = std::tuple{&BoxInfo::connected,      &BoxInfo::powered, &BoxInfo::voltage,
                                               &BoxInfo::current,        &BoxInfo::emergency_stop,
                                               &BoxInfo::reduced_mode};
    static constexpr std::string_view record_name = "BoxInfo";
    static constexpr std::string_view type_name = "viruzor::types::box_command::BoxInfo";
    friend bool operator==(const BoxInfo&, const BoxInfo&) = default;
};

}  // namespace viruzor
