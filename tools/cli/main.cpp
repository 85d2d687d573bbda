// viruzor-cli: runs controller operations by name through the command registry.
//
//   viruzor-cli [--host H] [--port P] [--trace] OPERATION [ARGS...]   one operation
//   viruzor-cli [--host H] [--port P] [--trace]              "operation args" lines from stdin
//   viruzor-cli --list | --help
//
// Exit status: 0 done, 1 robot or controller error, 2 usage error.
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <cstdint>
#include <iostream>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "viruzor/registry.hpp"
#include "viruzor/wire_trace.hpp"

namespace {

using viruzor::CommandEntry;
using viruzor::RobotImpl;
using robot_behavior::ExceptionKind;

enum Exit { done = 0, robot_failure = 1, usage_failure = 2 };

constexpr std::string_view usage_text = R"(usage: viruzor-cli [--host H] [--port P] [--trace] OPERATION [ARGS...]
       viruzor-cli [--host H] [--port P] [--trace]   (operations from standard input)
       viruzor-cli --list | --help

Runs controller operations by name and prints their results as text.
  --host H   controller address (default 127.0.0.1)
  --port P   controller port (default 10003)
  --trace    print each request and reply to standard error, with the time
             and the exchange's duration (as VIRUZOR_TRACE=- does)
  --list     every operation with its argument's fields and its result
  --help     this text

ARGS are the argument's fields, one word each, exactly as many as the
operation's argument has (see --list); no word may hold a comma:
  viruzor-cli state_set_override 0 50
The arguments are checked before connecting. The result prints as
comma-separated fields, or OK for operations without one.
Without OPERATION, each line of standard input is "OPERATION ARGS..."; a word
starting with # begins a comment. "list", "help" and "quit" work there too, and
a prompt shows when it is a terminal. The controller is connected to when the
first operation runs; if that fails, nothing more runs. Any other line that
fails is reported and the next one runs.

Exit status: 0 done, 1 robot or controller error, 2 usage error; for lines
from standard input the worst of them, where 1 outranks 2.
)";

// ---- argument shapes ----------------------------------------------------------

// An argument type as the console shows it: its type name, a record as its short
// name and its members' names and types, e.g. RelJ{axis: u8, positive: bool, distance: f64}.
template <class T>
struct Shape {
    static std::string text() { return std::string(viruzor::Serde<T>::name); }
};

template <class... Ts>
std::string shapes_of() {
    std::string out;
    ((out += (out.empty() ? "" : ", ") + Shape<Ts>::text()), ...);
    return out;
}

template <viruzor::Record R>
struct Shape<R> {
    static std::string text() {
        static_assert(std::tuple_size_v<decltype(R::members)> == R::member_names.size(), "one name per member");
        std::string out(R::record_name);
        out += '{';
        std::apply(
            [&out](auto... pointers) {
                std::size_t index = 0;
                ((out += std::string(index == 0 ? "" : ", ") + std::string(R::member_names[index]) + ": " +
                         Shape<typename viruzor::detail::member_type<decltype(pointers)>::type>::text(),
                  ++index),
                 ...);
            },
            R::members);
        return out + '}';
    }
};

template <class... Ts>
struct Shape<std::tuple<Ts...>> {
    static std::string text() { return '(' + shapes_of<Ts...>() + ')'; }
};

template <class A, class B>
struct Shape<std::pair<A, B>> {
    static std::string text() { return '(' + shapes_of<A, B>() + ')'; }
};

// What each operation's argument text must hold: its field count and its shape.
struct ArgumentShape {
    std::string_view operation;
    std::size_t fields;
    std::string (*text)();
};

// The shape of a registered operation's argument (every registered name has one).
const ArgumentShape& argument_shape(std::string_view operation) {
    using namespace viruzor;  // commands.def names its types as the library's namespace does
    static constexpr std::array shapes{
#define COMMAND(operation, Wire, Argument, Reply) \
    ArgumentShape{#operation, Serde<Argument>::fields, &Shape<Argument>::text},
#include "viruzor/commands.def"
    };
    return *std::ranges::find(shapes, operation, &ArgumentShape::operation);
}

// ---- operations ---------------------------------------------------------------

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
        line.append(argument_shape(entry->name).text()).append(" -> ").append(entry->reply_type);
        std::cout << line << '\n';
    }
}

