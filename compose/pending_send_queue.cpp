/*
 * Keeps outgoing sends waiting both in memory and in a local database store, so they survive
 * restarts. enqueue() writes an entry to disk before it arms a scheduler timer. When the timer
 * fires, fire() marks the entry as sending on disk and spawns a coroutine that calls the sender;
 * finish() then removes the entry and reports to its callbacks, or to the fallback when no error
 * callback is set. restore() reads the stored entries at start and re-arms them, resends them or
 * hands them to the fallback. A shared alive flag, cleared in the destructor, keeps a send that
 * completes late from touching a destroyed queue.
 */
#include "compose/pending_send_queue.hpp"

#include "compose/outgoing_message_json.hpp"
#include "core/cancellation.hpp"
#include "core/local_database.hpp"
#include "core/log.hpp"
#include "core/time.hpp"

#include <glib.h>
#include <nlohmann/json.hpp>

namespace parvel::compose {
namespace {

using nlohmann::json;

json entryToJson(const PendingSend& e) {
    return {{"id", e.id},
            {"accountId", e.accountId},
            {"message", outgoingMessageToJson(e.message)},
            {"sendOptions", sendOptionsToJson(e.sendOptions)},
            {"scheduledFor", e.scheduledFor},
            {"sending", e.sending}};
}

std::optional<PendingSend> entryFromJson(const std::string& text) {
    // Parsing without exceptions turns bad text into a discarded value, which fails is_object, so
    // unreadable records and records without a string id are skipped silently; failures further on
    // are logged and skipped.
    const json j = json::parse(text, nullptr, false);
    if (!j.is_object() || !j.contains("id") || !j["id"].is_string())
        return std::nullopt;
    try {
        PendingSend e;
        e.id = j["id"].get<std::string>();
        e.accountId = j.value("accountId", std::string());
        e.message = outgoingMessageFromJson(j.at("message"));
        e.sendOptions = sendOptionsFromJson(j.value("sendOptions", json::object()));
        // A missing scheduledFor reads as 0, which restore() treats as overdue unless the entry
        // was marked sending.
        e.scheduledFor = j.value("scheduledFor", std::int64_t{0});
        e.sending = j.value("sending", false);
        return e;
    } catch (const std::exception& error) {
        core::logError(std::string("[PendingSendQueue] onleesbare verzending overgeslagen: ") +
                       error.what());
        return std::nullopt;
    }
}

} // namespace

std::string newPendingSendId(core::Instant now) {
    static constexpr char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    // At 1000 ms this gives "send-1000-" followed by four characters; g_random_int_range excludes
    // its upper bound, so indices 0 to 35 are drawn and the terminating NUL is never picked.
    std::string id = "send-" + std::to_string(core::epochMillis(now)) + "-";
    for (int i = 0; i < 4; ++i)
        id += digits[g_random_int_range(0, 36)];
    return id;
}

PendingSendQueue::PendingSendQueue(core::Scheduler& scheduler, core::LocalDatabase* database,
                                   Sender sender, Fallback fallback)
    : scheduler_(scheduler), database_(database), sender_(std::move(sender)),
      fallback_(std::move(fallback)) {}

// The shared flag is cleared rather than the pointer reset, so sendEntry coroutines holding their
// own copy can see that the queue is gone.
PendingSendQueue::~PendingSendQueue() {
    *alive_ = false;
}

// Returns true only when the put reported Written; without a database it reports failure, which
// makes enqueue() refuse.
bool PendingSendQueue::persist(const PendingSend& entry) {
    if (!database_)
        return false;
    const std::string value = entryToJson(entry).dump();
    core::WriteResult result = core::WriteResult::Failed;
    database_->transaction(
        [&] { result = database_->store(kPendingSendStore).put(entry.id, value); });
    return result == core::WriteResult::Written;
}

// Removes the stored record; without a database this does nothing.
void PendingSendQueue::forget(const std::string& id) {
    if (database_)
        database_->store(kPendingSendStore).remove(id);
}

// The timer captures the id rather than the entry, so a timer that fires after the entry was
// cancelled or finished finds nothing in fire() and returns.
void PendingSendQueue::arm(Entry& entry, core::Millis delay) {
    entry.timer = scheduler_.after(delay, [this, id = entry.stored.id] { fire(id); });
}

std::string PendingSendQueue::enqueue(mail::OutgoingMessage message, core::Millis delay,
                                      mail::SendOptions options, PendingSendCallbacks callbacks,
                                      std::string accountId) {
    const auto now = scheduler_.now();
    PendingSend stored;
    stored.id = newPendingSendId(now);
    // Two ids made in the same millisecond can share the four random characters, so a new one is
    // drawn until it is not in use as a map key.
    while (entries_.contains(stored.id))
        stored.id = newPendingSendId(now);
    stored.accountId = std::move(accountId);
    stored.message = std::move(message);
    // The entry id doubles as the idempotency key, so a resend after a crash carries the same key.
    options.idempotencyKey = stored.id;
    // The wait is kept here; a backend that also held it could send it after an undo.
    options.mode = mail::SendMode::Now;
    options.scheduledAt.reset();
    stored.sendOptions = std::move(options);
    // Negative delays count as zero: a delay of -200 ms at now 1000 stores scheduledFor 1000 and
    // arms the timer with 0.
    stored.scheduledFor = core::epochMillis(now) + std::max<std::int64_t>(0, delay.count());
    // On disk first: only then may the composer say the mail will be sent.
    if (!persist(stored)) {
        // Removing the id before throwing keeps restore() from finding a record for a send the
        // caller was told was not queued.
        forget(stored.id);
        throw PendingSendNotStored();
    }
    const std::string id = stored.id;
    // The entry enters the map only after it was persisted, so a refused send leaves nothing in
    // memory either.
    auto& entry = entries_[id];
    entry.stored = std::move(stored);
    entry.callbacks = std::move(callbacks);
    arm(entry, std::max(delay, core::Millis{0}));
    return id;
}

bool PendingSendQueue::cancel(std::string_view id) {
    auto found = entries_.find(id);
    // An entry marked sending has been handed to the sender and can no longer be withdrawn.
    if (found == entries_.end() || found->second.stored.sending)
        return false;
    found->second.timer = core::TimerHandle();
    // The callbacks are moved out before the erase, so onCancelled runs when the entry is already
    // gone from both disk and map.
    auto callbacks = std::move(found->second.callbacks);
    const std::string key = found->first;
    forget(key);
    entries_.erase(found);
    if (callbacks.onCancelled)
        callbacks.onCancelled();
    return true;
}

void PendingSendQueue::fire(const std::string& id) {
    auto found = entries_.find(id);
    if (found == entries_.end())
        return;
    auto& stored = found->second.stored;
    stored.sending = true;
    // Marked before it leaves, so a crash from here on sends it again with the same key
    // instead of keeping it as an unsent draft.
    persist(stored);
    // The coroutine receives its own copies of the id, account, message and options, so it does
    // not rely on the entry staying in the map while it waits.
    core::spawn(
        sendEntry(this, alive_, sender_, id, stored.accountId, stored.message, stored.sendOptions));
}

// A static coroutine given a raw queue pointer plus the shared alive flag: after the await, the
// flag tells whether the queue still exists before finish() is called on it.
core::Task<void> PendingSendQueue::sendEntry(PendingSendQueue* queue, std::shared_ptr<bool> alive,
                                             Sender sender, std::string id, std::string accountId,
                                             mail::OutgoingMessage message,
                                             mail::SendOptions options) {
    std::optional<mail::Mail> sent;
    std::string error;
    bool mailboxGone = false;
    try {
        auto sending = sender(std::move(accountId), std::move(message), std::move(options));
        // A sender that returns normally yields a mail; every failure comes back as an exception
        // and is turned into error text.
        sent = co_await std::move(sending);
    } catch (const core::Cancelled&) {
        co_return; // the app is closing; the entry stays on disk and goes out at the next start
    } catch (const SendingMailboxGone& failure) {
        error = failure.what();
        mailboxGone = true;
    } catch (const std::exception& failure) {
        error = failure.what();
    } catch (...) {
        error = "Verzenden mislukt";
    }
    if (!*alive)
        co_return;
    // When no mail came back and the error text is empty, the generic failure text is passed
    // instead, so finish() never reports an empty error.
    queue->finish(id, sent ? &*sent : nullptr, error.empty() && !sent ? "Verzenden mislukt" : error,
                  mailboxGone);
}

void PendingSendQueue::finish(const std::string& id, const mail::Mail* sent,
                              const std::string& error, bool mailboxGone) {
    auto found = entries_.find(id);
    if (found == entries_.end())
        return;
    // The entry is moved out and erased before any callback runs, so a callback that calls back
    // into the queue, such as a retry calling enqueue(), finds no stale entry.
    Entry entry = std::move(found->second);
    entries_.erase(found);
    if (sent) {
        forget(id);
        if (entry.callbacks.onSent)
            entry.callbacks.onSent(sent->id);
        return;
    }
    core::logError("Send failed: " + error);
    // With an error listener the failure is the listener's to handle, so the record is removed
    // here.
    if (entry.callbacks.onError) {
        forget(id);
        entry.callbacks.onError(error);
        return;
    }
    // Nobody is listening (an entry of an earlier run): keep it as a draft before forgetting.
    entry.stored.sending = false;
    if (!fallback_)
        return; // stays on disk for the next start rather than vanish
    // The reason tells a mailbox that is no longer linked apart from any other failure; the record
    // is forgotten only after the fallback has kept it.
    fallback_(entry.stored,
              mailboxGone ? FallbackReason::MailboxGone : FallbackReason::FailedUnheard);
    forget(id);
}

PendingSendQueue::RestoreResult PendingSendQueue::restore() {
    RestoreResult result;
    if (!database_)
        return result;
    const auto now = core::epochMillis(scheduler_.now());
    for (const auto& [key, value] : database_->store(kPendingSendStore).getAll()) {
        auto stored = entryFromJson(value);
        // An id already in entries_ is left alone.
        if (!stored || entries_.contains(stored->id))
            continue;
        // Only waiting entries can be overdue: one marked sending was already handed out and is
        // resent whatever its time; scheduledFor 900 at now 1000 goes to the fallback.
        if (!stored->sending && stored->scheduledFor < now) {
            // Without a fallback, an overdue record stays on disk untouched for a later start.
            if (!fallback_)
                continue;
            fallback_(*stored, FallbackReason::Overdue);
            forget(key);
            ++result.keptAsDrafts;
            continue;
        }
        const auto delay = core::Millis{std::max<std::int64_t>(0, stored->scheduledFor - now)};
        // The key is set again from the id, so a record whose options lack it still resends with
        // the same key.
        stored->sendOptions.idempotencyKey = stored->id;
        const bool resend = stored->sending;
        auto& entry = entries_[stored->id];
        entry.stored = std::move(*stored);
        // An interrupted send goes out at once, and a waiting one keeps its remaining time:
        // scheduledFor 5000 at now 1000 arms 4000 ms. Restored entries have no callbacks, so their
        // failures go to the fallback.
        arm(entry, resend ? core::Millis{0} : delay);
        ++(resend ? result.resent : result.armed);
    }
    return result;
}

} // namespace parvel::compose
