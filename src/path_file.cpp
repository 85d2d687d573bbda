#include "robot_behavior/path_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "robot_behavior/unique_fd.hpp"

namespace robot_behavior {

void DecodedPath::push(MotionKind kind, std::span<const double> values) {
    if (chunks_.empty() || chunks_.back().used + values.size() > chunk_numbers) {
        chunks_.push_back({std::make_unique_for_overwrite<double[]>(std::max(chunk_numbers, values.size())), 0});
    }
    auto& chunk = chunks_.back();
    std::copy(values.begin(), values.end(), chunk.numbers.get() + chunk.used);
    chunk.used += values.size();
    kinds_.push_back(std::to_underlying(kind));
}

namespace {

struct TextPosition {
    std::size_t line;
    std::size_t column;
};

// A decimal number from nlohmann's message text; 0 where it holds none.
std::size_t decimal(std::string_view text) {
    std::size_t value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

// Hands the file to the JSON lexer one character at a time from an 8 KiB buffer.
// Line and column are not counted per character: newlines are counted once per
// buffer, and a position is worked out only when an error needs one.
class BufferedReader {
public:
    static constexpr std::size_t capacity = 8192;

    BufferedReader(int fd, const InterruptCheck& interrupted) : fd_(fd), interrupted_(interrupted) {}

    bool at_end() { return pos_ == len_ && !refill(); }
    [[nodiscard]] char peek() const { return buffer_[pos_]; }
    void advance() { ++pos_; }
    // The OS error that ended reading early, 0 if none.
    [[nodiscard]] int error() const noexcept { return error_; }
    [[nodiscard]] bool exhausted() const noexcept { return exhausted_; }

    // The position of the character `back` places before the last one read
    // (back < 3; the two last characters of the previous buffer are kept).
    [[nodiscard]] TextPosition position(std::size_t back = 0) const {
        const auto index = static_cast<std::ptrdiff_t>(pos_) - 1 - static_cast<std::ptrdiff_t>(back);
        if (index < 0) return {lines_before_ + 1, column_base_ + 1 + static_cast<std::size_t>(index)};
        const auto* first = buffer_.data();
        const auto* at = first + index;
        const auto lines = static_cast<std::size_t>(std::count(first, at, '\n'));
        const auto* line_start =
            std::find(std::make_reverse_iterator(at), std::make_reverse_iterator(first), '\n').base();
        const auto column = static_cast<std::size_t>(at - line_start) + 1;
        return {lines_before_ + lines + 1, line_start == first ? column_base_ + column : column};
    }

    // The character `back` places before the last one read, or '\0' before the file.
    [[nodiscard]] char recent(std::size_t back) const {
        const auto index = static_cast<std::ptrdiff_t>(pos_) - 1 - static_cast<std::ptrdiff_t>(back);
        if (index >= 0) return buffer_[static_cast<std::size_t>(index)];
        return index >= -2 ? tail_[static_cast<std::size_t>(index + 2)] : '\0';
    }

private:
    bool refill() {
        if (exhausted_) return false;
        account_for_buffer();
        ssize_t got = 0;
        // A read from a FIFO or a terminal may block for as long as its writer
        // likes; a signal ends it with EINTR, and the check decides whether the
        // user wants the load abandoned.
        do {
            if (interrupted_ && interrupted_()) throw Interrupted();
            got = ::read(fd_, buffer_.data(), buffer_.size());
        } while (got < 0 && errno == EINTR);
        if (got <= 0) {
            if (got < 0) error_ = errno;
            exhausted_ = true;
            return false;
        }
        pos_ = 0;
        len_ = static_cast<std::size_t>(got);
        return true;
    }

    // Folds the finished buffer into the line count before the next read replaces it.
    void account_for_buffer() {
        if (len_ == 0) return;
        const char* first = buffer_.data();
        const char* last = first + len_;
        const char* line_start = first;
        while (const void* newline = std::memchr(line_start, '\n', static_cast<std::size_t>(last - line_start))) {
            ++lines_before_;
            line_start = static_cast<const char*>(newline) + 1;
        }
        column_base_ = line_start == first ? column_base_ + len_ : static_cast<std::size_t>(last - line_start);
        tail_ = {len_ >= 2 ? buffer_[len_ - 2] : tail_[1], buffer_[len_ - 1]};
    }

    int fd_;
    const InterruptCheck& interrupted_;
    std::array<char, capacity> buffer_;
    std::size_t pos_ = 0;
    std::size_t len_ = 0;
    std::size_t lines_before_ = 0;  // newlines in the buffers before this one
    std::size_t column_base_ = 0;   // characters after the last of those newlines
    std::array<char, 2> tail_{};
    bool exhausted_ = false;
    int error_ = 0;
};

// The iterator the JSON library reads through; the default-constructed one is the end.
class ReaderIterator {
public:
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = char;

    ReaderIterator() = default;
    explicit ReaderIterator(BufferedReader& reader) : reader_(&reader) {}

    char operator*() const { return reader_->peek(); }
    ReaderIterator& operator++() {
        reader_->advance();
        return *this;
    }
    ReaderIterator operator++(int) {
        auto before = *this;
        reader_->advance();
        return before;
    }
    friend bool operator==(const ReaderIterator& a, const ReaderIterator& b) {
        auto* reader = a.reader_ != nullptr ? a.reader_ : b.reader_;
        return reader == nullptr || reader->at_end();
    }

private:
    BufferedReader* reader_ = nullptr;
};

using nlohmann::json;

constexpr std::size_t kind_count = motion_kind_names.size();

// Turns the parser's events into targets, checking the shape of every element.
class PathHandler {
public:
    PathHandler(BufferedReader& reader, DecodedPath& out)
        : reader_(reader), out_(out), scratch_(std::max<std::size_t>(out.joints(), 7)) {
        error_.opened = true;
    }

    // The first error: what is wrong, and where.
    [[nodiscard]] const PathFileError& error() const noexcept { return error_; }

    bool null() { return other("null"); }
    bool boolean(bool) { return other("boolean"); }
    bool number_integer(json::number_integer_t v) {
        // "-0" scans as the integer 0; its exactly rounded double is -0.0.
        const bool minus_zero = v == 0 && reader_.recent(number_back() + 1) == '-';
        return number(minus_zero ? -0.0 : static_cast<double>(v));
    }
    bool number_unsigned(json::number_unsigned_t v) { return number(static_cast<double>(v)); }
    bool number_float(json::number_float_t v, const std::string&) { return number(v); }
    bool string(std::string& text) {
        if (where_ == Where::Skip) return skipped_scalar();
        std::string what = "string ";
        append_quoted(what, text);
        return invalid_type(what, 0);
    }
    bool binary(json::binary_t&) { return other("binary"); }

    bool start_object(std::size_t) {
        switch (where_) {
            case Where::Path: where_ = Where::ElementStart; return true;
            case Where::KindValue:
                if (kind_ != MotionKind::CartesianQuat) break;
                where_ = Where::QuatObject;
                parts_seen_ = {};
                return true;
            case Where::Skip: ++skip_depth_; return true;
            default: break;
        }
        return invalid_type("object", 0);
    }

    bool key(std::string& name) {
        switch (where_) {
            case Where::ElementStart: return kind_named(name);
            case Where::ElementEnd: {
                std::string message = "unexpected second member ";
                append_quoted(message, name);
                message += ", a target is an object with exactly one member";
                return fail(std::move(message), 0);
            }
            case Where::QuatObject: return quat_member(name);
            default: return true;  // inside a skipped value
        }
    }

    bool end_object() {
        switch (where_) {
            case Where::ElementStart:
                return fail("missing kind, a target is an object with one member named after its kind", 0);
            case Where::ElementEnd:
                out_.push(kind_, std::span<const double>(scratch_.data(), value_count(kind_, out_.joints())));
                where_ = Where::Path;
                return true;
            case Where::QuatObject:
                for (std::size_t part = 0; part < 2; ++part) {
                    if (!parts_seen_[part]) {
                        return fail(std::string("missing member \"") + std::string(quat_parts[part].name) + '"', 0);
                    }
                }
                where_ = Where::ElementEnd;
                return true;
            case Where::Skip: return end_skipped();
            default: return fail("unexpected end of object", 0);
        }
    }

    bool start_array(std::size_t) {
        switch (where_) {
            case Where::Top: where_ = Where::Path; return true;
            case Where::KindValue:
                if (kind_ == MotionKind::CartesianQuat) {
                    where_ = Where::QuatArray;
                    quat_array_parts_ = 0;
                } else {
                    begin_numbers({"", 0, value_count(kind_, out_.joints())}, Where::ElementEnd);
                }
                return true;
            case Where::QuatArray:
                if (quat_array_parts_ == 2) {
                    return fail("invalid length, expected an array of 2 arrays (rotation, translation) and found more",
                                0);
                }
                begin_numbers(quat_parts[quat_array_parts_++], Where::QuatArray);
                return true;
            case Where::QuatMember: begin_numbers(quat_parts[quat_member_], Where::QuatObject); return true;
            case Where::Skip: ++skip_depth_; return true;
            default: break;
        }
        return invalid_type("array", 0);
    }

    bool end_array() {
        switch (where_) {
            case Where::Path: where_ = Where::Done; return true;
            case Where::Numbers:
                if (filled_ < count_) {
                    return fail("invalid length " + std::to_string(filled_) + ", expected an array of " +
                                    std::to_string(count_) + " numbers",
                                0);
                }
                where_ = after_numbers_;
                return true;
            case Where::QuatArray:
                if (quat_array_parts_ < 2) {
                    return fail("invalid length " + std::to_string(quat_array_parts_) +
                                    ", expected an array of 2 arrays (rotation, translation)",
                                0);
                }
                where_ = Where::ElementEnd;
                return true;
            case Where::Skip: return end_skipped();
            default: return fail("unexpected end of array", 0);
        }
    }

    bool parse_error(std::size_t, const std::string&, const json::exception& e) {
        // what() reads "[json.exception.<kind>.<id>] " then, for syntax errors,
        // "parse error at line L, column C: " before the description.
        std::string_view text = e.what();
        if (auto close = text.find("] "); close != std::string_view::npos) text.remove_prefix(close + 2);
        constexpr std::string_view at_line = "parse error at line ";
        constexpr std::string_view at_column = ", column ";
        const auto colon = text.find(": ");
        const auto comma = text.find(at_column);
        if (!text.starts_with(at_line) || colon == std::string_view::npos || comma > colon) {
            return fail(std::string(text), number_back());  // e.g. a number out of range: no position given
        }
        error_.message = std::string(text.substr(colon + 2));
        error_.line = decimal(text.substr(at_line.size(), comma - at_line.size()));
        error_.column = decimal(text.substr(comma + at_column.size(), colon - comma - at_column.size()));
        return false;
    }

    // Anything after the top-level array but whitespace.
    void trailing_characters() { fail("trailing characters", 0); }

private:
    enum class Where {
        Top,           // before the path's array
        Path,          // between targets
        ElementStart,  // after a target's '{'
        KindValue,     // after the kind's name
        Numbers,       // inside a fixed-length array
        QuatObject,    // inside a CartesianQuat object, between members
        QuatMember,    // after "rotation" or "translation"
        QuatArray,     // inside a CartesianQuat array, between its two arrays
        ElementEnd,    // after the kind's value, before the target's '}'
        Skip,          // inside a CartesianQuat member that is skipped
        Done,
    };

    // Where a fixed-length array's numbers go in scratch_.
    struct Slots {
        std::string_view name;
        std::size_t offset;
        std::size_t count;
    };
    static constexpr std::array<Slots, 2> quat_parts{{{"rotation", 0, 4}, {"translation", 4, 3}}};

    // After a number the lexer has read one delimiter beyond it (none at the end of the file).
    [[nodiscard]] std::size_t number_back() const { return reader_.exhausted() ? 0 : 1; }

    bool number(double value) {
        if (where_ == Where::Skip) return skipped_scalar();
        if (where_ != Where::Numbers) return invalid_type("number", number_back());
        if (filled_ == count_) {
            return fail("invalid length, expected an array of " + std::to_string(count_) + " numbers and found more",
                        number_back());
        }
        scratch_[offset_ + filled_++] = value;
        return true;
    }

    bool other(const char* type) {
        if (where_ == Where::Skip) return skipped_scalar();
        return invalid_type(type, 0);
    }

    bool kind_named(const std::string& name) {
        const auto* found = std::find(motion_kind_names.begin(), motion_kind_names.end(), name);
        if (found == motion_kind_names.end()) {
            std::string message = "unknown kind ";
            append_quoted(message, name);
            message += ", expected one of ";
            for (std::size_t k = 0; k < kind_count; ++k) {
                if (k > 0) message += ", ";
                message += motion_kind_names[k];
            }
            return fail(std::move(message), 0);
        }
        kind_ = static_cast<MotionKind>(found - motion_kind_names.begin());
        where_ = Where::KindValue;
        return true;
    }

    bool quat_member(const std::string& name) {
        for (std::size_t part = 0; part < quat_parts.size(); ++part) {
            if (name != quat_parts[part].name) continue;
            if (parts_seen_[part]) return fail("duplicate member \"" + name + '"', 0);
            parts_seen_[part] = true;
            quat_member_ = part;
            where_ = Where::QuatMember;
            return true;
        }
        skip_depth_ = 0;
        where_ = Where::Skip;
        return true;
    }

    void begin_numbers(const Slots& slots, Where after) {
        offset_ = slots.offset;
        count_ = slots.count;
        filled_ = 0;
        after_numbers_ = after;
        where_ = Where::Numbers;
    }

    // A skipped member's value: a scalar, or the events up to its closing bracket.
    bool skipped_scalar() {
        if (skip_depth_ == 0) where_ = Where::QuatObject;
        return true;
    }
    bool end_skipped() {
        if (--skip_depth_ == 0) where_ = Where::QuatObject;
        return true;
    }

    bool invalid_type(std::string_view found, std::size_t back) {
        std::string message = "invalid type: ";
        message += found;
        message += ", expected ";
        message += expected();
        return fail(std::move(message), back);
    }

    [[nodiscard]] std::string expected() const {
        switch (where_) {
            case Where::Top: return "an array of motion targets";
            case Where::Path: return "an object with one member named after its kind";
            case Where::QuatMember: return "an array of " + std::to_string(quat_parts[quat_member_].count) + " numbers";
            case Where::KindValue:
                if (kind_ == MotionKind::CartesianQuat) {
                    return "a rotation and translation, as an object or an array of two arrays";
                }
                return "an array of " + std::to_string(value_count(kind_, out_.joints())) + " numbers";
            case Where::QuatArray:
                return "an array of " + std::to_string(quat_parts[std::min<std::size_t>(quat_array_parts_, 1)].count) +
                       " numbers";
            default: return "a number";
        }
    }

    bool fail(std::string message, std::size_t back) {
        const TextPosition at = reader_.position(back);
        error_.message = std::move(message);
        error_.line = at.line;
        error_.column = at.column;
        return false;
    }

    BufferedReader& reader_;
    DecodedPath& out_;
    std::vector<double> scratch_;
    PathFileError error_;
    Where where_ = Where::Top;
    MotionKind kind_ = MotionKind::Joint;
    // the fixed-length array being read: scratch_[offset_, offset_ + count_)
    std::size_t offset_ = 0;
    std::size_t count_ = 0;
    std::size_t filled_ = 0;
    Where after_numbers_ = Where::ElementEnd;
    // CartesianQuat
    std::array<bool, 2> parts_seen_{};
    std::size_t quat_member_ = 0;
    std::size_t quat_array_parts_ = 0;
    std::size_t skip_depth_ = 0;
};

bool is_json_whitespace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

std::string PathFileError::located() const {
    return message + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

std::expected<DecodedPath, PathFileError> decode_path_file(std::string_view path, std::size_t joints,
                                                           const InterruptCheck& interrupted) {
    // The OS error of a file that did not open, or did not read at `at`.
    const auto os_failure = [](int error_number, std::optional<TextPosition> at = std::nullopt) {
        PathFileError error;
        error.os_error = error_number;
        error.message = RobotException::from_os_error(error_number).message();
        if (at) {
            error.opened = true;
            error.line = at->line;
            error.column = at->column;
        }
        return std::unexpected(std::move(error));
    };
    const std::string name(path);
    if (name.find('\0') != std::string::npos) return os_failure(EINVAL);
    // Opening a FIFO waits for a writer; a signal ends that wait, and the check
    // decides whether the user asked to stop.
    UniqueFd file;
    while (!(file = UniqueFd(::open(name.c_str(), O_RDONLY | O_CLOEXEC))) && errno == EINTR) {
        if (interrupted && interrupted()) throw Interrupted();
    }
    if (!file) return os_failure(errno);

    BufferedReader reader(file.get(), interrupted);
    DecodedPath decoded(joints);
    PathHandler handler(reader, decoded);
    bool ok = json::sax_parse(ReaderIterator(reader), ReaderIterator(), &handler, json::input_format_t::json,
                              /*strict=*/false);
    if (ok) {
        while (!reader.at_end()) {
            const char c = reader.peek();
            reader.advance();
            if (!is_json_whitespace(c)) {
                handler.trailing_characters();
                ok = false;
                break;
            }
        }
    }
    // A file that opened but could not be read (a directory, an I/O error).
    if (reader.error() != 0) return os_failure(reader.error(), reader.position());
    if (!ok) return std::unexpected(handler.error());
    return decoded;
}

Result<DecodedPath> read_path_file(std::string_view path, std::size_t joints, const InterruptCheck& interrupted) {
    auto decoded = decode_path_file(path, joints, interrupted);
    if (decoded) return std::move(*decoded);
    // Only a failure to open is the caller's NetworkError; a file that opened but
    // could not be read, or whose content is malformed, fails the decoding.
    const PathFileError& error = decoded.error();
    if (!error.opened) return std::unexpected(RobotException::from_os_error(error.os_error));
    fault_with(error.located());
}

}  // namespace robot_behavior
