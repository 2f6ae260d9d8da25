#pragma once
// The update check of each start: ask the host for a newer version, let it install that one,
// then restart into it — but only once nothing the user is doing would be lost by a restart
// (a send in its undo delay or send-later queue, a composer with unsaved text). Every failure
// ends up in the log; the user sees nothing and the next start tries again.

#include "core/cancellation.hpp"
#include "core/scheduler.hpp"
#include "core/subscription.hpp"
#include "core/task.hpp"
#include "frame/engine/host_services.hpp"

#include <functional>
#include <optional>
#include <string>

namespace parvel::app {

// What may hold a restart back. Whoever keeps unsent work registers a question that names its
// reason to wait ("een verzending wacht op verzenden") or nothing when it may go.
class RestartGate {
public:
    using Reason = std::function<std::optional<std::string>()>;

    core::Subscription hold(Reason reason);
    // The first reason to wait, or nothing when a restart loses nothing.
    std::optional<std::string> reasonToWait() const;

private:
    core::Subscribers<std::optional<std::string>&> holders_;
};

// How often a held restart asks again.
inline constexpr core::Millis kRestartRecheck{5000};

// Check, install, wait at the gate, relaunch. Throws what the host threw (the caller logs it)
// and Cancelled when `token` ends the wait.
core::Task<void> runUpdateCheck(frame::HostServices& host, core::Scheduler& scheduler,
                                const RestartGate& gate, core::CancellationToken token);

} // namespace parvel::app
