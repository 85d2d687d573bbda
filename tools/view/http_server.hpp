// The view's HTTP/1.1 server: one event loop serves every connection, so open
// /events streams (any number, up to the descriptor limit) never hold up `/` or
// `/state`. It is bounded against clients that do not play along: a request must
// arrive whole within a deadline, a request body past a small bound is refused
// (413), a Host that names neither the bound address nor localhost is refused
// (421), and a stream whose page stops reading is closed after a write deadline.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "assets.hpp"
#include "feed.hpp"
#include "history.hpp"

namespace viruzor::view {

struct ServerLimits {
    // For a whole request, from the connection or from the last answer.
    std::chrono::steady_clock::duration request_deadline = std::chrono::seconds(5);
    std::size_t header_bytes = std::size_t{8} * 1024;
    std::size_t body_bytes = 1024;  // the page sends none
    std::chrono::steady_clock::duration write_deadline = std::chrono::seconds(30);
};

// What the server answers with; it outlives the server.
struct Site {
    std::span<const Asset> assets;
    std::string model;  // JSON documents
    std::string paths;
    Feed& feed;
    const History& history;  // served as /history and /history.csv
};

class HttpServer {
public:
    // Listens on `bind`:`port` (0: a free port); the error text when it cannot.
    static std::expected<HttpServer, std::string> listen(boost::asio::io_context& loop, const std::string& bind,
                                                         std::uint16_t port, const Site& site,
                                                         ServerLimits limits = {});

    [[nodiscard]] std::uint16_t port() const { return acceptor_.local_endpoint().port(); }
    // Starts accepting; the connections run on the loop.
    void start();
    void stop();

private:
    HttpServer(boost::asio::ip::tcp::acceptor acceptor, std::string bind, const Site& site, ServerLimits limits);
    void accept();

    boost::asio::ip::tcp::acceptor acceptor_;
    boost::asio::steady_timer retry_;
    std::string bind_;
    const Site* site_;
    ServerLimits limits_;
};

}  // namespace viruzor::view
