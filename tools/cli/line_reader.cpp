#include "line_reader.hpp"

#include <dlfcn.h>
#include <histedit.h>
#include <sys/stat.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string_view>
#include <system_error>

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

    Libedit() {
        for (const char* name : {"libedit.so.2", "libedit.so"}) {
            handle = ::dlopen(name, RTLD_NOW | RTLD_LOCAL);
            if (handle != nullptr) break;
        }
        if (handle == nullptr) return;
        const bool found = take(history_init, "history_init") && take(history, "history") &&
                           take(history_end, "history_end") && take(el_init, "el_init") && take(el_set, "el_set") &&
                           take(el_source, "el_source") && take(el_gets, "el_gets") && take(el_end, "el_end");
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

}  // namespace

struct LineReader::Editor {
    Libedit& edit;
    EditLine* line = nullptr;
    History* history = nullptr;
    HistEvent event{};
    std::string path = history_path();

    explicit Editor(Libedit& library) : edit(library) {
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
        edit.el_source(line, nullptr);  // the user's ~/.editrc
    }
    Editor(const Editor&) = delete;
    Editor& operator=(const Editor&) = delete;
    ~Editor() {
        edit.el_end(line);
        edit.history_end(history);
    }

    // Kept at once, so that a console that is killed still remembers.
    void remember(const std::string& text) {
        edit.history(history, &event, H_ENTER, text.c_str());
        if (!path.empty()) edit.history(history, &event, H_SAVE, path.c_str());
    }
};

LineReader::LineReader() : terminal_(::isatty(STDIN_FILENO) == 1) {
    if (!terminal_) return;
    static Libedit library;  // loaded once, kept for the life of the process
    if (library.loaded()) editor_ = std::make_unique<Editor>(library);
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
    if (text.find_first_not_of(" \t\r") != std::string::npos) editor_->remember(text);
    return text;
}

}  // namespace viruzor::cli
