// JSON path files: one array of motion targets, each an object with one member
// named after its kind, e.g. [{"Joint": [0, 0, 0, 0, 0, 0]}, {"CartesianEuler": [...]}].
//
// The file is streamed through an 8 KiB buffer into a SAX handler; it is never
// held in memory whole, and no JSON document is built.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "robot_behavior/exception.hpp"
#include "robot_behavior/motion.hpp"

namespace robot_behavior {

// A decoded path kept compactly (one kind byte and the bare numbers per target)
// until it is turned into MotionType values. Keeping the numbers in fixed
// chunks, released while the final list is built, holds the load's peak memory
// below twice the final list instead of the three times a growing vector costs.
class DecodedPath {
public:
    explicit DecodedPath(std::size_t joints) : joints_(joints) {}

    void push(MotionKind kind, std::span<const double> values);
    [[nodiscard]] std::size_t size() const noexcept { return kinds_.size(); }
    [[nodiscard]] std::size_t joints() const noexcept { return joints_; }

    // Calls visit(kind, values) for every target in order, releasing each chunk
    // once it has been visited. The path is empty afterwards.
    template <class Visit>
    void drain(Visit&& visit) {
        std::size_t chunk = 0;
        std::size_t offset = 0;
        for (auto k : kinds_) {
            const auto kind = static_cast<MotionKind>(k);
            const auto count = value_count(kind, joints_);
            if (offset + count > chunks_[chunk].used) {
                chunks_[chunk++].numbers.reset();
                offset = 0;
            }
            visit(kind, std::span<const double>(chunks_[chunk].numbers.get() + offset, count));
            offset += count;
        }
        chunks_.clear();
        kinds_.clear();
    }

private:
    static constexpr std::size_t chunk_numbers = 8192;
    struct Chunk {
        std::unique_ptr<double[]> numbers;
        std::size_t used = 0;
    };
    std::size_t joints_;
    std::vector<std::uint8_t> kinds_;
    std::vector<Chunk> chunks_;
};

// Why a path file could not be decoded.
struct PathFileError {
    int os_error = 0;      // the OS error of a file that did not open or could not be read; 0 for its content
    bool opened = false;   // the file opened: what failed is reading it or its content
    std::string message;   // e.g. "invalid length 3, expected an array of 6 numbers", or the OS error's text
    std::size_t line = 0;  // where in the file, once it opened (1-based)
    std::size_t column = 0;

    // "MESSAGE at line L column C": the text read_path_file's fault ends in.
    [[nodiscard]] std::string located() const;
};

// Decodes the path file at `path` for an arm of `joints` joints, with every
// failure (but an interruption, below) returned as it is.
[[nodiscard]] std::expected<DecodedPath, PathFileError> decode_path_file(std::string_view path, std::size_t joints,
                                                                         const InterruptCheck& interrupted = {});

// Decodes the path file at `path` for an arm of `joints` joints. A file that
// cannot be opened gives the returned NetworkError of the OS error. Malformed
// content, or a file that opens but cannot be read (a directory), throws
// InternalFault with the unwrap prefix and a description of the first error
// ending in "at line L column C". `interrupted` is asked before every read (a
// FIFO may block in one); when it answers true the load throws Interrupted.
[[nodiscard]] Result<DecodedPath> read_path_file(std::string_view path, std::size_t joints,
                                                 const InterruptCheck& interrupted = {});

template <std::size_t N>
[[nodiscard]] Result<std::vector<MotionType<N>>> load_path_file(std::string_view path,
                                                                const InterruptCheck& interrupted = {}) {
    auto decoded = read_path_file(path, N, interrupted);
    if (!decoded) return std::unexpected(std::move(decoded.error()));
    std::vector<MotionType<N>> targets;
    targets.reserve(decoded->size());
    decoded->drain(
        [&](MotionKind kind, std::span<const double> values) { targets.push_back(make_motion<N>(kind, values)); });
    return targets;
}

}  // namespace robot_behavior
