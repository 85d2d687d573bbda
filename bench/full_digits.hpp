// The ReadActPos reply the benchmarks' peers send: 24 numbers of 17 significant
// digits each, as a controller that prints full doubles answers. Short numbers
// such as 1.75 would hide most of the cost of reading them.
#pragma once

#include <array>
#include <charconv>
#include <cmath>
#include <string>

namespace bench {

inline std::string full_digit_act_pos_reply() {
    std::string reply = "ReadActPos,OK,";
    std::array<char, 32> number{};
    for (int i = 0; i < 24; ++i) {
        // Joints in degrees, a pose in mm and degrees, then the rest: none of them round.
        const double scale = i < 6 ? 170.0 : i < 9 ? 600.0 : 179.0;
        const double value = std::sin(1.0 + i * 0.7) * scale + 1.0 / (3.0 + i);
        const auto written =
            std::to_chars(number.data(), number.data() + number.size(), value, std::chars_format::general, 17).ptr;
        reply.append(number.data(), written).push_back(',');
    }
    return reply + ";";
}

}  // namespace bench
