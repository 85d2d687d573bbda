// Collects the codec's diagnostic lines of the calling thread, so that a test
// reads them instead of capturing stdout.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "viruzor/command.hpp"

namespace viruzor {

class DiagnosticLines {
public:
    DiagnosticLines() : previous_(set_diagnostic_sink([this](std::string_view line) { text_ += line; })) {}
    DiagnosticLines(const DiagnosticLines&) = delete;
    DiagnosticLines& operator=(const DiagnosticLines&) = delete;
    ~DiagnosticLines() { set_diagnostic_sink(std::move(previous_)); }

    // Every line so far, each ending in '\n'.
    [[nodiscard]] const std::string& text() const { return text_; }

private:
    std::string text_;
    DiagnosticSink previous_;
};

}  // namespace viruzor
