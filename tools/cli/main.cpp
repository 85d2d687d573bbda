// viruzor-cli: runs controller operations by name through the command registry.
//
//   viruzor-cli [--host H] [--port P] [--trace] [--fields] OPERATION [ARGS...]   one operation
//   viruzor-cli [--host H] [--port P] [--trace] [--fields]   "operation args" lines from stdin,
//                                                            edited with libedit on a terminal
//   viruzor-cli [--host H] [--port P] --replay TRACE [--timing recorded|none]
//                                              a wire trace's requests sent again, replies compared
//   viruzor-cli --list [--json] | --help
//
// Exit status: 0 done, 1 robot or controller error, 2 usage error.

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "completion.hpp"
#include "line_reader.hpp"
#include "options.hpp"
#include "replay.hpp"
#include "robot_behavior/utf8.hpp"
#include "suggest.hpp"
#include "viruzor/command.hpp"
#include "viruzor/controller_hints.hpp"
#include "viruzor/registry.hpp"
#include "viruzor/shape.hpp"
#include "viruzor/trace_writer.hpp"

namespace {

using robot_behavior::ExceptionKind;
using viruzor::CommandEntry;
using viruzor::RobotImpl;

enum Exit { done = 0, robot_failure = 1, usage_failure = 2 };

// Standard output, written line by line, that never ends the program: what
// cannot be written (stdout closed, a pipe nobody reads) is counted in lines, and
// the count makes the exit status a failure: a result nobody received was not
// delivered.
class CountedOutput : public std::streambuf {
public:
    CountedOutput() { setp(buffer_.data(), buffer_.data() + buffer_.size()); }
    CountedOutput(const CountedOutput&) = delete;
    CountedOutput& operator=(const CountedOutput&) = delete;
    ~CountedOutput() override { (void)sync(); }

    [[nodiscard]] std::size_t lost_lines() const noexcept { return lost_lines_; }
    [[nodiscard]] int error() const noexcept { return error_; }

protected:
    // Line by line, as a terminal or a reading program expects the results.
    int_type overflow(int_type c) override {
        (void)sync();
        if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
        *pptr() = traits_type::to_char_type(c);
        pbump(1);
        if (traits_type::to_char_type(c) == '\n') (void)sync();
        return c;
    }
    std::streamsize xsputn(const char* text, std::streamsize count) override {
        const std::streamsize put = std::streambuf::xsputn(text, count);
        if (std::string_view(text, static_cast<std::size_t>(put)).contains('\n')) (void)sync();
        return put;
    }

