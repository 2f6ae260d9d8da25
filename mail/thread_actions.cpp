/*
 * Carries out archive, trash, spam and spam-with-unsubscribe on threads, together with their undo.
 * perform removes the thread from the lists at once and moves the selection to a neighbour. It
 * then hands the backend call to ActionRunner. On success it pushes an UndoEntry and shows a
 * notice with an undo button; on final failure it reselects the thread and reports the error. Undo
 * entries call restore or restoreAll, which put threads back in the inbox and invalidate every
 * thread-list query. runBulk walks many threads one at a time with animation and pacing pauses,
 * and local drafts skip the backend.
 */
#include "mail/thread_actions.hpp"

#include "core/log.hpp"
#include "mail/friendly_error.hpp"
#include "mail/identifiers.hpp"

#include <algorithm>
#include <memory>

namespace parvel::mail {
namespace {

constexpr core::Millis kFailureNoticeDuration{5'200};
constexpr core::Millis kDraftRemovedDuration{2'200};
constexpr core::Millis kNothingToUndoDuration{2'000};
constexpr core::Millis kUndoneDuration{2'500};
// The unsubscribe detail is cut to 140 characters, not bytes, in the failure notice.
constexpr std::size_t kUnsubscribeDetailLength = 140;

// What differs between the four actions.
struct ActionWording {
    const char* kind;   // the undo entry's id prefix
    const char* label;  // the runner's notice
    const char* undone; // after the subject in the undo description
    const char* notice; // on success (spam and unsubscribe builds its own)
    core::Millis noticeDuration;
    const char* fallback; // the failure text when the error has no message
};

// SpamNewsletter leaves the switch through its break, and the return after the switch gives it the
// newsletter wording. Its notice is empty because newsletterNotice builds that text from the
// result.
const ActionWording& wordingOf(TriageAction kind) {
    static const ActionWording archive{"archive",           "archiveren",
                                       "gearchiveerd",      "Gearchiveerd — Z om ongedaan te maken",
                                       core::Millis{4'000}, "Archiveren mislukt"};
    static const ActionWording trash{"trash",
                                     "verwijderen",
                                     "verwijderd",
                                     "Verwijderd — Z om ongedaan te maken",
                                     core::Millis{4'000},
                                     "Verwijderen mislukt"};
    static const ActionWording spam{
        "spam",
        "als spam markeren",
        "als spam gemarkeerd",
        "Spam — thread staat bij je provider in Junk/Spam (helpt filter trainen)",
        core::Millis{4'200},
        "Spam markeren mislukt"};
    static const ActionWording newsletter{"spam-nl", "verwerken",         "als reclame gemeld",
                                          "",        core::Millis{5'800}, "Reclame melden mislukt"};
    switch (kind) {
    case TriageAction::Archive:
        return archive;
    case TriageAction::Trash:
        return trash;
    case TriageAction::Spam:
        return spam;
    case TriageAction::SpamNewsletter:
        break;
    }
    return newsletter;
}

// The first `count` characters (not bytes) of a UTF-8 text.
std::string firstCharacters(const std::string& text, std::size_t count) {
    // The loop steps one lead byte and then any 0b10xxxxxx continuation bytes. Example: "é!" is C3
    // A9 21; with count 1 it stops at byte 2 and returns "é". With count 0 it returns "".
    std::size_t i = 0;
    for (std::size_t seen = 0; i < text.size() && seen < count; ++seen) {
        ++i;
        while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80)
            ++i;
    }
    return text.substr(0, i);
}

// There are three outcomes: unsubscribe succeeded, unsubscribe tried and failed (with a trimmed
// reason), or not tried, in which case the detail is appended as it stands.
std::string newsletterNotice(const SpamNewsletterResult& result) {
    std::string text = "Naar spam gezet.";
    if (result.unsubscribeOk)
        return text + " Afmelding bij de afzender gelukt.";
    if (result.unsubscribeAttempted)
        return text + " Afmelding niet gelukt (" +
               firstCharacters(result.unsubscribeDetail, kUnsubscribeDetailLength) + ").";
    return text + " " + result.unsubscribeDetail;
}

// The repository is taken by value so it outlives the suspension. The result goes into the shared
// optional that onSuccess reads afterwards.
core::Task<void> spamNewsletterInto(ThreadRepository repository, std::string threadId,
                                    std::shared_ptr<std::optional<SpamNewsletterResult>> out) {
    auto reporting = repository.spamNewsletter(core::ThreadId(std::move(threadId)));
    out->emplace(co_await std::move(reporting));
}

core::Task<void> operationFor(const ThreadCache& cache, TriageAction kind,
                              const std::string& threadId,
                              const std::shared_ptr<std::optional<SpamNewsletterResult>>& out) {
    // A repository afresh for every attempt, so a change of provider takes effect.
    auto repository = cache.providers().threads();
    switch (kind) {
    case TriageAction::Archive:
        return repository.archive(core::ThreadId(threadId));
    case TriageAction::Trash:
        return repository.trash(core::ThreadId(threadId));
    case TriageAction::Spam:
        return repository.spam(core::ThreadId(threadId));
    case TriageAction::SpamNewsletter:
        break;
    }
    // Only the newsletter action returns a result, so it needs the wrapper coroutine to store it.
    return spamNewsletterInto(std::move(repository), threadId, out);
}

// Cancellation is dropped silently; other standard exceptions from a fire-and-forget task are only
// logged.
void logIgnored(std::string_view what, std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const core::Cancelled&) {
    } catch (const std::exception& e) {
        core::logWarn("[parvel] " + std::string(what) + ": " + e.what());
    }
}

} // namespace

// The next thread in the list is preferred, then the previous one. Example: in ["a","b","c"], "b"
// gives "c", "c" gives "b", and ["a"] with "a" gives nothing, as does an id that is absent.
std::optional<std::string> neighbourOf(const std::vector<std::string>& listThreadIds,
                                       std::string_view threadId) {
    auto it = std::find(listThreadIds.begin(), listThreadIds.end(), threadId);
    if (it == listThreadIds.end())
        return std::nullopt;
    if (std::next(it) != listThreadIds.end())
        return *std::next(it);
    if (it != listThreadIds.begin())
        return *std::prev(it);
    return std::nullopt;
}

ThreadActions::ThreadActions(ThreadCache& cache, ActionRunner& runner, UndoStack& undo,
                             frame::ToastStore& toasts, frame::UiStore& ui, ThreadActionHooks hooks)
    : cache_(cache), runner_(runner), undo_(undo), toasts_(toasts), ui_(ui),
      hooks_(std::move(hooks)) {}

void ThreadActions::clearBulkSelection() {
    if (hooks_.clearBulkSelection)
        hooks_.clearBulkSelection();
}

core::Task<void> ThreadActions::perform(TriageAction kind, ThreadActionTarget target) {
    // Local drafts exist only on the client, so they take their own path with no backend call or
    // undo entry.
    if (isLocalDraftThreadId(target.thread.id)) {
        auto local = performLocalDraft(kind, std::move(target));
        co_await std::move(local);
        co_return;
    }
    const auto alive = cache_.aliveToken();
    const Thread thread = target.thread;
    std::string subject = thread.subject;
    // Only keyboard-started actions get "Mail" for an empty subject; otherwise the undo
    // description reads "\"\" gearchiveerd".
    if (subject.empty() && target.origin == ActionOrigin::Keyboard)
        subject = "Mail";
    // The neighbour is taken from the list as the caller saw it, before the thread is removed from
    // the cache's lists.
    const auto neighbour = neighbourOf(target.listThreadIds, thread.id);

    clearBulkSelection();
    if (neighbour)
        if (auto next = cache_.findThread(*neighbour))
            cache_.prefetch(*next);
    // With no neighbour this passes nullopt, which clears the selection.
    ui_.selectThread(neighbour);
    cache_.removeThreadFromLists(cache_.activeAccountId(), thread.id);
    // The id stays hidden in the refresh policy until restore or restoreAll unhides it.
    cache_.refreshPolicy().hide(thread.id);

    const auto& wording = wordingOf(kind);
    // The shared optional is the channel between the operation and onSuccess; it stays empty for
    // the other three actions.
    auto newsletter = std::make_shared<std::optional<SpamNewsletterResult>>();
    ThreadActionRun run;
    run.threadIds = {thread.id};
    run.label = wording.label;
    // The runner calls this per attempt, and operationFor builds a fresh repository each time.
    run.operation = [this, kind, id = thread.id, newsletter] {
        return operationFor(cache_, kind, id, newsletter);
    };
    run.onSuccess = [this, kind, thread, subject, newsletter] {
        succeeded(kind, thread, subject, *newsletter);
    };
    // On the final failure the thread is selected again and the error shown, using the action's
    // fallback text when the error has none.
    run.onFinalFailure = [this, id = thread.id, fallback = wording.fallback](std::exception_ptr e) {
        ui_.selectThread(id);
        showNotice(toasts_, friendlyErrorMessage(e, fallback), kFailureNoticeDuration);
    };
    // Cancellation is rethrown so the caller's task stops; every other failure was already handled
    // by onFinalFailure.
    try {
        auto running = runner_.run(std::move(run));
        co_await std::move(running);
    } catch (const core::Cancelled&) {
        throw;
    } catch (...) {
        // Already rolled back and shown by the failure callback.
    }
    (void)alive;
}

// Example: archiving thread "t42" at epoch millisecond 5000 with subject "Offerte" makes the id
// "archive-t42-5000" and the description "\"Offerte\" gearchiveerd".
void ThreadActions::succeeded(TriageAction kind, const Thread& thread, const std::string& subject,
                              const std::optional<SpamNewsletterResult>& newsletter) {
    const auto& wording = wordingOf(kind);
    const auto now = cache_.scheduler().now();
    UndoEntry entry;
    entry.id =
        std::string(wording.kind) + "-" + thread.id + "-" + std::to_string(core::epochMillis(now));
    entry.description = "\"" + subject + "\" " + wording.undone;
    entry.performedAt = now;
    entry.undo = [this, id = thread.id] { return restore(id); };
    const auto entryId = entry.id;
    undo_.push(std::move(entry));

    // A newsletter result builds its own notice; without one, the wording's notice is used, which
    // is empty for that action.
    const std::string notice = kind == TriageAction::SpamNewsletter && newsletter
                                   ? newsletterNotice(*newsletter)
                                   : std::string(wording.notice);
    // The notice's undo button runs undoEntry by id. If "z" already took the entry, that call
    // finds nothing and ends.
    showNotice(toasts_, notice, wording.noticeDuration, [this, entryId] {
        core::spawn(undoEntry(entryId),
                    [](std::exception_ptr e) { logIgnored("ongedaan maken", e); });
    });
}

// Spam actions make no sense for an unsent draft, so they do nothing. Archive and trash both
// delete it.
core::Task<void> ThreadActions::performLocalDraft(TriageAction kind, ThreadActionTarget target) {
    if (kind == TriageAction::Spam || kind == TriageAction::SpamNewsletter)
        co_return;
    // The draft id is the thread id with the local-draft prefix removed.
    if (hooks_.removeLocalDraft)
        hooks_.removeLocalDraft(target.thread.id.substr(kLocalDraftThreadPrefix.size()));
    clearBulkSelection();
    ui_.selectThread(neighbourOf(target.listThreadIds, target.thread.id));
    // Every thread-list query is refetched so the deleted draft disappears from the lists.
    cache_.invalidate([](const QueryKey& key) { return queryNameOf(key) == query_name::kThreads; });
    showNotice(toasts_, "Concept verwijderd", kDraftRemovedDuration);
}

// The thread is unhidden before the backend call. The lists are then invalidated even when the
// restore fails, so they show the thread's real place.
core::Task<void> ThreadActions::restore(std::string threadId) {
    const auto alive = cache_.aliveToken();
    cache_.refreshPolicy().unhide(threadId);
    std::exception_ptr failure;
    try {
        auto restoring = cache_.providers().threads().restoreToInbox(core::ThreadId(threadId));
        co_await std::move(restoring);
    } catch (const core::Cancelled&) {
        throw;
    } catch (...) {
        failure = std::current_exception();
    }
    // After the await the cache may be gone; this stops before the cache is touched.
    alive.throwIfCancelled();
    cache_.invalidate([](const QueryKey& key) { return queryNameOf(key) == query_name::kThreads; });
    // The failure is rethrown after invalidation so runUndo reports it. The thread is reselected
    // only on success.
    if (failure)
        std::rethrow_exception(failure);
    ui_.selectThread(threadId);
}

// Restores every id even after failures, keeps only the first error, and invalidates the lists
// once at the end instead of per thread.
core::Task<void> ThreadActions::restoreAll(std::vector<std::string> threadIds) {
    const auto alive = cache_.aliveToken();
    std::exception_ptr firstFailure;
    for (const auto& id : threadIds) {
        cache_.refreshPolicy().unhide(id);
        try {
            auto restoring = cache_.providers().threads().restoreToInbox(core::ThreadId(id));
            co_await std::move(restoring);
        } catch (const core::Cancelled&) {
            throw;
        } catch (...) {
            if (!firstFailure)
                firstFailure = std::current_exception();
        }
        alive.throwIfCancelled();
    }
    cache_.invalidate([](const QueryKey& key) { return queryNameOf(key) == query_name::kThreads; });
    if (firstFailure)
        std::rethrow_exception(firstFailure);
}

// No entry is pushed for an empty list. Example: three ids give "3 mails gearchiveerd".
void ThreadActions::pushBulkArchiveUndo(std::vector<std::string> archivedIds) {
    if (archivedIds.empty())
        return;
    const auto now = cache_.scheduler().now();
    UndoEntry entry;
    entry.id = "bulk-archive-" + std::to_string(core::epochMillis(now));
    entry.description = std::to_string(archivedIds.size()) + " mails gearchiveerd";
    entry.performedAt = now;
    entry.undo = [this, ids = std::move(archivedIds)] { return restoreAll(ids); };
    undo_.push(std::move(entry));
}

// takeNewest may return nothing; runUndo then shows "Niets om ongedaan te maken".
core::Task<void> ThreadActions::undoLatest() {
    auto running = runUndo(undo_.takeNewest());
    co_await std::move(running);
}

core::Task<void> ThreadActions::undoEntry(std::string entryId) {
    auto entry = undo_.take(entryId);
    if (!entry)
        co_return; // undone already (by "z" or the other button)
    auto running = runUndo(std::move(entry));
    co_await std::move(running);
}

// On failure only the error is shown and the lists are not invalidated here. Success invalidates
// the thread lists and shows the entry's description.
core::Task<void> ThreadActions::runUndo(std::optional<UndoEntry> entry) {
    if (!entry) {
        showNotice(toasts_, "Niets om ongedaan te maken", kNothingToUndoDuration);
        co_return;
    }
    const auto alive = cache_.aliveToken();
    try {
        auto undoing = entry->undo();
        co_await std::move(undoing);
    } catch (const core::Cancelled&) {
        throw;
    } catch (...) {
        // The check comes before showing the notice, so no toast is raised for a cache that is
        // already gone.
        alive.throwIfCancelled();
        // The restore was refused: saying "undone" here would be a lie.
        showNotice(toasts_,
                   friendlyErrorMessage(std::current_exception(), "Ongedaan maken mislukt"),
                   kFailureNoticeDuration);
        co_return;
    }
    alive.throwIfCancelled();
    cache_.invalidate([](const QueryKey& key) { return queryNameOf(key) == query_name::kThreads; });
    showNotice(toasts_, "Ondaan: " + entry->description, kUndoneDuration);
}

// Each thread in turn is marked as removing, given kBulkRemovingDelay for its animation, then
// removed, hidden and deselected. After that its operation goes through the runner. Example with
// three ids: progress reports (1,3), (2,3), (3,3), and kBulkPace is waited twice, never after the
// last id.
core::Task<BulkOutcome>
ThreadActions::runBulk(std::string accountId, std::vector<std::string> threadIds,
                       std::function<core::Task<void>(std::string)> operation,
                       std::function<void(int done, int total)> progress, std::string label) {
    const auto alive = cache_.aliveToken();
    auto& cache = cache_;
    BulkOutcome outcome;
    const int total = static_cast<int>(threadIds.size());
    for (int i = 0; i < total; ++i) {
        const auto& id = threadIds[static_cast<std::size_t>(i)];
        if (hooks_.markRemoving)
            hooks_.markRemoving(id, true);
        auto animating = core::sleepFor(cache.scheduler(), kBulkRemovingDelay, alive);
        co_await std::move(animating);
        cache.removeThreadFromLists(accountId, id);
        cache.refreshPolicy().hide(id);
        if (hooks_.deselect)
            hooks_.deselect(id);
        if (hooks_.markRemoving)
            hooks_.markRemoving(id, false);
        ThreadActionRun run;
        run.threadIds = {id};
        // operation is copied into each run, so every runner attempt calls it with the same id.
        run.operation = [operation, id] { return operation(id); };
        run.label = label;
        try {
            auto running = runner_.run(std::move(run));
            co_await std::move(running);
            outcome.succeeded.push_back(id);
        } catch (const core::Cancelled&) {
            throw;
        } catch (...) {
            // A failed id stays recorded; the loop goes on to the next thread instead of stopping.
            outcome.failed.push_back(id);
        }
        if (progress)
            progress(i + 1, total);
        if (i + 1 < total) {
            auto pacing = core::sleepFor(cache.scheduler(), kBulkPace, alive);
            co_await std::move(pacing);
        }
    }
    if (!outcome.succeeded.empty())
        cache.refreshPolicy().quietAfterSuccess();
    // Any failure triggers a refetch of lists and threads, so threads removed locally but still on
    // the server reappear.
    if (!outcome.failed.empty())
        cache.invalidateListsAndThreads();
    co_return outcome;
}

void ThreadActions::archiveAfterLabelling(std::string_view view,
                                          const std::vector<std::string>& threadIds) {
    // Labelling archives only in these two inbox views; elsewhere the thread stays where it is.
    if (view != "inbox" && view != "outlook-inbox-subfolders")
        return;
    const auto account = cache_.activeAccountId();
    for (const auto& id : threadIds) {
        cache_.removeThreadFromLists(account, id);
        cache_.refreshPolicy().hide(id);
        ThreadActionRun run;
        run.threadIds = {id};
        run.label = "archiveren";
        run.operation = [this, id] {
            return cache_.providers().threads().archive(core::ThreadId(id));
        };
        // Each archive runs on its own without being awaited; failures are only logged and push no
        // undo entry.
        core::spawn(runner_.run(std::move(run)),
                    [](std::exception_ptr e) { logIgnored("archiveren na label", e); });
    }
}

core::Task<void> ThreadActions::markMailRead(Thread thread, std::string mailId) {
    const auto alive = cache_.aliveToken();
    auto marking = cache_.providers().mails().markRead(core::MailId(mailId), true);
    co_await std::move(marking);
    // The cache learns of the read mail only after the backend accepted it. A failure propagates
    // and the cache is left as it was.
    alive.throwIfCancelled();
    cache_.noteMailRead(thread, mailId);
}

} // namespace parvel::mail
