// The simulated arm: power, enable, joint state, motion queue and stored paths,
// shared by every client of the simulator.
//
// Time is not ticked by a thread: every call first brings the arm up to the
// present, so a motion's progress is a function of the clock alone.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "arm/capacity.hpp"
#include "arm/planner.hpp"
#include "viruzor/robot_error.hpp"
#include "viruzor/robot_mode.hpp"

namespace viruzor::sim {

// The arm model that the simulator shares with the view.
using arm::all_finite;
using arm::CartPose;
using arm::dh_frames;
using arm::dh_table;
using arm::DhRow;
using arm::DhTable;
using arm::Frames;
using arm::home_joints;
using arm::joint_limits;
using arm::Joints;
using arm::joints_along;
using arm::Kinematics;
using arm::Limits;
using arm::PathLimits;
using arm::slope_along;
using arm::Speed;
using arm::Timing;
using arm::to_pose;
using arm::to_transform;
using arm::valid_percent;
using arm::valid_speed;
using arm::within_limits;

template <class T>
using Answer = std::expected<T, RobotError>;
using Done = Answer<void>;

// What ReadCurFSM reports.
inline constexpr std::uint8_t mode_standing_still = RobotMode::standing_still;  // no motion running or queued
inline constexpr std::uint8_t mode_moving = RobotMode::moving;                  // a motion is running
inline constexpr std::uint8_t mode_paused = RobotMode::paused;                  // a motion waits for GrpContinue
inline constexpr std::uint8_t mode_free_drive = 36;                             // the arm is free to be moved by hand

// How the simulator refuses, with codes of the controller's error table.
inline constexpr RobotError not_ready = RobotError::ControllerNotInit;        // not started, powered or enabled
inline constexpr RobotError bad_parameters = RobotError::RECParametersError;  // unreachable, out of range, no such path
inline constexpr RobotError malformed = RobotError::RECCmdFormatError;        // wrong field count, undecodable field
inline constexpr RobotError unknown_command = RobotError::NoNameError;        // a name the controller does not serve

inline constexpr std::uint16_t robot_model_number = 6;
// The queue and the path store hold what arm/capacity.hpp says (the dry run holds paths to the same).
inline constexpr std::size_t max_queued_motions = arm::queued_motions.most;
inline constexpr std::size_t max_queued_knots = arm::queued_knots.most;
inline constexpr std::size_t max_stored_points = arm::stored_points.most;
inline constexpr std::size_t max_stored_paths = arm::stored_paths.most;
inline constexpr std::size_t max_path_name = arm::path_name_bytes.most;

using Clock = std::chrono::steady_clock;

// The outputs the controller keeps, and how many ports of each it has. SetBoxAO sets
// a port's value and its mode together, SetBoxAOMode the mode alone (0 voltage, 1 current).
enum class Output : std::uint8_t { box_digital, box_control, box_analog, box_analog_mode, end_digital };
struct OutputPorts {
    std::string_view name;  // as the simulator prints a change
    std::size_t ports;
};
inline constexpr std::array<OutputPorts, 5> output_ports{{
    {"box_do", 16},
    {"box_co", 8},
    {"box_ao", 4},
    {"box_ao_mode", 4},
    {"end_do", 2},
}};
inline constexpr std::uint8_t analog_modes = 2;
// What the end's analog inputs read (ReadEAI), volts: nothing is wired to them, so each
// channel reads the same level for ever.
inline constexpr std::array end_analog_inputs{1.25, 2.5};

// StartServo's two numbers: the period over which the arm moves to each streamed
// target (s), and the lookahead (s), which is accepted and not used.
struct Servo {
    double period = 0.0;  // 0: not started
    double lookahead = 0.0;
};

struct Payload {
    double mass = 0.0;               // kg
    std::array<double, 3> centre{};  // mm, in the flange frame
};

struct ArmOptions {
    double time_scale = 1.0;  // a motion takes this many times its real duration; 0 makes it instant
    std::uint64_t seed = 1;   // for the inverse kinematics' extra starting points
    std::function<Clock::time_point()> clock = [] { return Clock::now(); };
    // Called when a motion ends, with the joints reached and the path point (0 outside paths).
    std::function<void(const Joints&, std::uint16_t)> on_arrival;
    // Called when an output changes, with its port and new value.
    std::function<void(Output, std::uint8_t, double)> on_output;
    // The arm's state advances in cycles of this much wall time, as a controller's
    // servo loop does: reads within one cycle see the same state. Zero: continuously.
    Clock::duration cycle = std::chrono::milliseconds(1);
};

// The live state at one instant.
struct Snapshot {
    Joints joints{};
    Joints joint_velocity{};  // deg/s
    CartPose pose{};          // tool centre point in the user frame (SetCurUCS), as Cartesian targets are aimed
    CartPose base_pose{};     // tool centre point in the base frame
    CartPose flange_pose{};   // flange in the base frame, without the tool
    CartPose tcp_velocity{};  // mm/s, then deg/s about x, y, z
    Joints target_joints{};   // end of the running motion; the joints when standing still
    CartPose target_pose{};   // in the user frame
    std::uint8_t mode = mode_standing_still;
    bool controller_started = true;
    bool powered = false;
    bool enabled = false;
    bool box_connected = true;
    double progress = 0.0;         // of the running motion, 0 to 1
    std::uint16_t path_point = 0;  // 1-based point of the running path, 0 outside paths
};

// Where the arm is: what ReadActPos reports.
struct Positions {
    Joints joints{};
    CartPose pose{};  // in the user frame
    CartPose base_pose{};
    CartPose flange_pose{};
};

enum class PathKind : std::uint8_t { Joint, Linear };

class Arm {
public:
    explicit Arm(ArmOptions options = {});

