// The path-file loader, fed the input as the whole file (an in-memory file, so
// the run does not touch the disk). Inputs may span several 8 KiB buffers.
//
// Properties:
// - malformed content ends in an InternalFault with the unwrap prefix and the
//   error's line and column; nothing else escapes the loader;
// - a file that loads is one that the JSON library's document parser reads as
//   an array of one-member objects of the right kinds and lengths, and the loaded
//   numbers are exactly the numbers of that document;
// - a loaded path written out again (shortest round-trip numbers, the transform
//   as an object) loads to the same path.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.hpp"
#include "robot_behavior/path_file.hpp"

namespace {

using namespace robot_behavior;
using json = nlohmann::json;
namespace fuzz = viruzor::fuzz;

constexpr std::size_t joints = 6;

struct Target {
    MotionKind kind;
    std::vector<double> values;
};
using Path = std::vector<Target>;

// The file the loader opens: an anonymous in-memory file, rewritten per input.
class MemoryFile {
public:
    MemoryFile() : fd_(::memfd_create("path-file", 0)), name_("/proc/self/fd/" + std::to_string(fd_)) {
        if (fd_ < 0) std::abort();
    }
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;
    ~MemoryFile() { ::close(fd_); }

    const std::string& hold(std::string_view content) {
        if (::ftruncate(fd_, 0) != 0 ||
            ::pwrite(fd_, content.data(), content.size(), 0) != static_cast<ssize_t>(content.size()))
            std::abort();
        return name_;
    }

private:
    int fd_;
    std::string name_;
};

// Loads through the library; nullopt when the content is refused.
std::optional<Path> load(std::string_view input, std::string_view content) {
    static MemoryFile file;
    try {
        auto decoded = read_path_file(file.hold(content), joints);
        if (!decoded) fuzz::property_failed("an in-memory file opens", input, decoded.error().debug());
        Path path;
        decoded->drain([&](MotionKind kind, std::span<const double> values) {
            path.push_back({kind, {values.begin(), values.end()}});
        });
        return path;
    } catch (const InternalFault& fault) {
        const std::string& text = fault.text();
        if (!text.starts_with(unwrap_prefix) || text.find(" at line ") == std::string::npos ||
            text.find(" column ") == std::string::npos)
            fuzz::property_failed("a malformed file faults with the unwrap prefix, line and column", input, text);
        return std::nullopt;
    }
}

// ---- the reference: the JSON library's document parser ------------------------------

bool numbers(const json& array, std::size_t count, std::vector<double>& out) {
    if (!array.is_array() || array.size() != count) return false;
    for (const auto& number : array) {
        if (!number.is_number()) return false;
        out.push_back(number.get<double>());
    }
    return true;
}

bool transform(const json& value, std::vector<double>& out) {
    if (value.is_array()) return value.size() == 2 && numbers(value[0], 4, out) && numbers(value[1], 3, out);
    if (!value.is_object() || !value.contains("rotation") || !value.contains("translation")) return false;
    return numbers(value["rotation"], 4, out) && numbers(value["translation"], 3, out);
}

// The path the document describes, or nullopt when it describes none. A
// document with a repeated member name cannot be judged (the document keeps one
// of them), so the loader may refuse a file that this accepts, not the reverse.
std::optional<Path> reference(std::string_view content) {
    json document = json::parse(content, nullptr, /*allow_exceptions=*/false);
    if (document.is_discarded() || !document.is_array()) return std::nullopt;
    Path path;
    for (const auto& element : document) {
        if (!element.is_object() || element.size() != 1) return std::nullopt;
        const auto member = element.items().begin();
        const std::string& name = member.key();
        const json& value = member.value();
        const auto* kind = std::find(motion_kind_names.begin(), motion_kind_names.end(), name);
        if (kind == motion_kind_names.end()) return std::nullopt;
        Target target{static_cast<MotionKind>(kind - motion_kind_names.begin()), {}};
        const bool ok = target.kind == MotionKind::CartesianQuat
                            ? transform(value, target.values)
                            : numbers(value, value_count(target.kind, joints), target.values);
        if (!ok) return std::nullopt;
        path.push_back(std::move(target));
    }
    return path;
}

// ---- writing a path out -----------------------------------------------------------------

void write_numbers(std::string& out, std::span<const double> values) {
    out += '[';
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i != 0) out += ',';
        std::array<char, 32> digits{};
        out.append(digits.data(), std::to_chars(digits.data(), digits.data() + digits.size(), values[i]).ptr);
    }
    out += ']';
}

std::string write(const Path& path) {
    std::string out("[");
    for (std::size_t i = 0; i < path.size(); ++i) {
        const auto& [kind, values] = path[i];
        out += i == 0 ? "{\"" : ",\n{\"";
        out.append(name_of(kind)).append("\":");
        if (kind == MotionKind::CartesianQuat) {
            out += "{\"translation\":";
            write_numbers(out, std::span(values).subspan(4, 3));
            out += ",\"rotation\":";
            write_numbers(out, std::span(values).first(4));
            out += '}';
        } else {
            write_numbers(out, values);
        }
        out += '}';
    }
    out += "]\n";
    return out;
}

// With `signed_zero` false, -0 equals 0: the document reads the integer -0 as 0.
bool same(const Path& a, const Path& b, bool signed_zero) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i].kind != b[i].kind || a[i].values.size() != b[i].values.size()) return false;
        for (std::size_t k = 0; k < a[i].values.size(); ++k)
            if (signed_zero ? !fuzz::same(a[i].values[k], b[i].values[k]) : a[i].values[k] != b[i].values[k])
                return false;
    }
    return true;
}

bool finite(const Path& path) {
    for (const auto& target : path)
        for (double value : target.values)
            if (!std::isfinite(value)) return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input = fuzz::as_text(data, size);
    const auto loaded = load(input, input);
    const auto expected = reference(input);
    if (!loaded) return 0;
    if (!expected) fuzz::property_failed("a loaded file is a valid path document", input, "");
    if (!same(*loaded, *expected, false))
        fuzz::property_failed("a loaded file holds the document's numbers", input, "");
    if (!finite(*loaded)) return 0;  // JSON has no text for an infinity
    const std::string written = write(*loaded);
    const auto again = load(input, written);
    if (!again || !same(*loaded, *again, true)) fuzz::property_failed("a written path loads again", input, written);
    return 0;
}
