// What the simulator's arm model refuses of a target or a speed, and why, in
// words for a person: the controller itself says only "REC parameters error".
// The Python module's notes and the view's dry run both read it, so the arm's
// limits are judged in this one place.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace viruzor::arm {

enum class TargetKind { joints, pose };

// Why the model refuses `values` as a target of `kind`: a joint past its limit
// (by how much), a pose out of reach, a number that is not finite. Empty when it
// takes them.
[[nodiscard]] std::vector<std::string> refusals(TargetKind kind, const std::array<double, 6>& values);

// Why the model refuses a speed percentage (0 < p <= 100); nullopt when it takes it.
[[nodiscard]] std::optional<std::string> speed_refusal(double percent);

// A hint where every target's numbers look like radians (angles) or metres
// (positions) rather than the degrees and millimetres the controller takes.
[[nodiscard]] std::vector<std::string> unit_hints(TargetKind kind, std::span<const std::array<double, 6>> targets);

}  // namespace viruzor::arm
