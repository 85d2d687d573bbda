// Controller records: fixed sequences of typed members, laid flat on the wire.
//
// Each record lists its members once, in wire order; the generic reader and
// writer in codec.hpp do the rest. Every record also names its members
// (member_names, same order) for the console's --list and its results.
// Member names that the controller does not document are descriptive guesses;
// the wire layout is what binds.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>

#include "viruzor/codec.hpp"

namespace viruzor {

using Pose = std::array<double, 6>;

// Member names of the runs a record's members are joined from, joined in the same order.
template <std::size_t... N>
constexpr auto joined_names(const std::array<std::string_view, N>&... runs) {
    // The array's size is the sum of the runs' sizes; the trailing 0 keeps the fold valid with no
    // runs at all. For WayPoint: 7 leading names, 1 for move_type, 4 trailing names and 1 for
    // cmd_id give 13.
    std::array<std::string_view, (N + ... + 0)> out{};
    // ranges::copy returns where its writing ended, so each run starts where the previous one
    // stopped; the comma fold takes the runs left to right, in argument order.
    auto* next = out.begin();
    ((next = std::ranges::copy(runs, next).out), ...);
    // Everything here is constexpr, so the result can initialise a static constexpr member_names.
    return out;
}

// ---- motion records ----------------------------------------------------------

// A relative joint step.
struct RelJ {
    std::uint8_t axis = 0;
    bool positive = false;
    double distance = 0;

    // The tuple order is the wire order (see the file's head); member_names must list the same
    // members, in the same order and the same count (three here).
    static constexpr auto members = std::tuple{&RelJ::axis, &RelJ::positive, &RelJ::distance};
    static constexpr auto member_names = std::to_array<std::string_view>({"axis", "positive", "distance"});
    static constexpr std::string_view record_name = "RelJ";
    static constexpr std::string_view type_name = "viruzor::types::move_command::RelJ";
    // The defaulted equality compares each member in declaration order; in the derived records
    // below, the MoveTarget base is compared first.
    friend bool operator==(const RelJ&, const RelJ&) = default;
};

// A relative Cartesian step: three position components, then three Euler angles.
struct RelL {
    std::uint8_t axis = 0;
    bool positive = false;
    double distance = 0;
    // Unlike RelJ, RelL carries frame as a fourth member, after distance.
    std::uint8_t frame = 0;

    static constexpr auto members = std::tuple{&RelL::axis, &RelL::positive, &RelL::distance, &RelL::frame};
    static constexpr auto member_names = std::to_array<std::string_view>({"axis", "positive", "distance", "frame"});
    static constexpr std::string_view record_name = "RelL";
    static constexpr std::string_view type_name = "viruzor::types::move_command::RelL";
    friend bool operator==(const RelL&, const RelL&) = default;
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

    // WayPointEx does not derive from MoveTarget: its tcp and ucs are Pose values, not names, and
    // its move_type comes between radius and use_joint. It has 13 members.
    static constexpr auto members =
        std::tuple{&WayPointEx::pose,      &WayPointEx::joint,    &WayPointEx::tcp,          &WayPointEx::ucs,
                   &WayPointEx::velocity,  &WayPointEx::acceleration, &WayPointEx::radius,   &WayPointEx::move_type,
                   &WayPointEx::use_joint, &WayPointEx::is_seek,  &WayPointEx::io_bit,       &WayPointEx::io_state,
                   &WayPointEx::cmd_id};
    // Thirteen names, matching the members tuple one for one.
    static constexpr auto member_names = std::to_array<std::string_view>(
        {"pose", "joint", "tcp", "ucs", "velocity", "acceleration", "radius", "move_type", "use_joint", "is_seek",
         "io_bit", "io_state", "cmd_id"});
    static constexpr std::string_view record_name = "WayPointEx";
    // type_name is only a string; the struct itself is declared in namespace viruzor, not in the
    // path the string spells.
    static constexpr std::string_view type_name = "viruzor::types::move_command::WayPointEx";
    friend bool operator==(const WayPointEx&, const WayPointEx&) = default;
};

// The members that WayPoint, WayPoint2, MoveJ and MoveL share. Their wire orders
// differ only in what stands between the leading and the trailing run.
struct MoveTarget {
    // MoveTarget has no members tuple or record_name of its own, so it is only a base for the
    // records below, never a record itself.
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
    // cmd_id is kept out of both runs because it is always last, and a record may put members
    // between the trailing run and it (WayPoint2's reference).
    std::string cmd_id;

