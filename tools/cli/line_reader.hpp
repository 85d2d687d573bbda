// Where the console's lines come from. On a terminal: libedit (loaded at run time
// where the machine has it), with a prompt, line editing and a history kept between
// sessions in the user's state folder ($XDG_STATE_HOME, else ~/.local/state:
// viruzor/history); without libedit, the prompt and plain lines. Otherwise (a
// pipe, a file): plain lines, read exactly as they are. With libedit, Tab asks
// the completer given (completion.hpp's complete).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "completion.hpp"

namespace viruzor::cli {

class LineReader {
public:
    using Completer = std::function<Completion(std::string_view before_cursor)>;

    explicit LineReader(Completer completer = {});
    LineReader(const LineReader&) = delete;
    LineReader& operator=(const LineReader&) = delete;
    ~LineReader();

    // The next line without its end, or nothing at the end of the input.
    std::optional<std::string> next();
    // Adds the line, without trailing blanks, to the history (and its file) at
    // once, so that a console that is killed still remembers it; nothing without
    // line editing.
    void remember(const std::string& text);
    [[nodiscard]] bool interactive() const noexcept { return terminal_; }

private:
    struct Editor;
    bool terminal_ = false;
    std::unique_ptr<Editor> editor_;  // null unless standard input is a terminal and libedit is there
};

}  // namespace viruzor::cli
