/*
 * Routes every log line, at any level, into lines while the capture lives, so a test can search
 * the lines or print them whole.
 */
#pragma once
// Collects the log lines written while it lives.

#include "core/log.hpp"

#include <string>
#include <vector>

namespace parvel::frame::testing {

class LogCapture {
public:
    LogCapture() {
        core::setLogSink(
            [this](core::LogLevel, std::string_view line) { lines.emplace_back(line); });
    }
    // Clearing the sink stops the lambda, which holds this, from running after destruction; copies
    // are refused because they would share that sink.
    ~LogCapture() { core::setLogSink({}); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    bool mentions(std::string_view text) const {
        for (const auto& line : lines)
            if (line.find(text) != std::string::npos)
                return true;
        return false;
    }
    std::string all() const {
        std::string out;
        for (const auto& line : lines)
            out += line + "\n";
        return out;
    }

    std::vector<std::string> lines;
};

} // namespace parvel::frame::testing
