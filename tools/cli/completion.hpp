// What Tab offers at the console's prompt, from the command registry: the first
// word completes to an operation name, a wire name or one of the console's own
// words (list, help, quit); a later word fills a field of the operation's
// argument, shown by its name and type (RelJ's "axis: u8"), and a boolean field
// completes to true or false.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "viruzor/registry.hpp"

namespace viruzor::cli {

struct Completion {
    std::vector<std::string> words;  // whole words that the last word of the line may become
    std::string note;                // shown where no word is offered, e.g. "axis: u8  positive: bool"
};

// For the line up to the cursor: what its last (possibly empty) word may become.
[[nodiscard]] Completion complete(std::string_view before_cursor);

// One label per field of the argument's text, in order: a record member by its
// name and type ("axis: u8"), an array element by its index ("joint[2]: f64"), a
// field without a name by its type ("u8"). Empty if the shape's text does not
// read as fields.
[[nodiscard]] std::vector<std::string> field_labels(const PayloadShape& shape);

// The words of a console line, up to a word that starts a comment.
[[nodiscard]] std::vector<std::string_view> split_words(std::string_view line);

}  // namespace viruzor::cli
