// Reply decoding of every command operation. The input is "WireName\0reply": the
// command's wire name, then the reply text as the controller sent it.
//
// Only a whole reply (ending in ",;") decodes. A reply that decodes as success
// is rebuilt from its payload's encoding; the rebuilt reply must decode to the
// same payload. A failure reply is rebuilt from its code the same way.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.hpp"
#include "viruzor/command.hpp"

namespace {

using namespace viruzor;

template <Command C, class S>
void check_reply(std::string_view input, std::string_view reply) {
    using Response = CommandResponse<C, S>;
    auto first = Response::read(reply);
    if (!first) {
        fuzz::check_failure(input, first.error());
        return;
    }
    if (!reply.ends_with(",;")) fuzz::property_failed("only a whole reply decodes", input, reply);
    std::string rebuilt;
    first->write(rebuilt);
    auto second = Response::read(rebuilt);
    if (!second) fuzz::property_failed("a rebuilt reply decodes", input, rebuilt + " -> " + second.error().debug());
    if (first->status.has_value() != second->status.has_value())
        fuzz::property_failed("a rebuilt reply keeps its marker", input, rebuilt);
    if (first->status ? !fuzz::same(*first->status, *second->status) : first->status.error() != second->status.error())
        fuzz::property_failed("a rebuilt reply decodes to the same status", input, rebuilt);
}

constexpr std::array checks{
#define COMMAND(operation, Wire, Argument, Reply, Kind) fuzz::Named{#Wire, &check_reply<Command::Wire, Reply>},
#include "viruzor/commands.def"
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
    fuzz::silence_diagnostics();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return fuzz::run_named(checks, data, size);
}