    // Power and enable. A motion needs a started controller, power and enable.
    Done start_controller();
    Done close_controller();  // also removes power
    Done power_on();
    Done power_off();  // also disables
    Done enable();     // needs power
    Done disable();    // halts any motion
    Done reset();
    Done connect_box();

    // Motion control. Stop halts at once and drops what is queued; pause holds
    // the running motion until resume.
    Done stop();
    Done pause();
    Done resume();

    // Settings.
    Done set_override(double percent);
    Done set_path_override(double percent);
    Done set_joint_max_velocity(const Joints& values);
    Done set_joint_max_acceleration(const Joints& values);
    Done set_linear_max_velocity(double value);
    Done set_linear_max_acceleration(double value);
    Done set_tool(const CartPose& tool);
    Done set_user_frame(const CartPose& frame);
    void set_force_control(bool on);
    Done set_payload(const Payload& payload);
    // Any other setting, kept as the canonical text of its argument under its command's name.
    void keep_setting(std::string_view name, std::string value);

    [[nodiscard]] Limits limits();
    [[nodiscard]] CartPose tool();
    [[nodiscard]] CartPose user_frame();
    [[nodiscard]] bool force_control();
    [[nodiscard]] Payload payload();
    [[nodiscard]] std::optional<std::string> setting(std::string_view name);

    // Outputs: a port the controller does not have is refused; a change is reported
    // (on_output) and kept.
    Done set_output(Output output, std::uint8_t port, double value);
    [[nodiscard]] Answer<double> output(Output output, std::uint8_t port);
    [[nodiscard]] static Answer<double> end_analog_input(std::uint8_t channel);

    // Free drive: the arm is held by hand, takes no motion and reports mode_free_drive.
    Done open_free_drive();  // needs enable, and the arm at rest
    Done close_free_drive();

    // Streaming: after start_servo, each target pushed is reached `period` after the
    // previous one (they queue like every motion).
    Done start_servo(Servo servo);
    Done servo_to_joints(const Joints& target);
    Done servo_to_pose(const CartPose& target);  // in the user frame

    // Motions start where the previous queued motion ends and run one after the other.
    Done move_joints(const Joints& target, Speed speed, bool linear = false);
    Done move_to_pose(const CartPose& target, Speed speed, bool linear);
    Done step_joint(std::size_t axis, double delta);  // degrees
    Done step_pose(std::size_t axis, double delta);   // added to one pose component, moved linearly
    Done move_circle(const CartPose& via, const CartPose& end, Speed speed);
    [[nodiscard]] Joints planned_joints();  // where the last queued motion ends
    [[nodiscard]] CartPose planned_pose();

