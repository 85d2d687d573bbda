#include "http_server.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/span_body.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <memory>
#include <optional>
#include <utility>

#include "host.hpp"

namespace viruzor::view {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using beast::error_code;

constexpr std::string_view json_type = "application/json";
constexpr std::string_view csv_type = "text/csv; charset=utf-8";

// Beast speaks Boost's string_view.
beast::string_view boost_view(std::string_view text) { return {text.data(), text.size()}; }
std::string_view std_view(beast::string_view text) { return {text.data(), text.size()}; }

// What a refused request gets: its status and a line saying why.
struct Refusal {
    http::status status;
    std::string_view text;
};

// The read errors that still deserve an answer; any other one (the client left,
// the deadline passed, a malformed head) just ends the connection.
std::optional<Refusal> refusal_of(const error_code& error) {
    if (error == http::error::body_limit) return Refusal{http::status::payload_too_large, "request body too large\n"};
    if (error == http::error::header_limit)
        return Refusal{http::status::request_header_fields_too_large, "request head too large\n"};
    return std::nullopt;
}

// One connection: requests one after the other, until one of them turns it
// into an event stream.
class Session : public std::enable_shared_from_this<Session> {
public:
    Session(tcp::socket socket, std::string bind, const Site& site, ServerLimits limits)
        : stream_(std::move(socket)), bind_(std::move(bind)), site_(site), limits_(limits) {}

    void start() { read_request(); }

private:
    using Response = http::response<http::span_body<const char>>;

    void read_request() {
        parser_.emplace();
        parser_->header_limit(static_cast<std::uint32_t>(limits_.header_bytes));
        parser_->body_limit(limits_.body_bytes);
        stream_.expires_after(limits_.request_deadline);
        http::async_read(stream_, buffer_, *parser_,
                         [self = shared_from_this()](error_code error, std::size_t) { self->on_request(error); });
    }

    void on_request(const error_code& error) {
        if (error) {
            if (auto refused = refusal_of(error)) return refuse(*refused, false);
            return close();
        }
        const auto& request = parser_->get();
        head_ = request.method() == http::verb::head;
        keep_alive_ = request.keep_alive();
        const std::uint16_t port = stream_.socket().local_endpoint().port();
        // Two Host fields name two servers: the one the request meant cannot be told.
        if (request.count(http::field::host) > 1)
            return refuse({http::status::bad_request, "one Host field, not several\n"}, false);
        if (!host_allowed(std_view(request[http::field::host]), address(), bind_, port))
            return refuse({http::status::misdirected_request, "this server answers to its own address or localhost\n"},
                          keep_alive_);
        if (request.method() != http::verb::get && !head_)
            return refuse({http::status::method_not_allowed, "only GET and HEAD\n"}, keep_alive_);
        route(std_view(request.target()));
    }

    [[nodiscard]] std::string address() const {
        error_code ignored;
        return stream_.socket().local_endpoint(ignored).address().to_string();
    }

    void route(std::string_view target) {
        target = target.substr(0, target.find('?'));
        for (const Asset& asset : site_.assets)
            if (asset.path == target) return answer(http::status::ok, asset.type, asset.body, nullptr);
        if (target == "/model") return answer(http::status::ok, json_type, site_.model, nullptr);
        if (target == "/paths") return answer(http::status::ok, json_type, site_.paths, nullptr);
        if (target == "/state") return answer_state();
        if (target == "/history") return answer_made(json_type, site_.history.json());
        if (target == "/history.csv") return answer_made(csv_type, site_.history.csv());
        if (target == "/events") return stream_events();
        if (target == "/favicon.ico") return answer(http::status::no_content, "text/plain", {}, nullptr);
        refuse({http::status::not_found, "not found\n"}, keep_alive_);
    }

    // Before the first snapshot a /state request waits for it.
    void answer_state() {
        if (const auto& latest = site_.feed.latest()) return answer(http::status::ok, json_type, latest->json, latest);
        stream_.expires_never();
        site_.feed.listen(shared_from_this(), [this](const std::shared_ptr<const Snapshot>& snapshot) {
            answer(http::status::ok, json_type, snapshot->json, snapshot);
            return false;
        });
    }

    // A body made for this answer, held until it is written.
    void answer_made(std::string_view type, std::string body) {
        auto held = std::make_shared<const std::string>(std::move(body));
        answer(http::status::ok, type, *held, held);
    }

    // `hold` keeps the body's bytes alive until they are written.
    void answer(http::status status, std::string_view type, std::string_view body, std::shared_ptr<const void> hold) {
        auto response = std::make_shared<Response>(status, 11);
        response->set(http::field::content_type, boost_view(type));
        response->set(http::field::cache_control, "no-cache");
        response->set("X-Content-Type-Options", "nosniff");
        response->body() = {body.data(), body.size()};
        response->keep_alive(keep_alive_);
        response->prepare_payload();
        if (head_) response->body() = {};
        send(response, std::move(hold), keep_alive_);
    }

    void refuse(const Refusal& refusal, bool keep) {
        keep_alive_ = keep;
        head_ = false;
        answer(refusal.status, "text/plain; charset=utf-8", refusal.text, nullptr);
    }

