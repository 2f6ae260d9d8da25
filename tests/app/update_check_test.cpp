/*
 * Tests runUpdateCheck against a recording desktop host. The check asks for an update, installs
 * any offered version, and relaunches only after the install succeeds and no RestartGate holder
 * gives a reason to wait. UpdateCheckRun owns the scheduler, host, gate and cancellation source
 * and spawns the check as a coroutine. finished is set only when the check returns normally, and
 * failure receives any exception. Tests move time by hand with advance(), in steps of
 * kRestartRecheck, to see when the gate is polled again.
 */
#include "app/update_check.hpp"

#include "core/manual_scheduler.hpp"
#include "tests/frame/recording_host_services.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace parvel::app {
namespace {

using Calls = std::vector<std::string>;

// start() passes *this into the coroutine by reference, so this struct must outlive the spawned
// task.
struct UpdateCheckRun {
    core::ManualScheduler scheduler;
    frame::testing::RecordingHostServices host{frame::Surface::Desktop};
    RestartGate gate;
    core::CancellationSource cancel;
    std::exception_ptr failure;
    bool finished = false;

    void start() {
        core::spawn(
            [](UpdateCheckRun& run) -> core::Task<void> {
                auto checking =
                    runUpdateCheck(run.host, run.scheduler, run.gate, run.cancel.token());
                // An exception thrown here skips the flag below and reaches the spawn's error
                // handler instead.
                co_await std::move(checking);
                run.finished = true;
            }(*this),
            [this](std::exception_ptr e) { failure = e; });
        // This runs only the work that is ready now; waits on time stay pending until a test calls
        // advance().
        scheduler.runUntilIdle();
    }
};

TEST(UpdateCheck, NothingNewerMeansNothingHappens) {
    UpdateCheckRun run;
    run.start();
    EXPECT_EQ(run.host.calls, Calls{"check"});
    EXPECT_TRUE(run.finished);
}

TEST(UpdateCheck, ANewerVersionIsInstalledAndTheAppRestartsIntoIt) {
    UpdateCheckRun run;
    // An offered record makes the host report an update with version 0.4.1; its other two fields
    // are left empty.
    run.host.offered = frame::UpdateRecord{"0.4.1", "", ""};
    run.start();
    EXPECT_EQ(run.host.calls, (Calls{"check", "downloadAndInstall 0.4.1", "relaunch"}));
}

TEST(UpdateCheck, AFailedInstallationNeverRestarts) {
    UpdateCheckRun run;
    run.host.offered = frame::UpdateRecord{"0.4.1", "", ""};
    run.host.installFails = true;
    run.start();
    EXPECT_EQ(run.host.calls, (Calls{"check", "downloadAndInstall 0.4.1"}));
    ASSERT_TRUE(run.failure);
    EXPECT_FALSE(run.finished);
}

// A send waiting in its undo delay would be lost by a restart: the restart waits until it went.
TEST(UpdateCheck, TheRestartWaitsWhileUnsentWorkHoldsTheGate) {
    UpdateCheckRun run;
    run.host.offered = frame::UpdateRecord{"0.4.1", "", ""};
    std::optional<std::string> sending = "een verzending wacht";
    std::optional<std::string> composing = "een concept is niet bewaard";
    auto sendHold = run.gate.hold([&] { return sending; });
    auto composerHold = run.gate.hold([&] { return composing; });
    // Both holders give a reason, and the send's reason is the one reported; it was held first.
    EXPECT_EQ(run.gate.reasonToWait(), sending);
    run.start();
    // Three recheck periods pass without a relaunch while both holds still give reasons.
    run.scheduler.advance(kRestartRecheck * 3);
    EXPECT_EQ(run.host.calls.back(), "downloadAndInstall 0.4.1");
    sending.reset();
    run.scheduler.advance(kRestartRecheck);
    EXPECT_EQ(run.host.calls.back(), "downloadAndInstall 0.4.1") << "the composer still holds it";
    composerHold.reset(); // the composer closed without saving anything: it no longer holds
    // Once no holder gives a reason, the next recheck relaunches and the check returns normally.
    run.scheduler.advance(kRestartRecheck);
    EXPECT_EQ(run.host.calls.back(), "relaunch");
    EXPECT_TRUE(run.finished);
}

TEST(UpdateCheck, AnEndedRunStopsWaitingAndNeverRestarts) {
    UpdateCheckRun run;
    run.host.offered = frame::UpdateRecord{"0.4.1", "", ""};
    auto hold = run.gate.hold([] { return std::optional<std::string>("een verzending wacht"); });
    run.start();
    // Cancelling while the gate is held ends the wait, so the check neither relaunches nor sets
    // finished.
    run.cancel.cancel();
    run.scheduler.advance(kRestartRecheck * 2);
    EXPECT_EQ(run.host.calls.back(), "downloadAndInstall 0.4.1");
    EXPECT_FALSE(run.finished);
}

} // namespace
} // namespace parvel::app
