/*
 * Derives what the reminder views show from a reminder list: view ids, the distinct threads per
 * view, the threads hidden from the inbox, the counts, the recoverable reminders, mailbox scope
 * and the order of threads in a view. Every function is pure over its inputs and returns new
 * values, except firstActiveReminder, which returns a pointer into the given list.
 * manualReminderAt and restoredReminder build the reminder to store; the caller upserts it.
 */
#include "reminders/reminder_views.hpp"

#include "core/text.hpp"
#include "mail/identifiers.hpp"

#include <algorithm>
#include <limits>
#include <memory_resource>
#include <unordered_map>

namespace parvel::reminders {

// Any value other than MyReminders maps to the awaiting-reply id.
std::string_view reminderViewId(ReminderView view) {
    return view == ReminderView::MyReminders ? kMyRemindersView : kAwaitingReplyView;
}

// An unknown id gives nullopt rather than a default view.
std::optional<ReminderView> parseReminderView(std::string_view viewId) {
    if (viewId == kMyRemindersView)
        return ReminderView::MyReminders;
    if (viewId == kAwaitingReplyView)
        return ReminderView::AwaitingReply;
    return std::nullopt;
}

bool passesView(const Reminder& r, ReminderView view) {
    return view == ReminderView::MyReminders ? inMyReminders(r) : inAwaitingReply(r);
}

// The first occurrence fixes each thread's place.
std::vector<std::string> reminderThreadIds(const std::vector<Reminder>& reminders,
                                           ReminderView view) {
    std::vector<std::string> ids;
    std::unordered_set<std::string> seen;
    for (const auto& r : reminders)
        if (passesView(r, view) && seen.insert(r.targetId).second)
            ids.push_back(r.targetId);
    return ids;
}

// Only pending manual thread reminders hide a thread; returned or automatic ones leave it in
// place.
std::unordered_set<std::string> threadsAwayUntilReminder(const std::vector<Reminder>& reminders) {
    std::unordered_set<std::string> away;
    for (const auto& r : reminders)
        if (r.targetType == "thread" && r.source == ReminderSource::Manual &&
            r.state == ReminderState::Pending)
            away.insert(r.targetId);
    return away;
}

InboxReminderHint inboxReminderHint(const std::vector<Reminder>& reminders) {
    return {static_cast<int>(reminderThreadIds(reminders, ReminderView::AwaitingReply).size()),
            static_cast<int>(reminderThreadIds(reminders, ReminderView::MyReminders).size())};
}

// Thread counts rise once per distinct thread, but returned and pending counts rise once per
// reminder, and any state other than returned counts as pending. For example, two returned
// reminders of mine on thread T give myThreadCount 1 and myReturnedCount 2. keepsThread runs once
// per thread, and a thread it rejects skips all its later reminders.
ReminderCounts reminderCounts(const std::vector<Reminder>& reminders,
                              const std::function<bool(std::string_view threadId)>& keepsThread) {
    ReminderCounts counts;
    // One entry per thread: resolved once however many reminders point at it, and counted once
    // per view. The entries come from one arena, so ten thousand threads cost no allocations.
    struct Seen {
        bool kept = false;
        bool mine = false;
        bool waiting = false;
    };
    // The arena size is 64 bytes per reminder plus 1024; beyond that the resource takes more
    // memory from its upstream. The keys are views into the reminders' targetId strings, which
    // outlive the map.
    std::pmr::monotonic_buffer_resource arena(reminders.size() * 64 + 1024);
    std::pmr::unordered_map<std::string_view, Seen> threads(&arena);
    threads.reserve(reminders.size());
    for (const auto& r : reminders) {
        const bool mine = inMyReminders(r);
        const bool waiting = inAwaitingReply(r);
        if (!mine && !waiting)
            continue;
        auto [it, fresh] = threads.try_emplace(r.targetId);
        auto& seen = it->second;
        if (fresh)
            seen.kept = keepsThread(r.targetId);
        if (!seen.kept)
            continue;
        const bool returned = r.state == ReminderState::Returned;
        if (mine) {
            counts.myThreadCount += seen.mine ? 0 : 1;
            seen.mine = true;
            ++(returned ? counts.myReturnedCount : counts.myPendingCount);
        }
        if (waiting) {
            counts.waitingThreadCount += seen.waiting ? 0 : 1;
            seen.waiting = true;
            ++(returned ? counts.waitingReturnedCount : counts.waitingPendingCount);
        }
    }
    return counts;
}

// End times are compared as text, which orders canonical ISO times by time; ties keep list order
// because the sort is stable.
std::vector<Reminder> recoverableReminders(const std::vector<Reminder>& reminders) {
    std::vector<Reminder> out;
    for (const auto& r : reminders)
        if (r.targetType == "thread" && isCancelled(r.state))
            out.push_back(r);
    const auto endedAt = [](const Reminder& r) { return r.cancelledAt.value_or(r.createdAt); };
    std::stable_sort(out.begin(), out.end(),
                     [&](const Reminder& a, const Reminder& b) { return endedAt(a) > endedAt(b); });
    return out;
}

// A returnAt that fails to parse counts as due, so the reminder comes back returned.
Reminder restoredReminder(const Reminder& cancelled, core::Instant now) {
    const auto at = core::parseIsoInstant(cancelled.returnAt);
    const bool due = !at || *at <= now;
    return transitionReminder(cancelled, due ? ReminderState::Returned : ReminderState::Pending,
                              std::nullopt, now);
}

// With no linked connections the scope is merged, and with one it is that connection. With
// several, the setting counts only if it names one of them, so ["a","b"] with "c" gives merged.
std::string reminderMailboxScope(const std::vector<std::string>& linkedConnectionIds,
                                 std::string_view scopeSetting) {
    if (linkedConnectionIds.empty())
        return std::string(kMergedScope);
    if (linkedConnectionIds.size() == 1)
        return linkedConnectionIds.front();
    const bool named = std::find(linkedConnectionIds.begin(), linkedConnectionIds.end(),
                                 scopeSetting) != linkedConnectionIds.end();
    return named ? std::string(scopeSetting) : std::string(kMergedScope);
}

// Otherwise the connection parsed from the thread id must equal the scope.
bool threadInScope(std::string_view threadId, std::string_view scope) {
    if (scope == kMergedScope)
        return true;
    return mail::parseConnectionFromId(threadId) == scope;
}

namespace {

// What a thread sorts by in a reminder view.
struct SortKey {
    // The earliest return among the thread's passing reminders, and the longest wait among those
    // returning at that time.
    std::optional<core::Instant> earliest;
    core::Millis longestWait{0};
};

// Reminders with an unparsable returnAt are skipped, and an unparsable createdAt counts as no
// wait. Two 9:00 reminders created two and five days ago give a five-day wait, and a 10:00
// reminder is ignored.
std::unordered_map<std::string_view, SortKey> sortKeys(const std::vector<Reminder>& reminders,
                                                       const ReminderOrdering& ordering) {
    std::unordered_map<std::string_view, SortKey> keys;
    for (const auto& r : reminders) {
        if (!passesView(r, ordering.view))
            continue;
        const auto at = core::parseIsoInstant(r.returnAt);
        if (!at)
            continue;
        const auto created = core::parseIsoInstant(r.createdAt);
        const auto wait = created ? ordering.now - *created : core::Millis{0};
        auto& key = keys[r.targetId];
        if (!key.earliest || *at < *key.earliest) {
            key.earliest = at;
            key.longestWait = wait;
        } else if (*at == *key.earliest) {
            key.longestWait = std::max(key.longestWait, wait);
        }
    }
    return keys;
}

} // namespace

// A thread without a key sorts at Instant::max, after every thread with one. The pinned check runs
// only between threads with equal earliest times, and an empty pinned function pins nothing. Wait
// length counts only in the awaiting view with sortByUrgency on. Full ties keep the input order.
std::vector<const mail::Thread*> orderReminderThreads(std::vector<const mail::Thread*> threads,
                                                      const std::vector<Reminder>& reminders,
                                                      const ReminderOrdering& ordering) {
    const auto keys = sortKeys(reminders, ordering);
    const bool byUrgency = ordering.view == ReminderView::AwaitingReply && ordering.sortByUrgency;
    const auto keyOf = [&](const mail::Thread* t) {
        const auto it = keys.find(t->id);
        return it == keys.end() ? SortKey{} : it->second;
    };
    const auto isPinned = [&](const mail::Thread* t) {
        return ordering.pinned && ordering.pinned(*t);
    };
    std::stable_sort(threads.begin(), threads.end(), [&](const auto* a, const auto* b) {
        const auto ka = keyOf(a);
        const auto kb = keyOf(b);
        const auto latest = core::Instant::max();
        if (ka.earliest.value_or(latest) != kb.earliest.value_or(latest))
            return ka.earliest.value_or(latest) < kb.earliest.value_or(latest);
        if (isPinned(a) != isPinned(b))
            return isPinned(a);
        if (byUrgency && ka.longestWait != kb.longestWait)
            return ka.longestWait > kb.longestWait;
        return a->lastActiveAt > b->lastActiveAt;
    });
    return threads;
}

// The pointer is into `reminders` and holds only while that list is unchanged.
const Reminder* firstActiveReminder(const std::vector<Reminder>& reminders,
                                    std::string_view threadId) {
    for (const auto& r : reminders)
        if (r.targetType == "thread" && r.targetId == threadId && isActive(r))
            return &r;
    return nullptr;
}

// A moved reminder keeps its condition, and its text when the phrase is blank. A new one gets its
// id from `now` in epoch milliseconds; the fields not set here keep Reminder's defaults.
Reminder manualReminderAt(const std::vector<Reminder>& reminders, std::string_view threadId,
                          core::Instant at, std::string_view phrase, std::string_view condition,
                          core::Instant now) {
    const auto trimmed = core::trimmed(phrase);
    for (const auto& r : reminders)
        if (r.targetType == "thread" && r.targetId == threadId && isActive(r) &&
            r.source == ReminderSource::Manual) {
            Reminder moved = r;
            moved.returnAt = core::toIsoString(at);
            moved.state = ReminderState::Pending; // a new time, not a transition
            if (!trimmed.empty())
                moved.reminderText = std::string(trimmed);
            return moved;
        }
    Reminder made;
    made.id = "rem-" + std::to_string(core::epochMillis(now));
    made.targetId = std::string(threadId);
    made.returnAt = core::toIsoString(at);
    made.condition = std::string(condition);
    made.createdAt = core::toIsoString(now);
    if (!trimmed.empty())
        made.reminderText = std::string(trimmed);
    return made;
}

// Counts with the full recoverable list, so the notice agrees with what the recovery list shows.
std::optional<std::string> recoverableNotice(const std::vector<Reminder>& reminders) {
    const auto count = recoverableReminders(reminders).size();
    if (count == 0)
        return std::nullopt;
    return std::to_string(count) + (count == 1 ? " reminder" : " reminders") +
           " kunnen worden hersteld";
}

} // namespace parvel::reminders
