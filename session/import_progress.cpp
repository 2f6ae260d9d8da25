/*
 * Turns one polling round of a mailbox's first import into text, progress and stats. Progress is
 * 10 while the total is unknown, rises from 10 to 70 while messages are fetched, and stays at 70
 * once the mail part is complete. The ImportWatch carries the highest count seen and when it last
 * grew, which decides the stall rule.
 */
#include "session/import_progress.hpp"

#include <algorithm>
#include <cmath>

namespace parvel::session {
namespace {

constexpr int kCountingProgress = 10;
constexpr int kFetchShare = 60;
constexpr int kMailDoneProgress = 70;

std::string ofTotal(long long done, long long total) {
    return std::to_string(done) + " van " + std::to_string(total);
}

ImportRound finished() {
    return {"Mailbox bijgewerkt", kMailDoneProgress, std::nullopt, MailPart::Complete};
}

int fetchProgress(long long done, long long total) {
    // Example: 150 of 400 gives 22.5, rounded half up to 23, so 33; 500 of 400 gives 75, clamped
    // to 60, so 70.
    const double share = static_cast<double>(done) / static_cast<double>(total) * kFetchShare;
    const auto rounded = static_cast<long long>(std::floor(share + 0.5));
    return kCountingProgress + static_cast<int>(std::clamp<long long>(rounded, 0, kFetchShare));
}

} // namespace

const char* providerLabel(MailProviderKind provider) {
    return provider == MailProviderKind::Outlook ? "Outlook" : "Gmail";
}

ImportRound importRound(ImportWatch& watch, const Connection* connection, MailProviderKind provider,
                        core::Instant now) {
    if (connection && connection->initialSyncCompletedAt)
        return finished();

    const long long done = connection ? connection->initialSyncMessagesDone.value_or(0) : 0;
    std::optional<long long> total;
    if (connection && connection->initialSyncMessagesTotal)
        total = *connection->initialSyncMessagesTotal;
    // Only growth moves lastGrowth; an equal or lower count leaves the stall clock running.
    if (done > watch.lastDone) {
        watch.lastDone = done;
        watch.lastGrowth = now;
    }
    const auto seconds = std::chrono::floor<std::chrono::seconds>(now - watch.start).count();

    // Checked before the unknown-total branch, so a stall can only be declared once a positive
    // total is known.
    if (now - watch.lastGrowth > kImportStallLimit && total && *total > 0) {
        return {"Synchronisatie gepauzeerd — " + ofTotal(done, *total) +
                    " geladen. Rest komt later binnen.",
                kMailDoneProgress, ofTotal(done, *total) + " berichten", MailPart::Complete};
    }
    if (!total) {
        return {std::string("Mailbox voorbereiden — ") + providerLabel(provider) +
                    " wordt afgetast (" + std::to_string(seconds) + "s)…",
                kCountingProgress, std::nullopt, MailPart::Running};
    }
    // A known total of zero means nothing to fetch, shown as done.
    if (*total == 0)
        return finished();
    return {"Berichten ophalen — " + ofTotal(done, *total) + " (" + std::to_string(seconds) + "s)…",
            fetchProgress(done, *total), ofTotal(done, *total) + " berichten", MailPart::Running};
}

} // namespace parvel::session
