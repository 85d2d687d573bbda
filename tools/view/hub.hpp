// The latest snapshot, shared between the thread that reads the controller and
// the HTTP threads that serve it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

namespace viruzor::view {

struct Published {
    std::uint64_t sequence = 0;  // 0: nothing published yet
    std::string json;
};

class Hub {
public:
    void publish(std::string json);
    [[nodiscard]] Published latest() const;
    // The first snapshot newer than `seen`: nullopt once stopped, the latest
    // one again (same sequence) when `patience` passes without a new one.
    [[nodiscard]] std::optional<Published> next(std::uint64_t seen, std::chrono::milliseconds patience) const;
    void stop();

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    Published latest_;
    bool stopped_ = false;
};

}  // namespace viruzor::view
