/*
 * Loads an arm model from a JSON file and writes models and positions back as JSON. read_text
 * gathers the bytes with POSIX calls, and read_document feeds them to the library's SAX parser
 * through CountingIterator. The iterator's shared counter tells DocumentReader how far parsing
 * got, so a duplicate member or a syntax error becomes a line and a column. DocumentReader builds
 * the document from the parser's events, and load_model then requires six rows of finite numbers,
 * taking the name only when it is a string.
 */
#include "model.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <iterator>
#include <vector>

#include "dry_run.hpp"
#include "robot_behavior/path_file.hpp"
#include "robot_behavior/unique_fd.hpp"

namespace viruzor::view {
namespace {

// The order matches member(): read_row and to_json both walk this array, so index i names the same
// field in the JSON and in the row.
constexpr std::array<std::string_view, 4> row_members{"a", "alpha", "d", "theta_offset"};

double& member(arm::DhRow& row, std::size_t i) {
    std::array<double*, 4> members{&row.a, &row.alpha, &row.d, &row.theta_offset};
    return *members[i];
}

std::expected<arm::DhRow, std::string> read_row(const nlohmann::json& entry, std::size_t index) {
    const std::string where = "joints[" + std::to_string(index) + "]";
    if (!entry.is_object()) return std::unexpected(where + " is not an object");
    arm::DhRow row{};
    for (std::size_t i = 0; i < row_members.size(); ++i) {
        const auto found = entry.find(row_members[i]);
        // An integer also passes is_number and is read as a double; a missing, non-numeric or
        // non-finite value refuses the whole row.
        if (found == entry.end() || !found->is_number() || !std::isfinite(found->get<double>()))
            return std::unexpected(where + " needs a finite number \"" + std::string(row_members[i]) + "\"");
        member(row, i) = found->get<double>();
    }
    return row;
}

using nlohmann::json;
using robot_behavior::UniqueFd;

// The JSON library reads the file's text through this iterator, which keeps how
// far it has read, so that an error can say where.
class CountingIterator {
public:
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = char;

    CountingIterator() = default;
    CountingIterator(std::string_view text, std::size_t& read) : text_(text), read_(&read) {}

    // Every copy reads through the same counter, so incrementing any one of them moves all of
    // them.
    char operator*() const { return text_[*read_]; }
    CountingIterator& operator++() {
        ++*read_;
        return *this;
    }
    CountingIterator operator++(int) {
        auto before = *this;
        ++*read_;
        return before;
    }
    // The default-constructed iterator is the end.
    friend bool operator==(const CountingIterator& a, const CountingIterator& b) {
        // Whichever side has a counter decides: it is at the end once the counter reaches the
        // text's size, e.g. 2 for "{}", and two end iterators are equal.
        const CountingIterator& reading = a.read_ != nullptr ? a : b;
        return reading.read_ == nullptr || *reading.read_ >= reading.text_.size();
    }

private:
    std::string_view text_;
    std::size_t* read_ = nullptr;
};

// Builds the document from the parser's events, refusing a member named twice in
// one object (the library would keep one of them without a word), as path files do.
class DocumentReader {
public:
    // read_ is the counter the iterators advance, so a failure in key() is placed where the parser
    // has got to.
    DocumentReader(std::string_view text, const std::size_t& read) : text_(text), read_(read) {}

    bool null() { return add(nullptr); }
    bool boolean(bool value) { return add(value); }
    bool number_integer(json::number_integer_t value) { return add(value); }
    bool number_unsigned(json::number_unsigned_t value) { return add(value); }
    bool number_float(json::number_float_t value, const std::string&) { return add(value); }
    bool string(std::string& value) { return add(std::move(value)); }
    bool binary(json::binary_t& value) { return add(json::binary(std::move(value))); }
    bool start_object(std::size_t) { return open(json::object()); }
    bool start_array(std::size_t) { return open(json::array()); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }
    bool key(std::string& name) {
        // Each member is stored as soon as its value arrives, so an earlier one with this name is
        // already in the innermost object: {"a":1,"a":2} fails at the second key.
        if (open_.back()->contains(name)) return fail("duplicate member \"" + name + '"', read_);
        key_ = std::move(name);
        return true;
    }
    bool parse_error(std::size_t position, const std::string&, const json::exception& error) {
        // what() reads "[json.exception.<kind>.<id>] ", then for syntax errors
        // "parse error at line L, column C: ", then what is wrong: the place is ours.
        std::string_view text = error.what();
        if (const auto close = text.find("] "); close != std::string_view::npos) text.remove_prefix(close + 2);
        if (text.starts_with("parse error")) {
            if (const auto colon = text.find(": "); colon != std::string_view::npos) text.remove_prefix(colon + 2);
        }
        return fail(std::string(text), position);  // the library's count, which gives back a character read ahead
    }

