/*
 * Builds what Tab offers at the console prompt from the command registry, and one readable label
 * per flat field of an argument by parsing the shape's text. complete splits the line at the
 * cursor into earlier words and a last, possibly empty, word. For the first word it matches
 * operation names, wire names and console words. For a later word it uses the word count to pick
 * the argument field being filled, offering true or false for a boolean and otherwise a note built
 * from field_labels, which ShapeReader produces.
 */
#include "completion.hpp"

#include <algorithm>
#include <array>
#include <cctype>

#include "viruzor/command.hpp"

namespace viruzor::cli {
namespace {

// A word ends at any of these, so split_words and complete treat a tab like a space.
constexpr std::string_view blanks = " \t\r\n";
// The console's own words, beside the operations.
constexpr std::array<std::string_view, 4> console_words{"exit", "help", "list", "quit"};
constexpr std::array<std::string_view, 2> truth_words{"false", "true"};

// Reads a shape's text (shape.hpp: "(u8, RelJ{axis: u8, positive: bool, distance:
// f64})", "[f64; 6]", "f64") into the labels of its flat fields.
class ShapeReader {
public:
    explicit ShapeReader(std::string_view text) : text_(text) {}

    // Appends one label per scalar leaf, depth first, in text order. A parenthesized list reads
    // every item at the same path, so a tuple adds no name, and a record's name before '{' is
    // dropped while its members' names join the path: "(u8, RelJ{axis: u8, positive: bool})" gives
    // "u8", "axis: u8", "positive: bool". Returns false at the first unexpected character,
    // possibly leaving partial labels in out.
    bool read(const std::string& path, std::vector<std::string>& out) {
        skip_blanks();
        if (eat('(')) return list(')', [&] { return read(path, out); });
        if (eat('[')) {
            std::vector<std::string> element;
            // The element is read with an empty path so that indexed can prefix each copy: "[f64;
            // 3]" gives "[0]: f64", "[1]: f64", "[2]: f64".
            if (!read("", element)) return false;
            skip_blanks();
            if (!eat(';')) return false;
            const std::size_t count = number();
            // number returns 0 when no digit follows, so a missing count fails here too.
            if (count == 0 || !eat(']')) return false;
            for (std::size_t i = 0; i < count; ++i)
                for (const std::string& label : element) out.push_back(indexed(path, i, label));
            return true;
        }
        const std::string_view name = word();
        if (name.empty()) return false;
        if (eat('{')) {
            return list('}', [&] {
                skip_blanks();
                const std::string_view member = word();
                if (member.empty() || !eat(':')) return false;
                return read(path.empty() ? std::string(member) : path + '.' + std::string(member), out);
            });
        }
        out.push_back(path.empty() ? std::string(name) : path + ": " + std::string(name));
        return true;
    }

    [[nodiscard]] bool at_end() {
        skip_blanks();
        return at_ == text_.size();
    }

private:
    // Element `index` of the array at `path`, whose element reads `label`:
    // "joint[2]: f64", "[2]: f64", "points[2].x: f64", "grid[2][1]: f64".
    static std::string indexed(const std::string& path, std::size_t index, const std::string& label) {
        const std::string place = path + '[' + std::to_string(index) + ']';
        if (label.find(':') == std::string::npos) return place + ": " + label;  // a scalar
        if (label.starts_with('[')) return place + label;                       // an inner array's element
        return place + '.' + label;                                             // a member
    }

    template <class Item>
    bool list(char close, Item item) {
        for (;;) {
            if (!item()) return false;
            skip_blanks();
            if (eat(close)) return true;
            if (!eat(',')) return false;
        }
    }

    // Only spaces are skipped; a tab in the shape text makes the read fail.
    void skip_blanks() {
        while (at_ < text_.size() && text_[at_] == ' ') ++at_;
    }
    bool eat(char c) {
        skip_blanks();
        if (at_ == text_.size() || text_[at_] != c) return false;
        ++at_;
        return true;
    }
    std::string_view word() {
        skip_blanks();
        const std::size_t start = at_;
        while (at_ < text_.size() && (std::isalnum(static_cast<unsigned char>(text_[at_])) != 0 || text_[at_] == '_'))
            ++at_;
        return text_.substr(start, at_ - start);
    }
    std::size_t number() {
        skip_blanks();
        std::size_t value = 0;
        while (at_ < text_.size() && std::isdigit(static_cast<unsigned char>(text_[at_])) != 0)
            value = value * 10 + static_cast<std::size_t>(text_[at_++] - '0');
        return value;
    }