    // Stored paths: opened under a name, filled point by point, ended, then run.
    Done open_path(std::string name, PathKind kind, Speed speed);
    Done push_points(std::string_view name, std::span<const std::array<double, 6>> points);  // all or none
    Done push_linear_point(const CartPose& pose);  // into the linear path opened last
    Done end_path(std::string_view name);
    Done run_path(std::string_view name, PathKind kind);
    // 0 while points are pushed, 1 once ended, 2 while it runs.
    Answer<std::uint8_t> path_state(std::string_view name);
    Done rename_path(std::string_view from, std::string to);
    Done delete_path(std::string_view name);

    [[nodiscard]] Snapshot read();
    [[nodiscard]] Positions positions();  // read()'s positions, without the velocities
    [[nodiscard]] std::uint8_t mode();    // what read().mode would say, without the kinematics
    // Changes whenever anything a read reports may have changed: a command, or a
    // cycle passing while a motion runs.
    [[nodiscard]] std::uint64_t revision();

private:
    // A planned motion in the queue; its timing is in seconds at 100 % override.
    struct Motion : arm::Motion {
        std::uint16_t path_point = 0;
        std::uint64_t path_id = 0;  // the stored path it belongs to, 0 for none
    };
    struct StoredPath {
        PathKind kind = PathKind::Joint;
        Speed speed;
        std::vector<std::array<double, 6>> points;
        bool ended = false;
        std::uint64_t id = 0;
    };

    using Lock = std::unique_lock<std::mutex>;
    // Every call starts with one of these: reads bring the arm up to the
    // present, changes also count a new revision.
    [[nodiscard]] Lock bring_up_to_date();
    // The clock, on the arm's cycle when it has one.
    [[nodiscard]] Clock::time_point now() const;
    [[nodiscard]] Lock to_change();
    [[nodiscard]] Done ready_to_move() const;
    [[nodiscard]] Joints planned_end() const;
    [[nodiscard]] Timing::Place place_now() const;  // of the running motion
    [[nodiscard]] Joints position_now() const;
    [[nodiscard]] Joints velocity_now() const;
    [[nodiscard]] Positions positions_at(const Joints& joints, const Frames& frames) const;
    // A pose in the user frame, as a transform in the base frame, and back.
    [[nodiscard]] Eigen::Isometry3d in_base(const CartPose& pose) const;
    [[nodiscard]] CartPose in_user(const Eigen::Isometry3d& transform) const;
    [[nodiscard]] std::uint8_t mode_now() const;
    Done servo_locked(const Joints& target);
    void halt();
    Done enqueue(std::vector<Motion> motions);
    Done push_locked(std::string_view name, std::span<const std::array<double, 6>> points);

    [[nodiscard]] static Answer<Motion> planned(std::optional<arm::Motion> motion);

    std::mutex mutex_;
    ArmOptions options_;
    arm::Planner planner_;
    Limits limits_;  // SetOverride scales every velocity on top, live
    CartPose tool_{};
    CartPose user_frame_{};
    Eigen::Isometry3d user_transform_ = Eigen::Isometry3d::Identity();

    bool controller_started_ = true;
    bool powered_ = false;
    bool enabled_ = false;
    bool box_connected_ = true;
    bool force_control_ = false;
    bool free_drive_ = false;
    Servo servo_;
    Payload payload_;
    std::array<std::vector<double>, output_ports.size()> outputs_;
    std::map<std::string, std::string, std::less<>> settings_;
    double override_ = 100.0;
    double path_override_ = 100.0;

    Joints joints_ = home_joints;  // where the last finished motion ended
    std::deque<Motion> queue_;     // the front one is running
    std::size_t queued_knots_ = 0;
    double progress_ = 0.0;  // of the front motion, 0 to 1
    bool paused_ = false;
    Clock::time_point last_update_;

    std::map<std::string, StoredPath, std::less<>> paths_;
    std::string open_linear_;  // where PushMovePathL goes
    std::size_t stored_points_ = 0;
    std::uint64_t next_path_id_ = 1;

    std::uint64_t revision_ = 1;  // counts changes of anything a read reports
    std::uint64_t reading_revision_ = 0;
    Snapshot reading_;  // the last reading, taken at that revision
};

}  // namespace viruzor::sim
