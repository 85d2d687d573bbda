// Loading a path file of 100,000 joint targets (about 7.5 MB): time and peak
// memory of the streaming loader, next to Python's json.load of the same file,
// the JSON library's own parser with a do-nothing handler, and the time the
// driver then needs to upload the points to a fast loopback peer.
//
// Run: build/bench/bench_path_file [--benchmark_filter=...]
// The file is generated in the temporary directory; the summary at the end puts
// the figures side by side.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "fake_controller.hpp"
#include "robot_behavior/path_file.hpp"
#include "viruzor/robot.hpp"

// ---- allocation high-water mark ---------------------------------------------------------

namespace {
std::atomic<std::size_t> live_bytes{0};
std::atomic<std::size_t> peak_bytes{0};

void* counted(std::size_t size) {
    void* p = std::malloc(size == 0 ? 1 : size);
    if (p == nullptr) throw std::bad_alloc();
    const auto now = live_bytes.fetch_add(malloc_usable_size(p), std::memory_order_relaxed) + malloc_usable_size(p);
    auto peak = peak_bytes.load(std::memory_order_relaxed);
    while (now > peak && !peak_bytes.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
    }
    return p;
}
void uncounted(void* p) noexcept {
    if (p == nullptr) return;
    live_bytes.fetch_sub(malloc_usable_size(p), std::memory_order_relaxed);
    std::free(p);
}
}  // namespace

void* operator new(std::size_t size) { return counted(size); }
void* operator new[](std::size_t size) { return counted(size); }
void operator delete(void* p) noexcept { uncounted(p); }
void operator delete[](void* p) noexcept { uncounted(p); }
void operator delete(void* p, std::size_t) noexcept { uncounted(p); }
void operator delete[](void* p, std::size_t) noexcept { uncounted(p); }

namespace {

using robot_behavior::MotionType;
using Path = std::vector<MotionType<6>>;

constexpr std::size_t target_count = 100'000;

struct Figures {
    double load_s = 0;
    double python_s = 0;
    double noop_sax_s = 0;
    double upload_s = 0;
    std::size_t file_bytes = 0;
    std::size_t peak = 0;
    std::size_t list_bytes = 0;
    bool exact = false;
    bool hard_exact = false;
};
Figures figures;

std::string joint_file;
std::string hard_file;
std::vector<double> joint_values;
std::vector<double> hard_values;

void append_number(std::string& out, double v, bool shortest) {
    char digits[32];
    auto end = shortest ? std::to_chars(digits, digits + sizeof digits, v).ptr
                        : std::to_chars(digits, digits + sizeof digits, v, std::chars_format::general, 17).ptr;
    out.append(digits, end);
}

// One target per line: {"Joint":[a,b,c,d,e,f]},
std::string write_path(const std::string& name, const std::vector<double>& values, bool shortest) {
    std::string text = "[\n";
    for (std::size_t i = 0; i < values.size(); i += 6) {
        text += "{\"Joint\":[";
        for (std::size_t k = 0; k < 6; ++k) {
            if (k > 0) text += ',';
            append_number(text, values[i + k], shortest);
        }
        text += i + 6 < values.size() ? "]},\n" : "]}\n";
    }
    text += "]\n";
    const auto path = (std::filesystem::temp_directory_path() / (name + std::to_string(::getpid()) + ".json")).string();
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

void generate() {
    std::mt19937_64 random(20261212);
    // Joint angles in degrees with four decimals, written with the shortest digits
    // that read back exactly: about 75 bytes per target.
    std::uniform_real_distribution<double> angle(-180, 180);
    for (std::size_t i = 0; i < target_count * 6; ++i) joint_values.push_back(std::round(angle(random) * 1e4) / 1e4);
    joint_file = write_path("viruzor_bench_path_", joint_values, true);
    figures.file_bytes = std::filesystem::file_size(joint_file);
    // Arbitrary finite doubles of every magnitude, 17 significant digits.
    while (hard_values.size() < 60'000) {
        const double v = std::bit_cast<double>(random());
        if (std::isfinite(v)) hard_values.push_back(v);
    }
    hard_file = write_path("viruzor_bench_hard_", hard_values, false);
}

bool reads_exactly(const Path& path, const std::vector<double>& values) {
    if (path.size() * 6 != values.size()) return false;
    for (std::size_t i = 0; i < path.size(); ++i) {
        const auto& joint = std::get<robot_behavior::motion::Joint<6>>(path[i]).values;
        for (std::size_t k = 0; k < 6; ++k)
            if (std::bit_cast<std::uint64_t>(joint[k]) != std::bit_cast<std::uint64_t>(values[i * 6 + k])) return false;
    }
    return true;
}

Path load(const std::string& file) { return robot_behavior::load_path_file<6>(file).value(); }

void BM_LoadPathFile(benchmark::State& state) {
    double best = 1e9;
    for (auto _ : state) {
        const auto before = live_bytes.load();
        peak_bytes = before;
        const auto start = std::chrono::steady_clock::now();
        auto path = load(joint_file);
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        figures.peak = peak_bytes.load() - before;
        figures.list_bytes = path.capacity() * sizeof(MotionType<6>);
        benchmark::DoNotOptimize(path.data());
    }
    figures.load_s = best;
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * figures.file_bytes));
    state.counters["peak_MB"] = static_cast<double>(figures.peak) / 1e6;
    state.counters["list_MB"] = static_cast<double>(figures.list_bytes) / 1e6;
}
BENCHMARK(BM_LoadPathFile)->Unit(benchmark::kMillisecond)->MinTime(2);

