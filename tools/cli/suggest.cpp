#include "suggest.hpp"

#include <algorithm>
#include <cctype>
#include <vector>

#include "viruzor/command.hpp"
#include "viruzor/registry.hpp"

namespace viruzor::cli {
namespace {

// A name as it is compared: lower case, without underscores ("move_joint" and
// "MoveJ" read as "movejoint" and "movej").
std::string folded(std::string_view name) {
    std::string out;
    for (const char c : name)
        if (c != '_') out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::size_t edit_distance(std::string_view a, std::string_view b) {
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

// How far a typed name is from a known one: its edit distance, or 1 where one
// holds the other as a good part of itself ("robot_electrify" holds "Electrify").
std::size_t distance(const std::string& typed, const std::string& known) {
    const bool typed_shorter = typed.size() <= known.size();
    const std::string& shorter = typed_shorter ? typed : known;
    const std::string& longer = typed_shorter ? known : typed;
    const bool holds = shorter.size() >= 5 && 2 * shorter.size() >= longer.size() && longer.contains(shorter);
    return std::min(edit_distance(typed, known), holds ? std::size_t{1} : typed.size() + known.size());
}

struct Near {
    std::size_t distance;
    const CommandEntry* entry;
};

}  // namespace

std::string did_you_mean(std::string_view unknown) {
    const std::string typed = folded(unknown);
    // Up to a third of the name may be wrong, at least one letter, at most three.
    const std::size_t most = std::clamp<std::size_t>(typed.size() / 3, 1, 3);
    std::vector<Near> near;
    for (const CommandEntry& entry : command_entries()) {
        const std::size_t d =
            std::min(distance(typed, folded(entry.name)), distance(typed, folded(wire_name(entry.command))));
        if (d <= most) near.push_back({d, &entry});
    }
    if (near.empty()) return {};
    // Nearest first; among equals, the table's order (the entries lie in one array).
    std::ranges::sort(near, [](const Near& a, const Near& b) {
        return a.distance != b.distance ? a.distance < b.distance : a.entry < b.entry;
    });
    const std::size_t best = near.front().distance;
    std::erase_if(near, [&](const Near& n) { return n.distance > best; });
    if (near.size() > 3) near.resize(3);
    std::string text = "did you mean ";
    for (std::size_t i = 0; i < near.size(); ++i) {
        if (i != 0) text += i + 1 == near.size() ? " or " : ", ";
        text.append(near[i].entry->name).append(" (").append(wire_name(near[i].entry->command)).append(")");
    }
    return text + '?';
}

}  // namespace viruzor::cli
