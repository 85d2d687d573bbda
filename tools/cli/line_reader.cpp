#include "line_reader.hpp"

#include <dlfcn.h>
#include <histedit.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string_view>
#include <system_error>
#include <vector>

namespace viruzor::cli {
namespace {

constexpr int history_size = 1000;

// The history file, its folder made private if missing; empty where there is no
// home to keep it in.
std::string history_path() {
    const char* state = std::getenv("XDG_STATE_HOME");
    const char* home = std::getenv("HOME");
    std::filesystem::path folder;
    if (state != nullptr && *state == '/') folder = state;  // only an absolute one counts, as for every program
    else if (home != nullptr && *home != '\0') folder = std::filesystem::path(home) / ".local" / "state";
    else return {};
    folder /= "viruzor";
    std::error_code failed;
    std::filesystem::create_directories(folder, failed);
    if (failed) return {};
    ::chmod(folder.c_str(), S_IRWXU);
    return (folder / "history").string();
}

constexpr char prompt_text[] = "viruzor> ";

char* prompt(EditLine*) {
    static char text[] = "viruzor> ";
    return text;
}

// libedit, loaded when a terminal asks for it: the console links no shared library
// beyond the C and C++ runtimes, so the wheels carry only the project's programs,
// and a machine without libedit still gets a prompt, without line editing.
struct Libedit {
    void* handle = nullptr;
    decltype(&::history_init) history_init = nullptr;
    decltype(&::history) history = nullptr;
    decltype(&::history_end) history_end = nullptr;
    decltype(&::el_init) el_init = nullptr;
    decltype(&::el_set) el_set = nullptr;
    decltype(&::el_source) el_source = nullptr;
    decltype(&::el_gets) el_gets = nullptr;
    decltype(&::el_end) el_end = nullptr;
    decltype(&::el_get) el_get = nullptr;
    decltype(&::el_line) el_line = nullptr;
    decltype(&::el_insertstr) el_insertstr = nullptr;

    Libedit() {
        for (const char* name : {"libedit.so.2", "libedit.so"}) {
            handle = ::dlopen(name, RTLD_NOW | RTLD_LOCAL);
            if (handle != nullptr) break;
        }
        if (handle == nullptr) return;
        const bool found = take(history_init, "history_init") && take(history, "history") &&
                           take(history_end, "history_end") && take(el_init, "el_init") && take(el_set, "el_set") &&
                           take(el_source, "el_source") && take(el_gets, "el_gets") && take(el_end, "el_end") &&
                           take(el_get, "el_get") && take(el_line, "el_line") && take(el_insertstr, "el_insertstr");
        if (!found) {
            ::dlclose(handle);
            handle = nullptr;
        }
    }
    Libedit(const Libedit&) = delete;
    Libedit& operator=(const Libedit&) = delete;
    ~Libedit() {
        if (handle != nullptr) ::dlclose(handle);
    }
    [[nodiscard]] bool loaded() const noexcept { return handle != nullptr; }

private:
    template <class Function>
    bool take(Function& function, const char* name) {
        function = reinterpret_cast<Function>(::dlsym(handle, name));
        return function != nullptr;
    }
};

// The longest start that all of `words` share.
std::string common_start(const std::vector<std::string>& words) {
    std::string start = words.front();
    for (const std::string& word : words)
        start.resize(static_cast<std::size_t>(std::ranges::mismatch(start, word).in1 - start.begin()));
    return start;
}

// Several candidates, in columns as wide as the terminal allows (80 assumed).
void list_words(std::FILE* out, const std::vector<std::string>& words) {
    std::size_t width = 0;
    for (const std::string& word : words) width = std::max(width, word.size() + 2);
    const std::size_t columns = std::max<std::size_t>(1, 80 / width);
    std::fputc('\n', out);
    for (std::size_t i = 0; i < words.size(); ++i) {
        std::fputs(words[i].c_str(), out);
        const bool last_in_row = (i + 1) % columns == 0 || i + 1 == words.size();
        if (last_in_row) std::fputc('\n', out);
        else std::fprintf(out, "%*s", static_cast<int>(width - words[i].size()), "");
    }
}

}  // namespace

struct LineReader::Editor {
    Libedit& edit;
    Completer completer;
    EditLine* line = nullptr;
    History* history = nullptr;
    HistEvent event{};
    std::string path = history_path();