    using Self = MoveTarget;
    // These are pointers to MoveTarget members; they apply to any derived object, so every derived
    // record can reuse them in its own members tuple.
    static constexpr auto leading = std::tuple{&Self::pose,     &Self::joint,        &Self::tcp_name, &Self::ucs_name,
                                               &Self::velocity, &Self::acceleration, &Self::radius};
    static constexpr auto trailing = std::tuple{&Self::use_joint, &Self::is_seek, &Self::io_bit, &Self::io_state};
    static constexpr auto leading_names = std::to_array<std::string_view>(
        {"pose", "joint", "tcp_name", "ucs_name", "velocity", "acceleration", "radius"});
    static constexpr auto trailing_names = std::to_array<std::string_view>({"use_joint", "is_seek", "io_bit", "io_state"});
    // A one-element array, so that joined_names can take cmd_id like any other run.
    static constexpr auto cmd_id_name = std::to_array<std::string_view>({"cmd_id"});
    friend bool operator==(const MoveTarget&, const MoveTarget&) = default;
};

// Wire order: the leading run, move_type, the trailing run, then cmd_id.
struct WayPoint : MoveTarget {
    std::uint8_t move_type = 0;

    // tuple_cat mixes pointers to WayPoint and to MoveTarget members; each still reaches its
    // member in a WayPoint.
    static constexpr auto members =
        std::tuple_cat(leading, std::tuple{&WayPoint::move_type}, trailing, std::tuple{&Self::cmd_id});
    // Built from the same runs, in the same order, as members, so a member added to a run appears
    // in both lists.
    static constexpr auto member_names =
        joined_names(leading_names, std::to_array<std::string_view>({"move_type"}), trailing_names, cmd_id_name);
    static constexpr std::string_view record_name = "WayPoint";
    static constexpr std::string_view type_name = "viruzor::types::move_command::WayPoint";
    friend bool operator==(const WayPoint&, const WayPoint&) = default;
};

// Like WayPoint, with reference placed between the trailing run and cmd_id: 14 members in all.
struct WayPoint2 : MoveTarget {
    std::uint8_t move_type = 0;
    Pose reference{};

    // cmd_id is named through Self, the base, because it lives in MoveTarget.
    static constexpr auto members = std::tuple_cat(leading, std::tuple{&WayPoint2::move_type}, trailing,
                                                   std::tuple{&WayPoint2::reference, &Self::cmd_id});
    static constexpr auto member_names =
        joined_names(leading_names, std::to_array<std::string_view>({"move_type"}), trailing_names,
                     std::to_array<std::string_view>({"reference", "cmd_id"}));
    static constexpr std::string_view record_name = "WayPoint2";
    static constexpr std::string_view type_name = "viruzor::types::move_command::WayPoint2";
    friend bool operator==(const WayPoint2&, const WayPoint2&) = default;
};

// A move relative to where the queued motions end.
struct WayPointRel : MoveTarget {
    std::uint8_t move_type = 0;
    bool use_point_list = false;
    std::uint8_t rel_move_type = 0;
    std::array<bool, 6> axis_mask{};
    Pose rel_values{};

