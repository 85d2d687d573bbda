// Exchange rate over loopback: RobotImpl::state_read_act_pos(0) against a raw
// send/recv loop of the same bytes, both served by the same fast in-process peer in
// the same run. The counters give both rates and the library's share of the
// raw rate; the median row is the figure to quote.
//
//   taskset -c 0 build/bench/bench_loopback    (client and peer on one core)
//   build/bench/bench_loopback
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "viruzor/robot_impl.hpp"

namespace {

using namespace viruzor;

constexpr std::string_view request_text = "ReadActPos,0,;";
constexpr std::string_view reply_text =
    "ReadActPos,OK,12.5372,-45.0081,90.1234,0.5,-30.25,180,"
    "412.331,-18.75,605.125,179.95,-0.125,90.5,"
    "0,0,0,0,0,0,0,0,0,0,0,0,;";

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
// receives until ';'.
class RawClient {
public:
    explicit RawClient(std::uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0)
            throw std::runtime_error("raw connect failed");
    }
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;
    ~RawClient() { ::close(fd_); }

    bool exchange() {
        if (::send(fd_, request_text.data(), request_text.size(), MSG_NOSIGNAL) != ssize_t(request_text.size()))
            return false;
        std::size_t received = 0;
        while (received < sizeof(reply_)) {
            const ssize_t n = ::recv(fd_, reply_ + received, sizeof(reply_) - received, 0);
            if (n <= 0) return false;
            const bool done = std::memchr(reply_ + received, ';', std::size_t(n)) != nullptr;
            received += std::size_t(n);
            if (done) return true;
        }
        return false;
    }

private:
    int fd_;
    char reply_[1024];
};

using Clock = std::chrono::steady_clock;

// Alternates blocks of raw and library exchanges so that both meet the same load
// on a shared machine; each iteration is one block of each.
void exchange_rates(benchmark::State& state) {
    constexpr int block = 200;
    RobotImpl robot;
    robot.connect("127.0.0.1", peer().port());
    RawClient raw(peer().port());
    Clock::duration raw_time{};
    Clock::duration library_time{};
    for (auto _ : state) {
        const auto start = Clock::now();
        for (int i = 0; i < block; ++i)
            if (!raw.exchange()) return state.SkipWithError("raw exchange failed");
        const auto middle = Clock::now();
        for (int i = 0; i < block; ++i) {
            auto pose = robot.state_read_act_pos(0);
            if (!pose) return state.SkipWithError(pose.error().display().c_str());
            benchmark::DoNotOptimize(pose->joint[0]);
        }
        raw_time += middle - start;
        library_time += Clock::now() - middle;
    }
    const double exchanges = double(state.iterations()) * block;
    const double raw_rate = exchanges / std::chrono::duration<double>(raw_time).count();
    const double library_rate = exchanges / std::chrono::duration<double>(library_time).count();
    state.counters["raw/s"] = raw_rate;
    state.counters["library/s"] = library_rate;
    state.counters["library/raw"] = library_rate / raw_rate;
}

BENCHMARK(exchange_rates)->MinTime(2.0)->Repetitions(5)->ReportAggregatesOnly(true)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
