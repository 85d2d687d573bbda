#include "arm/timing.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <numbers>
#include <span>
#include <utility>

namespace viruzor::arm {
namespace {

constexpr double pi = std::numbers::pi;
constexpr double infinity = std::numeric_limits<double>::infinity();
// The square of the fastest path speed (pieces per second), so that a knot
// nothing limits still gets a finite time.
constexpr double fastest_square_rate = 1e12;

// One limit on the path acceleration a (pieces/s^2) over a piece entered at
// square rate x (pieces^2/s^2): |slope a + bend x| <= limit.
struct Bound {
    double slope = 0.0;
    double bend = 0.0;
    double limit = infinity;
};
// Where in a piece the joints' accelerations are held: the ends and between.
constexpr std::array<double, 5> held_at{0.0, 0.25, 0.5, 0.75, 1.0};
// Six joints at each of those places, then the tool's speed along the path
// and its turning speed.
using PieceBounds = std::array<Bound, 6 * held_at.size() + 2>;

struct Interval {
    double low = -infinity;
    double high = infinity;
};

// The path accelerations every bound allows at square rate x; empty (low >
// high) when a bend alone already passes its limit.
Interval allowed(std::span<const Bound> bounds, double x) {
    Interval out;
    for (const Bound& b : bounds) {
        const double pull = b.bend * x;
        if (b.slope == 0.0) {
            if (std::abs(pull) > b.limit) return {infinity, -infinity};
            continue;
        }
        const double one = (-b.limit - pull) / b.slope;
        const double other = (b.limit - pull) / b.slope;
        out.low = std::max(out.low, std::min(one, other));
        out.high = std::min(out.high, std::max(one, other));
    }
    return out;
}

double square(double v) { return v * v; }

// One piece of the joints' path: q(s) = c[0] + c[1] s + c[2] s^2 + c[3] s^3
// for s from 0 at knot k to 1 at knot k + 1.
using Cubic = std::array<Joints, 4>;

Joints knot_slope(const std::vector<Joints>& knots, std::size_t k) {
    const std::size_t before = std::max<std::size_t>(k, 1) - 1;
    const std::size_t after = std::min(k + 1, knots.size() - 1);
    const auto pieces = static_cast<double>(after - before);
    Joints out{};
    for (std::size_t i = 0; i < 6; ++i) out[i] = (knots[after][i] - knots[before][i]) / pieces;
    return out;
}

Cubic piece(const std::vector<Joints>& knots, std::size_t k) {
    const Joints m0 = knot_slope(knots, k);
    const Joints m1 = knot_slope(knots, k + 1);
    Cubic c{};
    for (std::size_t i = 0; i < 6; ++i) {
        const double step = knots[k + 1][i] - knots[k][i];
        c[0][i] = knots[k][i];
        c[1][i] = m0[i];
        c[2][i] = 3.0 * step - 2.0 * m0[i] - m1[i];
        c[3][i] = m0[i] + m1[i] - 2.0 * step;
    }
    return c;
}

// A joint's change per unit of u at s in the piece, and that change's own change.
double slope_at(const Cubic& c, std::size_t i, double s) { return c[1][i] + s * (2.0 * c[2][i] + s * 3.0 * c[3][i]); }
double bend_at(const Cubic& c, std::size_t i, double s) { return 2.0 * c[2][i] + 6.0 * c[3][i] * s; }

// The piece u falls in, and where in it.
std::pair<std::size_t, double> locate(const std::vector<Joints>& knots, double u) {
    const std::size_t k = std::min(static_cast<std::size_t>(std::max(u, 0.0)), knots.size() - 2);
    return {k, std::clamp(u - static_cast<double>(k), 0.0, 1.0)};
}

// The fastest square rate x (pieces^2/s^2) at each knot that keeps every
// velocity in its limit. Within a piece x changes linearly, so holding the
// knots on both sides to a joint's steepest slope in the piece holds the piece.
std::vector<double> velocity_caps(const std::vector<Cubic>& cubics, double tool_step, double turn_step,
                                  const PathLimits& limits) {
    const std::size_t pieces = cubics.size();
    std::vector<double> cap(pieces + 1, fastest_square_rate);
    auto limit_rate = [&cap](std::size_t k, double per_piece, double velocity) {
        if (per_piece != 0.0) cap[k] = std::min(cap[k], square(velocity / std::abs(per_piece)));
    };
    for (std::size_t k = 0; k < pieces; ++k) {
        const Cubic& c = cubics[k];
        for (std::size_t i = 0; i < 6; ++i) {
            // The slope is steepest at an end or where it turns.
            double steepest = std::max(std::abs(slope_at(c, i, 0.0)), std::abs(slope_at(c, i, 1.0)));
            if (c[3][i] != 0.0) {
                const double s = -c[2][i] / (3.0 * c[3][i]);
                if (s > 0.0 && s < 1.0) steepest = std::max(steepest, std::abs(slope_at(c, i, s)));
            }
            limit_rate(k, steepest, limits.joint_velocity[i]);
            limit_rate(k + 1, steepest, limits.joint_velocity[i]);
        }
    }
    for (std::size_t k = 0; k <= pieces; ++k) {
        limit_rate(k, tool_step, limits.tool_velocity);
        limit_rate(k, turn_step, limits.turn_velocity);
    }
    return cap;
}

// The accelerations. A joint with slope q' and bend q'' (per piece)
// accelerates at q' a + q'' x. At s in a piece entered at square rate x, the
// square rate has grown to x + 2as, so the acceleration there is
// (q' + 2s q'') a + q'' x: still a bound on a and the x the piece starts with.
std::vector<PieceBounds> acceleration_bounds(const std::vector<Cubic>& cubics, double tool_step, double turn_step,
                                             const PathLimits& limits) {
    std::vector<PieceBounds> bounds(cubics.size());
    for (std::size_t k = 0; k < cubics.size(); ++k) {
        auto bound = bounds[k].begin();
        for (std::size_t i = 0; i < 6; ++i)
            for (const double s : held_at) {
                const double bend = bend_at(cubics[k], i, s);
                *bound++ = {slope_at(cubics[k], i, s) + 2.0 * s * bend, bend, limits.joint_acceleration[i]};
            }
        *bound++ = {tool_step, 0.0, limits.tool_acceleration};
        *bound = {turn_step, 0.0, limits.turn_acceleration};
    }
    return bounds;
}

// Backwards from rest at the end: the fastest square rate at each knot from
// which the rest of the path can still be run to rest. The square rate x grows
// by 2a over a piece run at path acceleration a. The rates from which that is
// possible form an interval from 0 (the conditions are convex in x), so
// bisection finds its top.
std::vector<double> reachable_rates(const std::vector<double>& cap, const std::vector<PieceBounds>& bounds) {
    const std::size_t pieces = bounds.size();
    std::vector<double> reachable(pieces + 1, 0.0);
    for (std::size_t k = pieces; k-- > 0;) {
        auto can_go_on = [&](double x) {
            const Interval a = allowed(bounds[k], x);
            return std::max(a.low, -0.5 * x) <= std::min(a.high, 0.5 * (reachable[k + 1] - x));
        };
        double low = 0.0;
        double high = cap[k];
        if (can_go_on(high)) low = high;
        while (high - low > 1e-12 * high) {
            const double middle = 0.5 * (low + high);
            (can_go_on(middle) ? low : high) = middle;
        }
        reachable[k] = low;
    }
    return reachable;
}

}  // namespace

Joints joints_along(const std::vector<Joints>& knots, double u) {
    const auto [k, s] = locate(knots, u);
    const Cubic c = piece(knots, k);
    Joints out{};
    for (std::size_t i = 0; i < 6; ++i) out[i] = c[0][i] + s * (c[1][i] + s * (c[2][i] + s * c[3][i]));
    // The last knot exactly, not a sum that rounds near it.
    return s == 1.0 ? knots[k + 1] : out;
}

Joints slope_along(const std::vector<Joints>& knots, double u) {
    const auto [k, s] = locate(knots, u);
    const Cubic c = piece(knots, k);
    Joints out{};
    for (std::size_t i = 0; i < 6; ++i) out[i] = slope_at(c, i, s);
    return out;
}

Timing Timing::smooth(double duration) {
    Timing timing;
    timing.duration_ = duration;
    return timing;
}

Timing Timing::fastest(const std::vector<Joints>& knots, double length, double turn, const PathLimits& limits) {
    const std::size_t pieces = knots.size() - 1;
    std::vector<Cubic> cubics;
    cubics.reserve(pieces);
    bool moves = length > 0.0 || turn > 0.0;
    for (std::size_t k = 0; k < pieces; ++k) {
        cubics.push_back(piece(knots, k));
        moves = moves || knots[k + 1] != knots[k];
    }
    if (!moves || pieces < 2) return smooth(0.0);
    const double tool_step = length / static_cast<double>(pieces);
    const double turn_step = turn / static_cast<double>(pieces);
    const std::vector<PieceBounds> bounds = acceleration_bounds(cubics, tool_step, turn_step, limits);
    const std::vector<double> reachable = reachable_rates(velocity_caps(cubics, tool_step, turn_step, limits), bounds);

    // Forwards from rest at the start, as hard as the bounds and the way ahead allow.
    Timing timing;
    timing.stages_.reserve(pieces);
    double x = 0.0;
    double t = 0.0;
    for (std::size_t k = 0; k < pieces; ++k) {
        const double a = std::min(allowed(bounds[k], x).high, 0.5 * (reachable[k + 1] - x));
        const double next = k + 1 == pieces ? 0.0 : std::max(0.0, x + 2.0 * a);
        const double rate = std::sqrt(x);
        const double next_rate = std::sqrt(next);
        timing.stages_.push_back({t, rate, 0.5 * (next - x)});
        if (rate + next_rate > 0.0) t += 2.0 / (rate + next_rate);
        x = next;
    }
    timing.duration_ = t;
    return timing;
}

Timing::Place Timing::at(double t, std::size_t pieces) const {
    const auto n = static_cast<double>(pieces);
    if (t >= duration_) return {n, 0.0};
    t = std::max(t, 0.0);
    if (stages_.empty()) {
        const double s = t / duration_;
        return {n * 0.5 * (1.0 - std::cos(pi * s)), n * 0.5 * pi * std::sin(pi * s) / duration_};
    }
    const auto after = std::ranges::upper_bound(stages_, t, {}, &Stage::start);
    const auto k = static_cast<std::size_t>(std::max<std::ptrdiff_t>(0, after - stages_.begin() - 1));
    const Stage& stage = stages_[k];
    const double tau = t - stage.start;
    const double u = static_cast<double>(k) + stage.rate * tau + 0.5 * stage.acceleration * tau * tau;
    return {std::clamp(u, static_cast<double>(k), static_cast<double>(k + 1)),
            std::max(0.0, stage.rate + stage.acceleration * tau)};
}

}  // namespace viruzor::arm
