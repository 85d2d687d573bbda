// viruzor-sim: a simulated arm controller on a TCP port.
#include <sys/signalfd.h>

#include <csignal>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "common/descriptor_limit.hpp"
#include "common/stop_signals.hpp"
#include "sim/replay.hpp"
#include "sim/server.hpp"

namespace {

using namespace viruzor::sim;

void print_arrival(const Joints& joints, std::uint16_t point) {
    std::string line = "arrived point=" + std::to_string(point) + " joints=";
    viruzor::Serde<Joints>::write(line, joints);
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}

// One line per change of an output, beside the other lines: "output box_do port=3 value=1".
void print_output(Output output, std::uint8_t port, double value) {
    std::string line = "output ";
    line += output_ports[std::to_underlying(output)].name;
    line += " port=" + std::to_string(port) + " value=";
    viruzor::Serde<double>::write(line, value);
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}

// Exit status: 0 once the trace is replayed or a signal came, 1 after a divergence
// (--on-divergence stop), when the trace cannot be read or the port not listened on.
int replay(const SimOptions& options, ArmOptions arm_options, int stop_fd) {
    auto replay = Replay::open(options.host, options.port, options.replay, std::move(arm_options));
    if (!replay) {
        std::fprintf(stderr, "viruzor-sim: %s\n", replay.error().c_str());
        return 1;
    }
    std::printf("viruzor-sim listening on %s\n", (*replay)->address().c_str());
    std::fflush(stdout);
    return (*replay)->run(stop_fd);
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string_view> args(argv + 1, argv + argc);
    auto options = parse_options(args);
    if (!options) {
        std::fprintf(stderr, "viruzor-sim: %s\n\n%.*s", options.error().c_str(), static_cast<int>(usage().size()),
                     usage().data());
        return 2;
    }
    if (options->help) {
        std::fwrite(usage().data(), 1, usage().size(), stdout);
        return 0;
    }

    // The signals are taken from a descriptor the server watches.
    const sigset_t stop_signals = viruzor::tools::block_stop_signals();
    const UniqueFd stop_fd(signalfd(-1, &stop_signals, SFD_CLOEXEC));
    if (!stop_fd) {
        std::perror("viruzor-sim: signalfd");
        return 1;
    }

    viruzor::tools::raise_descriptor_limit();  // a descriptor per client
    ArmOptions arm_options;
    arm_options.time_scale = options->time_scale;
    arm_options.seed = options->faults.seed;
    if (options->trace) arm_options.on_arrival = print_arrival;
    arm_options.on_output = print_output;
    if (!options->replay.trace.empty()) return replay(*options, std::move(arm_options), stop_fd.get());
    Arm arm(std::move(arm_options));

    auto server = Server::open(options->host, options->port, arm, options->faults);
    if (!server) {
        std::fprintf(stderr, "viruzor-sim: %s\n", server.error().c_str());
        return 1;
    }
    std::printf("viruzor-sim listening on %s\n", (*server)->address().c_str());
    std::fflush(stdout);
    (*server)->run(stop_fd.get());
    return 0;
}