    Editor(Libedit& library, Completer complete) : edit(library), completer(std::move(complete)) {
        std::setlocale(LC_CTYPE, "");  // libedit reads characters in the terminal's encoding
        history = edit.history_init();
        line = edit.el_init("viruzor-cli", stdin, stdout, stderr);
        edit.history(history, &event, H_SETSIZE, history_size);
        edit.history(history, &event, H_SETUNIQUE, 1);
        if (!path.empty()) edit.history(history, &event, H_LOAD, path.c_str());
        edit.el_set(line, EL_EDITOR, "emacs");
        edit.el_set(line, EL_SIGNAL, 1);  // the terminal is restored when a signal ends the console
        edit.el_set(line, EL_PROMPT, prompt);
        edit.el_set(line, EL_HIST, edit.history, history);
        if (completer) {
            edit.el_set(line, EL_CLIENTDATA, this);
            edit.el_set(line, EL_ADDFN, "viruzor-complete", "complete an operation, a wire name or a field", on_tab);
            edit.el_set(line, EL_BIND, "^I", "viruzor-complete", nullptr);
        }
        edit.el_source(line, nullptr);  // the user's ~/.editrc
    }
    Editor(const Editor&) = delete;
    Editor& operator=(const Editor&) = delete;
    ~Editor() {
        edit.el_end(line);
        edit.history_end(history);
    }

    void remember(const std::string& text) {
        edit.history(history, &event, H_ENTER, text.c_str());
        if (!path.empty()) edit.history(history, &event, H_SAVE, path.c_str());
    }

    // Tab: one candidate completes the word (and a blank follows it); several
    // complete as far as they agree, then show as a list; none show the note, if any.
    static unsigned char on_tab(EditLine* line, int) {
        Libedit& edit = library();
        void* data = nullptr;  // the editor, set as the line's client data above
        if (edit.el_get(line, EL_CLIENTDATA, &data) != 0 || data == nullptr) return CC_ERROR;
        const auto* editor = static_cast<const Editor*>(data);
        try {
            const LineInfo* info = edit.el_line(line);
            const std::string_view before(info->buffer, static_cast<std::size_t>(info->cursor - info->buffer));
            const std::size_t blank = before.find_last_of(" \t");
            const std::size_t typed = blank == std::string_view::npos ? before.size() : before.size() - blank - 1;
            const Completion offered = editor->completer(before);
            if (offered.words.empty()) {
                if (offered.note.empty()) return CC_ERROR;
                std::fprintf(stdout, "\n%s\n", offered.note.c_str());
                return CC_REDISPLAY;
            }
            const std::string start = common_start(offered.words);
            if (offered.words.size() == 1) {
                edit.el_insertstr(line, (start.substr(typed) + ' ').c_str());
                return CC_REFRESH;
            }
            if (start.size() > typed) {
                edit.el_insertstr(line, start.substr(typed).c_str());
                return CC_REFRESH;
            }
            list_words(stdout, offered.words);
            return CC_REDISPLAY;
        } catch (...) {
            return CC_ERROR;  // no memory for the candidates: the line stays as it is
        }
    }

    static Libedit& library() {
        static Libedit loaded;  // loaded once, kept for the life of the process
        return loaded;
    }
};

LineReader::LineReader(Completer completer) : terminal_(::isatty(STDIN_FILENO) == 1) {
    if (!terminal_) return;
    if (Editor::library().loaded()) editor_ = std::make_unique<Editor>(Editor::library(), std::move(completer));
}

void LineReader::remember(const std::string& text) {
    const auto end = text.find_last_not_of(" \t\r");  // a completed word's blank stays out
    if (editor_ && end != std::string::npos) editor_->remember(text.substr(0, end + 1));
}

LineReader::~LineReader() = default;

std::optional<std::string> LineReader::next() {
    if (!editor_) {
        if (terminal_) std::cout << prompt_text << std::flush;
        std::string text;
        if (!std::getline(std::cin, text)) return std::nullopt;
        return text;
    }
    std::cout << std::flush;
    int count = 0;
    const char* got = editor_->edit.el_gets(editor_->line, &count);
    if (got == nullptr || count <= 0) return std::nullopt;
    std::string text(got, static_cast<std::size_t>(count));
    if (text.ends_with('\n')) text.pop_back();
    return text;
}

}  // namespace viruzor::cli
