// The last minutes of good samples, kept by the view so that a page opened late
// or reloaded draws what happened, and served as JSON and as CSV. Bounded: a
// sample older than the window before the newest one is dropped, and so is any
// past the most it holds. Its only clock is the samples' own times (seconds from
// the view's start), so what it keeps depends on nothing else. The sampler adds
// from its thread, the server reads from the event loop: one lock guards it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>

namespace viruzor::view {

struct Sample {
    double time = 0.0;  // seconds from the view's start
    std::array<double, 6> joints{};
    std::array<double, 6> pose{};
    std::array<double, 6> joint_velocities{};
    std::uint8_t mode = 0;
};

class History {
public:
    History(double window_seconds, std::size_t most, double started)
        : window_(window_seconds), most_(most), started_(started) {}

    // The view's start on the wall clock (Unix seconds): a page that sees it
    // change knows the view restarted and drops the history it drew.
    [[nodiscard]] double started() const noexcept { return started_; }

    void add(const Sample& sample);
    // The controller went away at `time`: the plots leave a gap there.
    void break_at(double time);

    // {"started": s, "window": s, "samples": [{"time", "joints", "pose",
    // "joint_velocities", "mode"} or null for a gap, ...]}, oldest first.
    [[nodiscard]] std::string json() const;
    // A header line, then one line per sample, oldest first: time (seconds from
    // the view's start) and wall-clock time (Unix seconds), the six joints
    // (deg), the pose (mm, deg), the joint velocities (deg/s), the mode and its
    // name. A gap is a line with its two times alone.
    [[nodiscard]] std::string csv() const;

private:
    struct Entry {
        std::optional<Sample> sample;  // nullopt: a gap
        double time;
    };
    void keep(Entry entry);
    [[nodiscard]] std::deque<Entry> copy() const;

    double window_;
    std::size_t most_;
    double started_;
    mutable std::mutex mutex_;
    std::deque<Entry> entries_;
};

}  // namespace viruzor::view