    // Never fails: the stream goes on, so that later lines are counted too.
    int sync() override {
        std::string_view pending(pbase(), static_cast<std::size_t>(pptr() - pbase()));
        while (!pending.empty()) {
            const ssize_t written = ::write(STDOUT_FILENO, pending.data(), pending.size());
            if (written < 0 && errno == EINTR) continue;
            if (written <= 0) {
                error_ = errno;
                lost_lines_ += std::max<std::size_t>(1, static_cast<std::size_t>(std::ranges::count(pending, '\n')));
                break;
            }
            pending.remove_prefix(static_cast<std::size_t>(written));
        }
        setp(buffer_.data(), buffer_.data() + buffer_.size());
        return 0;
    }

private:
    std::array<char, 8192> buffer_{};
    std::size_t lost_lines_ = 0;
    int error_ = 0;
};

// ---- operations ---------------------------------------------------------------

std::vector<const CommandEntry*> operations_by_name() {
    std::vector<const CommandEntry*> all;
    for (const CommandEntry& entry : viruzor::command_entries()) all.push_back(&entry);
    std::ranges::sort(all, {}, &CommandEntry::name);
    return all;
}

void print_list() {
    const auto all = operations_by_name();
    const auto kind_text = [](const CommandEntry* entry) {
        return viruzor::kind_name(*viruzor::kind_of(entry->command));
    };
    std::size_t width = 0;
    std::size_t wire_width = 0;
    std::size_t kind_width = 0;
    for (const CommandEntry* entry : all) {
        width = std::max(width, entry->name.size());
        wire_width = std::max(wire_width, viruzor::wire_name(entry->command).size());
        kind_width = std::max(kind_width, kind_text(entry).size());
    }
    for (const CommandEntry* entry : all) {
        const std::string_view wire_name = viruzor::wire_name(entry->command);
        const std::string_view kind = kind_text(entry);
        std::string line(entry->name);
        line.append(width + 2 - entry->name.size(), ' ').append(wire_name);
        line.append(wire_width + 2 - wire_name.size(), ' ').append(kind);
        line.append(kind_width + 2 - kind.size(), ' ');
        line.append(entry->argument.text()).append(" -> ").append(entry->reply.text());
        std::cout << line << '\n';
    }
}

nlohmann::ordered_json payload_json(const viruzor::PayloadShape& payload) {
    return {{"type", payload.type}, {"shape", payload.text()}, {"fields", payload.fields}};
}

// Every record the table's payloads carry, in table order: its name and the type of
// each of its fields.
template <class... Rs>
std::vector<nlohmann::ordered_json> records_json(viruzor::TypeList<Rs...>) {
    return {nlohmann::ordered_json{{"record", Rs::record_name}, {"fields", viruzor::field_types<Rs>}}...};
}

// The command table for programs: every command in the table's order, one per
// line, with its wire name and, where it has one, its operation, its kind and the
// type of each field of its argument and its reply; then every record, one per line.
Exit print_table_json() {
    try {
        std::cout << "{\"commands\": [\n";
        for (std::size_t i = 0; i < viruzor::command_count; ++i) {
            const auto command = static_cast<viruzor::Command>(i);
            nlohmann::ordered_json row{{"wire", viruzor::wire_name(command)}, {"operation", nullptr}};
            if (const CommandEntry* entry = viruzor::command_entry(command)) {
                row["operation"] = entry->name;
                row["kind"] = viruzor::kind_name(*viruzor::kind_of(command));
                row["argument"] = payload_json(entry->argument);
                row["reply"] = payload_json(entry->reply);
            }
            std::cout << "  " << row.dump() << (i + 1 < viruzor::command_count ? ",\n" : "\n");
        }
        const auto records = records_json(viruzor::TableRecords{});
        std::cout << "], \"records\": [\n";
        for (std::size_t i = 0; i < records.size(); ++i)
            std::cout << "  " << records[i].dump() << (i + 1 < records.size() ? ",\n" : "\n");
        std::cout << "]}\n";
    } catch (const nlohmann::json::exception& error) {
        std::cerr << "viruzor-cli: " << error.what() << '\n';
        return robot_failure;
    }
    return done;
}

// Where a message comes from: the program, and in a script the line.
class Place {
public:
    Place() = default;
    explicit Place(std::size_t line) : prefix_("viruzor-cli: line " + std::to_string(line) + ": ") {}
    // Standard error, with the message's prefix written.
    std::ostream& error() const { return std::cerr << prefix_; }

private:
    std::string prefix_ = "viruzor-cli: ";
};

// What the error's text leaves out (the command, its request, the controller, the
// system's error number, the time-out), after it on the same line: " [ReadActPos
// to 127.0.0.1:10003 (os error 11, time-out 3000 ms), sent ReadActPos,0,;]".
template <class Error>
std::string context_of(const Error& error) {
    const std::string known = viruzor::context_text(error.context());
    return known.empty() ? std::string() : " [" + known + "]";
}

// The connection is opened on the first operation that needs it.
class Controller {
public:
    Controller(std::string host, std::uint16_t port, bool trace) : host_(std::move(host)), port_(port) {
        if (trace) robot_.set_observer(viruzor::trace_to_stderr());
    }