    using This = WayPointRel;
    // 12 members in the first group, 4 trailing and cmd_id make 17.
    static constexpr auto members = std::tuple_cat(
        std::tuple{&This::move_type, &This::use_point_list, &Self::pose, &Self::joint, &This::rel_move_type,
                   &This::axis_mask, &This::rel_values, &Self::tcp_name, &Self::ucs_name, &Self::velocity,
                   &Self::acceleration, &Self::radius},
        trailing, std::tuple{&Self::cmd_id});
    // The first run of names is written out by hand, so it must be kept in step with the first
    // tuple above by hand.
    static constexpr auto member_names = joined_names(
        std::to_array<std::string_view>({"move_type", "use_point_list", "pose", "joint", "rel_move_type", "axis_mask",
                                         "rel_values", "tcp_name", "ucs_name", "velocity", "acceleration", "radius"}),
        trailing_names, cmd_id_name);
    static constexpr std::string_view record_name = "WayPointRel";
    static constexpr std::string_view type_name = "viruzor::types::move_command::WayPointRel";
    friend bool operator==(const WayPointRel&, const WayPointRel&) = default;
};

// MoveJ and MoveL share one layout but stay distinct types (their names differ).
struct MoveJ : MoveTarget {
    // No move_type here: the leading run, the trailing run and cmd_id, 12 members.
    static constexpr auto members = std::tuple_cat(leading, trailing, std::tuple{&Self::cmd_id});
    static constexpr auto member_names = joined_names(leading_names, trailing_names, cmd_id_name);
    static constexpr std::string_view record_name = "MoveJ";
    static constexpr std::string_view type_name = "viruzor::types::move_command::MoveJ";
    friend bool operator==(const MoveJ&, const MoveJ&) = default;
};

struct MoveL : MoveTarget {
    // All of MoveJ's member pointers are to MoveTarget members, none to MoveJ's own, so MoveL can
    // reuse them unchanged; a change to MoveJ's layout also changes MoveL's.
    static constexpr auto members = MoveJ::members;
    static constexpr auto member_names = MoveJ::member_names;
    // Only these names and the type tell MoveL from MoveJ.
    static constexpr std::string_view record_name = "MoveL";
    static constexpr std::string_view type_name = "viruzor::types::move_command::MoveL";
    friend bool operator==(const MoveL&, const MoveL&) = default;
};

// MoveC does not derive from MoveTarget: three poses come first, and tcp_name and ucs_name come
// after angle, just before cmd_id.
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

    // Twelve members in this order; member_names below must follow it.
    static constexpr auto members =
        std::tuple{&MoveC::start_pose,   &MoveC::via_pose, &MoveC::end_pose, &MoveC::use_joint, &MoveC::move_type,
                   &MoveC::velocity,     &MoveC::acceleration, &MoveC::radius, &MoveC::angle,   &MoveC::tcp_name,
                   &MoveC::ucs_name,     &MoveC::cmd_id};
    static constexpr auto member_names = std::to_array<std::string_view>(
        {"start_pose", "via_pose", "end_pose", "use_joint", "move_type", "velocity", "acceleration", "radius",
         "angle", "tcp_name", "ucs_name", "cmd_id"});
    static constexpr std::string_view record_name = "MoveC";
    static constexpr std::string_view type_name = "viruzor::types::move_command::MoveC";
    friend bool operator==(const MoveC&, const MoveC&) = default;
};

// Opens a joint path under a name.
struct StartPushMovePathJ {
    // Three members on the wire: name, speed, radius.
    std::string name;
    double speed = 0;
    double radius = 0;

    static constexpr auto members =
        std::tuple{&StartPushMovePathJ::name, &StartPushMovePathJ::speed, &StartPushMovePathJ::radius};
    static constexpr auto member_names = std::to_array<std::string_view>({"name", "speed", "radius"});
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

    // Here ucs_name comes before tcp_name, the opposite of MoveTarget's order.
    static constexpr auto members =
        std::tuple{&StartPushMovePathL::name,   &StartPushMovePathL::speed,    &StartPushMovePathL::acceleration,
                   &StartPushMovePathL::radius, &StartPushMovePathL::ucs_name, &StartPushMovePathL::tcp_name};
    static constexpr auto member_names = std::to_array<std::string_view>(
        {"name", "speed", "acceleration", "radius", "ucs_name", "tcp_name"});
    static constexpr std::string_view record_name = "StartPushMovePathL";
    static constexpr std::string_view type_name = "viruzor::types::move_command::StartPushMovePathL";
    friend bool operator==(const StartPushMovePathL&, const StartPushMovePathL&) = default;
};

// The point count of a batch path: always written as 6; read as a u16 and dropped.
struct PointCount {
    // PointCount holds nothing, so any two compare equal; a PushMovePaths that is written and then
    // read back still compares equal on count.
    friend bool operator==(PointCount, PointCount) = default;
};

