/*
 * Forward and inverse kinematics for the arm, in millimetres and degrees. dh_step chains each DH
 * row into frames, which flange, forward and the Jacobian read. to_transform and to_pose convert
 * between a pose's six numbers and a rigid transform. inverse runs a damped least-squares solve
 * from the seed, then, only if that fails, from each alternative start, and keeps the answer
 * nearest the seed that is in limits and has converged.
 */
#include "arm/kinematics.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace viruzor::arm {
namespace {

constexpr double degree = std::numbers::pi / 180.0;

// Rotation errors count as this many millimetres per radian, so that a wrist
// turn and a shift of the tool weigh alike in the solver.
constexpr double rotation_weight = 100.0;
// The solver aims at the first pair (well below what the reported values show)
// and settles for the second when rounding noise stops it earlier.
constexpr double position_tolerance = 1e-10;  // mm
constexpr double rotation_tolerance = 1e-13;  // rad
constexpr double acceptable_position = 1e-7;
constexpr double acceptable_rotation = 1e-10;
constexpr int max_iterations = 200;
constexpr double max_step = 0.3;  // rad per iteration

using Vector6 = Eigen::Matrix<double, 6, 1>;
using Matrix6 = Eigen::Matrix<double, 6, 6>;

// Cosine and sine, with the rounding noise of multiples of 90 degrees removed.
std::pair<double, double> cos_sin(double radians) {
    // cos(pi/2) in doubles is about 6e-17 rather than 0; snapping keeps frames at right angles
    // exact.
    auto snap = [](double v) { return std::abs(v) < 1e-15 ? 0.0 : v; };
    return {snap(std::cos(radians)), snap(std::sin(radians))};
}

// Rz(theta) * Tz(d) * Tx(a) * Rx(alpha), written out.
Eigen::Isometry3d dh_step(const DhRow& row, double joint_degrees) {
    const auto [ct, st] = cos_sin((joint_degrees + row.theta_offset) * degree);
    const auto [ca, sa] = cos_sin(row.alpha * degree);
    Eigen::Isometry3d step;
    step.matrix() << ct, -st * ca, st * sa, row.a * ct,  //
        st, ct * ca, -ct * sa, row.a * st,               //
        0.0, sa, ca, row.d,                              //
        0.0, 0.0, 0.0, 1.0;
    return step;
}

// Angle in degrees folded into (-180, 180]; -0 becomes 0.
double fold(double angle) {
    // std::remainder gives [-180, 180] and can land on either end: 540 gives -180, which the next
    // line turns into 180.
    double folded = std::remainder(angle, 360.0);
    if (folded <= -180.0 + 1e-9) folded += 360.0;
    return folded + 0.0;
}

Vector6 pose_error(const Eigen::Isometry3d& target, const Eigen::Isometry3d& current) {
    Vector6 error;
    error.head<3>() = target.translation() - current.translation();
    // The rotation carrying current onto target, as axis times angle, weighted so 1 rad counts as
    // 100 mm; at zero angle the product is zero whatever the axis.
    const Eigen::AngleAxisd turn(target.linear() * current.linear().transpose());
    error.tail<3>() = turn.axis() * turn.angle() * rotation_weight;
    return error;
}

bool within(const Vector6& error, double position, double rotation) {
    // The rotation part is in weighted units, so its tolerance is scaled the same way.
    return error.head<3>().norm() < position && error.tail<3>().norm() < rotation * rotation_weight;
}

// Squared distance: only compared, so no square root is needed.
double distance(const Joints& a, const Joints& b) {
    double sum = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i) sum += (a[i] - b[i]) * (a[i] - b[i]);
    return sum;
}

}  // namespace

bool within_limits(const Joints& joints) noexcept {
    for (std::size_t i = 0; i < joints.size(); ++i)
        if (!(std::abs(joints[i]) <= joint_limits[i])) return false;
    return true;
}

bool all_finite(std::span<const double> values) noexcept {
    return std::ranges::all_of(values, [](double v) { return std::isfinite(v); });
}

Eigen::Isometry3d to_transform(const CartPose& pose) {
    Eigen::Isometry3d transform = Eigen::Isometry3d::Identity();
    transform.translation() = Eigen::Vector3d(pose[0], pose[1], pose[2]);
    transform.linear() = (Eigen::AngleAxisd(pose[5] * degree, Eigen::Vector3d::UnitZ()) *
                          Eigen::AngleAxisd(pose[4] * degree, Eigen::Vector3d::UnitY()) *
                          Eigen::AngleAxisd(pose[3] * degree, Eigen::Vector3d::UnitX()))
                             .toRotationMatrix();
    return transform;
}

