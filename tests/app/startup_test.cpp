/*
 * Tests the app's startup. A StartupSequence runs its steps in one fixed order, whatever order
 * they were set in, and leaves out the offline script on the desktop surface. A step that throws
 * is logged and the later steps still run. The end-to-end test starts the interface against a
 * recording host and a ManualScheduler, drains the scheduler, then checks the host calls and the
 * one JSON document sent for the first draw. Teardown order matters: the run is reset before the
 * services, and the scheduler is drained again so the pending session check can finish.
 */
#include "app/parvel_interface.hpp"
#include "app/startup_sequence.hpp"

#include "core/log.hpp"
#include "core/manual_scheduler.hpp"
#include "tests/core/storage_test_support.hpp"
#include "tests/frame/recording_host_services.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>

namespace parvel::app {
namespace {

using namespace parvel::frame;

// Steps are set in a shuffled order and each one records its own name when it runs, so the
// recorded list is the order that run() picks for the surface.
TEST(StartupSequence, RunsInItsFixedOrderWhateverTheOrderOfFilling) {
    struct Case {
        Surface surface;
        std::vector<std::string> expected;
    };
    // Both surfaces expect the same first six steps; only Browser adds the offline script at the
    // end.
    const Case cases[] = {
        {Surface::Browser,
         {"bearer-interceptor", "legacy-keys", "appearance", "root", "deep-links-and-updates",
          "query-cache", "offline-script"}},
        {Surface::Desktop,
         {"bearer-interceptor", "legacy-keys", "appearance", "root", "deep-links-and-updates",
          "query-cache"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> ran;
        StartupSequence s;
        for (auto step : {StartupStep::RegisterOfflineScript, StartupStep::DrawRoot,
                          StartupStep::InstallBearerInterceptor, StartupStep::RestoreQueryCache,
                          StartupStep::ApplyAppearance, StartupStep::StartDeepLinksAndUpdates,
                          StartupStep::MoveLegacyKeys}) {
            // The step is captured by value so each closure records its own step and not the last
            // one from the loop.
            s.set(step, [&ran, step] { ran.emplace_back(startupStepName(step)); });
        }
        s.run(c.surface);
        EXPECT_EQ(ran, c.expected);
    }
}

TEST(StartupSequence, AFailingStepIsLoggedAndTheRestStillRuns) {
    std::vector<std::string> log;
    // Log lines are captured so the test can check that exactly one line names the failing step
    // and its message; the sink is cleared again before the assertions.
    core::setLogSink([&](core::LogLevel, std::string_view l) { log.emplace_back(l); });
    std::vector<std::string> ran;
    StartupSequence s;
    // The exception from the earlier legacy-keys step must be caught and logged with the step's
    // name, and it must not stop the later root step.
    s.set(StartupStep::MoveLegacyKeys, [] { throw std::runtime_error("opslag vol"); });
    s.set(StartupStep::DrawRoot, [&] { ran.emplace_back("root"); });
    s.run(Surface::Browser);
    core::setLogSink({});
    EXPECT_EQ(ran, std::vector<std::string>{"root"});
    ASSERT_EQ(log.size(), 1u);
    EXPECT_NE(log[0].find("legacy-keys faalde: opslag vol"), std::string::npos);
}

TEST(ParvelInterface, DrawsTheRootThenAsksForDeepLinksAndUpdates) {
    for (auto surface : {Surface::Desktop, Surface::Browser}) {
        core::ManualScheduler scheduler;
        frame::testing::RecordingHostServices host(surface);
        std::vector<nlohmann::json> sent;
        testsupport::TemporaryFolder folder;
        auto services =
            std::make_unique<AppServices>(scheduler, core::Profile::open(folder.path()),
                                          AppServicesOptions{"http://127.0.0.1:9", false});
        // Each text sent to the page is parsed as JSON so single fields can be checked, while the
        // host records every host call by name.
        auto run = startParvelInterface(
            {scheduler, host, [&](std::string t) { sent.push_back(nlohmann::json::parse(t)); },
             Address::parse("/?view=inbox")},
            *services);
        scheduler.runUntilIdle();
        // Deep-link intake is getCurrent then onOpenUrl; the update check runs beside it.
        auto at = [&](const char* call) {
            // Gives the index of the first matching call, or calls.size() (3 here) when the call
            // is absent, which makes a missing call fail the ordering checks below.
            return std::find(host.calls.begin(), host.calls.end(), call) - host.calls.begin();
        };
        EXPECT_EQ(host.calls.size(), 3u);
        EXPECT_LT(at("getCurrent"), at("onOpenUrl"));
        // The update check may sit anywhere among the three calls, as long as it was made.
        EXPECT_LT(at("check"), 3);
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0]["title"], "Parvel");
        EXPECT_EQ(sent[0]["layout"], nlohmann::json({"root", "overlay", "sync-window", "composer",
                                                     "toasts", "dialog"}));
        // The session is being checked: the root's first screen says so.
        auto root = sent[0]["regions"][0]["html"].get<std::string>();
        EXPECT_NE(root.find("Sessie laden…"), std::string::npos);
        // No account has a colour yet: the document carries the default mailbox accent.
        EXPECT_EQ(sent[0]["root"]["properties"]["--mailbox-accent"], "#14b8a6");
        // The address the run started with is still the engine's address after the first draw.
        EXPECT_EQ(run->engine().address().toUrl(), "/?view=inbox");
        // The session check is still waiting on the network: ending the run and then the HTTP
        // client cancels it, and the loop lets the waiting task finish.
        run.reset();
        services.reset();
        scheduler.runUntilIdle();
    }
}

} // namespace
} // namespace parvel::app