    // The connected command layer, or nullptr after printing why there is none.
    RobotImpl* robot(const Place& place) {
        if (!connected_) {
            if (auto connected = robot_.connect(host_, port_); !connected) {
                place.error() << "cannot connect to " << viruzor::controller_address(host_, port_) << ": "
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

// What to do about a refusal the controller sent, named in the console's
// operations, on a line of its own after the error.
void print_hint(const robot_behavior::RobotException& error, viruzor::Command command) {
    static constexpr viruzor::HintWords console_words{"run", "robot_power_on", "robot_enable"};
    const viruzor::Refusal refusal{error, viruzor::exchange_of(error.context()),
                                   command == viruzor::Command::GrpEnable};
    if (const auto hint = viruzor::controller_hint(refusal, console_words)) std::cerr << "  " << *hint << '\n';
}

// A wrong argument is the user's mistake; everything else came from the
// connection or the controller.
Exit exit_for(const robot_behavior::RobotException& error) {
    const bool bad_argument =
        error.kind() == ExceptionKind::DeserializeError || error.kind() == ExceptionKind::InvalidInstruction;
    return bad_argument ? usage_failure : robot_failure;
}

bool valid_utf8(std::string_view word) {
    for (std::size_t i = 0; i < word.size();) {
        const auto step = robot_behavior::next_utf8(word, i);
        if (!step.valid) return false;
        i += step.length;
    }
    return true;
}

// A word that cannot be printed as it is, quoted: a NUL byte as \0, a byte that is
// not part of UTF-8 text as \xNN.
std::string shown_word(std::string_view word) {
    std::string out(1, '"');
    for (std::size_t i = 0; i < word.size();) {
        const auto step = robot_behavior::next_utf8(word, i);
        for (const char byte : word.substr(i, step.length)) {
            if (byte == '\0') {
                out += "\\0";
            } else if (!step.valid) {
                constexpr std::string_view digits = "0123456789abcdef";
                const auto value = static_cast<unsigned char>(byte);
                out.append("\\x").append(1, digits[value >> 4]).append(1, digits[value & 0xf]);
            } else {
                out += byte;
            }
        }
        i += step.length;
    }
    return out + '"';
}

// What no word may hold: a comma would split a field in two, and a NUL byte or
// bytes that are not UTF-8 would reach the controller as text nobody typed.
struct WordRule {
    bool (*broken_by)(std::string_view word);
    std::string_view refusal;
    bool quoted;  // shown as a quoted literal: the word itself cannot be printed
};
constexpr std::array word_rules{
    WordRule{[](std::string_view w) { return w.contains(','); }, "a word may not hold ','", false},
    WordRule{[](std::string_view w) { return w.contains('\0'); }, "a word may not hold a NUL byte", true},
    WordRule{[](std::string_view w) { return !valid_utf8(w); }, "a word must be UTF-8", true},
};

// What a boolean field takes: the wire's 1 and 0, and their names.
constexpr std::array<std::string_view, 4> truth_words{"1", "0", "true", "false"};

// The argument's text: the words joined by commas, true and false written as the
// wire's 1 and 0 where the field is a boolean.
std::string argument_text(const viruzor::PayloadShape& shape, const std::vector<std::string_view>& words) {
    std::string text;
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (i != 0) text += ',';
        const bool boolean = i < shape.fields.size() && shape.fields[i] == "bool";
        if (boolean && words[i] == "true") text += '1';
        else if (boolean && words[i] == "false") text += '0';
        else text += words[i];
    }
    return text;
}

// Refuses an argument that does not have the operation's shape exactly: one word
// per field, none breaking a word rule, and fields that decode. Decoding runs the
// handler on a command layer that was never connected: it decodes the text, then
// fails for want of a connection.
bool has_its_shape(const CommandEntry& entry, const std::vector<std::string_view>& words, const Place& place) {
    const auto& shape = entry.argument;
    const WordRule* broken = nullptr;
    std::string_view culprit;
    for (const auto& rule : word_rules) {
        const auto word = std::ranges::find_if(words, rule.broken_by);
        if (word == words.end()) continue;
        broken = &rule;
        culprit = *word;
        break;
    }
    const std::size_t fields = shape.fields.size();
    if (words.size() != fields || broken != nullptr) {
        auto& out = place.error() << entry.name << " takes " << shape.text() << ": " << fields << " field"
                                  << (fields == 1 ? "" : "s") << ", one word each; ";
        if (broken == nullptr) {
            out << "got " << words.size() << " word" << (words.size() == 1 ? "" : "s") << '\n';
        } else if (broken->quoted) {
            out << broken->refusal << ": " << shown_word(culprit) << '\n';
        } else {
            out << broken->refusal << ": " << culprit << '\n';
        }
        return false;
    }
    // A boolean field takes 1, 0, true or false; anything else is refused by the field's name.
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (shape.fields[i] != "bool" || std::ranges::find(truth_words, words[i]) != truth_words.end()) continue;
        const auto labels = viruzor::cli::field_labels(shape);
        const std::size_t named = i < labels.size() ? labels[i].find(": ") : std::string::npos;
        place.error() << entry.name << ": "
                      << (named == std::string::npos ? "field " + std::to_string(i + 1) : labels[i].substr(0, named))
                      << ": expected true or false, got " << shown_word(words[i]) << '\n';
        return false;
    }
    RobotImpl offline;
    const auto decoded = entry.handler(offline, argument_text(shape, words));
    if (!decoded && decoded.error().kind() == ExceptionKind::DeserializeError) {
        place.error() << entry.name << ": " << decoded.error().display() << '\n';
        return false;
    }
    return true;
}

// Checks the operation and its argument, then runs it on the controller.
// How results print: records with their members' names, or every result as the
// comma-separated fields the wire carries (for scripts that split them).
enum class ResultForm { named, fields };

Exit run(Controller& controller, ResultForm form, std::string_view name, const std::vector<std::string_view>& words,
         const Place& place = {}) {
    const auto command = viruzor::command_by_wire_or_operation_name(name);
    const CommandEntry* entry = command ? viruzor::command_entry(*command) : nullptr;
    if (entry == nullptr) {
        const std::string suggestion = viruzor::cli::did_you_mean(name);
        place.error() << "unknown operation " << name << (suggestion.empty() ? "" : ": ") << suggestion
                      << " (see viruzor-cli --list)\n";
        return usage_failure;
    }
    if (!has_its_shape(*entry, words, place)) return usage_failure;
    RobotImpl* robot = controller.robot(place);
    if (robot == nullptr) return robot_failure;
    try {
        auto result = entry->handler(*robot, argument_text(entry->argument, words));
        if (!result) {
            place.error() << name << ": " << result.error().display() << context_of(result.error()) << '\n';
            print_hint(result.error(), entry->command);
            return exit_for(result.error());
        }
        if (result->empty()) std::cout << "OK\n";
        else std::cout << (form == ResultForm::named ? entry->named_result(*result) : *result) << '\n';
        return done;
    } catch (const robot_behavior::InternalFault& fault) {
        place.error() << name << ": " << fault.text() << context_of(fault) << '\n';
        return robot_failure;
    }
}

// Runs every line of standard input, going on after a failed one; the worst
// outcome decides the exit status, a robot failure outranking a usage error.
// Messages about a script's lines name the line; a person at the prompt sees
// the line they just typed.
Exit console(Controller& controller, ResultForm form) {
    viruzor::cli::LineReader lines(viruzor::cli::complete);
    Exit worst = done;
    std::size_t number = 0;
    while (const auto line = lines.next()) {
        ++number;
        const auto words = viruzor::cli::split_words(*line);
        if (words.empty()) continue;
        if (words[0] == "quit" || words[0] == "exit") break;
        lines.remember(*line);
        if (words[0] == "help") {
            std::cout << viruzor::cli::usage();
            continue;
        }
        if (words[0] == "list") {
            print_list();
            continue;
        }
        const Place place = lines.interactive() ? Place{} : Place{number};
        const Exit outcome = run(controller, form, words[0], {words.begin() + 1, words.end()}, place);
        if (outcome == robot_failure || (outcome == usage_failure && worst == done)) worst = outcome;
        if (controller.unreachable()) break;
    }
    if (lines.interactive()) std::cout << '\n';
    return worst;
}

Exit usage_error(std::string_view message) {
    std::cerr << "viruzor-cli: " << message << "\n\n" << viruzor::cli::usage();
    return usage_failure;
}

int run_command_line(int argc, char** argv) {
    const std::vector<std::string_view> args(argv + 1, argv + argc);
    const auto options = viruzor::cli::parse_options(args);
    if (!options) return usage_error(options.error());
    if (options->help) {
        std::cout << viruzor::cli::usage();
        return done;
    }
    if (options->list) {
        if (options->json) return print_table_json();
        print_list();
        return done;
    }
    if (!options->replay.empty()) {
        if (options->operation != args.size()) return usage_error("--replay takes no operation");
        return viruzor::cli::replay_requests({options->replay, options->host, options->port, options->recorded_timing});
    }
    const ResultForm form = options->fields ? ResultForm::fields : ResultForm::named;
    // The codec's note about a reply of another command is a message, not a result.
    viruzor::set_diagnostic_sink([](std::string_view line) { std::cerr << line << std::flush; });
    Controller controller(options->host, options->port, options->trace);
    const std::size_t i = options->operation;
    if (i == args.size()) return console(controller, form);
    return run(controller, form, args[i], {args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end()});
}

}  // namespace

int main(int argc, char** argv) {
    // A reader that went away (of stderr, of the trace, of stdout) fails a write
    // instead of ending the program.
    std::signal(SIGPIPE, SIG_IGN);
    CountedOutput output;
    std::streambuf* const standard = std::cout.rdbuf(&output);
    int status = run_command_line(argc, argv);
    std::cout.flush();
    std::cout.rdbuf(standard);
    if (output.lost_lines() != 0) {
        std::cerr << "viruzor-cli: " << output.lost_lines() << (output.lost_lines() == 1 ? " line" : " lines")
                  << " of output could not be written: " << std::strerror(output.error()) << '\n';
        if (status == done) status = robot_failure;
    }
    return status;
}
