// The simulator's exchange rate next to the minimal fake peer's: the same client
// (RobotImpl::state_read_act_pos(0)) against each, in alternating blocks of the
// same run, with the same bytes on the wire. The simulator answers from its live
// model, with the arm at a pose whose numbers have many digits; the peer sends that
// very reply as a fixed text. The median row of sim/peer is the figure to quote;
// goal: at least 0.8. First argument 0: the arm stands still (the usual poll
// between motions); 1: it moves, so every reading is computed afresh. Second
// argument 0: ReadActPos; 1: ReadCurFSM, the poll of every blocking wait.
//
//   taskset -c 0 build/bench/bench_sim    (client, peer and simulator on one core)
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>

#include "sim/dispatch.hpp"
#include "sim/server.hpp"
#include "viruzor/robot_impl.hpp"

namespace {

using namespace viruzor;

// The benchmarks' minimal peer: every ';' answered with the fixed reply, nothing else.
class MinimalPeer {
public:
    explicit MinimalPeer(std::string reply)
        : reply_(std::move(reply)), listener_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(listener_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener_.get(), 8) != 0)
            throw std::runtime_error("cannot listen on loopback");
        socklen_t length = sizeof address;
        ::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        server_ = std::thread([this] {
            const sim::UniqueFd fd(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
            std::array<char, 4096> buffer{};
            for (;;) {
                const ssize_t n = ::recv(fd.get(), buffer.data(), buffer.size(), 0);
                if (n <= 0) break;
                for (ssize_t i = 0; i < n; ++i)
                    if (buffer[static_cast<std::size_t>(i)] == ';' &&
                        ::send(fd.get(), reply_.data(), reply_.size(), MSG_NOSIGNAL) < 0)
                        break;
            }
        });
    }
    MinimalPeer(const MinimalPeer&) = delete;
    MinimalPeer& operator=(const MinimalPeer&) = delete;
    ~MinimalPeer() { server_.join(); }  // ends when the client disconnects
    [[nodiscard]] std::uint16_t port() const { return port_; }

private:
    std::string reply_;
    sim::UniqueFd listener_;
    std::uint16_t port_ = 0;
    std::thread server_;
};

// The simulator in this process, its arm at a pose with long numbers, standing
// still or in the middle of a motion that lasts hours.
class Simulator {
public:
    explicit Simulator(bool moving) : arm_(real_time()) {
        (void)arm_.power_on();
        (void)arm_.enable();
        (void)arm_.set_override(100.0);
        (void)arm_.move_joints({12.5372, -45.0081, 90.1234, 0.5, -30.25, 170.0}, sim::Speed{});
        while (arm_.mode() != sim::mode_standing_still) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (moving) {
            (void)arm_.set_override(0.01);
            (void)arm_.move_joints({-90, 45, -90, 90, 90, -170}, sim::Speed{1.0, 1.0});
        }
        auto opened = sim::Server::open("127.0.0.1", 0, arm_, {});
        if (!opened) throw std::runtime_error(opened.error());
        server_ = std::move(*opened);
        runner_ = std::thread([this] { server_->run(); });
    }
    Simulator(const Simulator&) = delete;
    Simulator& operator=(const Simulator&) = delete;
    ~Simulator() {
        server_->stop();
        runner_.join();
    }
    [[nodiscard]] std::uint16_t port() const { return server_->port(); }
    [[nodiscard]] std::string reply_to(std::string_view request) {
        std::string reply;
        sim::respond(arm_, request, reply);
        return reply;
    }

private:
    static sim::ArmOptions real_time() {
        sim::ArmOptions options;
        options.time_scale = 0.001;
        return options;
    }
    sim::Arm arm_;
    std::unique_ptr<sim::Server> server_;
    std::thread runner_;
};

using Clock = std::chrono::steady_clock;

void simulator_vs_peer(benchmark::State& state) {
    constexpr int block = 200;
    Simulator simulator(state.range(0) == 1);
    const bool mode_poll = state.range(1) == 1;
    MinimalPeer peer(simulator.reply_to(mode_poll ? "ReadCurFSM,0,;" : "ReadActPos,0,;"));
    RobotImpl to_peer;
    RobotImpl to_sim;
    if (!to_peer.connect("127.0.0.1", peer.port()) || !to_sim.connect("127.0.0.1", simulator.port()))
        return state.SkipWithError("cannot connect");
    Clock::duration peer_time{};
    Clock::duration sim_time{};
    auto run_block = [&](RobotImpl& robot) {
        for (int i = 0; i < block; ++i) {
            if (mode_poll) {
                auto mode = robot.state_read_cur_fsm(0);
                if (!mode) return false;
                benchmark::DoNotOptimize(mode->value());
            } else {
                auto pose = robot.state_read_act_pos(0);
                if (!pose) return false;
                benchmark::DoNotOptimize(pose->joint[0]);
            }
        }
        return true;
    };
    for (auto _ : state) {
        const auto start = Clock::now();
        if (!run_block(to_peer)) return state.SkipWithError("peer exchange failed");
        const auto middle = Clock::now();
        if (!run_block(to_sim)) return state.SkipWithError("simulator exchange failed");
        peer_time += middle - start;
        sim_time += Clock::now() - middle;
    }
    (void)to_peer.disconnect();  // the rates are measured; a failed shutdown changes none
    const double exchanges = double(state.iterations()) * block;
    const double peer_rate = exchanges / std::chrono::duration<double>(peer_time).count();
    const double sim_rate = exchanges / std::chrono::duration<double>(sim_time).count();
    state.counters["peer/s"] = peer_rate;
    state.counters["sim/s"] = sim_rate;
    state.counters["sim/peer"] = sim_rate / peer_rate;
}

BENCHMARK(simulator_vs_peer)
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({1, 1})
    ->MinTime(2.0)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
