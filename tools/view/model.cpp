#include "model.hpp"

#include <cmath>
#include <fstream>

namespace viruzor::view {
namespace {

constexpr std::array<std::string_view, 4> row_members{"a", "alpha", "d", "theta_offset"};

double& member(arm::DhRow& row, std::size_t i) {
    std::array<double*, 4> members{&row.a, &row.alpha, &row.d, &row.theta_offset};
    return *members[i];
}

std::expected<arm::DhRow, std::string> read_row(const nlohmann::json& entry, std::size_t index) {
    const std::string where = "joints[" + std::to_string(index) + "]";
    if (!entry.is_object()) return std::unexpected(where + " is not an object");
    arm::DhRow row{};
    for (std::size_t i = 0; i < row_members.size(); ++i) {
        const auto found = entry.find(row_members[i]);
        if (found == entry.end() || !found->is_number() || !std::isfinite(found->get<double>()))
            return std::unexpected(where + " needs a finite number \"" + std::string(row_members[i]) + "\"");
        member(row, i) = found->get<double>();
    }
    return row;
}

}  // namespace

Frames ArmModel::frames(const Joints& joints) const { return arm::dh_frames(rows, joints); }

std::string json_text(const nlohmann::json& document) {
    return document.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

nlohmann::json ArmModel::to_json() const {
    auto joints = nlohmann::json::array();
    for (arm::DhRow row : rows) {
        auto entry = nlohmann::json::object();
        for (std::size_t i = 0; i < row_members.size(); ++i) entry[std::string(row_members[i])] = member(row, i);
        joints.push_back(std::move(entry));
    }
    return {{"name", name}, {"joints", std::move(joints)}};
}

std::expected<ArmModel, std::string> load_model(const std::string& path) {
    std::ifstream file(path);
    if (!file) return std::unexpected("cannot open " + path);
    nlohmann::json document;
    try {
        document = nlohmann::json::parse(file);
    } catch (const nlohmann::json::parse_error& error) {
        return std::unexpected(path + ": " + error.what());
    }
    const auto joints = document.find("joints");
    if (!document.is_object() || joints == document.end() || !joints->is_array() || joints->size() != 6)
        return std::unexpected(path + ": needs \"joints\", an array of six rows");
    ArmModel model;
    if (const auto name = document.find("name"); name != document.end() && name->is_string()) model.name = *name;
    for (std::size_t i = 0; i < model.rows.size(); ++i) {
        auto row = read_row((*joints)[i], i);
        if (!row) return std::unexpected(path + ": " + row.error());
        model.rows[i] = *row;
    }
    return model;
}

nlohmann::json position_json(const Eigen::Vector3d& at) {
    auto micrometres = [](double mm) { return std::round(mm * 1000.0) / 1000.0 + 0.0; };
    return {micrometres(at.x()), micrometres(at.y()), micrometres(at.z())};
}

nlohmann::json origins_json(const Frames& frames) {
    auto out = nlohmann::json::array();
    for (const auto& frame : frames) out.push_back(position_json(frame.translation()));
    return out;
}

}  // namespace viruzor::view
