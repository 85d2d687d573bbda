/*
 * Keeps a lock-guarded deque of entries, each a sample or a gap marker, trimmed from the front by
 * count and by a window measured back from the newest entry's own time. add hands a sample to
 * keep, which appends and trims under the lock, while break_at appends a gap without trimming.
 * json and csv format a copy taken under the lock, so the sampler can keep adding meanwhile.
 */
#include "history.hpp"

#include <charconv>
#include <nlohmann/json.hpp>
#include <span>
#include <string_view>
#include <utility>

#include "model.hpp"
#include "viruzor/robot_mode.hpp"

namespace viruzor::view {
namespace {

// The shortest text that reads back as the same number.
void append_number(std::string& out, double value) {
    std::array<char, 32> text{};
    const auto end = std::to_chars(text.data(), text.data() + text.size(), value).ptr;
    out.append(text.data(), end);
}

void append_numbers(std::string& out, std::span<const double> values) {
    for (const double value : values) {
        // Each value brings its own leading comma, so the caller writes the first column itself
        // and a row never ends with a trailing comma.
        out += ',';
        append_number(out, value);
    }
}

// The CSV's columns: the names the tools that plot it show, units in them.
std::string header() {
    std::string line = "time_s,wall_time_s";
    for (std::size_t i = 1; i <= 6; ++i) line.append(",joint").append(std::to_string(i)).append("_deg");
    line += ",x_mm,y_mm,z_mm,rx_deg,ry_deg,rz_deg";
    for (std::size_t i = 1; i <= 6; ++i) line.append(",joint").append(std::to_string(i)).append("_deg_s");
    return line + ",mode,mode_text\n";
}

}  // namespace

void History::add(const Sample& sample) { keep({sample, sample.time}); }

void History::break_at(double time) {
    const std::scoped_lock lock(mutex_);
    // A gap is added only right after a sample: nothing on an empty history or after another gap,
    // so repeated disconnects leave a single gap.
    if (!entries_.empty() && entries_.back().sample) entries_.push_back({std::nullopt, time});
}

void History::keep(Entry entry) {
    const std::scoped_lock lock(mutex_);
    // Trimming is measured back from the entry just added: with a 60 s window and newest time 100,
    // entries before time 40 are dropped.
    const double newest = entry.time;
    entries_.push_back(std::move(entry));
    // Gaps that reach the front are dropped too, so the kept history never starts with a gap; with
    // most_ at 0 even the new entry goes.
    while (!entries_.empty() &&
           (entries_.size() > most_ || entries_.front().time < newest - window_ || !entries_.front().sample))
        entries_.pop_front();
}

std::deque<History::Entry> History::copy() const {
    const std::scoped_lock lock(mutex_);
    return entries_;
}

std::string History::json() const {
    auto samples = nlohmann::json::array();
    for (const Entry& entry : copy()) {
        if (!entry.sample) {
            samples.push_back(nullptr);
            continue;
        }
        const Sample& s = *entry.sample;
        samples.push_back({{"time", s.time},
                           {"joints", s.joints},
                           {"pose", s.pose},
                           {"joint_velocities", s.joint_velocities},
                           {"mode", s.mode}});
    }
    return json_text({{"started", started_}, {"window", window_}, {"samples", std::move(samples)}});
}

std::string History::csv() const {
    std::string out = header();
    for (const Entry& entry : copy()) {
        append_number(out, entry.time);
        out += ',';
        // The wall time adds the view's Unix start: a start of 1000 and a time of 2.5 give 1002.5.
        append_number(out, started_ + entry.time);
        if (entry.sample) {
            const Sample& s = *entry.sample;
            append_numbers(out, s.joints);
            append_numbers(out, s.pose);
            append_numbers(out, s.joint_velocities);
            out.append(",").append(std::to_string(s.mode)).append(",").append(RobotMode(s.mode).name());
        }
        out += '\n';
    }
    return out;
}

}  // namespace viruzor::view
