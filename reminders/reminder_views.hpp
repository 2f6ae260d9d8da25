#pragma once
// What the list, the side bar and the inbox hint read from the reminders: which threads the two
// reminder views hold and in what order, the counts, and which threads the inbox and Sent leave
// out. Pure functions over a reminder list; the thread records come from the caller.

#include "core/time.hpp"
#include "mail/records.hpp"
#include "reminders/reminder.hpp"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace parvel::reminders {

enum class ReminderView { MyReminders, AwaitingReply };

std::string_view reminderViewId(ReminderView view);
std::optional<ReminderView> parseReminderView(std::string_view viewId);
bool passesView(const Reminder& r, ReminderView view);

// Distinct target thread ids of the reminders that pass the view, in list order.
std::vector<std::string> reminderThreadIds(const std::vector<Reminder>& reminders,
                                           ReminderView view);

// Threads the inbox and Sent leave out until their reminder returns (outside a search).
std::unordered_set<std::string> threadsAwayUntilReminder(const std::vector<Reminder>& reminders);

// The inbox hint: distinct threads waiting for an answer, and with one of my reminders.
struct InboxReminderHint {
    int waitingThreads = 0;
    int myThreads = 0;
    bool shown() const { return waitingThreads > 0 || myThreads > 0; }
    bool operator==(const InboxReminderHint&) const = default;
};
InboxReminderHint inboxReminderHint(const std::vector<Reminder>& reminders);

struct ReminderCounts {
    int myThreadCount = 0;
    int waitingThreadCount = 0;
    int myReturnedCount = 0;
    int myPendingCount = 0;
    int waitingReturnedCount = 0;
    int waitingPendingCount = 0;
    bool operator==(const ReminderCounts&) const = default;
};
// `keepsThread` answers whether a thread id resolves to a thread of a linked mailbox.
ReminderCounts reminderCounts(const std::vector<Reminder>& reminders,
                              const std::function<bool(std::string_view threadId)>& keepsThread);

// Ended thread reminders that can be brought back, newest end first (`cancelledAt`, else
// `createdAt`).
std::vector<Reminder> recoverableReminders(const std::vector<Reminder>& reminders);
// The notice of the ended reminders that can be brought back: "1 reminder kunnen worden
// hersteld", "3 reminders …"; nothing when there are none.
std::optional<std::string> recoverableNotice(const std::vector<Reminder>& reminders);
// The reminder brought back: "returned" when its time has passed, else "pending".
Reminder restoredReminder(const Reminder& cancelled, core::Instant now);

// The first active reminder of a thread in list order: the one the user's actions concern.
const Reminder* firstActiveReminder(const std::vector<Reminder>& reminders,
                                    std::string_view threadId);

// Setting a reminder on a thread for `at`: its active manual reminder moves there ("pending",
// the typed phrase as its text when one was typed), else a new manual reminder is made.
Reminder manualReminderAt(const std::vector<Reminder>& reminders, std::string_view threadId,
                          core::Instant at, std::string_view phrase, std::string_view condition,
                          core::Instant now);

// "merged", or the connection id the reminder views are limited to.
inline constexpr std::string_view kMergedScope = "merged";
std::string reminderMailboxScope(const std::vector<std::string>& linkedConnectionIds,
                                 std::string_view scopeSetting);
bool threadInScope(std::string_view threadId, std::string_view scope);

struct ReminderOrdering {
    ReminderView view = ReminderView::MyReminders;
    bool sortByUrgency = true; // "Wacht op reactie" only
    core::Instant now{};
    std::function<bool(const mail::Thread&)> pinned;
};
// The threads in the view's order: earliest return first (threads without a passing reminder
// last), pinned before others, in "Wacht op reactie" the longest wait first when asked, then the
// most recently active.
std::vector<const mail::Thread*> orderReminderThreads(std::vector<const mail::Thread*> threads,
                                                      const std::vector<Reminder>& reminders,
                                                      const ReminderOrdering& ordering);

} // namespace parvel::reminders
