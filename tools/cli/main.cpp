// viruzor-cli: runs controller operations by name through the command registry.
//
//   viruzor-cli [--host H] [--port P] OPERATION [ARGS...]   one operation
//   viruzor-cli [--host H] [--port P]                       "operation args" lines from stdin
//   viruzor-cli --list | --help
//
// Exit status: 0 done, 1 robot or controller error, 2 usage error.
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "viruzor/registry.hpp"

namespace {

using viruzor::CommandEntry;
using viruzor::RobotImpl;
using robot_behavior::ExceptionKind;

enum Exit { done = 0, robot_failure = 1, usage_failure = 2 };

constexpr std::string_view usage_text = R"(usage: viruzor-cli [--host H] [--port P] OPERATION [ARGS...]
       viruzor-cli [--host H] [--port P]        (operations from standard input)
       viruzor-cli --list | --help

Runs controller operations by name and prints their results as text.
  --host H   controller address (default 127.0.0.1)
  --port P   controller port (default 10003)
  --list     every operation with its argument and result shape
  --help     this text

ARGS are the argument's fields, given as separate words or joined by commas:
  viruzor-cli state_set_override 0 50     is the same as
  viruzor-cli state_set_override 0,50
The result prints as comma-separated fields, or OK for operations without one.
Without OPERATION, each line of standard input is "OPERATION ARGS..." (a prompt
shows when it is a terminal; "list", "help" and "quit" work there too).

Exit status: 0 done, 1 robot or controller error, 2 usage error.
)";

std::vector<const CommandEntry*> operations_by_name() {
    std::vector<const CommandEntry*> all;
    for (const CommandEntry* entry = viruzor::registry_head(); entry != nullptr; entry = entry->next)
        all.push_back(entry);
    std::ranges::sort(all, {}, &CommandEntry::name);
    return all;
}

void print_list() {
    const auto all = operations_by_name();
    std::size_t width = 0;
    for (const CommandEntry* entry : all) width = std::max(width, entry->name.size());
    for (const CommandEntry* entry : all) {
        std::string line(entry->name);
        line.append(width + 2 - entry->name.size(), ' ');
        line.append(entry->argument_type).append(" -> ").append(entry->reply_type);
        std::cout << line << '\n';
    }
}

std::string join_fields(const std::vector<std::string_view>& words) {
    std::string text;
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (i != 0) text += ',';
        text += words[i];
    }
    return text;
}

// A wrong argument is the user's mistake; everything else came from the
// connection or the controller.
Exit exit_for(const robot_behavior::RobotException& error) {
    const bool bad_argument =
        error.kind() == ExceptionKind::DeserializeError || error.kind() == ExceptionKind::InvalidInstruction;
    return bad_argument ? usage_failure : robot_failure;
}

Exit run(RobotImpl& robot, std::string_view name, const std::vector<std::string_view>& words) {
    const CommandEntry* entry = viruzor::find_command(name);
    if (entry == nullptr) {
        std::cerr << "viruzor-cli: unknown operation " << name << " (see viruzor-cli --list)\n";
        return usage_failure;
    }
    try {
        auto result = entry->handler(robot, join_fields(words));
        if (!result) {
            std::cerr << "viruzor-cli: " << name << ": " << result.error().display() << '\n';
            return exit_for(result.error());
        }
        std::cout << (result->empty() ? "OK" : *result) << '\n';
        return done;
    } catch (const robot_behavior::InternalFault& fault) {
        std::cerr << "viruzor-cli: " << name << ": " << fault.text() << '\n';
        return robot_failure;
    }
}

std::vector<std::string_view> split_words(std::string_view line) {
    std::vector<std::string_view> words;
    constexpr std::string_view blanks = " \t\r\n";
    for (std::size_t start = line.find_first_not_of(blanks); start != std::string_view::npos;) {
        const std::size_t end = std::min(line.find_first_of(blanks, start), line.size());
        words.push_back(line.substr(start, end - start));
        start = line.find_first_not_of(blanks, end);
    }
    return words;
}

// Runs every line of standard input; the worst outcome decides the exit status.
Exit console(RobotImpl& robot) {
    const bool interactive = ::isatty(STDIN_FILENO) == 1;
    Exit worst = done;
    std::string line;
    for (;;) {
        if (interactive) std::cout << "viruzor> " << std::flush;
        if (!std::getline(std::cin, line)) break;
        const auto words = split_words(line);
        if (words.empty() || words[0].starts_with('#')) continue;
        if (interactive && (words[0] == "quit" || words[0] == "exit")) break;
        if (interactive && words[0] == "help") {
            std::cout << usage_text;
            continue;
        }
        if (interactive && words[0] == "list") {
            print_list();
            continue;
        }
        const Exit outcome = run(robot, words[0], {words.begin() + 1, words.end()});
        if (outcome == robot_failure || (outcome == usage_failure && worst == done)) worst = outcome;
    }
    if (interactive) std::cout << '\n';
    return worst;
}

Exit usage_error(std::string_view message) {
    std::cerr << "viruzor-cli: " << message << "\n\n" << usage_text;
    return usage_failure;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string_view> args(argv + 1, argv + argc);
    std::string host = "127.0.0.1";
    std::uint16_t port = 10003;
    std::size_t i = 0;
    for (; i < args.size() && args[i].starts_with("--"); ++i) {
        const std::string_view flag = args[i];
        if (flag == "--help") {
            std::cout << usage_text;
            return done;
        }
        if (flag == "--list") {
            print_list();
            return done;
        }
        if (flag != "--host" && flag != "--port") return usage_error("unknown option " + std::string(flag));
        if (i + 1 >= args.size()) return usage_error("missing value after " + std::string(flag));
        const std::string_view value = args[++i];
        if (flag == "--host") {
            host = value;
            continue;
        }
        auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), port);
        if (error != std::errc{} || end != value.data() + value.size() || port == 0)
            return usage_error("bad port " + std::string(value));
    }
    std::optional<std::string_view> operation;
    if (i < args.size()) {
        operation = args[i];
        if (viruzor::find_command(*operation) == nullptr) {
            std::cerr << "viruzor-cli: unknown operation " << *operation << " (see viruzor-cli --list)\n";
            return usage_failure;
        }
    }

    RobotImpl robot;
    if (auto connected = robot.network.connect(host, port); !connected) {
        std::cerr << "viruzor-cli: cannot connect to " << host << ':' << port << ": " << connected.error().display()
                  << '\n';
        return robot_failure;
    }
    if (!operation) return console(robot);
    return run(robot, *operation, {args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end()});
}
