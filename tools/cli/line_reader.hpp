// Where the console's lines come from. On a terminal: libedit, with a prompt, line
// editing and a history kept between sessions in the user's state folder
// ($XDG_STATE_HOME, else ~/.local/state: viruzor/history). Otherwise (a pipe, a
// file): plain lines, read exactly as they are.
#pragma once

#include <memory>
#include <optional>
#include <string>

namespace viruzor::cli {

class LineReader {
public:
    LineReader();
    LineReader(const LineReader&) = delete;
    LineReader& operator=(const LineReader&) = delete;
    ~LineReader();

    // The next line without its end, or nothing at the end of the input.
    std::optional<std::string> next();
    [[nodiscard]] bool interactive() const noexcept { return editor_ != nullptr; }

private:
    struct Editor;
    std::unique_ptr<Editor> editor_;  // null unless standard input is a terminal
};

}  // namespace viruzor::cli
