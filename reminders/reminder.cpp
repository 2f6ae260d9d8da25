/*
 * Serialises Reminder records to and from JSON, enforces the permitted state changes and builds
 * the Dutch display texts for reminders. kStates and kReasons map enums to their JSON names both
 * ways. kTransitions lists every allowed state change, and transitionReminder returns an updated
 * copy that sets or clears the cancellation fields. activeReminderForThread picks the reminder a
 * thread shows in a given view. reminderRelativeTime, reminderSummaryLine and reminderMomentText
 * render times and summaries from local wall-clock fields.
 */
#include "reminders/reminder.hpp"

#include "core/json_optional.hpp"
#include "core/text_folding.hpp"
#include "reminders/local_time.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cstdio>

namespace parvel::reminders {
namespace {

// These names are both written by to_json and matched exactly by parseReminderState, so a renamed
// entry makes stored records unreadable.
constexpr std::array<std::pair<ReminderState, const char*>, 5> kStates{{
    {ReminderState::Pending, "pending"},
    {ReminderState::Returned, "returned"},
    {ReminderState::CancelledReplied, "cancelled-replied"},
    {ReminderState::CancelledUser, "cancelled-user"},
    {ReminderState::CancelledDeleted, "cancelled-deleted"},
}};
constexpr std::array<std::pair<CancelReason, const char*>, 3> kReasons{{
    {CancelReason::Replied, "replied"},
    {CancelReason::UserRemoved, "userRemoved"},
    {CancelReason::MailDeleted, "mailDeleted"},
}};

struct Transition {
    ReminderState from;
    ReminderState to;
    std::optional<CancelReason> reason;
};
using S = ReminderState;
using R = CancelReason;
// Pending and Returned may go to each cancelled state only with its matching reason, and a
// cancelled reminder may only reopen to Pending or Returned. There is no entry from one cancelled
// state to another, and none from Returned back to Pending.
constexpr std::array<Transition, 13> kTransitions{{
    {S::Pending, S::Returned, std::nullopt},
    {S::Pending, S::CancelledReplied, R::Replied},
    {S::Pending, S::CancelledUser, R::UserRemoved},
    {S::Pending, S::CancelledDeleted, R::MailDeleted},
    {S::Returned, S::CancelledReplied, R::Replied},
    {S::Returned, S::CancelledUser, R::UserRemoved},
    {S::Returned, S::CancelledDeleted, R::MailDeleted},
    {S::CancelledReplied, S::Pending, std::nullopt},
    {S::CancelledReplied, S::Returned, std::nullopt},
    {S::CancelledUser, S::Pending, std::nullopt},
    {S::CancelledUser, S::Returned, std::nullopt},
    {S::CancelledDeleted, S::Pending, std::nullopt},
    {S::CancelledDeleted, S::Returned, std::nullopt},
}};

using core::readOptional;
using core::writeOptional;

// Writes an explicit JSON null for an empty value, where writeOptional below is used for the other
// optional fields.
template <typename T> nlohmann::json nullable(const std::optional<T>& value) {
    return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

} // namespace

const char* reminderStateName(ReminderState state) {
    for (const auto& [s, name] : kStates)
        if (s == state)
            return name;
    // Reached only for a value outside the table.
    return "pending";
}

std::optional<ReminderState> parseReminderState(std::string_view text) {
    for (const auto& [s, name] : kStates)
        if (text == name)
            return s;
    return std::nullopt;
}

const char* cancelReasonName(CancelReason reason) {
    for (const auto& [r, name] : kReasons)
        if (r == reason)
            return name;
    return "userRemoved";
}

void to_json(nlohmann::json& j, const Reminder& r) {
    j = nlohmann::json{{"id", r.id},
                       {"targetType", r.targetType},
                       {"targetId", r.targetId},
                       {"returnAt", r.returnAt},
                       {"condition", r.condition},
                       {"source", r.source == ReminderSource::Auto ? "auto" : "manual"},
                       {"createdAt", r.createdAt},
                       {"cancelledAt", nullable(r.cancelledAt)},
                       {"cancelReason", r.cancelReason
                                            ? nlohmann::json(cancelReasonName(*r.cancelReason))
                                            : nlohmann::json(nullptr)},
                       {"autoDraftId", nullable(r.autoDraftId)},
                       {"reminderText", nullable(r.reminderText)},
                       {"state", reminderStateName(r.state)}};
    writeOptional(j, "confidence", r.confidence);
    writeOptional(j, "autoReason", r.autoReason);
    writeOptional(j, "autoMethod", r.autoMethod);
    writeOptional(j, "autoFeedback", r.autoFeedback);
    writeOptional(j, "awaitedRecipientEmail", r.awaitedRecipientEmail);
    writeOptional(j, "followUpSentCount", r.followUpSentCount);
    writeOptional(j, "lastFollowUpSentAt", r.lastFollowUpSentAt);
}

void from_json(const nlohmann::json& j, Reminder& r) {
    r.id = j.at("id").get<std::string>();
    // Missing keys get defaults; only "id" is required, and at throws when it is absent.
    r.targetType = j.value("targetType", std::string("thread"));
    r.targetId = j.value("targetId", std::string{});
    r.returnAt = j.value("returnAt", std::string{});
    r.condition = j.value("condition", std::string("ifNoReply"));
    const auto source = j.value("source", std::string("manual"));
    // An unknown source rejects the whole record rather than defaulting.
    if (source != "manual" && source != "auto")
        throw std::invalid_argument("onbekende bron van reminder: " + source);
    r.source = source == "auto" ? ReminderSource::Auto : ReminderSource::Manual;
    r.createdAt = j.value("createdAt", std::string{});
    readOptional(j, "cancelledAt", r.cancelledAt);
    // Cleared first so an unknown or non-string reason leaves it empty. Unlike source and state,
    // that does not throw.
    r.cancelReason.reset();
    if (auto it = j.find("cancelReason"); it != j.end() && it->is_string()) {
        for (const auto& [reason, name] : kReasons)
            if (*it == name)
                r.cancelReason = reason;
    }
    readOptional(j, "autoDraftId", r.autoDraftId);
    readOptional(j, "reminderText", r.reminderText);
    // A missing state reads as pending; an unrecognised one throws.
    const auto state = parseReminderState(j.value("state", std::string("pending")));
    if (!state)
        throw std::invalid_argument("onbekende staat van reminder");
    r.state = *state;
    readOptional(j, "confidence", r.confidence);
    readOptional(j, "autoReason", r.autoReason);
    readOptional(j, "autoMethod", r.autoMethod);
    readOptional(j, "autoFeedback", r.autoFeedback);
    readOptional(j, "awaitedRecipientEmail", r.awaitedRecipientEmail);
    readOptional(j, "followUpSentCount", r.followUpSentCount);
    readOptional(j, "lastFollowUpSentAt", r.lastFollowUpSentAt);
}

bool isCancelled(ReminderState state) {
    return state != ReminderState::Pending && state != ReminderState::Returned;
}

bool isActive(const Reminder& r) {
    return !isCancelled(r.state);
}

bool isDemoReminderId(std::string_view id) {
    return id.starts_with("rem-seed-");
}

Reminder transitionReminder(const Reminder& reminder, ReminderState to,
                            std::optional<CancelReason> reason, core::Instant now) {
    // Without a reason, any entry for the state pair matches. With a reason, the entry's reason
    // must equal it, so Pending to Returned with a reason fails because that entry has none.
    const bool allowed = std::any_of(kTransitions.begin(), kTransitions.end(), [&](const auto& t) {
        return t.from == reminder.state && t.to == to && (!reason || t.reason == reason);
    });
    if (!allowed)
        throw IllegalReminderTransition(std::string("Illegal reminder transition: ") +
                                        reminderStateName(reminder.state) + " → " +
                                        reminderStateName(to));
    Reminder next = reminder;
    next.state = to;
    // Cancelling stamps now and stores the reason; reopening from a cancelled state clears both
    // fields.
    if (isCancelled(to)) {
        next.cancelledAt = core::toIsoString(now);
        next.cancelReason = reason;
    } else if (isCancelled(reminder.state)) {
        next.cancelledAt.reset();
        next.cancelReason.reset();
    }
    return next;
}

bool inMyReminders(const Reminder& r) {
    // Manual reminders show while active; automatic ones only once they have returned.
    return r.targetType == "thread" && isActive(r) &&
           (r.source == ReminderSource::Manual || r.state == ReminderState::Returned);
}

bool inAwaitingReply(const Reminder& r) {
    return r.targetType == "thread" && r.source == ReminderSource::Auto && isActive(r);
}

const Reminder* activeReminderForThread(std::string_view threadId,
                                        const std::vector<Reminder>& reminders,
                                        std::string_view viewId) {
    // Any view id other than the two named views shows every active reminder.
    const auto passes = [&](const Reminder& r) {
        if (viewId == kMyRemindersView)
            return inMyReminders(r);
        if (viewId == kAwaitingReplyView)
            return inAwaitingReply(r);
        return isActive(r);
    };
    const Reminder* best = nullptr;
    std::optional<core::Instant> bestAt;
    for (const auto& r : reminders) {
        if (r.targetId != threadId || !passes(r))
            continue;
        const auto at = core::parseIsoInstant(r.returnAt);
        // Unreadable times sort last; the first in list order wins a tie.
        if (!best || (at && (!bestAt || *at < *bestAt))) {
            best = &r;
            bestAt = at;
        }
    }
    return best;
}

namespace {

constexpr std::array<const char*, 12> kShortMonths{"jan", "feb", "mrt", "apr", "mei", "jun",
                                                   "jul", "aug", "sep", "okt", "nov", "dec"};
constexpr std::array<const char*, 7> kWeekdays{"zondag",    "maandag", "dinsdag", "woensdag",
                                               "donderdag", "vrijdag", "zaterdag"};

std::string twoDigits(int value) {
    char text[8];
    // The value is reduced modulo 100, so year 2026 prints as "26".
    std::snprintf(text, sizeof text, "%02d", value % 100);
    return text;
}

// Whole calendar days from the local day of `from` to that of `to`.
long long calendarDaysBetween(const LocalDateTime& from, const LocalDateTime& to) {
    // Counts days with a March-based year, so January and February belong to the previous year and
    // a leap day falls at its end. Traced: for 1 March doy is 0, for 1 January it is 306, and 31
    // Dec 2025 to 1 Jan 2026 gives 1.
    const auto dayNumber = [](const LocalDateTime& d) {
        // Days since a fixed epoch for the proleptic Gregorian calendar.
        long long y = d.year;
        const long long m = d.month;
        y -= m <= 2;
        const long long era = (y >= 0 ? y : y - 399) / 400;
        const long long yoe = y - era * 400;
        const long long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d.day - 1;
        const long long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
        return era * 146097 + doe;
    };
    return dayNumber(to) - dayNumber(from);
}

} // namespace

std::string reminderRelativeTime(core::Instant at, core::Instant now) {
    // Anything due now or earlier reads "nu".
    if (at <= now)
        return "nu";
    const auto local = toLocalDateTime(at);
    const auto today = toLocalDateTime(now);
    // Calendar days, not 24-hour spans: 23:00 today to 01:00 tomorrow gives 1, so "morgen 01:00".
    const auto days = calendarDaysBetween(today, local);
    const auto time = twoDigits(local.hour) + ":" + twoDigits(local.minute);
    if (days == 0)
        return "vandaag " + time;
    if (days == 1)
        return "morgen " + time;
    if (days >= 2 && days <= 6)
        return std::string(kWeekdays[static_cast<std::size_t>(local.weekday)]) + " " + time;
    // Beyond six days the date is shown with the time in the same year; a later year replaces the
    // time with a two-digit year, as in "3 jan 27".
    const std::string date =
        std::to_string(local.day) + " " + kShortMonths[static_cast<std::size_t>(local.month - 1)];
    if (local.year == today.year)
        return date + " " + time;
    return date + " " + twoDigits(local.year);
}

ReminderSummary reminderSummaryLine(const Reminder& r, core::Instant now, WaitingLaneDays lanes) {
    ReminderSummary out;
    // The label and agenda look follow only from the prefix of reminderText.
    const auto text = r.reminderText.value_or("");
    out.label = "Reminder";
    if (text.starts_with("Ingepland:")) {
        out.label = "In agenda";
        out.agendaLook = true;
    } else if (text.starts_with("Te doen:")) {
        out.label = "Te doen";
        out.agendaLook = true;
    }
    const auto returnAt = core::parseIsoInstant(r.returnAt);
    const auto when = returnAt ? reminderRelativeTime(*returnAt, now) : std::string("nu");
    const bool automatic = r.source == ReminderSource::Auto;
    const int followUps = r.followUpSentCount.value_or(0);
    std::string reason;
    if (r.autoReason) {
        const auto trimmed = core::trimmedText(*r.autoReason);
        // The trimmed reason is cut after 140 characters, counted by advanceCharacters.
        reason = std::string(trimmed.substr(0, core::advanceCharacters(trimmed, 0, 140)));
    }
    // Order decides: a follow-up count beats a returned state, which beats an automatic reason,
    // which beats label plus time.
    if (automatic && followUps > 0)
        out.text = std::to_string(followUps) + "× follow-up verstuurd · volgende check " + when;
    else if (r.state == ReminderState::Returned)
        out.text = out.label + " — terug";
    else if (automatic && !reason.empty())
        out.text = reason;
    else
        out.text = out.label + " " + when;
    out.icon = automatic && followUps > 0 ? ReminderIcon::ReturnArrow
               : out.agendaLook           ? ReminderIcon::Calendar
                                          : ReminderIcon::Clock;
    if (automatic) {
        const auto created = core::parseIsoInstant(r.createdAt);
        // Whole days since createdAt, at 86'400'000 ms a day. A future createdAt clamps to 0 and
        // an unreadable one counts as 0. With lanes.warn 3 and lanes.urgent 7, an age of 5 gives
        // "5d open" in Warn.
        const long long age =
            created ? std::max<long long>(0, (now - *created).count() / 86'400'000) : 0;
        const auto ageText = std::to_string(age);
        if (age >= lanes.urgent)
            out.lane = ReminderLane{ageText + "d open", LaneTone::Urgent};
        else if (age >= lanes.warn)
            out.lane = ReminderLane{ageText + "d open", LaneTone::Warn};
        else
            out.lane = ReminderLane{age == 0 ? "nieuw" : ageText + "d", LaneTone::Ok};
    }
    return out;
}

std::string reminderMomentText(core::Instant at) {
    // Indexed by the Weekday value, so Sunday 0 comes first.
    static constexpr std::array<const char*, 7> kShortWeekdays{"zo", "ma", "di", "wo",
                                                               "do", "vr", "za"};
    const auto local = toLocalDateTime(at);
    return std::string(kShortWeekdays[static_cast<std::size_t>(local.weekday)]) + " " +
           std::to_string(local.day) + " " +
           kShortMonths[static_cast<std::size_t>(local.month - 1)] + " " + twoDigits(local.hour) +
           ":" + twoDigits(local.minute);
}

} // namespace parvel::reminders