    json& document() { return document_; }
    [[nodiscard]] const robot_behavior::PathFileError& error() const { return error_; }

private:
    bool add(json value) {
        if (open_.empty()) document_ = std::move(value);
        else if (open_.back()->is_object()) (*open_.back())[key_] = std::move(value);
        else open_.back()->push_back(std::move(value));
        return true;
    }
    // Each pushed pointer is to the value stored in its parent; only the innermost container
    // grows, so the pointers beneath it on the stack stay valid.
    bool open(json container) {
        if (open_.empty()) {
            document_ = std::move(container);
            open_.push_back(&document_);
        } else if (open_.back()->is_object()) {
            open_.push_back(&((*open_.back())[key_] = std::move(container)));
        } else {
            open_.back()->push_back(std::move(container));
            open_.push_back(&open_.back()->back());
        }
        return true;
    }
    bool close() {
        open_.pop_back();
        return true;
    }
    // At the `read`th character.
    bool fail(std::string message, std::size_t read) {
        // The parser's count can run past the text, so it is clamped first.
        const std::size_t at = std::min(read, text_.size());
        const std::string_view before = text_.substr(0, at);
        const std::size_t line_start = before.rfind('\n') == std::string_view::npos ? 0 : before.rfind('\n') + 1;
        error_.opened = true;
        error_.message = std::move(message);
        error_.line = static_cast<std::size_t>(std::ranges::count(before, '\n')) + 1;
        error_.column = std::max<std::size_t>(at - line_start, 1);
        return false;
    }

    std::string_view text_;
    const std::size_t& read_;
    json document_;
    std::vector<json*> open_;  // the containers being filled, innermost last
    std::string key_;
    robot_behavior::PathFileError error_;
};

// The file's bytes, or the OS error that stopped them. A FIFO is read as any file
// (the program's stop signals are not yet taken when the model is read).
std::expected<std::string, robot_behavior::PathFileError> read_text(const std::string& path) {
    robot_behavior::PathFileError error;
    const UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    // errno is taken right after open, before any other call can change it; it only matters when
    // open failed.
    error.os_error = errno;
    if (!file) return std::unexpected(error);
    // Errors past this point are marked as arising after a successful open.
    error.opened = true;
    struct stat status{};
    // Opening a directory read-only succeeds, so a directory is caught here and reported as
    // EISDIR.
    if (::fstat(file.get(), &status) == 0 && S_ISDIR(status.st_mode)) {
        error.os_error = EISDIR;
        return std::unexpected(error);
    }
    std::string text;
    std::array<char, 8192> chunk{};
    for (;;) {
        const ssize_t n = ::read(file.get(), chunk.data(), chunk.size());
        // A read of zero bytes is the end of the file; an interrupted read is retried, and any
        // other failure reports its errno.
        if (n == 0) return text;
        if (n > 0) text.append(chunk.data(), static_cast<std::size_t>(n));
        else if (errno != EINTR) break;
    }
    error.os_error = errno;
    return std::unexpected(error);
}

// The file's JSON document, or why it is not one, as one line that starts with the file's name.
std::expected<json, std::string> read_document(const std::string& path) {
    const auto text = read_text(path);
    if (!text) return std::unexpected(file_problem(path, text.error()));
    std::size_t read = 0;
    DocumentReader reader(*text, read);
    // strict makes any text after the document an error, and a false return from a reader callback
    // ends parsing.
    if (!json::sax_parse(CountingIterator(*text, read), CountingIterator(), &reader, json::input_format_t::json,
                         /*strict=*/true))
        return std::unexpected(file_problem(path, reader.error()));
    return std::move(reader.document());
}

}  // namespace

Frames ArmModel::frames(const Joints& joints) const { return arm::dh_frames(rows, joints); }

std::string json_text(const nlohmann::json& document) {
    // Compact output (indent -1); invalid UTF-8 in strings is replaced instead of throwing.
    return document.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

nlohmann::json ArmModel::to_json() const {
    auto joints = nlohmann::json::array();
    for (arm::DhRow row : rows) {
        auto entry = nlohmann::json::object();
        for (std::size_t i = 0; i < row_members.size(); ++i) entry[std::string(row_members[i])] = member(row, i);
        joints.push_back(std::move(entry));
    }
    return {{"name", name}, {"joints", std::move(joints)}};
}

std::expected<ArmModel, std::string> load_model(const std::string& path) {
    auto read = read_document(path);
    if (!read) return std::unexpected(std::move(read.error()));
    const json& document = *read;
    const auto joints = document.find("joints");
    // The top level must be an object whose "joints" array has exactly six entries; other members
    // are ignored.
    if (!document.is_object() || joints == document.end() || !joints->is_array() || joints->size() != 6)
        return std::unexpected(path + ": needs \"joints\", an array of six rows");
    ArmModel model;
    // A missing or non-string name leaves the model's default name.
    if (const auto name = document.find("name"); name != document.end() && name->is_string()) model.name = *name;
    for (std::size_t i = 0; i < model.rows.size(); ++i) {
        auto row = read_row((*joints)[i], i);
        if (!row) return std::unexpected(path + ": " + row.error());
        model.rows[i] = *row;
    }
    return model;
}

nlohmann::json position_json(const Eigen::Vector3d& at) {
    // Rounds to a thousandth of a mm, so 12.34567 gives 12.346; adding 0.0 turns -0.0 into 0.0, so
    // -0.0004 is written as 0.
    auto micrometres = [](double mm) { return std::round(mm * 1000.0) / 1000.0 + 0.0; };
    return {micrometres(at.x()), micrometres(at.y()), micrometres(at.z())};
}

nlohmann::json origins_json(const Frames& frames) {
    auto out = nlohmann::json::array();
    for (const auto& frame : frames) out.push_back(position_json(frame.translation()));
    return out;
}

}  // namespace viruzor::view
