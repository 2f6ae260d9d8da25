#pragma once
// The screens of one run on virtual time against a loopback backend: an engine at a chosen
// address, the stores the screens use, and a loop that waits for real requests while the
// screens' own timers pass on the virtual clock.

#include "core/http_client.hpp"
#include "core/key_value_store.hpp"
#include "core/log.hpp"
#include "core/manual_scheduler.hpp"
#include "frame/engine/engine.hpp"
#include "frame/engine/protocol.hpp"
#include "frame/settings/settings_store.hpp"
#include "frame/state/ui_store.hpp"
#include "session/auth_store.hpp"
#include "session/ui/session_ui.hpp"
#include "tests/frame/recording_host_services.hpp"
#include "tests/support/loopback_server.hpp"
#include "tests/support/virtual_loop.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace parvel::testsupport {

class SessionUiTest : public ::testing::Test {
protected:
    SessionUiTest() {
        core::setLogSink([](core::LogLevel, std::string_view) {});
    }
    ~SessionUiTest() override {
        runEnded.cancel();
        core::setLogSink({});
    }

    // Answers the connection list from `rounds`, the last one repeating.
    void connectionsInRounds(std::vector<nlohmann::json> rounds) {
        auto calls = std::make_shared<std::size_t>(0);
        server.on("GET", "/auth/connections", [rounds, calls](const RecordedRequest&) {
            const auto& items = rounds[std::min(*calls, rounds.size() - 1)];
            ++*calls;
            return Reply::json(200, nlohmann::json{{"items", items}}.dump());
        });
    }

    void open(const std::string& address) {
        engine = std::make_unique<frame::Engine>(
            scheduler, host,
            [this](std::string text) { sent.push_back(nlohmann::json::parse(text)); },
            frame::Address::parse(address));
        sessionUi = std::make_unique<session::ui::SessionUi>(
            session::ui::SessionUi{*engine, auth, ui, settings, backend, runEnded.token()});
    }

    // A message from the page, as the view sends it.
    void client(const nlohmann::json& message) {
        engine->receive(frame::decodeClientMessage(message.dump()));
        scheduler.runUntilIdle();
    }

    // Every command the engine sent to the page with operation `op`, oldest first.
    std::vector<nlohmann::json> commandsSent(std::string_view op) const {
        std::vector<nlohmann::json> out;
        for (const auto& message : sent)
            if (message.contains("commands"))
                for (const auto& command : message["commands"])
                    if (command.value("op", "") == op)
                        out.push_back(command);
        return out;
    }

    std::size_t connectionFetches() const { return server.requestsTo("/auth/connections").size(); }

    // Runs until `done`, or until nothing is left to wait for.
    void drive(const std::function<bool()>& done) { driveVirtualLoop(scheduler, http, done); }

    core::ManualScheduler scheduler;
    LoopbackServer server;
    core::HttpClient http{scheduler};
    core::MemoryKeyValueStore store;
    session::BackendClient backend{http, store, server.baseUrl()};
    frame::testing::RecordingHostServices host;
    frame::UiStore ui{nullptr, scheduler};
    frame::SettingsStore settings{nullptr, nullptr, scheduler};
    session::AuthStore auth{backend};
    core::CancellationSource runEnded;
    std::unique_ptr<frame::Engine> engine;
    std::unique_ptr<session::ui::SessionUi> sessionUi;
    std::vector<nlohmann::json> sent;
};

} // namespace parvel::testsupport
