// The record decoders, for every record of the command table. The input is
// "RecordName\0fields": the record's name, then its field text.
//
// A record that decodes re-encodes to a text that decodes to the same record.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_support.hpp"
#include "viruzor/command.hpp"

namespace {

using namespace viruzor;

template <class R>
void check_record(std::string_view input, std::string_view text) {
    (void)fuzz::check_round_trip<R>(input, text);
}

template <class... Rs>
constexpr auto checks_of(TypeList<Rs...>) {
    return std::array{fuzz::Named{Rs::record_name, &check_record<Rs>}...};
}

constexpr auto checks = checks_of(TableRecords{});

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return fuzz::run_named(checks, data, size);
}
