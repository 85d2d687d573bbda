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
#include <ctime>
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
// Holds the sum of malloc_usable_size over every block the replaced operator new has handed out
// and not yet freed. It counts the usable size, not the requested size, so each free subtracts
// exactly what its allocation added.
std::atomic<std::size_t> live_bytes{0};
// Holds the highest value live_bytes has reached. BM_LoadPathFile resets it to the current live
// total before each load, so the peak minus that start is the load's own high-water mark.
std::atomic<std::size_t> peak_bytes{0};

// Asks malloc for 1 byte on a request of 0, so new still returns a unique pointer. The
// compare_exchange_weak loop reloads peak on each failure and stops once peak is at least now or
// the store succeeds. Example: live 100, a block with 40 usable bytes makes now 140, and a peak of
// 120 becomes 140.
void* counted(std::size_t size) {
    void* p = std::malloc(size == 0 ? 1 : size);
    if (p == nullptr) throw std::bad_alloc();
    const auto now = live_bytes.fetch_add(malloc_usable_size(p), std::memory_order_relaxed) + malloc_usable_size(p);
    auto peak = peak_bytes.load(std::memory_order_relaxed);
    while (now > peak && !peak_bytes.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
    }
    return p;
}
// Returns early on null because deleting a null pointer must do nothing. Reads the usable size
// before free, because it cannot be read afterwards.
void uncounted(void* p) noexcept {
    if (p == nullptr) return;
    live_bytes.fetch_sub(malloc_usable_size(p), std::memory_order_relaxed);
    std::free(p);
}
}  // namespace

// Sends every global new and delete in the binary through the counters. The sized deletes ignore
// their size argument because the count uses the block's usable size.
void* operator new(std::size_t size) { return counted(size); }
void* operator new[](std::size_t size) { return counted(size); }
void operator delete(void* p) noexcept { uncounted(p); }
void operator delete[](void* p) noexcept { uncounted(p); }
void operator delete(void* p, std::size_t) noexcept { uncounted(p); }
void operator delete[](void* p, std::size_t) noexcept { uncounted(p); }