CartPose to_pose(const Eigen::Isometry3d& transform) {
    const Eigen::Matrix3d r = transform.linear();
    const Eigen::Vector3d p = transform.translation();
    // Never negative, so ry stays within [-90, 90] degrees.
    const double cos_ry = std::hypot(r(0, 0), r(1, 0));
    const double ry = std::atan2(-r(2, 0), cos_ry);
    double rx = 0.0;
    double rz = 0.0;
    // At ry = +-90, rx and rz turn about the same axis and cannot be told apart, so rx is 0 and rz
    // takes the whole turn.
    if (cos_ry > 1e-12) {
        rx = std::atan2(r(2, 1), r(2, 2));
        rz = std::atan2(r(1, 0), r(0, 0));
    } else {
        rz = std::atan2(-r(0, 1), r(1, 1));
    }
    // Adding 0.0 turns -0 into 0.
    return {p.x() + 0.0, p.y() + 0.0, p.z() + 0.0, fold(rx / degree), fold(ry / degree), fold(rz / degree)};
}

Frames dh_frames(const DhTable& rows, const Joints& joints) {
    Frames out;
    out[0] = Eigen::Isometry3d::Identity();
    // Frame i + 1 is frame i followed by joint i's step; frame 0 is the base.
    for (std::size_t i = 0; i < rows.size(); ++i) out[i + 1] = out[i] * dh_step(rows[i], joints[i]);
    return out;
}

Frames Kinematics::frames(const Joints& joints) const { return dh_frames(dh_table, joints); }

Eigen::Matrix<double, 6, 6> Kinematics::jacobian(const Frames& frames) const {
    const Eigen::Vector3d tip = (frames[6] * tool_).translation();
    Matrix6 j;
    for (std::size_t i = 0; i < 6; ++i) {
        // Each joint turns about the z axis of the frame before it; the translation column is that
        // axis crossed with the lever arm to the tool tip.
        const Eigen::Vector3d axis = frames[i].linear().col(2);
        const auto column = static_cast<Eigen::Index>(i);
        j.block<3, 1>(0, column) = axis.cross(tip - frames[i].translation());
        j.block<3, 1>(3, column) = axis;
    }
    return j;
}

std::optional<Joints> Kinematics::solve_from(const Eigen::Isometry3d& target, const Joints& seed) const {
    Joints q = seed;
    Vector6 error = pose_error(target, forward(q));
    double lambda = 1.0;  // Levenberg-Marquardt damping, in weighted mm
    for (int iteration = 0; iteration < max_iterations && !within(error, position_tolerance, rotation_tolerance);
         ++iteration) {
        Matrix6 j = jacobian(q);
        // Weights the rotation rows so the solve uses the same units as pose_error.
        j.bottomRows<3>() *= rotation_weight;
        const Matrix6 normal = j * j.transpose() + lambda * lambda * Matrix6::Identity();
        // Damped least squares: J^T (J J^T + lambda^2 I)^-1 e, a step in radians.
        Vector6 step = j.transpose() * normal.ldlt().solve(error);
        const double largest = step.cwiseAbs().maxCoeff();
        if (!std::isfinite(largest)) return std::nullopt;
        // Scales the whole step so no joint moves more than 0.3 rad, keeping its direction.
        if (largest > max_step) step *= max_step / largest;
        Joints trial = q;
        for (std::size_t i = 0; i < 6; ++i) trial[i] += step(static_cast<Eigen::Index>(i)) / degree;
        const Vector6 trial_error = pose_error(target, forward(trial));
        // A better trial is kept and damping eases, down to 1e-9; a worse one is dropped and
        // damping grows, giving up past 1e9.
        if (trial_error.norm() < error.norm()) {
            q = trial;
            error = trial_error;
            lambda = std::max(lambda / 3.0, 1e-9);
        } else {
            lambda *= 4.0;
            if (lambda > 1e9) break;
        }
    }
    // Accepts the looser pair when iterations or damping ran out before the tight one.
    if (!within(error, acceptable_position, acceptable_rotation)) return std::nullopt;
    // Folding comes before the limit check, so 350 degrees becomes -10 and passes a limit of 170.
    for (double& angle : q) angle = fold(angle);
    if (!within_limits(q)) return std::nullopt;
    return q;
}

std::optional<Joints> Kinematics::inverse(const Eigen::Isometry3d& target, const Joints& seed,
                                          std::span<const Joints> alternatives) const {
    if (auto direct = solve_from(target, seed)) return direct;
    // Starts elsewhere may land on other arm configurations: keep the nearest.
    std::optional<Joints> best;
    for (const Joints& start : alternatives)
        if (auto other = solve_from(target, start); other && (!best || distance(*other, seed) < distance(*best, seed)))
            best = other;
    return best;
}

}  // namespace viruzor::arm
