#pragma once
// An engine on virtual time whose sent patches are kept as parsed JSON.

#include "core/log.hpp"
#include "core/manual_scheduler.hpp"
#include "frame/engine/engine.hpp"
#include "patch_mirror.hpp"
#include "recording_host_services.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace parvel::frame::testing {

class EngineFixture : public ::testing::Test {
protected:
    EngineFixture() {
        core::setLogSink([this](core::LogLevel, std::string_view line) { log.emplace_back(line); });
    }
    ~EngineFixture() override { core::setLogSink({}); }

    Engine::SendFn sender() {
        return [this](std::string text) {
            auto patch = nlohmann::json::parse(text);
            raw.push_back(patch);
            mirror.apply(patch);
            sent.push_back(std::move(patch));
        };
    }
    void client(const nlohmann::json& message) {
        engine.receive(decodeClientMessage(message.dump()));
        scheduler.runUntilIdle();
    }
    // The regions of the last patch, id → html.
    std::map<std::string, std::string> lastRegions() const {
        std::map<std::string, std::string> out;
        if (sent.empty() || !sent.back().contains("regions"))
            return out;
        for (const auto& r : sent.back()["regions"])
            out[r["id"].get<std::string>()] = r["html"].get<std::string>();
        return out;
    }
    bool logged(std::string_view needle) const {
        for (const auto& l : log)
            if (l.find(needle) != std::string::npos)
                return true;
        return false;
    }

    core::ManualScheduler scheduler;
    RecordingHostServices host;
    PatchMirror mirror;
    std::vector<nlohmann::json> sent; // as the page reads them: every region with its "html"
    std::vector<nlohmann::json> raw;  // as sent: a region with blocks comes as parts
    std::vector<std::string> log;
    Engine engine{scheduler, host, sender(), Address::parse("/?view=inbox")};
};

} // namespace parvel::frame::testing
