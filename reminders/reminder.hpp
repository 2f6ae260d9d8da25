#pragma once
// A reminder brings a thread back at a set moment: the user's own snooze ("manual") or the wait
// for an answer to a sent mail ("auto"). One record layout is used in memory, in the local store
// and on the backend; its state changes only along the transition table, except re-scheduling,
// which writes "pending" and a new moment directly.

#include "core/time.hpp"

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace parvel::reminders {

enum class ReminderState { Pending, Returned, CancelledReplied, CancelledUser, CancelledDeleted };
enum class CancelReason { Replied, UserRemoved, MailDeleted };
enum class ReminderSource { Manual, Auto };

const char* reminderStateName(ReminderState state);
std::optional<ReminderState> parseReminderState(std::string_view text);
const char* cancelReasonName(CancelReason reason);

struct Reminder {
    std::string id;
    std::string targetType = "thread";
    std::string targetId;
    std::string returnAt; // ISO-8601 UTC
    std::string condition = "ifNoReply";
    ReminderSource source = ReminderSource::Manual;
    std::optional<int> confidence;
    std::string createdAt;
    std::optional<std::string> cancelledAt;
    std::optional<CancelReason> cancelReason;
    std::optional<std::string> autoDraftId;
    std::optional<std::string> reminderText;
    ReminderState state = ReminderState::Pending;
    std::optional<std::string> autoReason;
    std::optional<std::string> autoMethod;   // "llm" or "heuristic"
    std::optional<std::string> autoFeedback; // "accurate" or "not-needed"
    std::optional<std::string> awaitedRecipientEmail;
    std::optional<int> followUpSentCount;
    std::optional<std::string> lastFollowUpSentAt;

    bool operator==(const Reminder&) const = default;
};

void to_json(nlohmann::json& j, const Reminder& r);
void from_json(const nlohmann::json& j, Reminder& r);

bool isActive(const Reminder& r);
bool isCancelled(ReminderState state);
bool isDemoReminderId(std::string_view id);

class IllegalReminderTransition : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

// A copy in state `to`, or IllegalReminderTransition when the table has no such row (with
// `reason` given, the row's reason must match too).
Reminder transitionReminder(const Reminder& reminder, ReminderState to,
                            std::optional<CancelReason> reason, core::Instant now);

// The two reminder views.
inline constexpr std::string_view kMyRemindersView = "reminders";
inline constexpr std::string_view kAwaitingReplyView = "reminders-waiting";

bool inMyReminders(const Reminder& r);
bool inAwaitingReply(const Reminder& r);
// The thread's reminder that counts in the view: earliest `returnAt`, the first in list order
// on a tie; nothing when none passes the view's filter.
const Reminder* activeReminderForThread(std::string_view threadId,
                                        const std::vector<Reminder>& reminders,
                                        std::string_view viewId);

// What a thread row shows for its reminder instead of the snippet.
enum class ReminderIcon { Clock, Calendar, ReturnArrow };
enum class LaneTone { Ok, Warn, Urgent };
struct ReminderLane {
    std::string text;
    LaneTone tone = LaneTone::Ok;
    bool operator==(const ReminderLane&) const = default;
};
struct ReminderSummary {
    std::string label;
    std::string text;
    ReminderIcon icon = ReminderIcon::Clock;
    bool agendaLook = false;
    std::optional<ReminderLane> lane; // automatic reminders only
    bool operator==(const ReminderSummary&) const = default;
};
struct WaitingLaneDays {
    int warn = 3;
    int urgent = 7;
};
ReminderSummary reminderSummaryLine(const Reminder& r, core::Instant now,
                                    WaitingLaneDays lanes = {});

// A moment as the reminder toasts write it: "wo 17 dec 09:00" (local time).
std::string reminderMomentText(core::Instant at);

// "nu", "vandaag 09:00", "morgen 14:30", "donderdag 10:00", "3 mrt 09:00", "3 mrt 27".
std::string reminderRelativeTime(core::Instant at, core::Instant now);

} // namespace parvel::reminders