template <>
struct Serde<PointCount> {
    // One field on the wire, which the codec reads as a u16.
    static constexpr std::size_t fields = 1;
    static constexpr std::string_view name = "u16";
    // The payload is ignored: the single character '6' is written every time.
    static void write(std::string& out, PointCount) { out += '6'; }
    // The text must decode as a u16, but its value is dropped: "7" reads, while a field that is
    // not a u16 fails the whole record.
    static Result<PointCount> read(std::string_view text) {
        auto count = Serde<std::uint16_t>::read(text);
        // The u16 reader's error is passed on as it is.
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
    // Six Pose values in a row, after name, move_type and the count.
    std::array<Pose, 6> points{};

    static constexpr bool tuple_rule = true;
    static constexpr auto members =
        std::tuple{&PushMovePaths::name, &PushMovePaths::move_type, &PushMovePaths::count, &PushMovePaths::points};
    static constexpr auto member_names = std::to_array<std::string_view>({"name", "move_type", "count", "points"});
    static constexpr std::string_view record_name = "PushMovePaths";
    static constexpr std::string_view type_name = "viruzor::types::move_command::PushMovePaths";
    friend bool operator==(const PushMovePaths&, const PushMovePaths&) = default;
};

// ---- state records -------------------------------------------------------------

// The payload of SetPayload: mass and centre of mass.
struct Load {
    // Two members on the wire: mass, then the three components of center.
    double mass = 0;
    std::array<double, 3> center{};

    static constexpr auto members = std::tuple{&Load::mass, &Load::center};
    static constexpr auto member_names = std::to_array<std::string_view>({"mass", "center"});
    static constexpr std::string_view record_name = "Load";
    static constexpr std::string_view type_name = "viruzor::types::state_command::Load";
    friend bool operator==(const Load&, const Load&) = default;
};

struct EmergencyInfo {
    bool active = false;
    std::uint8_t source = 0;
    bool safety_active = false;
    std::uint8_t code = 0;

    // Four members on the wire, in this order.
    static constexpr auto members =
        std::tuple{&EmergencyInfo::active, &EmergencyInfo::source, &EmergencyInfo::safety_active, &EmergencyInfo::code};
    static constexpr auto member_names = std::to_array<std::string_view>(
        {"active", "source", "safety_active", "code"});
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

    // Twelve members; member_names below has twelve entries in the same order.
    static constexpr auto members =
        std::tuple{&RobotFlag::moving,     &RobotFlag::enabled,        &RobotFlag::error,
                   &RobotFlag::error_code, &RobotFlag::error_axis,     &RobotFlag::braking,
                   &RobotFlag::holding,    &RobotFlag::emergency_stop, &RobotFlag::safety_guard,
                   &RobotFlag::powered,    &RobotFlag::connected_to_box, &RobotFlag::blending_done};
    static constexpr auto member_names = std::to_array<std::string_view>(
        {"moving", "enabled", "error", "error_code", "error_axis", "braking", "holding", "emergency_stop", "safety_guard", "powered", "connected_to_box", "blending_done"});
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

    // The four Pose groups in this order: joint, pose, extra1, extra2.
    static constexpr auto members = std::tuple{&ActPose::joint, &ActPose::pose, &ActPose::extra1, &ActPose::extra2};
    static constexpr auto member_names = std::to_array<std::string_view>(
        {"joint", "pose", "extra1", "extra2"});
    static constexpr std::string_view record_name = "ActPose";
    static constexpr std::string_view type_name = "viruzor::types::state_command::ActPose";
    friend bool operator==(const ActPose&, const ActPose&) = default;
};

struct CmdPose {
    Pose joint{};
    Pose pose{};

    // joint comes before pose on the wire, as in ActPose.
    static constexpr auto members = std::tuple{&CmdPose::joint, &CmdPose::pose};
    static constexpr auto member_names = std::to_array<std::string_view>(
        {"joint", "pose"});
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

    // Six members on the wire; voltage and current sit between the two leading flags and the two
    // trailing ones.
    static constexpr auto members = std::tuple{&BoxInfo::connected,      &BoxInfo::powered, &BoxInfo::voltage,
                                               &BoxInfo::current,        &BoxInfo::emergency_stop,
                                               &BoxInfo::reduced_mode};
    static constexpr auto member_names = std::to_array<std::string_view>(
        {"connected", "powered", "voltage", "current", "emergency_stop", "reduced_mode"});
    static constexpr std::string_view record_name = "BoxInfo";
    static constexpr std::string_view type_name = "viruzor::types::box_command::BoxInfo";
    friend bool operator==(const BoxInfo&, const BoxInfo&) = default;
};

}  // namespace viruzor
