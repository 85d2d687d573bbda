// The floor for one read_joint() exchange: a plain C++ send/recv loop over the
// same kind of socket the library uses (time-outs set, a look for unasked bytes
// before each send), which also parses the reply's 24 numbers of 17 significant
// digits and keeps the first six. bench/bench_read_joint.py times the Python
// method against this loop on the same peer.
//
//   bench_raw_read_joint --peer     runs the fast controller peer: prints its port, answers
//                                    every request at once with a ReadActPos reply, until killed
//   bench_raw_read_joint [gbench flags]
//                                    times the loop against the peer on VIRUZOR_BENCH_PEER (a port
//                                    on 127.0.0.1), or against a peer thread of its own
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "full_digits.hpp"
#include "robot_behavior/unique_fd.hpp"

namespace {

constexpr std::string_view request = "ReadActPos,0,;";
constexpr std::string_view reply_head = "ReadActPos,OK,";

std::string make_reply() { return bench::full_digit_act_pos_reply(); }

[[noreturn]] void fail(const char* what) { throw std::system_error(errno, std::generic_category(), what); }

using robot_behavior::UniqueFd;

// A descriptor just opened, or the failure that kept it from opening.
UniqueFd opened(int fd, const char* what) {
    if (fd < 0) fail(what);
    return UniqueFd(fd);
}

sockaddr_in loopback(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

UniqueFd listen_on_loopback(std::uint16_t& port) {
    UniqueFd listener = opened(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0), "socket");
    const int yes = 1;
    ::setsockopt(listener.get(), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    auto address = loopback(0);
    if (::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) fail("bind");
    if (::listen(listener.get(), 16) != 0) fail("listen");
    socklen_t length = sizeof address;
    ::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
    return listener;
}

// Serves every connection from one thread: each request ",;" gets the reply at once.
[[noreturn]] void serve(UniqueFd listener) {
    const std::string reply = make_reply();
    std::vector<UniqueFd> clients;
    std::vector<pollfd> watched;
    std::array<char, 4096> buffer{};
    for (;;) {
        watched.assign(1, pollfd{listener.get(), POLLIN, 0});
        for (const auto& client : clients) watched.push_back(pollfd{client.get(), POLLIN, 0});
        if (::poll(watched.data(), watched.size(), -1) < 0) {
            if (errno == EINTR) continue;
            fail("poll");
        }
        if (watched[0].revents & POLLIN)
            clients.push_back(opened(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC), "accept"));
        for (std::size_t i = watched.size() - 1; i >= 1; --i) {
            if (!(watched[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            const ssize_t n = ::recv(watched[i].fd, buffer.data(), buffer.size(), 0);
            if (n <= 0) {
                clients.erase(clients.begin() + static_cast<std::ptrdiff_t>(i - 1));
                continue;
            }
            for (std::string_view text(buffer.data(), static_cast<std::size_t>(n)); !text.empty();) {
                const auto end = text.find(",;");
                if (end == std::string_view::npos) break;
                ::send(watched[i].fd, reply.data(), reply.size(), MSG_NOSIGNAL);
                text.remove_prefix(end + 2);
            }
        }
    }
}

int run_peer() {
    std::uint16_t port = 0;
    UniqueFd listener = listen_on_loopback(port);
    std::printf("%u\n", static_cast<unsigned>(port));
    std::fflush(stdout);
    serve(std::move(listener));
}

std::uint16_t peer_port() {
    if (const char* given = std::getenv("VIRUZOR_BENCH_PEER")) return static_cast<std::uint16_t>(std::atoi(given));
    static const std::uint16_t own = [] {
        std::uint16_t port = 0;
        std::thread(serve, listen_on_loopback(port)).detach();
        return port;
    }();
    return own;
}

// One exchange, as the library does it: look (without waiting) for bytes nobody
// asked for, send the request whole, receive once, check the reply's head, read
// 24 numbers, keep the first six.
std::array<double, 6> read_joint(int fd, std::array<char, 1024>& buffer) {
    if (::recv(fd, buffer.data(), buffer.size(), MSG_DONTWAIT) >= 0) throw std::runtime_error("unasked bytes");
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) fail("send");
    const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
    if (n <= 0) fail("recv");
    std::string_view text(buffer.data(), static_cast<std::size_t>(n));
    if (!text.starts_with(reply_head) || !text.ends_with(",;")) throw std::runtime_error("unexpected reply");
    text = text.substr(reply_head.size(), text.size() - reply_head.size() - 2);
    std::array<double, 24> numbers{};
    const char* at = text.data();
    const char* end = text.data() + text.size();
    for (std::size_t i = 0; i < numbers.size(); ++i) {
        if (i > 0 && (at == end || *at++ != ',')) throw std::runtime_error("short reply");
        const auto [next, error] = std::from_chars(at, end, numbers[i]);
        if (error != std::errc{}) throw std::runtime_error("bad number");
        at = next;
    }
    if (at != end) throw std::runtime_error("long reply");
    return {numbers[0], numbers[1], numbers[2], numbers[3], numbers[4], numbers[5]};
}

void RawReadJoint(benchmark::State& state) {
    const UniqueFd connection = opened(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0), "socket");
    const auto address = loopback(peer_port());
    if (::connect(connection.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) fail("connect");
    const timeval timeout{3, 0};
    ::setsockopt(connection.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    ::setsockopt(connection.get(), SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    std::array<char, 1024> buffer{};
    for (auto _ : state) {
        auto joints = read_joint(connection.get(), buffer);
        benchmark::DoNotOptimize(joints);
    }
}
BENCHMARK(RawReadJoint)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::string_view(argv[1]) == "--peer") return run_peer();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
