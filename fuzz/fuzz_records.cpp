// The record decoders. The first byte picks the record, the rest is its field text.
//
// A record that decodes re-encodes to a text that decodes to the same record.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_support.hpp"
#include "viruzor/records.hpp"

namespace {

using namespace viruzor;

template <class R>
void check_record(std::string_view input, std::string_view text) {
    (void)fuzz::check_round_trip<R>(input, text);
}

using fuzz::Check;

constexpr std::array<Check, 18> checks{
    &check_record<RelJ>,        &check_record<RelL>,
    &check_record<WayPointRel>, &check_record<WayPointEx>,
    &check_record<WayPoint>,    &check_record<WayPoint2>,
    &check_record<MoveJ>,       &check_record<MoveL>,
    &check_record<MoveC>,       &check_record<StartPushMovePathJ>,
    &check_record<StartPushMovePathL>, &check_record<PushMovePaths>,
    &check_record<Load>,        &check_record<EmergencyInfo>,
    &check_record<RobotFlag>,   &check_record<ActPose>,
    &check_record<CmdPose>,     &check_record<BoxInfo>,
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return fuzz::run_picked(checks, data, size);
}
