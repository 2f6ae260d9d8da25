/*
 * Finds free half hours for a mail that asks for a meeting. freeSlotRequest reads the mail into
 * either a fixed invitation time or a list of preferred weekdays, together with the window of
 * agenda events to load. findFreeSlots keeps and sorts the agenda events of that window and passes
 * them to freeSlots. freeSlots either checks the fixed time against busy events or walks a cursor
 * through the working hours. Day steps and hour boundaries are built from local wall-clock fields,
 * and the label helpers format Dutch weekdays, dates and day keys.
 */
#include "calendar/free_slots.hpp"

#include "calendar/meeting_detection.hpp"
#include "reminders/local_time.hpp"
#include "reminders/meeting_time.hpp"

#include <algorithm>
#include <array>
#include <cstdio>

namespace parvel::calendar {
namespace {

using reminders::LocalDateTime;
using reminders::WallClock;
// Both the slot length and the minimum lead time before the first searched slot.
constexpr core::Millis kSlot{30 * 60'000};
constexpr int kMaxSlots = 4;

// The weekday value counts Sunday as 0, the order that dutchWeekday's array also follows. Only
// Sunday needs remapping, to ISO 7.
int isoWeekday(const LocalDateTime& t) {
    const int sundayZero = static_cast<int>(t.weekday);
    return sundayZero == 0 ? 7 : sundayZero;
}

// The local day `days` after the moment's day, at the given hour; DST-proof because it is
// built from the wall clock.
core::Instant dayAt(core::Instant moment, int days, int hour, int minute = 0, int second = 0,
                    int millisecond = 0) {
    // Falls back to the moment itself when the wall time cannot be built.
    const auto t = reminders::toLocalDateTime(moment);
    return reminders::fromWallClock(
               WallClock{t.year, t.month, t.day + days, hour, minute, second, millisecond})
        .value_or(moment);
}

// Up to the next whole or half hour of the local clock, seconds cleared.
core::Instant roundUpToSlot(core::Instant moment) {
    // A moment already on :00 or :30 with zero seconds and milliseconds is kept. 10:07:12 becomes
    // 10:30:00, while 10:45 is handed to fromWallClock as minute 60 of hour 10.
    const auto t = reminders::toLocalDateTime(moment);
    const bool onBoundary =
        (t.minute == 0 || t.minute == 30) && t.second == 0 && t.millisecond == 0;
    if (onBoundary)
        return moment;
    const int minute = t.minute < 30 ? 30 : 60;
    return reminders::fromWallClock(WallClock{t.year, t.month, t.day, t.hour, minute, 0, 0})
        .value_or(moment);
}

bool contains(const std::vector<int>& days, int day) {
    return std::find(days.begin(), days.end(), day) != days.end();
}

struct Busy {
    core::Instant start;
    core::Instant end;
};

// Skips all-day events and events without both times. Sorting by start makes find_if report the
// earliest-starting clash.
std::vector<Busy> busyTimes(const std::vector<CalendarEvent>& events) {
    std::vector<Busy> busy;
    for (const auto& e : events) {
        if (e.allDay)
            continue;
        const auto start = startMillis(e);
        const auto end = endMillis(e);
        if (start && end)
            busy.push_back(
                {core::instantFromEpochMillis(*start), core::instantFromEpochMillis(*end)});
    }
    std::sort(busy.begin(), busy.end(),
              [](const Busy& a, const Busy& b) { return a.start < b.start; });
    return busy;
}

std::string twoDigits(int n) {
    char text[8];
    std::snprintf(text, sizeof text, "%02d", n);
    return text;
}

std::vector<FreeSlot> searchSlots(const FreeSlotRequest& request,
                                  const std::vector<CalendarEvent>& events, core::Instant now,
                                  const WorkWeek& week) {
    // Missing hours default to 09 and 17. An empty or reversed range, or no workdays, yields no
    // slots.
    const int startHour = week.startHour.value_or(9);
    const int endHour = week.endHour.value_or(17);
    std::vector<FreeSlot> slots;
    if (startHour >= endHour || week.workdays.empty())
        return slots;
    const auto& preferred = request.preferredWeekdays;
    // Searches 7 days ahead, or 14 when preferred weekdays thin out the days that qualify.
    const int daysAhead = preferred.empty() ? 7 : 14;
    const auto limit = now + core::Millis{static_cast<long long>(daysAhead) * 86'400'000};
    const auto busy = busyTimes(events);

    // The first candidate lies at least half an hour after now, rounded up: 10:07 goes to 10:37
    // and then to 11:00.
    auto cursor = roundUpToSlot(now + kSlot);
    // At most one slot per day, because a found slot sends the cursor to the next day's start
    // hour.
    while (cursor < limit && static_cast<int>(slots.size()) < kMaxSlots) {
        const auto t = reminders::toLocalDateTime(cursor);
        const int weekday = isoWeekday(t);
        // A day that is not a workday, or not preferred when preferences exist, is skipped to the
        // next day's start hour.
        if (!contains(week.workdays, weekday) ||
            (!preferred.empty() && !contains(preferred, weekday))) {
            cursor = dayAt(cursor, 1, startHour);
            continue;
        }
        if (t.hour < startHour) {
            cursor = dayAt(cursor, 0, startHour);
            continue;
        }
        if (t.hour >= endHour) {
            cursor = dayAt(cursor, 1, startHour);
            continue;
        }
        const auto slotEnd = cursor + kSlot;
        // Overlap is strict, so an event that ends exactly at the cursor does not clash. A busy
        // 11:00–11:45 moves an 11:00 cursor to 12:00.
        const auto clash = std::find_if(busy.begin(), busy.end(), [&](const Busy& b) {
            return b.start < slotEnd && b.end > cursor;
        });
        if (clash != busy.end()) {
            // Never backwards: an event that ends before the cursor cannot overlap it.
            cursor = std::max(roundUpToSlot(clash->end), cursor + core::Millis{1});
            continue;
        }
        const auto e = reminders::toLocalDateTime(slotEnd);
        const bool sameDay = reminders::sameLocalDay(cursor, slotEnd);
        // The slot must end on the same local day and no later than endHour:00. With a 17:00 end,
        // 16:30–17:00 fits.
        if (!sameDay || e.hour > endHour || (e.hour == endHour && e.minute > 0)) {
            cursor = dayAt(cursor, 1, startHour);
            continue;
        }
        slots.push_back(slotAt(cursor, slotEnd));
        cursor = dayAt(cursor, 1, startHour);
    }
    return slots;
}

} // namespace

// Zero-padded, so keys of different days differ as strings and compare in date order.
std::string localDayKey(core::Instant moment) {
    const auto t = reminders::toLocalDateTime(moment);
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", t.year, t.month, t.day);
    return text;
}

std::string dutchWeekday(core::Instant moment) {
    static constexpr std::array<const char*, 7> weekdays = {
        "zondag", "maandag", "dinsdag", "woensdag", "donderdag", "vrijdag", "zaterdag"};
    return weekdays[static_cast<int>(reminders::toLocalDateTime(moment).weekday)];
}

std::string longDutchDate(core::Instant moment) {
    static constexpr std::array<const char*, 12> months = {
        "januari", "februari", "maart",     "april",   "mei",      "juni",
        "juli",    "augustus", "september", "oktober", "november", "december"};
    const auto l = reminders::toLocalDateTime(moment);
    // The month number is 1-based, hence the index month − 1.
    return dutchWeekday(moment) + " " + std::to_string(l.day) + " " + months[l.month - 1];
}

// Both flags stay false; freeSlots sets them for an invitation.
FreeSlot slotAt(core::Instant start, core::Instant end) {
    const auto s = reminders::toLocalDateTime(start);
    const auto e = reminders::toLocalDateTime(end);
    FreeSlot slot;
    slot.start = start;
    slot.end = end;
    slot.weekdayLabel = dutchWeekday(start);
    slot.timeLabel = twoDigits(s.hour) + ":" + twoDigits(s.minute) + " – " + twoDigits(e.hour) +
                     ":" + twoDigits(e.minute);
    slot.fullLabel = slot.weekdayLabel + " " + slot.timeLabel;
    return slot;
}

std::optional<FreeSlotRequest> freeSlotRequest(const mail::Mail& mail, core::Instant now,
                                               const WorkWeek& week) {
    FreeSlotRequest request;
    // Meeting detection comes first. Only when it finds nothing does findMeetingTime decide
    // between a fixed time and flexible weekdays, and if that finds nothing too there is no
    // request.
    std::optional<MeetingSpan> fixed = meetingTimeOfMail(mail, now);
    if (!fixed) {
        const auto found = reminders::findMeetingTime(subjectAndText(mail), now);
        if (!found)
            return std::nullopt;
        if (const auto* f = std::get_if<reminders::FixedMeetingTime>(&*found)) {
            fixed = MeetingSpan{f->start, f->end};
        } else {
            // Keeps only the preferred weekdays that are also workdays. If none survive, the
            // request searches like one without preferences.
            for (int day : std::get<reminders::FlexibleMeetingTime>(*found).preferredWeekdays)
                if (contains(week.workdays, day))
                    request.preferredWeekdays.push_back(day);
        }
    }
    if (fixed) {
        request.fixed = TimeRange{fixed->start, fixed->end};
        // For a fixed time the window covers whole local days, from midnight of the start day to
        // 23:59:59.999 of the end day.
        request.window = {dayAt(fixed->start, 0, 0), dayAt(fixed->end, 0, 23, 59, 59, 999)};
        return request;
    }
    // The window runs from today's midnight through the end of the 8th or 16th day after today,
    // which spans the 7- or 14-day search horizon that starts from now.
    const int days = request.preferredWeekdays.empty() ? 8 : 16;
    request.window = {dayAt(now, 0, 0), dayAt(now, days, 23, 59, 59, 999)};
    return request;
}

std::vector<FreeSlot> freeSlots(const FreeSlotRequest& request,
                                const std::vector<CalendarEvent>& events, core::Instant now,
                                const WorkWeek& week) {
    if (!request.fixed)
        return searchSlots(request, events, now, week);
    const auto& fixed = *request.fixed;
    // An invitation whose time has already begun gives no slot at all.
    if (fixed.start < now)
        return {};
    FreeSlot slot = slotAt(fixed.start, fixed.end);
    slot.isFixedInvitation = true;
    // Any timed event overlapping the fixed time, with strict edges, marks the slot busy; touching
    // events do not.
    for (const auto& b : busyTimes(events))
        if (b.start < fixed.end && b.end > fixed.start)
            slot.isBusyAtSlot = true;
    return {slot};
}

FreeSlotResult findFreeSlots(bool enabled, const mail::Mail* mail,
                             const std::vector<CalendarEvent>& agenda, core::Instant now,
                             const WorkWeek& week) {
    FreeSlotResult result;
    // The day key is filled even when nothing else is, so callers can still notice a new day.
    result.dayKey = localDayKey(now);
    if (!enabled || !mail)
        return result;
    const auto request = freeSlotRequest(*mail, now, week);
    if (!request)
        return result;
    // ready becomes true only once a request exists, and range and events then describe its
    // window.
    result.range = request->window;
    const auto windowStart = core::epochMillis(request->window.start);
    const auto windowEnd = core::epochMillis(request->window.end);
    for (const auto& e : agenda)
        if (overlaps(e, windowStart, windowEnd))
            result.events.push_back(e);
    sortByStart(result.events);
    result.slots = freeSlots(*request, result.events, now, week);
    result.ready = true;
    return result;
}

} // namespace parvel::calendar