// The JSON library reading the same file through a FILE* with a handler that
// accepts everything: the floor the path handler adds its checks to.
void BM_JsonLibraryNoopSax(benchmark::State& state) {
    struct Noop : nlohmann::json_sax<nlohmann::json> {
        bool null() override { return true; }
        bool boolean(bool) override { return true; }
        bool number_integer(number_integer_t) override { return true; }
        bool number_unsigned(number_unsigned_t) override { return true; }
        bool number_float(number_float_t, const string_t&) override { return true; }
        bool string(string_t&) override { return true; }
        bool binary(binary_t&) override { return true; }
        bool start_object(std::size_t) override { return true; }
        bool key(string_t&) override { return true; }
        bool end_object() override { return true; }
        bool start_array(std::size_t) override { return true; }
        bool end_array() override { return true; }
        bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }
    } handler;
    double best = 1e9;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        std::string text;
        {
            std::ifstream in(joint_file, std::ios::binary);
            text.assign(std::istreambuf_iterator<char>(in), {});
        }
        benchmark::DoNotOptimize(nlohmann::json::sax_parse(text, &handler));
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    figures.noop_sax_s = best;
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * figures.file_bytes));
}
BENCHMARK(BM_JsonLibraryNoopSax)->Unit(benchmark::kMillisecond)->MinTime(2);

// Python's json.load of the same file, timed by the interpreter itself (best of 5).
void BM_PythonJsonLoad(benchmark::State& state) {
    const auto script = std::filesystem::path(__FILE__).parent_path() / "path_file_vs_json.py";
    for (auto _ : state) {
        const std::string command = "python3 " + script.string() + " " + joint_file + " 5";
        FILE* pipe = ::popen(command.c_str(), "r");
        double seconds = 0;
        std::size_t count = 0;
        if (pipe == nullptr || std::fscanf(pipe, "%lf %zu", &seconds, &count) != 2 || count != target_count) {
            if (pipe != nullptr) ::pclose(pipe);
            state.SkipWithError("python3 json.load failed");
            return;
        }
        ::pclose(pipe);
        state.SetIterationTime(seconds);
        figures.python_s = seconds;
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * figures.file_bytes));
}
BENCHMARK(BM_PythonJsonLoad)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

// move_path of the loaded targets to a loopback peer that answers at once.
void BM_UploadPath(benchmark::State& state) {
    using viruzor::testing::Answer;
    using viruzor::testing::FakeController;
    FakeController peer([](const std::string& request) {
        const auto command = FakeController::command_of(request);
        if (command == "ReadCurFSM") return Answer::reply("ReadCurFSM,OK,33,;");
        return Answer::reply(std::string(command) + ",OK,;");
    });
    viruzor::MirnRobot robot;
    robot.connect("127.0.0.1", peer.port());
    const auto path = load(joint_file);
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        if (!robot.move_path(path)) state.SkipWithError("move_path failed");
        figures.upload_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * path.size()));
}
BENCHMARK(BM_UploadPath)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    generate();
    figures.exact = reads_exactly(load(joint_file), joint_values);
    figures.hard_exact = reads_exactly(load(hard_file), hard_values);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    const auto ms = [](double s) { return s * 1e3; };
    std::printf("\npath file: %zu joint targets, %.2f MB\n", target_count, static_cast<double>(figures.file_bytes) / 1e6);
    if (figures.load_s > 0) {
        std::printf("  load_path_file<6>        %8.1f ms  (%.0f MB/s)\n", ms(figures.load_s),
                    static_cast<double>(figures.file_bytes) / figures.load_s / 1e6);
        std::printf("  peak allocation          %8.2f MB  = %.2f x the decoded list (%.2f MB)\n",
                    static_cast<double>(figures.peak) / 1e6,
                    static_cast<double>(figures.peak) / static_cast<double>(figures.list_bytes),
                    static_cast<double>(figures.list_bytes) / 1e6);
    }
    if (figures.noop_sax_s > 0) std::printf("  JSON library, no-op SAX  %8.1f ms\n", ms(figures.noop_sax_s));
    if (figures.python_s > 0) {
        std::printf("  Python json.load         %8.1f ms", ms(figures.python_s));
        if (figures.load_s > 0) std::printf("  (loader is %.2fx faster)", figures.python_s / figures.load_s);
        std::printf("\n");
    }
    if (figures.upload_s > 0) {
        std::printf("  upload (move_path)       %8.1f ms", ms(figures.upload_s));
        if (figures.load_s > 0) std::printf("  (loading is %.2f%% of it)", 100 * figures.load_s / figures.upload_s);
        std::printf("\n");
    }
    std::printf("  every number exact: %s (path file), %s (60,000 arbitrary doubles, 17 digits)\n",
                figures.exact ? "yes" : "NO", figures.hard_exact ? "yes" : "NO");
    std::filesystem::remove(joint_file);
    std::filesystem::remove(hard_file);
    return figures.exact && figures.hard_exact ? 0 : 1;
}
