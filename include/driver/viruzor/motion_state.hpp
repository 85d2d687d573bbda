// What the driver believes of the arm's motion: one value, changed by named
// transitions, and the wait for a motion written once over it.
//
// The controller's mode read (ReadCurFSM, 33 = standing still) is the only word on
// motion, and one such reply proves little: a controller may report its old mode
// for a cycle or two after taking a motion, and one that sends a copy of an
// earlier reply shifts every later answer of that command by one. So the arm
// counts as standing still again only on evidence that neither lag nor copies can
// give:
//   1. a mode read says standing still, and the motion has shown itself: it was
//      seen moving since it was sent, or the settling time has passed since, or
//      the arm stands where it was sent (a position read at its target); and
//   2. after that read, a reply of another command is placed in step: replies name
//      their command, so a stream shifted by a copy shows there at once.
// Until then the instance stays armed: an interruption and leaving a `with` block
// by an exception stop the arm. A stop sent to a standing arm costs nothing; a
// missing stop costs a cell.
//
// This part reads no clock and sends nothing: the driver tells it what went out
// and what came back, with the times.
#pragma once

#include <chrono>
#include <cmath>
#include <optional>

#include "robot_behavior/exception.hpp"
#include "viruzor/records.hpp"

namespace viruzor {

class MotionState {
public:
    using Clock = std::chrono::steady_clock;
    using TimePoint = Clock::time_point;

    // Where a motion was sent, when the driver knows it: joints or a Cartesian pose.
    struct Target {
        Pose values;
        bool joint;
    };

    // How long after a motion command a standing-still read counts without the
    // motion having been seen: longer than any controller's lag in reporting a
    // motion it took, shorter than a person waits.
    static constexpr std::chrono::milliseconds default_settling{1000};
    // How near its target the arm stands when it stands there: degrees for joints
    // and angles, millimetres for positions.
    static constexpr double at_target_tolerance = 0.05;

    explicit MotionState(std::chrono::milliseconds settling = default_settling) : settling_(settling) {}

    void set_settling(std::chrono::milliseconds settling) noexcept { settling_ = settling; }

    // ---- transitions

    // A public call begins: it has sent nothing that moves the arm yet.
    void call_started() noexcept { call_sent_ = false; }
    // A command that may start or continue motion went out (or may have): whatever
    // its reply, the arm may be moving from `now` on.
    void sent(TimePoint now, std::optional<Target> target = std::nullopt) noexcept {
        armed_ = asks_ = started_ = call_sent_ = following_ = true;
        stopped_ = seen_moving_ = still_seen_ = false;
        sent_at_ = now;
        target_ = target;
    }
    // A motion was refused (by the driver before sending, or by the controller):
    // an earlier one may still run, so the controller is asked again.
    void refused() noexcept {
        armed_ = asks_ = true;
        still_seen_ = false;
    }
    // A motion is about to be sent: the controller is asked before the next one
    // (a path's first target thus meets the busy check), and a refusal leaves it so.
    void expecting_motion() noexcept { refused(); }
    // A path was started: is_moving() does not follow paths, and answers False
    // without asking; the arm stays armed until it is seen standing still.
    void path_started() noexcept { asks_ = following_ = false; }
    // A stop the controller confirmed: the arm was told to stop, and nothing moved
    // it since. is_moving() still asks until the arm is seen standing.
    void stop_confirmed() noexcept { stopped_ = true; }
    // A mode read placed in step.
    void seen_mode(TimePoint now, bool still) noexcept {
        asks_ = !still;  // is_moving() answers what the controller said
        if (!armed_) return;
        if (!still) {
            seen_moving_ = true;
            still_seen_ = false;
            return;
        }
        still_seen_ = true;
        shown_ = seen_moving_ || now - sent_at_ >= settling_;
    }
    // A reply of another command placed in step; `joints` and `pose` when it read the position.
    void seen_reply(const Pose* joints = nullptr, const Pose* pose = nullptr) noexcept {
        if (!armed_ || !still_seen_) return;
        if (shown_ || at_target(joints, pose)) armed_ = asks_ = stopped_ = false;
        else still_seen_ = false;  // the next mode read decides again
    }

    // ---- questions

