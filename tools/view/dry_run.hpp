// The dry run: whether a path file would run on the arm, before anything moves.
//
// A path passes when the path methods take its kind (all Joint or all
// CartesianEuler targets), every point is reachable with every joint inside its
// limits, the motions between the points are too (the simulator's planner plans
// them, so a line it cannot follow is found where it fails), the controller can
// hold the path (arm/capacity.hpp: its queue of motions and of knots, its store
// of points, as the simulator holds itself to them), and no point nor any place
// between points comes near a singularity. The time is what the simulator's
// planner gives for the path at the chosen speed override, so it matches what
// viruzor-sim takes.
//
// Nearness to a singularity: the smallest singular value of the tool's Jacobian
// once its position rows are divided by the arm's reach (the sum of its link
// lengths and offsets), so that position and rotation weigh alike. It is zero at
// a singularity; below `singular_below` counts as near (about 5.5 degrees from the
// stretched wrist, J5 = 0, of the simulator's arm).
#pragma once

#include <cstddef>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model.hpp"
#include "robot_behavior/path_file.hpp"

namespace viruzor::view {

inline constexpr double singular_below = 0.02;

struct Problem {
    std::size_t point = 0;  // 0-based, in file order
    std::string text;
};

struct PathCheck {
    std::string file;
    std::string kind;  // "Joint", "CartesianEuler", or what the file holds
    std::size_t points = 0;
    std::optional<std::string> refused;  // the path methods would not take it
    std::vector<Problem> problems;
    std::optional<double> seconds;  // of the path at the speed, from its first point
    double speed = 100.0;           // percent override
    // Where the numbers look like radians or metres rather than degrees and millimetres.
    std::vector<std::string> hints;

    [[nodiscard]] bool passes() const { return !refused && problems.empty(); }
    [[nodiscard]] nlohmann::json to_json() const;
    [[nodiscard]] std::string report() const;  // lines for the terminal
};

// The file's check; an error (the file cannot be read, or is malformed) is the
// line to print: file_problem's.
[[nodiscard]] std::expected<PathCheck, std::string> check_path(const std::string& file, const ArmModel& model,
                                                               double speed);

// Why a path file could not be read, as one line that starts with its name:
// "FILE: no such file", "FILE: is a directory", "FILE:LINE:COLUMN: what is wrong".
[[nodiscard]] std::string file_problem(std::string_view file, const robot_behavior::PathFileError& error);

// A file's name as a report shows it: as it is, or, where it holds a line break,
// a control or format character or bytes that are not UTF-8, as a double-quoted
// literal with those escaped, so that no name can forge a line of the report.
[[nodiscard]] std::string shown_name(std::string_view file);

// A duration as a person reads it, never rounded to nothing: "0.004 s", "3.45 s",
// "12 min 4 s", "2 h 5 min", "87 h".
[[nodiscard]] std::string readable_duration(double seconds);

// Nearness to a singularity of an arm at `joints`, as described above.
[[nodiscard]] double singularity_measure(const ArmModel& model, const Joints& joints);

}  // namespace viruzor::view
