#include "feed.hpp"

#include <boost/asio/post.hpp>
#include <utility>

namespace viruzor::view {

void Feed::publish(std::string json) {
    auto snapshot = std::make_shared<Snapshot>();
    snapshot->event = "data: " + json + "\n\n";
    snapshot->json = std::move(json);
    boost::asio::post(loop_, [this, snapshot = std::shared_ptr<const Snapshot>(std::move(snapshot))]() mutable {
        deliver(std::move(snapshot));
    });
}

void Feed::listen(const std::shared_ptr<void>& owner, Listener listener) {
    listeners_.push_back({owner, std::move(listener)});
}

void Feed::deliver(std::shared_ptr<const Snapshot> snapshot) {
    latest_ = std::move(snapshot);
    // A listener may add a listener (a connection that answered its waiting
    // /state and reads its next request): those wait for the next snapshot.
    std::vector<Entry> current;
    current.swap(listeners_);
    std::erase_if(current, [this](const Entry& entry) { return !entry.call(latest_); });
    current.insert(current.end(), std::make_move_iterator(listeners_.begin()),
                   std::make_move_iterator(listeners_.end()));
    listeners_ = std::move(current);
}

}  // namespace viruzor::view