    // Ctrl-C and leaving a `with` block by an exception stop the arm.
    [[nodiscard]] bool may_be_moving() const noexcept { return armed_ && !stopped_; }
    // is_moving() and the busy check ask the controller rather than answering False.
    [[nodiscard]] bool asks_controller() const noexcept { return asks_; }
    // The check before a new motion asks the controller: is_moving() would, or a
    // motion this instance sent (other than a path) has not been seen to end, even
    // if is_moving() has answered a standing-still read that proves nothing yet.
    [[nodiscard]] bool checks_before_motion() const noexcept { return asks_ || (armed_ && following_); }
    // The arm has not yet been seen standing still since this instance's last motion.
    [[nodiscard]] bool armed() const noexcept { return armed_; }
    // The current call sent something that moves the arm.
    [[nodiscard]] bool call_sent_motion() const noexcept { return call_sent_; }
    // This instance ever sent something that moves the arm.
    [[nodiscard]] bool started_any() const noexcept { return started_; }
    // A standing-still read waits for the reply that confirms it.
    [[nodiscard]] bool wants_confirmation() const noexcept { return armed_ && still_seen_; }
    // That read came before the motion had shown itself: it may be stale.
    [[nodiscard]] bool still_unproven() const noexcept { return wants_confirmation() && !shown_; }

private:
    [[nodiscard]] bool at_target(const Pose* joints, const Pose* pose) const noexcept {
        if (!target_) return false;
        const Pose* read = target_->joint ? joints : pose;
        if (read == nullptr) return false;
        for (std::size_t i = 0; i < read->size(); ++i) {
            double difference = std::fabs((*read)[i] - target_->values[i]);
            // Cartesian angles (the last three) meet again after a full turn.
            if (!target_->joint && i >= 3) difference = std::fabs(std::remainder(difference, 360.0));
            if (!(difference <= at_target_tolerance)) return false;
        }
        return true;
    }

    std::chrono::milliseconds settling_;
    bool armed_ = false;        // the arm may be moving on what this instance sent
    bool asks_ = false;         // is_moving() asks the controller
    bool started_ = false;      // this instance sent a motion at some time
    bool call_sent_ = false;    // the current call sent one
    bool stopped_ = false;      // a confirmed stop came after the last motion
    bool seen_moving_ = false;  // a mode read said moving since the last motion went out
    bool still_seen_ = false;   // a mode read said standing still, not yet confirmed
    bool shown_ = false;        // that read came once the motion had shown itself
    bool following_ = false;    // the last motion is followed by mode reads (a path is not)
    TimePoint sent_at_{};
    std::optional<Target> target_;
};

// The wait for a motion the controller took, over a port with
//   Result<bool> read_mode()  a mode read through the driver's gate (which tells
//                            `motion`): whether the arm stands still
//   Status read_position()  a position read through the gate (which tells `motion`)
//   void check_interrupted()  throws when the caller asked to stop
// It ends when the arm counts as standing still (see above); a failed read ends it.
template <class Port>
robot_behavior::Status wait_for_arrival(const MotionState& motion, Port& port) {
    for (;;) {
        if (auto mode = port.read_mode(); !mode) return std::unexpected(std::move(mode.error()));
        if (motion.wants_confirmation()) {
            if (auto position = port.read_position(); !position) return position;
        }
        if (!motion.armed()) return {};
        port.check_interrupted();
    }
}

// The check before a new motion, over the same port: a moving read answers busy
// (false) at once. A standing-still read of a motion that has not shown itself may
// be stale, so it is checked with a position read and asked again until the motion
// shows itself, the arm stands at its target, or the settling time has passed.
// Otherwise the motion's own reply, of another command, confirms the read. A failed
// read ends it.
template <class Port>
robot_behavior::Result<bool> arm_is_free(const MotionState& motion, Port& port) {
    if (!motion.checks_before_motion()) return true;
    for (;;) {
        auto still = port.read_mode();
        if (!still) return std::unexpected(std::move(still.error()));
        if (!*still) return false;
        if (!motion.still_unproven()) return true;
        if (auto position = port.read_position(); !position) return std::unexpected(std::move(position.error()));
        if (!motion.armed()) return true;
        port.check_interrupted();
    }
}

}  // namespace viruzor
