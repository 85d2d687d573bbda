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

// The motion kinds, the one list the variant, the kind numbers, the names and the
// value counts come from: KIND(name, struct for an arm of N joints, how many
// numbers it carries for an arm of `joints` joints). A CartesianQuat carries its
// rotation, then its translation. The first row has a macro of its own, so that
// the variant's alternatives can be a comma-separated list.
#define ROBOT_BEHAVIOR_MOTION_KINDS(FIRST_KIND, KIND) \
    FIRST_KIND(Joint, motion::Joint<N>, joints) \
    KIND(JointVel, motion::JointVel<N>, joints) \
    KIND(CartesianQuat, motion::CartesianQuat, 7) \
    KIND(CartesianEuler, motion::CartesianEuler, 6) \
    KIND(CartesianVel, motion::CartesianVel, 6) \
    KIND(Position, motion::Position, 3) \
    KIND(PositionVel, motion::PositionVel, 3)

template <std::size_t N>
using MotionType = std::variant<
#define ROBOT_BEHAVIOR_MOTION_FIRST(name, type, count) type
#define ROBOT_BEHAVIOR_MOTION_NEXT(name, type, count) , type
    ROBOT_BEHAVIOR_MOTION_KINDS(ROBOT_BEHAVIOR_MOTION_FIRST, ROBOT_BEHAVIOR_MOTION_NEXT)
#undef ROBOT_BEHAVIOR_MOTION_FIRST
#undef ROBOT_BEHAVIOR_MOTION_NEXT
    >;

// The kinds in variant order: MotionKind k is alternative k of MotionType<N>.
enum class MotionKind : std::uint8_t {
#define ROBOT_BEHAVIOR_MOTION_MEMBER(name, type, count) name,
    ROBOT_BEHAVIOR_MOTION_KINDS(ROBOT_BEHAVIOR_MOTION_MEMBER, ROBOT_BEHAVIOR_MOTION_MEMBER)
#undef ROBOT_BEHAVIOR_MOTION_MEMBER
};

inline constexpr std::array motion_kind_names{
#define ROBOT_BEHAVIOR_MOTION_NAME(name, type, count) std::string_view{#name},
    ROBOT_BEHAVIOR_MOTION_KINDS(ROBOT_BEHAVIOR_MOTION_NAME, ROBOT_BEHAVIOR_MOTION_NAME)
#undef ROBOT_BEHAVIOR_MOTION_NAME
};

[[nodiscard]] constexpr std::string_view name_of(MotionKind kind) noexcept {
    return motion_kind_names[std::to_underlying(kind)];
}

template <std::size_t N>
[[nodiscard]] constexpr MotionKind kind_of(const MotionType<N>& target) noexcept {
    return static_cast<MotionKind>(target.index());
}

// How many numbers a kind carries for an arm of `joints` joints.
[[nodiscard]] constexpr std::size_t value_count(MotionKind kind, std::size_t joints) noexcept {
    const std::array counts{
#define ROBOT_BEHAVIOR_MOTION_COUNT(name, type, count) std::size_t{count},
        ROBOT_BEHAVIOR_MOTION_KINDS(ROBOT_BEHAVIOR_MOTION_COUNT, ROBOT_BEHAVIOR_MOTION_COUNT)
#undef ROBOT_BEHAVIOR_MOTION_COUNT
    };
    return counts[std::to_underlying(kind)];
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
