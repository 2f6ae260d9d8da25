/*
 * Runs a mailbox import as one cancellable task that drives the import overlay in the UI store.
 * runMailboxImport opens the overlay and awaits importSteps. importSteps first polls the backend's
 * connection list until importRound reports the mail part complete. For Outlook it then loads the
 * agenda window, and in every case it then refreshes the caches. Progress climbs through fixed
 * values: 8 at open, the rounds' own values, 76 to 84 for the agenda, 90 for the caches and 100
 * when done; a failure of the steps is logged and shown as the failed phase.
 */
#include "session/ui/mailbox_import.hpp"

#include "core/attempt.hpp"

#include "core/log.hpp"
#include "frame/state/ui_store.hpp"
#include "session/import_progress.hpp"

#include <nlohmann/json.hpp>

#include <ctime>
#include <stdexcept>

// Every awaited task is first held in a variable (GCC 12 and temporaries in co_await), and the
// token is checked after every wait: the run that owns the overlay may have ended meanwhile.

namespace parvel::session::ui {
namespace {

constexpr int kCalendarDaysBack = 14;
constexpr int kCalendarDaysAhead = 120;

// Thrown by waitForMailPart once polling reaches kImportTimeLimit; it ends the steps as a failure,
// like a failed request.
class ImportTimedOut : public std::runtime_error {
public:
    ImportTimedOut() : std::runtime_error("import duurde langer dan 30 minuten") {}
};

enum class DayEdge { Start, End };

// The first or last millisecond of the local day `days` from the day of `now`. mktime
// normalises the day count across months and daylight-saving changes.
core::Instant localDayEdge(core::Instant now, int days, DayEdge edge) {
    // Truncates to whole seconds; the edge is rebuilt from the local fields, so the dropped
    // milliseconds don't matter.
    const std::time_t seconds = static_cast<std::time_t>(core::epochMillis(now) / 1000);
    std::tm local{};
    localtime_r(&seconds, &local);
    // This may leave the month's range: on the 3rd with days = -14, tm_mday becomes -11, and
    // mktime moves it back into the previous month.
    local.tm_mday += days;
    local.tm_hour = edge == DayEdge::Start ? 0 : 23;
    local.tm_min = edge == DayEdge::Start ? 0 : 59;
    local.tm_sec = edge == DayEdge::Start ? 0 : 59;
    // -1 lets mktime decide whether daylight saving applies on the target day, instead of keeping
    // today's flag.
    local.tm_isdst = -1;
    const auto moment = static_cast<std::int64_t>(std::mktime(&local)) * 1000;
    // The end edge adds 999 ms, so it lands on 23:59:59.999.
    return core::instantFromEpochMillis(moment + (edge == DayEdge::Start ? 0 : 999));
}

// An empty stats edit leaves the overlay's stats line as it was.
frame::MailboxImportUpdate update(std::string phase, double progress) {
    return {std::move(phase), progress, {}};
}

frame::MailboxImportUpdate update(std::string phase, double progress, std::string stats) {
    return {std::move(phase), progress, std::move(stats)};
}

// A round without a stats text leaves the line as it was.
frame::MailboxImportUpdate update(std::string phase, double progress,
                                  const std::optional<std::string>& stats) {
    return stats ? update(std::move(phase), progress, *stats) : update(std::move(phase), progress);
}

// clear() removes a stats line left by an earlier round, so the failure phase shows without old
// counts.
frame::MailboxImportUpdate updateRemovingStats(std::string phase, double progress) {
    return {std::move(phase), progress, core::FieldEdit<std::string>::clear()};
}

// With a connectionId only the id decides and the provider is not checked; without one, the first
// connection of that provider wins. The pointer points into `connections`, and it is null when
// nothing matches.
const Connection* findConnection(const std::vector<Connection>& connections,
                                 MailProviderKind provider,
                                 const std::optional<std::string>& connectionId) {
    for (const auto& c : connections) {
        if (connectionId ? c.id == *connectionId : c.provider == provider)
            return &c;
    }
    return nullptr;
}

core::Task<void> waitForMailPart(MailboxImportContext& ctx, MailProviderKind provider,
                                 std::optional<std::string> connectionId,
                                 core::CancellationToken cancel) {
    // The watch's start is the reference for the time limit, and it goes to every importRound.
    ImportWatch watch(ctx.scheduler.now());
    for (;;) {
        auto listing = core::attempt(ctx.backend.listConnections());
        auto connections = co_await std::move(listing);
        // A failed listing only skips this round, and the loop goes on polling.
        if (!connections)
            core::logWarn("import: ronde overgeslagen: " + connections.describe());
        // Checked after the log but before any overlay update, so a cancelled run stops here.
        cancel.throwIfCancelled();
        if (connections) {
            const auto round =
                importRound(watch, findConnection(*connections, provider, connectionId), provider,
                            ctx.scheduler.now());
            ctx.ui.updateMailboxImport(update(round.phase, round.progress, round.stats));
            if (round.mail == MailPart::Complete)
                co_return;
        }
        // Also checked after failed rounds, so a backend that keeps failing still ends the wait;
        // with 3000 ms sleeps between rounds, roughly 600 rounds fit in the 30 minutes.
        if (ctx.scheduler.now() - watch.start >= kImportTimeLimit)
            throw ImportTimedOut();
        auto waiting = core::sleepFor(ctx.scheduler, kImportPollInterval, cancel);
        co_await std::move(waiting);
    }
}

core::Task<void> loadOutlookCalendar(MailboxImportContext& ctx, core::CancellationToken cancel) {
    ctx.ui.updateMailboxImport(update("Agenda synchroniseren…", 76));
    // The window comes from the scheduler's clock, the same clock the polling uses.
    const auto window = importCalendarWindow(ctx.scheduler.now());
    RequestOptions options;
    options.cancel = cancel;
    auto asking = core::attempt(ctx.backend.request(
        "/calendar/outlook/events?start=" + core::encodeUriComponent(window.start) +
            "&end=" + core::encodeUriComponent(window.end),
        std::move(options)));
    auto reply = co_await std::move(asking);
    cancel.throwIfCancelled();
    // A failed agenda request is logged and shown at 80 but not thrown, so the import goes on to
    // the caches.
    if (!reply) {
        core::logWarn("import: agenda niet geladen: " + reply.describe());
        ctx.ui.updateMailboxImport(update("Agenda tijdelijk niet geladen", 80));
        co_return;
    }
    // A reply that is not a JSON array counts as 0 agenda items.
    const auto items = reply->is_array() ? reply->size() : 0;
    ctx.ui.updateMailboxImport(
        update("Agenda bijgewerkt", 84, std::to_string(items) + " agenda-items"));
}

core::Task<void> refreshCaches(MailboxImportContext& ctx, core::CancellationToken cancel) {
    ctx.ui.updateMailboxImport(update("Cache verversen…", 90));
    // Without a refresh function, the step only shows 90 and passes on.
    if (!ctx.refreshCaches)
        co_return;
    auto refreshing = core::attempt(ctx.refreshCaches());
    const auto refreshed = co_await std::move(refreshing);
    // A failed refresh is only logged; the import still reaches Klaar.
    if (!refreshed)
        core::logWarn("import: cache verversen faalde: " + refreshed.describe());
    cancel.throwIfCancelled();
}

core::Task<void> importSteps(MailboxImportContext& ctx, MailProviderKind provider,
                             std::optional<std::string> connectionId,
                             core::CancellationToken cancel) {
    auto mail = waitForMailPart(ctx, provider, std::move(connectionId), cancel);
    co_await std::move(mail);
    // Only Outlook loads the agenda; Gmail goes straight from mail to caches.
    if (provider == MailProviderKind::Outlook) {
        auto calendar = loadOutlookCalendar(ctx, cancel);
        co_await std::move(calendar);
    }
    auto caches = refreshCaches(ctx, cancel);
    co_await std::move(caches);
    ctx.ui.updateMailboxImport(update("Klaar", 100));
    // Lingers 420 ms, so Klaar at 100 is seen before runMailboxImport closes the overlay.
    auto linger = core::sleepFor(ctx.scheduler, kImportDoneLinger, cancel);
    co_await std::move(linger);
}

} // namespace

CalendarWindow importCalendarWindow(core::Instant now) {
    return {core::toIsoString(localDayEdge(now, -kCalendarDaysBack, DayEdge::Start)),
            core::toIsoString(localDayEdge(now, kCalendarDaysAhead, DayEdge::End))};
}

core::Task<void> runMailboxImport(MailboxImportContext context, MailProviderKind provider,
                                  std::optional<std::string> connectionId,
                                  core::CancellationToken cancel) {
    // A run cancelled before it starts throws here, before the overlay opens.
    cancel.throwIfCancelled();
    context.ui.openMailboxImport(providerName(provider));
    context.ui.updateMailboxImport(update("Mail synchroniseren…", 8));
    // attempt catches a failure anywhere in the steps, timeout included, so control returns here
    // instead of leaving the task.
    auto steps = core::attempt(importSteps(context, provider, std::move(connectionId), cancel));
    const auto imported = co_await std::move(steps);
    if (!imported)
        core::logWarn("mailbox-import mislukt: " + imported.describe());
    // On failure the overlay shows the failed phase at 100 with its stats cleared, and it stays
    // 2800 ms, much longer than the 420 ms after a success.
    if (!imported) {
        context.ui.updateMailboxImport(updateRemovingStats(std::string(kImportFailedPhase), 100));
        auto linger = core::sleepFor(context.scheduler, kImportFailureLinger, cancel);
        co_await std::move(linger);
    }
    // Reached after both a success and a logged failure.
    context.ui.closeMailboxImport();
}

} // namespace parvel::session::ui
