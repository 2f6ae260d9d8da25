/*
 * Runs a manual sync and turns its outcome into notices. runManualSync posts a start notice and
 * awaits the backend's sync. It then passes either the failure text to manualSyncFailure or the
 * answer to manualSyncResult, and finally reloads the connections. For an Outlook answer with
 * nothing synced and no errors, the result shows folder counts, with a fixed text when the counts
 * are unavailable.
 */
#include "mail/manual_sync.hpp"

#include "core/attempt.hpp"

#include "core/regex.hpp"
#include "mail/friendly_error.hpp"

namespace parvel::mail {
namespace {

std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
    std::string out;
    for (const auto& p : parts) {
        if (!out.empty())
            out += separator;
        out += p;
    }
    return out;
}

std::string zeroMailText(ManualSyncPlace place) {
    return place == ManualSyncPlace::MailboxSettings
               ? "Outlook sync: 0 berichten. Is de mailbox leeg, of kijk in Parvel onder Archief. "
                 "Ontbreekt er API-rechten, koppel Outlook opnieuw onder Integraties."
               : "Outlook sync: 0 berichten. Is de mailbox leeg, of kijk in Archief. Ontbreekt er "
                 "API-rechten, koppel Outlook opnieuw.";
}

std::string debugText(const FolderCounts& counts) {
    std::vector<std::string> lines;
    for (const auto& c : counts.connections)
        lines.push_back(c.email + ": inbox=" + std::to_string(c.inbox) + ", total=" +
                        std::to_string(c.threadCount) + "t/" + std::to_string(c.mailCount) + "m");
    if (lines.empty())
        return "Outlook debug: totaal " + std::to_string(counts.totalThreads) + " threads, " +
               std::to_string(counts.totalMails) + " mails";
    return "Outlook debug: " + joined(lines, " | ");
}

constexpr core::Millis kResultDuration{5200};

} // namespace

core::Task<SyncNotice>
manualSyncResult(std::string provider, ManualSyncAnswer answer, ManualSyncPlace place,
                 std::function<core::Task<std::optional<FolderCounts>>()> counts) {
    // Joined connection errors choose between the three special texts below: nothing with errors,
    // nothing for Outlook, and something with errors.
    const auto errors = joined(answer.connectionErrors, "; ");
    const bool nothing = answer.threadsUpserted == 0 && answer.mailsUpserted == 0;
    std::string text = provider + " sync klaar: " + std::to_string(answer.threadsUpserted) +
                       " threads, " + std::to_string(answer.mailsUpserted) + " mails";
    if (nothing && !errors.empty()) {
        text = provider + " sync: niets opgehaald. " + errors;
    } else if (nothing && provider == "outlook") {
        std::optional<FolderCounts> found;
        if (counts) {
            auto asking = counts();
            found = co_await std::move(asking);
        }
        text = found ? debugText(*found) : zeroMailText(place);
    } else if (!nothing && !errors.empty()) {
        text += " — let op: " + errors;
    }
    co_return SyncNotice{text, kResultDuration};
}

SyncNotice manualSyncFailure(std::string_view provider, std::string_view message) {
    // A message containing abort or timeout, in any case, gets the longer 7 s notice; this
    // includes the text runManualSync writes for a cancellation.
    static const core::Regex abortLike("abort|timeout", core::RegexFlag::CaseInsensitive);
    if (abortLike.test(message))
        return {"Sync " + std::string(provider) +
                    " duurt langer dan verwacht. Hij kan op de server nog doorlopen; probeer over "
                    "1-2 minuten opnieuw.",
                core::Millis{7000}};
    return {friendlyErrorMessage(message, "Sync " + std::string(provider) + " mislukt"),
            core::Millis{5000}};
}

namespace {

// Any failure of the folder counts becomes nothing, so the result falls back to the fixed
// zero-mail text.
core::Task<std::optional<FolderCounts>> countsOrNothing(BackendMailProvider* provider) {
    auto asking = core::attempt(provider->outlookFolderCounts());
    auto counts = co_await std::move(asking);
    if (!counts)
        co_return std::nullopt;
    co_return std::move(*counts);
}

} // namespace

core::Task<void> runManualSync(BackendMailProvider* provider, std::string providerName,
                               ManualSyncPlace place, ManualSyncHooks hooks) {
    auto notify = [&hooks](const SyncNotice& notice) {
        if (hooks.notify)
            hooks.notify(notice);
    };
    notify({"Sync " + providerName + " gestart…", core::Millis{2200}});
    std::optional<ManualSyncAnswer> answer;
    std::string failure;
    try {
        auto syncing = provider->syncNow(providerName, kManualSyncAbortAfter);
        answer = co_await std::move(syncing);
    } catch (const core::Cancelled&) {
        // A cancellation gets a text that manualSyncFailure matches as an abort.
        failure = "The operation was aborted";
    } catch (const std::exception& e) {
        failure = e.what();
    }
    // A failure returns before the connection reload, so the reload happens only after a result
    // notice.
    if (!answer) {
        notify(manualSyncFailure(providerName, failure));
        co_return;
    }
    auto result = manualSyncResult(providerName, std::move(*answer), place,
                                   [provider] { return countsOrNothing(provider); });
    notify(co_await std::move(result));
    // Reload errors derived from std::exception are ignored once the result notice has been shown.
    if (hooks.reloadConnections) {
        try {
            auto reloading = hooks.reloadConnections();
            co_await std::move(reloading);
        } catch (const std::exception&) {
        }
    }
}

} // namespace parvel::mail
