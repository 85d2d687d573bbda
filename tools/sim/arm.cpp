/*
 * A simulated arm whose state sits behind one mutex, taken either through bring_up_to_date, which
 * first advances the queued motions by the clock time elapsed since the last call, or through
 * to_change, which also bumps revision_. Motion commands plan from planned_end, the end of the
 * last queued motion, and append to queue_. Time then consumes the queue's front, setting joints_
 * and calling on_arrival as each motion ends. read and positions reuse a cached reading while
 * revision_ is unchanged. Helpers without a lock of their own (halt, enqueue, servo_locked,
 * push_locked, the *_now methods) expect the caller to hold it.
 */
#include "sim/arm.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <utility>

namespace viruzor::sim {
namespace {

constexpr double degree = std::numbers::pi / 180.0;

// Reported values are rounded to 1e-9 of their unit, so that rounding noise
// of the kinematics does not show as 0.0000000000000055 on the wire.
template <std::size_t N>
std::array<double, N> tidy(std::array<double, N> values) {
    // Adding 0.0 turns a -0.0 left by rounding a tiny negative value into +0.0, so the wire never
    // shows "-0".
    for (double& v : values) v = std::round(v * 1e9) / 1e9 + 0.0;
    return values;
}

// A pose's angles stay in (-180, 180] after rounding.
CartPose tidy_pose(const CartPose& pose) {
    // Entries 3 to 5 are angles: -179.9999999999 rounds to -180 and is then reported as 180.
    CartPose out = tidy(pose);
    for (std::size_t i = 3; i < 6; ++i)
        if (out[i] == -180.0) out[i] = 180.0;
    return out;
}

// A speed or acceleration limit below a thousandth of its unit per second (or per
// second squared) is one no motion could honour: a motion across the range would
// take weeks, and near the smallest numbers its time overflows or vanishes (the arm
// then moves for ever, or arrives at once).
constexpr double min_limit = 1e-3;
// A NaN or an infinity fails isfinite. 0.0005 is refused and 0.001 is accepted.
bool honourable_limit(double value) { return std::isfinite(value) && value >= min_limit; }

}  // namespace

// Members initialise in declaration order, so options_ must be declared before planner_ and
// last_update_, which read the moved-in options. Each output bank starts as zeros, one per port
// that output_ports lists.
Arm::Arm(ArmOptions options) : options_(std::move(options)), planner_(options_.seed), last_update_(options_.clock()) {
    for (std::size_t i = 0; i < outputs_.size(); ++i) outputs_[i].assign(output_ports[i].ports, 0.0);
}

// What the planner cannot plan, the controller refuses as bad parameters.
Answer<Arm::Motion> Arm::planned(std::optional<arm::Motion> motion) {
    // Every planning failure, whatever its cause, becomes bad_parameters.
    if (!motion) return std::unexpected(bad_parameters);
    return Motion{std::move(*motion)};
}

// ---- time ---------------------------------------------------------------------

Arm::Lock Arm::to_change() {
    // Time is settled under the old state before the caller changes anything. The bump then
    // invalidates the cached reading even when the change alters nothing.
    Lock lock = bring_up_to_date();
    ++revision_;
    return lock;
}

Clock::time_point Arm::now() const {
    const auto now = options_.clock();
    // Time is quantised to whole cycles: with a 4 ms cycle, a clock at 10 ms reads as 8 ms. Reads
    // within one cycle therefore see the same time and the same revision. A zero or negative cycle
    // uses the raw clock.
    if (options_.cycle <= Clock::duration::zero()) return now;
    return Clock::time_point((now.time_since_epoch() / options_.cycle) * options_.cycle);
}

Arm::Lock Arm::bring_up_to_date() {
    Lock lock(mutex_);
    const auto now = this->now();
    // A clock that steps backwards counts as no time passing.
    double elapsed = std::max(0.0, std::chrono::duration<double>(now - last_update_).count());
    // The stamp moves on even while paused or idle, so time spent paused is never later counted as
    // motion.
    last_update_ = now;
    if (queue_.empty() || paused_) return lock;
    if (elapsed > 0.0) ++revision_;  // the arm moved
    while (!queue_.empty()) {
        const Motion& motion = queue_.front();
        // The real time a motion takes is its planned duration times time_scale, divided by
        // override_ percent. A 2 s motion at time_scale 1 and override 50 takes 4 s.
        const double wall = motion.timing.duration() * options_.time_scale * 100.0 / override_;
        const double left = (1.0 - progress_) * wall;
        // With wall 4 s and progress 0.25, 3 s are left. If 1 s has elapsed, progress becomes 0.5
        // and the loop stops. A zero-length motion always completes here.
        if (wall > 0.0 && elapsed < left) {
            progress_ += elapsed / wall;
            break;
        }
        // Time left over passes to the next motion: 5 s elapsed against 3 s left starts the next
        // one 2 s in.
        elapsed = std::max(0.0, elapsed - left);
        joints_ = motion.knots.back();
        const std::uint16_t point = motion.path_point;
        queued_knots_ -= motion.knots.size();
        queue_.pop_front();
        progress_ = 0.0;
        ++revision_;
        // on_arrival runs while the arm's lock is still held.
        if (options_.on_arrival) options_.on_arrival(joints_, point);
    }
    if (queue_.empty()) paused_ = false;
    return lock;
}

Timing::Place Arm::place_now() const {
    const Motion& motion = queue_.front();
    // Requires a non-empty queue. It maps the fraction done to planned time and returns the place
    // along the knots (u) and the rate there.
    return motion.timing.at(progress_ * motion.timing.duration(), motion.knots.size() - 1);
}

Joints Arm::position_now() const {
    return queue_.empty() ? joints_ : joints_along(queue_.front().knots, place_now().u);
}

// In real-time units: the time scale changes how long a motion takes on the
// clock, not the speeds it reports.
Joints Arm::velocity_now() const {
    Joints velocity{};
    if (queue_.empty() || paused_) return velocity;
    const Timing::Place place = place_now();
    const Joints slope = slope_along(queue_.front().knots, place.u);
    // Slope times rate gives the planned joint speed, which is scaled by override_ only. At
    // override 50, 10 deg/s reads as 5.
    for (std::size_t i = 0; i < velocity.size(); ++i) velocity[i] = slope[i] * place.rate * override_ / 100.0;
    return velocity;
}

// New motions start here, so each one chains onto the end of the one queued before it.
Joints Arm::planned_end() const { return queue_.empty() ? joints_ : queue_.back().knots.back(); }

// Halting also ends streaming: the next target needs a new StartServo.
void Arm::halt() {
    // The arm stops where it is mid-motion. This must run before the queue is cleared, because
    // position_now reads the queue's front.
    joints_ = position_now();
    queue_.clear();
    queued_knots_ = 0;
    progress_ = 0.0;
    paused_ = false;
    servo_ = Servo{};
}

// An arm held by hand takes no motion of the controller's.
Done Arm::ready_to_move() const {
    if (!controller_started_ || !powered_ || !enabled_ || free_drive_) return std::unexpected(not_ready);
    return {};
}

// Moving or paused while anything is queued. Otherwise free drive or standing still.
std::uint8_t Arm::mode_now() const {
    if (!queue_.empty()) return paused_ ? mode_paused : mode_moving;
    return free_drive_ ? mode_free_drive : mode_standing_still;
}

// Poses on the wire are in the user frame: in_base maps them to the base, and in_user maps them
// back.
Eigen::Isometry3d Arm::in_base(const CartPose& pose) const { return user_transform_ * to_transform(pose); }

CartPose Arm::in_user(const Eigen::Isometry3d& transform) const {
    return to_pose(user_transform_.inverse() * transform);
}

Done Arm::enqueue(std::vector<Motion> motions) {
    std::size_t knots = 0;
    for (const Motion& motion : motions) knots += motion.knots.size();
    // Capacity covers the whole batch, so an oversized run_path queues nothing rather than part of
    // the path.
    if (!arm::queued_motions.holds(queue_.size() + motions.size()) || !arm::queued_knots.holds(queued_knots_ + knots))
        return std::unexpected(bad_parameters);
    // An arm at rest starts moving once the motion is planned: the time its planning took
    // is not time it has already moved.
    if (queue_.empty()) last_update_ = now();
    for (Motion& motion : motions) queue_.push_back(std::move(motion));
    queued_knots_ += knots;
    return {};
}

// ---- power and enable ---------------------------------------------------------

Done Arm::start_controller() {
    auto lock = to_change();
    controller_started_ = true;
    return {};
}

Done Arm::close_controller() {
    auto lock = to_change();
    halt();
    // Closing drops every state the later steps (power, enable, free drive) depend on.
    controller_started_ = powered_ = enabled_ = free_drive_ = false;
    return {};
}

Done Arm::power_on() {
    auto lock = to_change();
    // Power needs a started controller, and enable needs both started and powered. Without them
    // the answer is not_ready.
    if (!controller_started_) return std::unexpected(not_ready);
    powered_ = true;
    return {};
}

Done Arm::power_off() {
    auto lock = to_change();
    halt();
    // Power off also drops enable and free drive and stops any motion.
    powered_ = enabled_ = free_drive_ = false;
    return {};
}

Done Arm::enable() {
    auto lock = to_change();
    if (!controller_started_ || !powered_) return std::unexpected(not_ready);
    enabled_ = true;
    return {};
}

Done Arm::disable() {
    auto lock = to_change();
    halt();
    enabled_ = free_drive_ = false;
    return {};
}

Done Arm::reset() {
    auto lock = to_change();
    // Only settles time and bumps the revision. No other state changes.
    return {};
}

Done Arm::connect_box() {
    auto lock = to_change();
    box_connected_ = true;
    return {};
}

// ---- motion control -------------------------------------------------------------

Done Arm::stop() {
    auto lock = to_change();
    halt();
    return {};
}

Done Arm::pause() {
    auto lock = to_change();
    // Pausing an idle arm is accepted but sets nothing.
    if (!queue_.empty()) paused_ = true;
    return {};
}

Done Arm::resume() {
    auto lock = to_change();
    paused_ = false;
    return {};
}

// ---- settings -----------------------------------------------------------------------

Done Arm::set_override(double percent) {
    auto lock = to_change();
    if (!valid_percent(percent)) return std::unexpected(bad_parameters);
    override_ = percent;
    return {};
}

Done Arm::set_path_override(double percent) {
    auto lock = to_change();
    if (!valid_percent(percent)) return std::unexpected(bad_parameters);
    path_override_ = percent;
    return {};
}

Done Arm::set_joint_max_velocity(const Joints& values) {
    auto lock = to_change();
    // All six values must pass, or none is stored.
    if (!std::ranges::all_of(values, honourable_limit)) return std::unexpected(bad_parameters);
    limits_.joint_velocity = values;
    return {};
}

Done Arm::set_joint_max_acceleration(const Joints& values) {
    auto lock = to_change();
    if (!std::ranges::all_of(values, honourable_limit)) return std::unexpected(bad_parameters);
    limits_.joint_acceleration = values;
    return {};
}

Done Arm::set_linear_max_velocity(double value) {
    auto lock = to_change();
    if (!honourable_limit(value)) return std::unexpected(bad_parameters);
    limits_.linear_velocity = value;
    return {};
}

Done Arm::set_linear_max_acceleration(double value) {
    auto lock = to_change();
    if (!honourable_limit(value)) return std::unexpected(bad_parameters);
    limits_.linear_acceleration = value;
    return {};
}

Done Arm::set_tool(const CartPose& tool) {
    auto lock = to_change();
    if (!all_finite(tool)) return std::unexpected(bad_parameters);
    tool_ = tool;
    // The tool also goes into the kinematics, so forward poses and inverse solutions are of the
    // tool point, not the flange.
    planner_.kinematics().set_tool(tool);
    return {};
}

Done Arm::set_user_frame(const CartPose& frame) {
    auto lock = to_change();
    if (!all_finite(frame)) return std::unexpected(bad_parameters);
    user_frame_ = frame;
    // The transform is kept with the frame, so in_base and in_user need not rebuild it on each
    // call.
    user_transform_ = to_transform(frame);
    return {};
}

void Arm::set_force_control(bool on) {
    auto lock = to_change();
    force_control_ = on;
}

Done Arm::set_payload(const Payload& payload) {
    auto lock = to_change();
    // A mass of zero is accepted. A negative or non-finite mass, or a non-finite centre, is
    // refused.
    if (!std::isfinite(payload.mass) || payload.mass < 0.0 || !all_finite(payload.centre))
        return std::unexpected(bad_parameters);
    payload_ = payload;
    return {};
}

void Arm::keep_setting(std::string_view name, std::string value) {
    auto lock = to_change();
    settings_.insert_or_assign(std::string(name), std::move(value));
}

Payload Arm::payload() {
    auto lock = bring_up_to_date();
    return payload_;
}

std::optional<std::string> Arm::setting(std::string_view name) {
    auto lock = bring_up_to_date();
    auto found = settings_.find(name);
    if (found == settings_.end()) return std::nullopt;
    return found->second;
}

// ---- outputs and inputs ---------------------------------------------------------------

Done Arm::set_output(Output output, std::uint8_t port, double value) {
    auto lock = to_change();
    std::vector<double>& ports = outputs_[std::to_underlying(output)];
    if (port >= ports.size() || !std::isfinite(value)) return std::unexpected(bad_parameters);
    // Writing the same value again succeeds without calling on_output, so the callback sees only
    // changes.
    if (ports[port] == value) return {};
    ports[port] = value;
    if (options_.on_output) options_.on_output(output, port, value);
    return {};
}

Answer<double> Arm::output(Output output, std::uint8_t port) {
    auto lock = bring_up_to_date();
    const std::vector<double>& ports = outputs_[std::to_underlying(output)];
    if (port >= ports.size()) return std::unexpected(bad_parameters);
    return ports[port];
}

Answer<double> Arm::end_analog_input(std::uint8_t channel) {
    // No lock is taken: the channel indexes the fixed end_analog_inputs table.
    if (channel >= end_analog_inputs.size()) return std::unexpected(bad_parameters);
    return end_analog_inputs[channel];
}

// ---- free drive and streaming ------------------------------------------------------------

Done Arm::open_free_drive() {
    auto lock = to_change();
    if (!controller_started_ || !powered_ || !enabled_) return std::unexpected(not_ready);
    // Free drive needs an idle queue, and ready_to_move then refuses motions while it is on.
    if (!queue_.empty()) return std::unexpected(bad_parameters);  // not while a motion runs
    free_drive_ = true;
    return {};
}

Done Arm::close_free_drive() {
    auto lock = to_change();
    free_drive_ = false;
    return {};
}

Done Arm::start_servo(Servo servo) {
    auto lock = to_change();
    if (auto ready = ready_to_move(); !ready) return ready;
    // The period must be finite and positive, and the lookahead finite and not negative.
    if (!std::isfinite(servo.period) || servo.period <= 0.0 || !std::isfinite(servo.lookahead) || servo.lookahead < 0.0)
        return std::unexpected(bad_parameters);
    servo_ = servo;
    return {};
}

Done Arm::servo_locked(const Joints& target) {
    if (auto ready = ready_to_move(); !ready) return ready;
    // halt resets servo_ to Servo{}, whose period is not positive, so targets after a stop need a
    // new StartServo.
    if (servo_.period <= 0.0) return std::unexpected(not_ready);  // no StartServo since the last halt
    if (!all_finite(target) || !within_limits(target)) return std::unexpected(bad_parameters);
    // Each target becomes one two-knot motion from the planned end, timed over one servo period,
    // so targets sent faster than the period queue up behind each other.
    return enqueue({Motion{arm::Motion{{planned_end(), target}, Timing::smooth(servo_.period)}}});
}

Done Arm::servo_to_joints(const Joints& target) {
    auto lock = to_change();
    return servo_locked(target);
}

Done Arm::servo_to_pose(const CartPose& target) {
    auto lock = to_change();
    if (!all_finite(target)) return std::unexpected(bad_parameters);
    // Of the inverse solutions, the one nearest the planned end is taken, which keeps successive
    // targets on one branch.
    auto joints = planner_.solve_near(in_base(target), planned_end());
    if (!joints) return std::unexpected(bad_parameters);  // out of reach
    return servo_locked(*joints);
}

Limits Arm::limits() {
    auto lock = bring_up_to_date();
    return limits_;
}

CartPose Arm::tool() {
    auto lock = bring_up_to_date();
    return tool_;
}

CartPose Arm::user_frame() {
    auto lock = bring_up_to_date();
    return user_frame_;
}

bool Arm::force_control() {
    auto lock = bring_up_to_date();
    return force_control_;
}

// ---- motions ------------------------------------------------------------------------

Joints Arm::planned_joints() {
    auto lock = bring_up_to_date();
    return planned_end();
}

CartPose Arm::planned_pose() {
    auto lock = bring_up_to_date();
    return in_user(planner_.kinematics().forward(planned_end()));
}

Done Arm::move_joints(const Joints& target, Speed speed, bool linear) {
    auto lock = to_change();
    if (auto ready = ready_to_move(); !ready) return ready;
    if (!all_finite(target) || !within_limits(target)) return std::unexpected(bad_parameters);
    // A linear joint move is a Cartesian line to the forward pose of the target joints, not a
    // straight line in joint space.
    auto motion = linear ? planned(planner_.line(planned_end(), planner_.kinematics().forward(target), speed, limits_))
                         : planned(planner_.joint(planned_end(), target, speed, limits_));
    if (!motion) return std::unexpected(motion.error());
    return enqueue({std::move(*motion)});
}

Done Arm::move_to_pose(const CartPose& target, Speed speed, bool linear) {
    auto lock = to_change();
    if (auto ready = ready_to_move(); !ready) return ready;
    if (!all_finite(target)) return std::unexpected(bad_parameters);
    const Eigen::Isometry3d goal = in_base(target);
    // This error stands when no inverse solution exists for a joint move.
    Answer<Motion> motion = std::unexpected(bad_parameters);
    if (linear) {
        motion = planned(planner_.line(planned_end(), goal, speed, limits_));
    } else if (auto joints = planner_.solve_near(goal, planned_end())) {
        motion = planned(planner_.joint(planned_end(), *joints, speed, limits_));
    }
    if (!motion) return std::unexpected(motion.error());
    return enqueue({std::move(*motion)});
}

Done Arm::step_joint(std::size_t axis, double delta) {
    auto lock = to_change();
    if (auto ready = ready_to_move(); !ready) return ready;
    // The axis is 0 to 5 and the step is relative to the planned end.
    if (axis >= 6 || !std::isfinite(delta)) return std::unexpected(bad_parameters);
    Joints target = planned_end();
    target[axis] += delta;
    auto motion = planned(planner_.joint(planned_end(), target, Speed{}, limits_));
    if (!motion) return std::unexpected(motion.error());
    return enqueue({std::move(*motion)});
}

Done Arm::step_pose(std::size_t axis, double delta) {
    auto lock = to_change();
    if (auto ready = ready_to_move(); !ready) return ready;
    if (axis >= 6 || !std::isfinite(delta)) return std::unexpected(bad_parameters);
    // Pose steps are in the user frame: axes 0 to 2 move along x, y and z, and axes 3 to 5 add to
    // an angle. The result is a line move at default speed.
    CartPose target = in_user(planner_.kinematics().forward(planned_end()));
    target[axis] += delta;
    auto motion = planned(planner_.line(planned_end(), in_base(target), Speed{}, limits_));
    if (!motion) return std::unexpected(motion.error());
    return enqueue({std::move(*motion)});
}

Done Arm::move_circle(const CartPose& via, const CartPose& end, Speed speed) {
    auto lock = to_change();
    if (auto ready = ready_to_move(); !ready) return ready;
    if (!all_finite(via) || !all_finite(end)) return std::unexpected(bad_parameters);
    // Only the via pose's position shapes the arc. Its orientation is ignored.
    auto motion = planned(planner_.arc(planned_end(), in_base(via).translation(), in_base(end), speed, limits_));
    if (!motion) return std::unexpected(motion.error());
    return enqueue({std::move(*motion)});
}

// ---- stored paths -----------------------------------------------------------------

Done Arm::open_path(std::string name, PathKind kind, Speed speed) {
    auto lock = to_change();
    if (!valid_speed(speed) || !arm::path_name_bytes.holds(name.size())) return std::unexpected(bad_parameters);
    // A full table still lets an existing name be reopened, because reopening replaces it and
    // frees its points first.
    if (!arm::stored_paths.holds(paths_.size() + 1) && !paths_.contains(name)) return std::unexpected(bad_parameters);
    if (auto old = paths_.find(name); old != paths_.end()) {
        stored_points_ -= old->second.points.size();
        paths_.erase(old);
    }
    // Opening a linear path makes it the target of push_linear_point. Reopening the current target
    // under another kind clears it, and any other open leaves it unchanged.
    open_linear_ = kind == PathKind::Linear ? name : (open_linear_ == name ? std::string() : open_linear_);
    // Each opening gets a fresh id, so path_state of a reopened path never counts motions queued
    // from the old one.
    paths_.emplace(std::move(name), StoredPath{kind, speed, {}, false, next_path_id_++});
    return {};
}

Done Arm::push_locked(std::string_view name, std::span<const std::array<double, 6>> points) {
    auto found = paths_.find(name);
    if (found == paths_.end() || found->second.ended) return std::unexpected(bad_parameters);
    StoredPath& path = found->second;
    // Every point is checked before any is stored, so one bad point refuses the whole batch. Joint
    // paths are also checked against the joint limits.
    for (const auto& point : points)
        if (!all_finite(point) || (path.kind == PathKind::Joint && !within_limits(point)))
            return std::unexpected(bad_parameters);
    if (!arm::stored_points.holds(stored_points_ + points.size())) return std::unexpected(bad_parameters);
    path.points.insert(path.points.end(), points.begin(), points.end());
    stored_points_ += points.size();
    return {};
}

Done Arm::push_points(std::string_view name, std::span<const std::array<double, 6>> points) {
    auto lock = to_change();
    return push_locked(name, points);
}

Done Arm::push_linear_point(const CartPose& pose) {
    auto lock = to_change();
    if (open_linear_.empty()) return std::unexpected(bad_parameters);
    return push_locked(open_linear_, std::span(&pose, 1));
}

Done Arm::end_path(std::string_view name) {
    auto lock = to_change();
    auto found = paths_.find(name);
    if (found == paths_.end()) return std::unexpected(bad_parameters);
    found->second.ended = true;
    if (open_linear_ == name) open_linear_.clear();
    return {};
}

Done Arm::run_path(std::string_view name, PathKind kind) {
    auto lock = to_change();
    if (auto ready = ready_to_move(); !ready) return ready;
    auto found = paths_.find(name);
    if (found == paths_.end()) return std::unexpected(bad_parameters);
    const StoredPath& path = found->second;
    if (path.kind != kind || !path.ended || path.points.empty()) return std::unexpected(bad_parameters);
    Speed speed = path.speed;
    // path_override_ scales only the velocity: at 50, a path stored at 100 runs at 50.
    speed.velocity *= path_override_ / 100.0;
    std::vector<Motion> motions;
    motions.reserve(path.points.size());
    // Each point is planned from where the previous one ends, and the first from the current
    // planned end.
    Joints from = planned_end();
    for (std::size_t n = 0; n < path.points.size(); ++n) {
        auto motion = planned(kind == PathKind::Joint ? planner_.joint(from, path.points[n], speed, limits_)
                                                      : planner_.line(from, in_base(path.points[n]), speed, limits_));
        // If any point cannot be planned, nothing is queued.
        if (!motion) return std::unexpected(motion.error());
        // Point numbers start at 1 and stop at 0xFFFF for longer paths.
        motion->path_point = static_cast<std::uint16_t>(std::min<std::size_t>(n + 1, 0xFFFF));
        motion->path_id = path.id;
        from = motion->knots.back();
        motions.push_back(std::move(*motion));
    }
    return enqueue(std::move(motions));
}

Answer<std::uint8_t> Arm::path_state(std::string_view name) {
    auto lock = bring_up_to_date();
    auto found = paths_.find(name);
    if (found == paths_.end()) return std::unexpected(bad_parameters);
    const std::uint64_t id = found->second.id;
    // 2 while any queued motion belongs to the path, otherwise 1 once ended and 0 while still
    // open.
    if (std::ranges::any_of(queue_, [id](const Motion& m) { return m.path_id == id; })) return std::uint8_t{2};
    return static_cast<std::uint8_t>(found->second.ended ? 1 : 0);
}

Done Arm::rename_path(std::string_view from, std::string to) {
    auto lock = to_change();
    auto found = paths_.find(from);
    if (found == paths_.end()) return std::unexpected(bad_parameters);
    if (from == to) return {};
    if (paths_.contains(to) || !arm::path_name_bytes.holds(to.size())) return std::unexpected(bad_parameters);
    if (open_linear_ == from) open_linear_ = to;
    // The node keeps its StoredPath and id, so a running path still reads as running under its new
    // name.
    auto node = paths_.extract(found);
    node.key() = std::move(to);
    paths_.insert(std::move(node));
    return {};
}

Done Arm::delete_path(std::string_view name) {
    auto lock = to_change();
    auto found = paths_.find(name);
    if (found == paths_.end()) return std::unexpected(bad_parameters);
    stored_points_ -= found->second.points.size();
    if (open_linear_ == name) open_linear_.clear();
    paths_.erase(found);
    return {};
}

// ---- reading ------------------------------------------------------------------------

std::uint64_t Arm::revision() {
    auto lock = bring_up_to_date();
    return revision_;
}

std::uint8_t Arm::mode() {
    auto lock = bring_up_to_date();
    return mode_now();
}

Positions Arm::positions_at(const Joints& joints, const Frames& frames) const {
    // frames[6] is the flange, and the tool transform takes it to the tool point.
    const Eigen::Isometry3d tcp = frames[6] * planner_.kinematics().tool_transform();
    Positions out{tidy(joints), {}, tidy_pose(to_pose(tcp)), {}};
    // Without a user frame or a tool offset the other poses are the same one.
    out.pose = user_frame_ == CartPose{} ? out.base_pose : tidy_pose(in_user(tcp));
    out.flange_pose = tool_ == CartPose{} ? out.base_pose : tidy_pose(to_pose(frames[6]));
    return out;
}

Positions Arm::positions() {
    auto lock = bring_up_to_date();
    // The same cached reading serves both this call and read while revision_ holds.
    if (reading_revision_ == revision_)
        return Positions{reading_.joints, reading_.pose, reading_.base_pose, reading_.flange_pose};
    const Joints joints = position_now();
    return positions_at(joints, planner_.kinematics().frames(joints));
}

Snapshot Arm::read() {
    auto lock = bring_up_to_date();
    // The arm reads the same until something changes or a cycle passes: polling
    // clients get the last reading without the kinematics.
    if (reading_revision_ == revision_) return reading_;
    Snapshot s;
    const Joints joints = position_now();
    const Joints velocity = velocity_now();
    const Frames frames = planner_.kinematics().frames(joints);
    const Positions where = positions_at(joints, frames);
    // Joint rates in degrees per second become radians for the Jacobian. The twist's last three
    // entries are turned back into degrees, and the first three are kept in the Jacobian's own
    // units.
    if (velocity != Joints{}) {
        Eigen::Matrix<double, 6, 1> rates;
        for (std::size_t i = 0; i < 6; ++i) rates(static_cast<Eigen::Index>(i)) = velocity[i] * degree;
        const Eigen::Matrix<double, 6, 1> twist = planner_.kinematics().jacobian(frames) * rates;
        for (std::size_t i = 0; i < 6; ++i)
            s.tcp_velocity[i] = twist(static_cast<Eigen::Index>(i)) / (i < 3 ? 1.0 : degree);
    }
    // The target is the end of the motion under way, not of the whole queue.
    const Joints target = queue_.empty() ? joints : queue_.front().knots.back();
    s.joints = where.joints;
    s.joint_velocity = tidy(velocity);
    s.tcp_velocity = tidy(s.tcp_velocity);
    s.pose = where.pose;
    s.base_pose = where.base_pose;
    s.flange_pose = where.flange_pose;
    s.target_joints = tidy(target);
    s.target_pose = target == joints ? s.pose : tidy_pose(in_user(planner_.kinematics().forward(target)));
    s.mode = mode_now();
    s.controller_started = controller_started_;
    s.powered = powered_;
    s.enabled = enabled_;
    s.box_connected = box_connected_;
    // Progress and path point read 0 when idle, whatever a finished motion left behind.
    s.progress = queue_.empty() ? 0.0 : progress_;
    s.path_point = queue_.empty() ? 0 : queue_.front().path_point;
    reading_ = s;
    // The stamp ties this reading to the revision, and the next change or movement invalidates it.
    reading_revision_ = revision_;
    return s;
}

}  // namespace viruzor::sim
