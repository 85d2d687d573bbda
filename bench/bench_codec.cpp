// Codec speed: building a WayPointEx request and decoding a ReadActPos reply.
// Every benchmark reports allocations per operation next to its time.
#include "viruzor/command.hpp"

#include "full_digits.hpp"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

namespace {
std::atomic<std::size_t> allocations{0};

// Out of line so that the compiler does not pair the replaced new with free().
[[gnu::noinline]] void release(void* p) noexcept { std::free(p); }
}  // namespace

// Counting replacements of the global allocation functions of this binary.
void* operator new(std::size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }

namespace {

using namespace viruzor;

using WayPointExRequest = CommandRequest<Command::WayPointEx, Indexed<WayPointEx>>;
using ActPosResponse = CommandResponse<Command::ReadActPos, ActPose>;

// A joint move as the driver sends it, with values that need many digits.
WayPointExRequest way_point_request() {
    WayPointEx target;
    target.joint = {0.1234567890123,    -1.5707963267948966, 2.356194490192345,
                    -0.785398163397448, 1.0471975511965976,  -3.141592653589793};
    target.velocity = 25;
    target.acceleration = 100;
    target.radius = 5;
    target.use_joint = true;
    target.cmd_id = "0";
    return WayPointExRequest{{0, target}};
}

const std::string act_pos_reply = bench::full_digit_act_pos_reply();

void report_allocations(benchmark::State& state, std::size_t before) {
    state.counters["allocs/op"] =
        benchmark::Counter(static_cast<double>(allocations.load() - before), benchmark::Counter::kAvgIterations);
}

void encode_way_point_ex_reused(benchmark::State& state) {
    const auto request = way_point_request();
    std::string buffer;
    request.write(buffer);
    const std::size_t before = allocations.load();
    for (auto _ : state) {
        buffer.clear();
        request.write(buffer);
        benchmark::DoNotOptimize(buffer.data());
    }
    report_allocations(state, before);
    state.SetLabel(std::to_string(buffer.size()) + " bytes");
}
BENCHMARK(encode_way_point_ex_reused);

void encode_way_point_ex_fresh(benchmark::State& state) {
    const auto request = way_point_request();
    const std::size_t before = allocations.load();
    for (auto _ : state) {
        std::string text = request.to_string();
        benchmark::DoNotOptimize(text.data());
    }
    report_allocations(state, before);
}
BENCHMARK(encode_way_point_ex_fresh);

void decode_read_act_pos(benchmark::State& state) {
    const std::size_t before = allocations.load();
    for (auto _ : state) {
        auto response = ActPosResponse::read(act_pos_reply);
        if (!response || !response->status) state.SkipWithError("reply did not decode");
        benchmark::DoNotOptimize(response);
    }
    report_allocations(state, before);
}
BENCHMARK(decode_read_act_pos);

}  // namespace

BENCHMARK_MAIN();
