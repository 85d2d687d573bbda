/*
 * Guards one latest snapshot with a mutex; publish raises its sequence and wakes every waiter on
 * the condition variable, and stop does the same for the stopped flag.
 */
#include "hub.hpp"

namespace viruzor::view {

void Hub::publish(std::string json) {
    {
        std::scoped_lock lock(mutex_);
        ++latest_.sequence;
        latest_.json = std::move(json);
    }
    changed_.notify_all();
}

Published Hub::latest() const {
    std::scoped_lock lock(mutex_);
    return latest_;
}

std::optional<Published> Hub::next(std::uint64_t seen, std::chrono::milliseconds patience) const {
    std::unique_lock lock(mutex_);
    // The predicate makes spurious wakeups harmless.
    changed_.wait_for(lock, patience, [&] { return stopped_ || latest_.sequence > seen; });
    if (stopped_) return std::nullopt;
    return latest_;
}

void Hub::stop() {
    {
        std::scoped_lock lock(mutex_);
        stopped_ = true;
    }
    changed_.notify_all();
}

}  // namespace viruzor::view
