#include "sampler.hpp"

#include <array>
#include <condition_variable>
#include <mutex>
#include <utility>

#include "viruzor/command.hpp"
#include "viruzor/robot_mode.hpp"
#include "viruzor/shape.hpp"

namespace viruzor::view {
namespace {

constexpr std::uint8_t robot_index = 0;
// How long to wait before asking a lost controller again.
constexpr std::chrono::milliseconds retry{500};
// How often the slower reads (flags, emergency, axis errors) are asked.
constexpr std::chrono::seconds status_period{1};

using robot_behavior::ExceptionKind;

// A record as an object keyed by its members' names.
template <Record R>
nlohmann::json record_json(const R& record) {
    auto out = nlohmann::json::object();
    for_each_member<R>([&](std::string_view name, auto pointer) { out[std::string(name)] = record.*pointer; });
    return out;
}

}  // namespace

Sampler::Sampler(Controller controller, const ArmModel& model, double rate, History& history, Publish publish, Say say)
    : controller_(std::move(controller)),
      model_(model),
      history_(history),
      publish_(std::move(publish)),
      say_(std::move(say)),
      period_(std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(1.0 / rate))) {}

void Sampler::run(const std::stop_token& stop) {
    // A reply that is not the one asked for fails the read (and so shows as a
    // lost controller with its reason); the codec's line for it would only
    // repeat that on the terminal.
    set_diagnostic_sink([](std::string_view) {});
    std::mutex mutex;
    std::condition_variable_any never;
    auto wake = Clock::now();
    while (!stop.stop_requested()) {
        if (!connected_) connect();
        if (connected_) sample();
        publish();
        // After a stall the next read comes one period later, not in a burst.
        wake = std::max(wake + (connected_ ? period_ : retry), Clock::now());
        std::unique_lock lock(mutex);
        never.wait_until(lock, stop, wake, [] { return false; });
    }
}

void Sampler::connect() {
    if (auto opened = robot_.connect(controller_.host, controller_.port); !opened) {
        error_ = "cannot connect to " + controller_address(controller_.host, controller_.port) + ": " +
                 opened.error().display();
        tell_lost();
        return;
    }
    connected_ = true;
    // A read failed, yet the controller takes a connection: the read's failure is why it was lost.
    if (!error_.empty()) tell_lost();
}

// The terminal hears of it at the next connect: a controller that went away is
// told as the page tells it, by the connect's refusal, not by how the last
// read broke (the end of the stream, say).
void Sampler::lose(std::string reason) {
    connected_ = false;
    error_ = std::move(reason);
    (void)robot_.disconnect();  // a connection that fails to shut down is replaced by the next one anyway
    history_.break_at(seconds(Clock::now()));
}

void Sampler::tell_lost() {
    if (!ever_lost_) say_("controller lost: " + error_);
    ever_lost_ = true;
}

void Sampler::sample() {
    try {
        auto position = robot_.state_read_act_pos(robot_index);
        if (!position) return lose(position.error().display());
        auto velocities = robot_.state_read_act_joint_vel(robot_index);
        if (!velocities) return lose(velocities.error().display());
        auto mode = robot_.state_read_cur_fsm(robot_index);
        if (!mode) return lose(mode.error().display());
        reading_ = {*position, *velocities, mode->value()};
        if (!next_status_ || Clock::now() >= *next_status_) {
            read_status();
            if (!connected_) return;
            next_status_ = Clock::now() + status_period;
        }
        last_good_ = Clock::now();
        history_.add({seconds(*last_good_), reading_.position.joint, reading_.position.pose, reading_.velocities,
                      reading_.mode});
        if (ever_lost_) say_("controller back");
        ever_lost_ = false;
        error_.clear();
    } catch (const robot_behavior::InternalFault& fault) {
        lose(fault.text());
    }
}

void Sampler::read_status() {
    auto& not_reported = status_["not_reported"];
    // Each read: where it goes in the snapshot, and how its reply reads as JSON.
    // Only a failed connection loses the controller; a refusal or a reply that
    // does not decode means this controller does not report it.
    auto take_into = [&](nlohmann::json& into, const char* name, auto read, auto to_json) {
        auto missing = [&](std::string why) {
            into = nullptr;
            not_reported[name] = std::move(why);
        };
        try {
            auto result = read();
            if (result) {
                into = to_json(*result);
                not_reported.erase(name);
            } else if (result.error().kind() == ExceptionKind::NetworkError) {
                lose(result.error().display());
            } else {
                missing(result.error().display());
            }
        } catch (const robot_behavior::InternalFault& fault) {
            missing(fault.text());
        }
        return connected_;
    };
    auto take = [&](const char* name, auto read, auto to_json) {
        return take_into(status_[name], name, read, to_json);
    };
    auto same = [](const auto& value) { return nlohmann::json(value); };
    if (!take_into(tool_, "tool", [&] { return robot_.read_pose_o_to_t(robot_index); }, same)) return;
    if (!take("flags", [&] { return robot_.state_read_robot_state(robot_index); }, record_json<RobotFlag>)) return;
    if (!take("emergency", [&] { return robot_.state_read_emergency_info(robot_index); }, record_json<EmergencyInfo>))
        return;
    (void)take("axis_errors", [&] { return robot_.state_read_axis_error_code(robot_index); }, same);
}

double Sampler::seconds(Clock::time_point at) const { return std::chrono::duration<double>(at - start_).count(); }

void Sampler::publish() {
    // The joints and pose are the last good reading's; `connected` and
    // `last_sample` say how old that is.
    nlohmann::json snapshot{
        {"time", seconds(Clock::now())},
        {"started", history_.started()},
        {"connected", connected_},
        {"last_sample", last_good_ ? nlohmann::json(seconds(*last_good_)) : nlohmann::json(nullptr)},
        {"joints", reading_.position.joint},
        {"pose", reading_.position.pose},
        {"joint_velocities", reading_.velocities},
        {"tool", tool_},
        {"mode", connected_ ? nlohmann::json(reading_.mode) : nlohmann::json(nullptr)},
        {"mode_text", connected_ ? nlohmann::json(RobotMode(reading_.mode).name()) : nlohmann::json(nullptr)},
        {"origins", origins_json(model_.frames(reading_.position.joint))},
        {"error", error_},
        {"status", status_},
    };
    publish_(json_text(snapshot));
}

}  // namespace viruzor::view