    void send(const std::shared_ptr<Response>& response, std::shared_ptr<const void> hold, bool keep) {
        stream_.expires_after(limits_.write_deadline);
        http::async_write(
            stream_, *response,
            [self = shared_from_this(), response, hold = std::move(hold), keep](error_code error, std::size_t) {
                if (error) return self->close();
                if (keep) return self->read_request();
                self->finish();
            });
    }

    // From here on the connection carries snapshots only; it is not read again.
    void stream_events() {
        static constexpr std::string_view head =
            "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-cache\r\n"
            "X-Content-Type-Options: nosniff\r\nConnection: close\r\n\r\n";
        // A page reconnects a second after the view went away, not three.
        static constexpr std::string_view first = "retry: 1000\n\n";
        static const auto opening = std::make_shared<const std::string>(std::string(head) + std::string(first));
        static const auto head_only = std::make_shared<const std::string>(head);
        if (head_) return write_stream(head_only, false);
        pending_ = site_.feed.latest();
        write_stream(opening, true);
        site_.feed.listen(shared_from_this(), [this](const std::shared_ptr<const Snapshot>& snapshot) {
            if (writing_) {
                pending_ = snapshot;  // a slow page skips to the newest snapshot
                return !closed_;
            }
            write_stream(std::shared_ptr<const std::string>(snapshot, &snapshot->event), true);
            return !closed_;
        });
    }

    void write_stream(const std::shared_ptr<const std::string>& text, bool more) {
        writing_ = true;
        stream_.expires_after(limits_.write_deadline);
        asio::async_write(
            stream_, asio::buffer(*text), [self = shared_from_this(), text, more](error_code error, std::size_t) {
                self->writing_ = false;
                if (error) return self->close();
                if (!more) return self->finish();
                if (auto next = std::exchange(self->pending_, nullptr))
                    return self->write_stream(std::shared_ptr<const std::string>(next, &next->event), true);
                self->stream_.expires_never();
            });
    }

    // After the last answer: the client sees the end of it, and what it still
    // sends is read and dropped for a moment, so that a refused upload gets its
    // answer instead of a reset.
    void finish() {
        error_code ignored;
        stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
        stream_.expires_after(std::chrono::seconds(1));
        drain();
    }

    void drain() {
        stream_.async_read_some(asio::buffer(scrap_), [self = shared_from_this()](error_code error, std::size_t) {
            if (error) return self->close();
            self->drain();
        });
    }

    void close() {
        closed_ = true;
        error_code ignored;
        stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
        stream_.close();
    }

    beast::tcp_stream stream_;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::string_body>> parser_;  // the body: body_bytes at most
    std::string bind_;
    const Site& site_;
    ServerLimits limits_;
    bool head_ = false;
    bool keep_alive_ = true;
    bool writing_ = false;
    bool closed_ = false;
    std::shared_ptr<const Snapshot> pending_;
    std::array<char, 4096> scrap_{};
};

}  // namespace

std::expected<HttpServer, std::string> HttpServer::listen(asio::io_context& loop, const std::string& bind,
                                                          std::uint16_t port, const Site& site, ServerLimits limits) {
    error_code error;
    tcp::resolver resolver(loop);
    const auto found = resolver.resolve(bind, std::to_string(port), tcp::resolver::passive, error);
    if (error || found.empty()) return std::unexpected(error ? error.message() : "no such address");
    const tcp::endpoint endpoint = *found.begin();
    tcp::acceptor acceptor(loop);
    // SO_REUSEADDR only lets a restart take over a port whose old connections
    // linger; a port another program listens on stays busy (no SO_REUSEPORT).
    acceptor.open(endpoint.protocol(), error);
    if (!error) acceptor.set_option(tcp::acceptor::reuse_address(true), error);
    if (!error) acceptor.bind(endpoint, error);
    if (!error) acceptor.listen(asio::socket_base::max_listen_connections, error);
    if (error) return std::unexpected(error.message());
    return HttpServer(std::move(acceptor), bind, site, limits);
}

HttpServer::HttpServer(tcp::acceptor acceptor, std::string bind, const Site& site, ServerLimits limits)
    : acceptor_(std::move(acceptor)),
      retry_(acceptor_.get_executor()),
      bind_(std::move(bind)),
      site_(&site),
      limits_(limits) {}

void HttpServer::start() { accept(); }

void HttpServer::stop() {
    error_code ignored;
    acceptor_.close(ignored);
    retry_.cancel();
}

void HttpServer::accept() {
    acceptor_.async_accept([this](error_code error, tcp::socket socket) {
        if (error == asio::error::operation_aborted || !acceptor_.is_open()) return;
        if (error) {
            // Out of descriptors: the open connections go on; new ones wait a moment.
            retry_.expires_after(std::chrono::milliseconds(100));
            retry_.async_wait([this](error_code waited) {
                if (!waited) accept();
            });
            return;
        }
        std::make_shared<Session>(std::move(socket), bind_, *site_, limits_)->start();
        accept();
    });
}

}  // namespace viruzor::view