namespace {

using robot_behavior::MotionType;
using Path = std::vector<MotionType<6>>;

// Each target holds 6 joints, so the file carries 600,000 numbers.
constexpr std::size_t target_count = 100'000;

// Best wall and CPU seconds of one run.
struct Timing {
    // 1e9 seconds marks the field as not measured. timed() keeps the minimum, and measured()
    // reports whether any run has replaced the marker.
    double wall = 1e9;
    double cpu = 1e9;
    [[nodiscard]] bool measured() const { return wall < 1e9; }
};

// CLOCK_PROCESS_CPUTIME_ID gives CPU time summed over all threads of the process, not wall time.
double cpu_now() {
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Times one run of `body` into `best`.
template <class Body>
void timed(Timing& best, Body&& body) {
    // Wall and CPU minima are kept separately, so the best wall time and the best CPU time may
    // come from different runs.
    const auto wall = std::chrono::steady_clock::now();
    const auto cpu = cpu_now();
    body();
    best.cpu = std::min(best.cpu, cpu_now() - cpu);
    best.wall = std::min(best.wall, std::chrono::duration<double>(std::chrono::steady_clock::now() - wall).count());
}

// Filled in by the benchmarks and read by main's summary after they finish. Entries from
// benchmarks filtered out of the run keep their defaults and are not printed.
struct Figures {
    Timing load;
    Timing python;
    Timing noop_sax;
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

// shortest uses to_chars' shortest round-trip form. Otherwise 17 significant digits are written,
// which also read back to the same double. The 32-char buffer holds 17 digits with sign, point and
// a three-digit exponent.
void append_number(std::string& out, double v, bool shortest) {
    char digits[32];
    auto end = shortest ? std::to_chars(digits, digits + sizeof digits, v).ptr
                        : std::to_chars(digits, digits + sizeof digits, v, std::chars_format::general, 17).ptr;
    out.append(digits, end);
}

// One target per line, spaced as Python's json.dumps writes it: {"Joint": [a, b, c, d, e, f]},
std::string write_path(const std::string& name, const std::vector<double>& values, bool shortest) {
    std::string text = "[\n";
    // Consumes values six at a time, so the count must be a multiple of 6. Both the 600,000 joint
    // values and the 60,000 arbitrary values are.
    for (std::size_t i = 0; i < values.size(); i += 6) {
        text += "{\"Joint\": [";
        for (std::size_t k = 0; k < 6; ++k) {
            if (k > 0) text += ", ";
            append_number(text, values[i + k], shortest);
        }
        // The last target gets no trailing comma, since JSON allows none before the closing
        // bracket.
        text += i + 6 < values.size() ? "]},\n" : "]}\n";
    }
    text += "]\n";
    // The process id in the name keeps two concurrent runs from writing the same file.
    const auto path = (std::filesystem::temp_directory_path() / (name + std::to_string(::getpid()) + ".json")).string();
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

void generate() {
    // A fixed seed makes both files identical on every run.
    std::mt19937_64 random(20261212);
    // Joint angles in degrees with five decimals, written with the shortest digits
    // that read back exactly: about 77 bytes per target.
    std::uniform_real_distribution<double> angle(-180, 180);
    // Rounding angle*1e5 and dividing back keeps five decimals, so the shortest form is short and
    // the figures are comparable between runs.
    for (std::size_t i = 0; i < target_count * 6; ++i) joint_values.push_back(std::round(angle(random) * 1e5) / 1e5);
    joint_file = write_path("viruzor_bench_path_", joint_values, true);
    figures.file_bytes = std::filesystem::file_size(joint_file);
    // Arbitrary finite doubles of every magnitude, 17 significant digits.
    while (hard_values.size() < 60'000) {
        // Random 64-bit patterns can be NaN or infinity, which JSON cannot hold, so isfinite drops
        // them. 60,000 values make 10,000 targets.
        const double v = std::bit_cast<double>(random());
        if (std::isfinite(v)) hard_values.push_back(v);
    }
    hard_file = write_path("viruzor_bench_hard_", hard_values, false);
}

// Compares bit patterns, so there is no tolerance and -0.0 differs from 0.0. std::get throws if a
// target was not decoded as a Joint.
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
    for (auto _ : state) {
        // The path is declared outside the timed lambda, so destroying the vector is never part of
        // the measured time.
        const auto before = live_bytes.load();
        peak_bytes = before;
        Path path;
        timed(figures.load, [&] { path = load(joint_file); });
        // The peak includes the vector's regrowth and any buffers the loader holds at its worst
        // moment.
        figures.peak = peak_bytes.load() - before;
        // Counts only the vector's own buffer: capacity times element size, which may exceed size.
        figures.list_bytes = path.capacity() * sizeof(MotionType<6>);
        benchmark::DoNotOptimize(path.data());
    }
    // Throughput is derived from the file size times the iteration count.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * figures.file_bytes));
    state.counters["peak_MB"] = static_cast<double>(figures.peak) / 1e6;
    state.counters["list_MB"] = static_cast<double>(figures.list_bytes) / 1e6;
}
BENCHMARK(BM_LoadPathFile)->Unit(benchmark::kMillisecond)->MinTime(2);

// The JSON library parsing the same file, read whole into memory first, with a
// handler that accepts everything: the floor the streaming loader builds on.
void BM_JsonLibraryNoopSax(benchmark::State& state) {
    // Every callback returns true so the parse runs to the end. parse_error returns false, so a
    // malformed file stops the parse.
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
    for (auto _ : state) {
        timed(figures.noop_sax, [&] {
            std::string text;
            {
                std::ifstream in(joint_file, std::ios::binary);
                text.assign(std::istreambuf_iterator<char>(in), {});
            }
            benchmark::DoNotOptimize(nlohmann::json::sax_parse(text, &handler));
        });
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * figures.file_bytes));
}
BENCHMARK(BM_JsonLibraryNoopSax)->Unit(benchmark::kMillisecond)->MinTime(2);

// Python's json.load of the same file, timed by the interpreter itself (best of 5).
void BM_PythonJsonLoad(benchmark::State& state) {
    // Finds the script beside this source file through __FILE__, which is the source path seen at
    // build time.
    const auto script = std::filesystem::path(__FILE__).parent_path() / "path_file_vs_json.py";
    for (auto _ : state) {
        const std::string command = "python3 " + script.string() + " " + joint_file + " 5";
        FILE* pipe = ::popen(command.c_str(), "r");
        double wall = 0;
        double cpu = 0;
        std::size_t count = 0;
        // Three numbers must come back (wall, CPU, target count), and the count must equal
        // target_count; otherwise the run is skipped.
        if (pipe == nullptr || std::fscanf(pipe, "%lf %lf %zu", &wall, &cpu, &count) != 3 || count != target_count) {
            if (pipe != nullptr) ::pclose(pipe);
            state.SkipWithError("python3 json.load failed");
            return;
        }
        ::pclose(pipe);
        // With UseManualTime the reported time is the interpreter's own wall figure, not the popen
        // round trip with interpreter start-up.
        state.SetIterationTime(wall);
        figures.python = {wall, cpu};
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * figures.file_bytes));
}
BENCHMARK(BM_PythonJsonLoad)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

// move_path of the loaded targets to a loopback peer that answers at once.
void BM_UploadPath(benchmark::State& state) {
    using viruzor::fake::Answer;
    using viruzor::fake::FakeController;
    // Answers ReadCurFSM with the state 33 and any other command with a bare OK, so move_path
    // never waits on a slow reply.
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
        // Counts every request the peer has recorded so far on this connection.
        state.counters["requests"] = static_cast<double>(peer.requests().size());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * path.size()));
}
BENCHMARK(BM_UploadPath)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    // The files must exist before any benchmark runs, because every benchmark reads joint_file.
    generate();
    // The exactness checks run once, outside the timed benchmarks.
    figures.exact = reads_exactly(load(joint_file), joint_values);
    figures.hard_exact = reads_exactly(load(hard_file), hard_values);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    const auto ms = [](double s) { return s * 1e3; };
    const auto row = [&](const char* what, const Timing& t) {
        if (t.measured()) std::printf("  %-26s %8.1f ms wall %8.1f ms CPU\n", what, ms(t.wall), ms(t.cpu));
    };
    std::printf("\npath file: %zu joint targets, %.2f MB (best of the runs above)\n", target_count,
                static_cast<double>(figures.file_bytes) / 1e6);
    row("load_path_file<6>", figures.load);
    row("JSON library, no-op SAX", figures.noop_sax);
    row("Python json.load", figures.python);
    // The ratio is Python's time over the loader's, so a value above 1 means the loader was
    // faster.
    if (figures.load.measured() && figures.python.measured()) {
        std::printf("  loader vs json.load        %.2fx faster (wall), %.2fx (CPU)\n",
                    figures.python.wall / figures.load.wall, figures.python.cpu / figures.load.cpu);
    }
    if (figures.load.measured()) {
        // Divides the load's peak allocation by the decoded vector's buffer, so 2.00 means the
        // peak was twice the list it built.
        std::printf("  peak allocation            %8.2f MB = %.2f x the decoded list (%.2f MB)\n",
                    static_cast<double>(figures.peak) / 1e6,
                    static_cast<double>(figures.peak) / static_cast<double>(figures.list_bytes),
                    static_cast<double>(figures.list_bytes) / 1e6);
    }
    if (figures.upload_s > 0) {
        std::printf("  upload (move_path)         %8.1f ms wall", ms(figures.upload_s));
        if (figures.load.measured())
            std::printf("  (loading is %.1f%% of it)", 100 * figures.load.wall / figures.upload_s);
        std::printf("\n");
    }
    std::printf("  every number exact: %s (path file), %s (60,000 arbitrary doubles, 17 digits)\n",
                figures.exact ? "yes" : "NO", figures.hard_exact ? "yes" : "NO");
    std::filesystem::remove(joint_file);
    std::filesystem::remove(hard_file);
    // The temporary files are removed before returning. The exit status is 1 when either file
    // failed to read back bit for bit.
    return figures.exact && figures.hard_exact ? 0 : 1;
}
