// What an arm with N joints offers: motions, state selectors and state snapshots.
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "robot_behavior/exception.hpp"
#include "robot_behavior/motion.hpp"
#include "robot_behavior/path_file.hpp"

namespace robot_behavior {

struct ArmStateType;

// The selectors of a state read. Both and Array ask for several states at once.
namespace state_type {
struct Both {
    std::unique_ptr<ArmStateType> first;
    std::unique_ptr<ArmStateType> second;
};
struct Array {
    std::vector<ArmStateType> selectors;
};
struct Joint {};
struct JointVel {};
struct CartesianQuat {};
struct CartesianEuler {};
struct CartesianVel {};
}  // namespace state_type

struct ArmStateType : std::variant<state_type::Both, state_type::Array, state_type::Joint, state_type::JointVel,
                                   state_type::CartesianQuat, state_type::CartesianEuler, state_type::CartesianVel> {
    using variant::variant;
};

template <std::size_t N>
struct ArmState;

// The answers of a state read, kind for kind with the selectors.
namespace state {
template <std::size_t N>
struct Both {
    std::unique_ptr<ArmState<N>> first;
    std::unique_ptr<ArmState<N>> second;
};
template <std::size_t N>
struct Array {
    std::vector<ArmState<N>> states;
};
template <std::size_t N>
struct Joint {
    std::array<double, N> values{};
};
template <std::size_t N>
struct JointVel {
    std::array<double, N> values{};
};
struct CartesianQuat {
    std::array<double, 4> rotation{};
    std::array<double, 3> translation{};
};
struct CartesianEuler {
    std::array<double, 6> values{};
};
struct CartesianVel {
    std::array<double, 6> values{};
};
}  // namespace state

template <std::size_t N>
struct ArmState : std::variant<state::Both<N>, state::Array<N>, state::Joint<N>, state::JointVel<N>,
                               state::CartesianQuat, state::CartesianEuler, state::CartesianVel> {
    using ArmState::variant::variant;
};

// Motion and state of an arm with N joints. Every operation but
// move_path_from_file is the driver's own.
template <std::size_t N>
class ArmBehavior {
public:
    virtual ~ArmBehavior() = default;

    virtual Status move_to(MotionType<N> target) = 0;
    virtual Status move_to_async(MotionType<N> target) = 0;
    virtual Status move_rel(MotionType<N> step) = 0;
    virtual Status move_rel_async(MotionType<N> step) = 0;
    virtual Status move_path(std::vector<MotionType<N>> path) = 0;
    virtual Result<ArmState<N>> read_state(ArmStateType selector) = 0;

    // Loads the path file and hands its targets, in file order, to move_path.
    // A file that cannot be opened is a returned NetworkError; malformed content
    // or a failed read is an InternalFault; an interruption between reads throws
    // Interrupted. In each of these cases nothing reaches move_path.
    Status move_path_from_file(std::string_view path) {
        auto targets = load_path_file<N>(path, [this] { return interruption_requested(); });
        if (!targets) return std::unexpected(std::move(targets.error()));
        return move_path(std::move(*targets));
    }

protected:
    // Whether the user asked to abandon the call in progress; asked between the
    // reads of a path file.
    [[nodiscard]] virtual bool interruption_requested() { return false; }
};

}  // namespace robot_behavior
