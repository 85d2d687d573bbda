/*
 * Chooses where the trace goes from VIRUZOR_TRACE: unset or empty traces nothing, "-" means
 * standard error, and any other value is a file path.
 */
#include "viruzor/trace_settings.hpp"

#include <cstdlib>
#include <string_view>

#include "viruzor/trace_writer.hpp"

namespace viruzor {

Result<ExchangeObserver> trace_from_environment() {
    const char* target = std::getenv("VIRUZOR_TRACE");
    if (target == nullptr || *target == '\0') return ExchangeObserver{};
    if (std::string_view(target) == "-") return trace_to_stderr();
    return trace_to_file(target);
}

}  // namespace viruzor
