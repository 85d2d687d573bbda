// Motion targets and increments, independent of any controller.
//
// One small struct per kind; MotionType<N> is the variant over them in kind
// order. The kind names are also the member names of path files.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <utility>
#include <variant>

namespace robot_behavior {

namespace motion {

template <std::size_t N>
struct Joint {
    std::array<double, N> values{};
    friend bool operator==(const Joint&, const Joint&) = default;
};

template <std::size_t N>
struct JointVel {
    std::array<double, N> values{};
    friend bool operator==(const JointVel&, const JointVel&) = default;
};

// A pose with the orientation as a quaternion (components in the order given).
struct CartesianQuat {
    std::array<double, 4> rotation{};
    std::array<double, 3> translation{};
    friend bool operator==(const CartesianQuat&, const CartesianQuat&) = default;
};

// Three position components, then three Euler angles.
struct CartesianEuler {
    std::array<double, 6> values{};
    friend bool operator==(const CartesianEuler&, const CartesianEuler&) = default;
};

struct CartesianVel {
    std::array<double, 6> values{};
    friend bool operator==(const CartesianVel&, const CartesianVel&) = default;
};

struct Position {
    std::array<double, 3> values{};
    friend bool operator==(const Position&, const Position&) = default;
};

struct PositionVel {
    std::array<double, 3> values{};
    friend bool operator==(const PositionVel&, const PositionVel&) = default;
};

}  // namespace motion

template <std::size_t N>
using MotionType = std::variant<motion::Joint<N>, motion::JointVel<N>, motion::CartesianQuat, motion::CartesianEuler,
                                motion::CartesianVel, motion::Position, motion::PositionVel>;

// The kinds in variant order: MotionKind k is alternative k of MotionType<N>.
enum class MotionKind : std::uint8_t { Joint, JointVel, CartesianQuat, CartesianEuler, CartesianVel, Position, PositionVel };

inline constexpr std::array<std::string_view, 7> motion_kind_names{
    "Joint", "JointVel", "CartesianQuat", "CartesianEuler", "CartesianVel", "Position", "PositionVel",
};

[[nodiscard]] constexpr std::string_view name_of(MotionKind kind) noexcept {
    return motion_kind_names[std::to_underlying(kind)];
}

template <std::size_t N>
[[nodiscard]] constexpr MotionKind kind_of(const MotionType<N>& target) noexcept {
    return static_cast<MotionKind>(target.index());
}

// How many numbers a kind carries for an arm of `joints` joints (a CartesianQuat
// carries its rotation, then its translation).
[[nodiscard]] constexpr std::size_t value_count(MotionKind kind, std::size_t joints) noexcept {
    constexpr std::array<std::size_t, 7> fixed{0, 0, 7, 6, 6, 3, 3};
    const auto k = std::to_underlying(kind);
    return k < 2 ? joints : fixed[k];
}

namespace motion {

// Builds a kind's struct from its numbers, laid out as value_count describes.
template <class T>
[[nodiscard]] T from_values(std::span<const double> v) {
    T target{};
    if constexpr (std::is_same_v<T, CartesianQuat>) {
        std::copy_n(v.begin(), 4, target.rotation.begin());
        std::copy_n(v.begin() + 4, 3, target.translation.begin());
    } else {
        std::copy_n(v.begin(), target.values.size(), target.values.begin());
    }
    return target;
}

}  // namespace motion

// The target of `kind` built from its numbers; `values` holds value_count(kind, N) of them.
template <std::size_t N>
[[nodiscard]] MotionType<N> make_motion(MotionKind kind, std::span<const double> values) {
    using Make = MotionType<N> (*)(std::span<const double>);
    static constexpr auto table = []<std::size_t... I>(std::index_sequence<I...>) {
        return std::array<Make, sizeof...(I)>{+[](std::span<const double> v) -> MotionType<N> {
            return MotionType<N>{std::in_place_index<I>,
                                 motion::from_values<std::variant_alternative_t<I, MotionType<N>>>(v)};
        }...};
    }(std::make_index_sequence<std::variant_size_v<MotionType<N>>>{});
    return table[std::to_underlying(kind)](values);
}

}  // namespace robot_behavior