// The connection is opened on the first operation that needs it.
class Controller {
public:
    Controller(std::string host, std::uint16_t port, bool trace) : host_(std::move(host)), port_(port) {
        if (trace) robot_.set_observer(viruzor::trace_to_stderr());
    }

    // The connected command layer, or nullptr after printing why there is none.
    RobotImpl* robot() {
        if (!connected_) {
            if (auto connected = robot_.connect(host_, port_); !connected) {
                std::cerr << "viruzor-cli: cannot connect to " << host_ << ':' << port_ << ": "
                          << connected.error().display() << '\n';
                unreachable_ = true;
                return nullptr;
            }
            connected_ = true;
        }
        return &robot_;
    }
    // A connect failed: no later operation could run either.
    [[nodiscard]] bool unreachable() const noexcept { return unreachable_; }

private:
    std::string host_;
    std::uint16_t port_;
    RobotImpl robot_;
    bool connected_ = false;
    bool unreachable_ = false;
};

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

// Refuses an argument that does not have the operation's shape exactly: one word
// per field, none holding a comma (a comma would split a text field in two), and
// fields that decode. Decoding runs the handler on a command layer that was never
// connected: it decodes the text, then fails for want of a connection.
bool has_its_shape(const CommandEntry& entry, const std::vector<std::string_view>& words) {
    const auto& shape = argument_shape(entry.name);
    const auto comma = std::ranges::find_if(words, [](std::string_view w) { return w.contains(','); });
    if (words.size() != shape.fields || comma != words.end()) {
        std::cerr << "viruzor-cli: " << entry.name << " takes " << shape.text() << ": " << shape.fields << " field"
                  << (shape.fields == 1 ? "" : "s") << ", one word each; ";
        if (comma != words.end()) std::cerr << "a word may not hold ',': " << *comma << '\n';
        else std::cerr << "got " << words.size() << " word" << (words.size() == 1 ? "" : "s") << '\n';
        return false;
    }
    RobotImpl offline;
    const auto decoded = entry.handler(offline, join_fields(words));
    if (!decoded && decoded.error().kind() == ExceptionKind::DeserializeError) {
        std::cerr << "viruzor-cli: " << entry.name << ": " << decoded.error().display() << '\n';
        return false;
    }
    return true;
}

// Checks the operation and its argument, then runs it on the controller.
Exit run(Controller& controller, std::string_view name, const std::vector<std::string_view>& words) {
    const CommandEntry* entry = viruzor::find_command(name);
    if (entry == nullptr) {
        std::cerr << "viruzor-cli: unknown operation " << name << " (see viruzor-cli --list)\n";
        return usage_failure;
    }
    if (!has_its_shape(*entry, words)) return usage_failure;
    RobotImpl* robot = controller.robot();
    if (robot == nullptr) return robot_failure;
    try {
        auto result = entry->handler(*robot, join_fields(words));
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

// The words of a console line, up to a word that starts a comment.
std::vector<std::string_view> split_words(std::string_view line) {
    std::vector<std::string_view> words;
    constexpr std::string_view blanks = " \t\r\n";
    for (std::size_t start = line.find_first_not_of(blanks); start != std::string_view::npos;) {
        if (line[start] == '#') break;
        const std::size_t end = std::min(line.find_first_of(blanks, start), line.size());
        words.push_back(line.substr(start, end - start));
        start = line.find_first_not_of(blanks, end);
    }
    return words;
}

// Runs every line of standard input, going on after a failed one; the worst
// outcome decides the exit status, a robot failure outranking a usage error.
Exit console(Controller& controller) {
    const bool interactive = ::isatty(STDIN_FILENO) == 1;
    Exit worst = done;
    std::string line;
    for (;;) {
        if (interactive) std::cout << "viruzor> " << std::flush;
        if (!std::getline(std::cin, line)) break;
        const auto words = split_words(line);
        if (words.empty()) continue;
        if (words[0] == "quit" || words[0] == "exit") break;
        if (words[0] == "help") {
            std::cout << usage_text;
            continue;
        }
        if (words[0] == "list") {
            print_list();
            continue;
        }
        const Exit outcome = run(controller, words[0], {words.begin() + 1, words.end()});
        if (outcome == robot_failure || (outcome == usage_failure && worst == done)) worst = outcome;
        if (controller.unreachable()) break;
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
    bool trace = false;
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
        if (flag == "--trace") {
            trace = true;
            continue;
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
    Controller controller(host, port, trace);
    if (i == args.size()) return console(controller);
    return run(controller, args[i], {args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end()});
}
