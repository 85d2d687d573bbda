// The entries live in this file together with registry_head(): whatever reaches
// the registry links this object, and with it the initialiser that fills the list.
#include "viruzor/registry.hpp"

#include <array>
#include <atomic>

#include "viruzor/shape.hpp"

namespace viruzor {
namespace {

template <class Reply>
Result<std::string> encode(OperationResult<Reply>&& result) {
    if (!result) return std::unexpected(std::move(result.error()));
    if constexpr (std::is_same_v<Reply, Unit>) return std::string();
    else return to_string(*result);
}

// Decodes the argument text, runs `operation` and encodes its result.
template <class Argument, class Reply, class Operation>
Result<std::string> run(std::string_view text, Operation operation) {
    if constexpr (std::is_same_v<Argument, Unit>) {
        return encode<Reply>(operation());
    } else {
        auto argument = Serde<Argument>::read(text);
        if (!argument) return std::unexpected(std::move(argument.error()));
        return encode<Reply>(operation(*argument));
    }
}

template <class Argument>
constexpr ArgumentShape shape_of() {
    return {Serde<Argument>::fields, boolean_fields<Argument>, &Shape<Argument>::text};
}

// Constant-initialised, so the entries exist before any initialiser runs; only
// the links are made at load time.
constinit std::array entries{
#define COMMAND(operation, Wire, Argument, Reply) \
    CommandEntry{#operation, \
                 Serde<Argument>::name, \
                 Serde<Reply>::name, \
                 [](RobotImpl& robot, std::string_view text) { \
                     return run<Argument, Reply>( \
                         text, [&robot](const auto&... argument) { return robot.operation(argument...); }); \
                 }, \
                 nullptr, \
                 Command::Wire, \
                 shape_of<Argument>(), \
                 &Shape<Reply>::text, \
                 &result_text<Reply>},
#include "viruzor/commands.def"
};
static_assert(entries.size() == operation_count);

std::atomic<const CommandEntry*> head{nullptr};

// Links one entry in at the head, lock-free.
void link(CommandEntry& entry) {
    const CommandEntry* current = head.load(std::memory_order_relaxed);
    do entry.next = current;
    while (!head.compare_exchange_weak(current, &entry, std::memory_order_release, std::memory_order_relaxed));
}

// Links every entry exactly once: at load time, or earlier if another
// initialiser asks for the registry first.
const CommandEntry* linked_head() noexcept {
    static const bool linked = [] {
        for (auto& entry : entries) link(entry);
        return true;
    }();
    (void)linked;
    return head.load(std::memory_order_acquire);
}

[[maybe_unused]] const CommandEntry* const linked_at_load = linked_head();

}  // namespace

const CommandEntry* registry_head() noexcept { return linked_head(); }

const CommandEntry* find_command(std::string_view name) noexcept {
    for (const CommandEntry* entry = registry_head(); entry != nullptr; entry = entry->next)
        if (entry->name == name) return entry;
    return nullptr;
}

const CommandEntry* find_operation(std::string_view name) noexcept {
    if (const CommandEntry* entry = find_command(name)) return entry;
    const auto command = command_named(name);
    if (!command || !has_operation[std::to_underlying(*command)]) return nullptr;
    for (const CommandEntry* entry = registry_head(); entry != nullptr; entry = entry->next)
        if (entry->command == *command) return entry;
    return nullptr;
}

}  // namespace viruzor
