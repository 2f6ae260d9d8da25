/*
 * Picks the mailbox whose first import the interface should watch again at start. A connection
 * qualifies when its import is unfinished and it synced recently or never.
 */
#include "session/import_resume.hpp"

namespace parvel::session {
namespace {

bool importUnfinished(const Connection& c) {
    if (c.initialSyncCompletedAt)
        return false;
    const long long done = c.initialSyncMessagesDone.value_or(0);
    // Also true when the total is present but null, the backend still counting.
    if (!c.initialSyncMessagesTotal || !*c.initialSyncMessagesTotal)
        return true;
    const long long total = **c.initialSyncMessagesTotal;
    return total == 0 || total > done;
}

bool syncedRecentlyOrNever(const Connection& c, core::Instant now) {
    if (!c.lastSyncedAt)
        return true;
    const auto synced = core::parseIsoInstant(*c.lastSyncedAt);
    return synced && now - *synced <= kImportResumeWindow;
}

} // namespace

std::optional<Connection> connectionToResume(const std::vector<Connection>& connections,
                                             core::Instant now) {
    for (const auto& c : connections) {
        if (importUnfinished(c) && syncedRecentlyOrNever(c, now))
            return c.id ? std::optional<Connection>(c) : std::nullopt;
    }
    return std::nullopt;
}

} // namespace parvel::session
