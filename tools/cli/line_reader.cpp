#include "line_reader.hpp"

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

char* prompt(EditLine*) {
    static char text[] = "viruzor> ";
    return text;
}

}  // namespace

struct LineReader::Editor {
    EditLine* line = nullptr;
    History* history = nullptr;
    HistEvent event{};
    std::string path = history_path();

    Editor() {
        std::setlocale(LC_CTYPE, "");  // libedit reads characters in the terminal's encoding
        history = history_init();
        line = el_init("viruzor-cli", stdin, stdout, stderr);
        ::history(history, &event, H_SETSIZE, history_size);
        ::history(history, &event, H_SETUNIQUE, 1);
        if (!path.empty()) ::history(history, &event, H_LOAD, path.c_str());
        el_set(line, EL_EDITOR, "emacs");
        el_set(line, EL_SIGNAL, 1);  // the terminal is restored when a signal ends the console
        el_set(line, EL_PROMPT, prompt);
        el_set(line, EL_HIST, ::history, history);
        el_source(line, nullptr);  // the user's ~/.editrc
    }
    Editor(const Editor&) = delete;
    Editor& operator=(const Editor&) = delete;
    ~Editor() {
        el_end(line);
        history_end(history);
    }

    // Kept at once, so that a console that is killed still remembers.
    void remember(const std::string& text) {
        ::history(history, &event, H_ENTER, text.c_str());
        if (!path.empty()) ::history(history, &event, H_SAVE, path.c_str());
    }
};

LineReader::LineReader() {
    if (::isatty(STDIN_FILENO) == 1) editor_ = std::make_unique<Editor>();
}

LineReader::~LineReader() = default;

std::optional<std::string> LineReader::next() {
    if (!editor_) {
        std::string text;
        if (!std::getline(std::cin, text)) return std::nullopt;
        return text;
    }
    std::cout << std::flush;
    int count = 0;
    const char* got = el_gets(editor_->line, &count);
    if (got == nullptr || count <= 0) return std::nullopt;
    std::string text(got, static_cast<std::size_t>(count));
    if (text.ends_with('\n')) text.pop_back();
    if (text.find_first_not_of(" \t\r") != std::string::npos) editor_->remember(text);
    return text;
}

}  // namespace viruzor::cli
