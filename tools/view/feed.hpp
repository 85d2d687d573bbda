// The snapshots on their way to the pages. The sampler hands each one over from
// its own thread; on the event loop the feed keeps the latest and tells every
// listener (each open /events stream, each /state request that came before the
// first snapshot). A snapshot is encoded once and shared by all listeners, so
// many streams cost one copy of it, not one each.
#pragma once

#include <boost/asio/io_context.hpp>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace viruzor::view {

struct Snapshot {
    std::string json;
    std::string event;  // the same as one Server-Sent Event: "data: JSON\n\n"
};

class Feed {
public:
    // Answers whether it wants the next snapshot too.
    using Listener = std::function<bool(const std::shared_ptr<const Snapshot>&)>;

    explicit Feed(boost::asio::io_context& loop) : loop_(loop) {}

    // From any thread: the snapshot reaches the listeners on the event loop.
    void publish(std::string json);

    // On the event loop. Null until the first snapshot.
    [[nodiscard]] const std::shared_ptr<const Snapshot>& latest() const noexcept { return latest_; }
    // Called with every snapshot from now on while the listener wants more; the
    // feed keeps the owner (a connection) alive until then.
    void listen(const std::shared_ptr<void>& owner, Listener listener);
    [[nodiscard]] std::size_t listeners() const noexcept { return listeners_.size(); }

private:
    struct Entry {
        std::shared_ptr<void> owner;
        Listener call;
    };
    void deliver(std::shared_ptr<const Snapshot> snapshot);

    boost::asio::io_context& loop_;
    std::shared_ptr<const Snapshot> latest_;
    std::vector<Entry> listeners_;
};

}  // namespace viruzor::view
