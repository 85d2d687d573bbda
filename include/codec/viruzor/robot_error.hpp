// The controller's failure codes, carried by "Fail" replies.
#pragma once

#include <cstdint>
#include <string_view>

#include "viruzor/codec.hpp"

namespace viruzor {

// The codes the controller sends: member, number, display text. The one list
// that the enumeration, the names and the texts come from.
#define VIRUZOR_ROBOT_ERRORS(ERROR) \
    ERROR(NoError, 0, "No error") \
    ERROR(NoNameError, 1, "No name error") \
    ERROR(ControllerNotInit, 40000, "Controller not init") \
    ERROR(RECParametersError, 40034, "REC parameters error") \
    ERROR(RECCmdFormatError, 40056, "REC cmd format error") \
    ERROR(IoError, 65535, "Io error")

enum class RobotError : std::uint16_t {
#define VIRUZOR_ERROR_MEMBER(member, code, text) member = code,
    VIRUZOR_ROBOT_ERRORS(VIRUZOR_ERROR_MEMBER)
#undef VIRUZOR_ERROR_MEMBER
};

// The display text, e.g. "REC parameters error".
[[nodiscard]] std::string_view display(RobotError error) noexcept;
// The member name, e.g. "RECParametersError".
[[nodiscard]] std::string_view debug_name(RobotError error) noexcept;
// The code as the UnprocessableInstructionError that a failing reply becomes.
[[nodiscard]] RobotException to_exception(RobotError error);

// Decoded only: the field is read as one JSON number (whitespace around it is
// allowed), which must be an unsigned 16-bit integer listed above.
template <>
struct Serde<RobotError> {
    static constexpr std::size_t fields = 1;
    static constexpr std::string_view name = "viruzor::robot_error::RobotError";
    static void write(std::string& out, RobotError error);  // the numeric code, for tests and tools
    static Result<RobotError> read(std::string_view text);
};

}  // namespace viruzor