    std::string_view text_;
    std::size_t at_ = 0;
};

template <class Names>
void add_matching(std::vector<std::string>& out, const Names& names, std::string_view prefix) {
    for (const auto& name : names)
        if (std::string_view(name).starts_with(prefix)) out.emplace_back(name);
}

}  // namespace

std::vector<std::string> field_labels(const PayloadShape& shape) {
    std::vector<std::string> labels;
    const std::string text = shape.text();
    // The reader would refuse this empty list, so a shape without fields returns no labels
    // directly.
    if (text == "()") return labels;
    ShapeReader reader(text);
    // Trailing text, a parse failure or a label count different from the shape's field count all
    // give no labels, so a label's index always matches its field's index.
    if (!reader.read("", labels) || !reader.at_end() || labels.size() != shape.fields.size()) labels.clear();
    return labels;
}

std::vector<std::string_view> split_words(std::string_view line) {
    std::vector<std::string_view> words;
    for (std::size_t start = line.find_first_not_of(blanks); start != std::string_view::npos;) {
        // Only a word that begins with '#' ends the line; a '#' inside a word stays part of it.
        if (line[start] == '#') break;
        // find_first_of gives npos for the final word, and min clamps that to the line's end.
        const std::size_t end = std::min(line.find_first_of(blanks, start), line.size());
        words.push_back(line.substr(start, end - start));
        start = line.find_first_not_of(blanks, end);
    }
    return words;
}

Completion complete(std::string_view before_cursor) {
    Completion completion;
    // An empty last word (the line ends in a blank) is a prefix of every candidate, so all of them
    // are offered.
    const std::size_t blank = before_cursor.find_last_of(blanks);
    const std::string_view last = blank == std::string_view::npos ? before_cursor : before_cursor.substr(blank + 1);
    const auto earlier = split_words(before_cursor.substr(0, before_cursor.size() - last.size()));
    // The whole text is searched, so a '#' even inside a word stops completion, unlike
    // split_words.
    if (last.starts_with('#') || before_cursor.contains('#')) return completion;  // inside a comment
    if (earlier.empty()) {
        for (const CommandEntry& entry : command_entries()) {
            if (entry.name.starts_with(last)) completion.words.emplace_back(entry.name);
            if (wire_name(entry.command).starts_with(last)) completion.words.emplace_back(wire_name(entry.command));
        }
        add_matching(completion.words, console_words, last);
        // Sorting then unique removes repeats, such as an operation name that equals its wire
        // name.
        std::ranges::sort(completion.words);
        const auto [first, end] = std::ranges::unique(completion.words);
        completion.words.erase(first, end);
        return completion;
    }
    const auto command = command_by_wire_or_operation_name(earlier.front());
    const CommandEntry* entry = command ? command_entry(*command) : nullptr;
    if (entry == nullptr) return completion;
    // earlier.front() is the operation, so for "op 7 " earlier is {"op", "7"} and the empty last
    // word fills field 1, the second.
    const std::size_t field = earlier.size() - 1;  // the field the last word fills
    const auto labels = field_labels(entry->argument);
    const std::size_t fields = entry->argument.fields.size();
    if (field >= fields) {
        completion.note = std::string(entry->name) + " takes " + std::to_string(fields) + " field" +
                          (fields == 1 ? "" : "s") + ": " + entry->argument.text();
        return completion;
    }
    if (entry->argument.fields[field] == "bool") add_matching(completion.words, truth_words, last);
    // The note lists this field and every later one only when no truth word matched, so a boolean
    // field shows candidates instead.
    if (completion.words.empty() && !labels.empty()) {
        // This field and the ones after it, by name.
        for (std::size_t i = field; i < labels.size(); ++i) {
            if (i != field) completion.note += "  ";
            completion.note += labels[i];
        }
    }
    return completion;
}

}  // namespace viruzor::cli
