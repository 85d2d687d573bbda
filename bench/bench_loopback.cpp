// Exchange rate over loopback: RobotImpl::state_read_act_pos(0) against a raw
// send/recv loop of the same bytes, against the same loop that also parses the
// reply's 24 numbers, and against that loop doing what any client that never
// takes unasked bytes for an answer must also do: look at the socket before each
// send and wait with a receive time-out. All are served by the same fast
// in-process peer in the same run, whose replies carry 24 numbers of 17
// significant digits. The counters give the rates and the library's
// share of each raw rate (library/raw, library/raw+parse, library/raw+parse+look);
// the median row is the figure to quote.
//
//   taskset -c 0 build/bench/bench_loopback    (client and peer on one core)
//   build/bench/bench_loopback
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "full_digits.hpp"
#include "viruzor/robot_impl.hpp"

namespace {

using namespace viruzor;

constexpr std::string_view request_text = "ReadActPos,0,;";
const std::string reply_text = bench::full_digit_act_pos_reply();

// Answers every request (everything up to a ';') with the ReadActPos reply, on as
// many connections as are opened, each on its own thread. No recording, no locks.
class FastPeer {
public:
    FastPeer() {
        listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
            ::listen(listen_fd_, 8) != 0)
            throw std::runtime_error("cannot listen on loopback");
        socklen_t length = sizeof(address);
        ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        acceptor_ = std::thread([this] { accept_loop(); });
    }
    ~FastPeer() {
        stopping_ = true;
        ::shutdown(listen_fd_, SHUT_RDWR);
        acceptor_.join();
        for (auto& server : servers_) server.join();
        ::close(listen_fd_);
    }
    [[nodiscard]] std::uint16_t port() const { return port_; }

private:
    void accept_loop() {
        while (!stopping_) {
            const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) return;
            servers_.emplace_back([fd] { serve(fd); });
        }
    }
    static void serve(int fd) {
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::recv(fd, buffer, sizeof(buffer), 0);
            if (n <= 0) break;
            for (ssize_t i = 0; i < n; ++i)
                if (buffer[i] == ';' && ::send(fd, reply_text.data(), reply_text.size(), MSG_NOSIGNAL) < 0) break;
        }
        ::close(fd);
    }

    int listen_fd_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread acceptor_;
    std::vector<std::thread> servers_;
};

FastPeer& peer() {
    static FastPeer instance;
    return instance;
}

// A raw client: the same bytes with nothing around them. Sends the request,
// receives until ';'. A careful one also has receive and send time-outs on its
// socket and looks (without waiting) for unasked bytes before each send.
class RawClient {
public:
    enum class Care { none, look };

    explicit RawClient(std::uint16_t port, Care care = Care::none)
        : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)), care_(care) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0)
            throw std::runtime_error("raw connect failed");
        const timeval limit{10, 0};
        if (care_ == Care::look)
            for (int option : {SO_RCVTIMEO, SO_SNDTIMEO})
                if (::setsockopt(fd_, SOL_SOCKET, option, &limit, sizeof(limit)) != 0)
                    throw std::runtime_error("raw time-outs failed");
    }
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;
    ~RawClient() { ::close(fd_); }

    bool exchange() {
        // Nothing is unasked here; the look costs its system call all the same.
        if (care_ == Care::look && ::recv(fd_, reply_, sizeof(reply_), MSG_DONTWAIT) >= 0) return false;
        if (::send(fd_, request_text.data(), request_text.size(), MSG_NOSIGNAL) != ssize_t(request_text.size()))
            return false;
        received_ = 0;
        while (received_ < sizeof(reply_)) {
            const ssize_t n = ::recv(fd_, reply_ + received_, sizeof(reply_) - received_, 0);
            if (n <= 0) return false;
            const bool done = std::memchr(reply_ + received_, ';', std::size_t(n)) != nullptr;
            received_ += std::size_t(n);
            if (done) return true;
        }
        return false;
    }

    // The exchange, then what any client must do with the reply: check its head
    // and end, and read its 24 numbers.
    bool exchange_and_parse(std::array<double, 24>& numbers) {
        if (!exchange()) return false;
        std::string_view text(reply_, received_);
        constexpr std::string_view head = "ReadActPos,OK,";
        if (!text.starts_with(head) || !text.ends_with(",;")) return false;
        text = text.substr(head.size(), text.size() - head.size() - 2);
        const char* at = text.data();
        const char* end = at + text.size();
        for (std::size_t i = 0; i < numbers.size(); ++i) {
            if (i > 0 && (at == end || *at++ != ',')) return false;
            const auto [next, error] = std::from_chars(at, end, numbers[i]);
            if (error != std::errc{}) return false;
            at = next;
        }
        return at == end;
    }

private:
    int fd_;
    Care care_;
    char reply_[1024];
    std::size_t received_ = 0;
};

using Clock = std::chrono::steady_clock;

// Alternates blocks of raw, raw-and-parse, careful raw-and-parse and library
// exchanges so that all meet the same load on a shared machine; each iteration is
// one block of each.
void exchange_rates(benchmark::State& state) {
    constexpr int block = 200;
    RobotImpl robot;
    if (!robot.connect("127.0.0.1", peer().port())) return state.SkipWithError("cannot connect to the peer");
    RawClient raw(peer().port());
    RawClient careful(peer().port(), RawClient::Care::look);
    Clock::duration raw_time{};
    Clock::duration parse_time{};
    Clock::duration look_time{};
    Clock::duration library_time{};
    std::array<double, 24> numbers{};
    for (auto _ : state) {
        const auto start = Clock::now();
        for (int i = 0; i < block; ++i)
            if (!raw.exchange()) return state.SkipWithError("raw exchange failed");
        const auto parsed = Clock::now();
        for (int i = 0; i < block; ++i) {
            if (!raw.exchange_and_parse(numbers)) return state.SkipWithError("raw exchange and parse failed");
            benchmark::DoNotOptimize(numbers[0]);
        }
        const auto looked = Clock::now();
        for (int i = 0; i < block; ++i) {
            if (!careful.exchange_and_parse(numbers)) return state.SkipWithError("careful exchange failed");
            benchmark::DoNotOptimize(numbers[0]);
        }
        const auto middle = Clock::now();
        for (int i = 0; i < block; ++i) {
            auto pose = robot.state_read_act_pos(0);
            if (!pose) return state.SkipWithError(pose.error().display().c_str());
            benchmark::DoNotOptimize(pose->joint[0]);
        }
        raw_time += parsed - start;
        parse_time += looked - parsed;
        look_time += middle - looked;
        library_time += Clock::now() - middle;
    }
    const double exchanges = double(state.iterations()) * block;
    auto rate = [&](Clock::duration time) { return exchanges / std::chrono::duration<double>(time).count(); };
    state.counters["raw/s"] = rate(raw_time);
    state.counters["raw+parse/s"] = rate(parse_time);
    state.counters["raw+parse+look/s"] = rate(look_time);
    state.counters["library/s"] = rate(library_time);
    state.counters["library/raw"] = rate(library_time) / rate(raw_time);
    state.counters["library/raw+parse"] = rate(library_time) / rate(parse_time);
    state.counters["library/raw+parse+look"] = rate(library_time) / rate(look_time);
    state.counters["raw+parse+look/raw+parse"] = rate(look_time) / rate(parse_time);
}

BENCHMARK(exchange_rates)->MinTime(2.0)->Repetitions(5)->ReportAggregatesOnly(true)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
