/*
 * RestartGate asks every holder for a reason to wait and keeps the first one given. runUpdateCheck
 * asks the host for an update, installs it, then polls the gate every kRestartRecheck until no
 * holder objects, and only then relaunches.
 */
#include "app/update_check.hpp"

#include "core/log.hpp"

namespace parvel::app {

core::Subscription RestartGate::hold(Reason reason) {
    // Every holder shares one optional. Once it is filled, later holders skip calling their reason
    // function.
    return holders_.subscribe([reason = std::move(reason)](std::optional<std::string>& first) {
        if (!first)
            first = reason();
    });
}

std::optional<std::string> RestartGate::reasonToWait() const {
    std::optional<std::string> first;
    holders_.notify(first);
    return first;
}

core::Task<void> runUpdateCheck(frame::HostServices& host, core::Scheduler& scheduler,
                                const RestartGate& gate, core::CancellationToken token) {
    auto checking = host.check();
    auto update = co_await std::move(checking);
    if (!update)
        co_return;
    core::logInfo("[parvel] update " + update->version + " wordt geïnstalleerd");
    auto installing = host.downloadAndInstall(*update, {});
    co_await std::move(installing);
    std::optional<std::string> logged;
    // Logs only when the reason changes, so a send that waits a minute is logged once rather than
    // every five seconds.
    while (auto reason = gate.reasonToWait()) {
        if (reason != logged)
            core::logInfo("[parvel] herstart na update wacht: " + *reason);
        logged = reason;
        // The token can cancel this sleep, which ends the loop without a relaunch.
        auto waiting = core::sleepFor(scheduler, kRestartRecheck, token);
        co_await std::move(waiting);
    }
    host.relaunch();
}

} // namespace parvel::app
