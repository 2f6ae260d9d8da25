#pragma once
// Free 30-minute moments in the agenda for a mail that asks for a meeting: one slot at the
// invitation's own time when the mail fixes one, else the first free half hour of up to four
// working days.

#include "calendar/calendar_event.hpp"
#include "core/time.hpp"
#include "mail/records.hpp"

#include <optional>
#include <string>
#include <vector>

namespace parvel::calendar {

struct FreeSlot {
    core::Instant start;
    core::Instant end;
    std::string weekdayLabel; // "maandag" … "zondag"
    std::string timeLabel;    // "12:00 – 12:30"
    std::string fullLabel;    // "dinsdag 12:00 – 12:30"
    bool isFixedInvitation = false;
    bool isBusyAtSlot = false; // only for the invitation's own slot
};

// calendar.workdays and the work hours of the notification settings. A missing start hour
// reads 9 and a missing end hour 17.
struct WorkWeek {
    std::vector<int> workdays{1, 2, 3, 4, 5}; // ISO: Monday 1 … Sunday 7
    std::optional<int> startHour;
    std::optional<int> endHour;
};

struct TimeRange {
    core::Instant start;
    core::Instant end;
};

// What the agenda must hold to answer for this mail: nothing when the mail proposes no time.
struct FreeSlotRequest {
    TimeRange window;                   // the events to load
    std::optional<TimeRange> fixed;     // the invitation's own time
    std::vector<int> preferredWeekdays; // already limited to workdays
};

std::optional<FreeSlotRequest> freeSlotRequest(const mail::Mail& mail, core::Instant now,
                                               const WorkWeek& week);

// The slots for a request, given the events of its window.
std::vector<FreeSlot> freeSlots(const FreeSlotRequest& request,
                                const std::vector<CalendarEvent>& events, core::Instant now,
                                const WorkWeek& week);

struct FreeSlotResult {
    std::vector<FreeSlot> slots;
    std::vector<CalendarEvent> events; // of the searched window
    std::optional<TimeRange> range;
    std::string dayKey; // the local date; a new one means the slots are due again
    bool ready = false;
};

// The whole answer for an agenda already loaded for the request's window. Disabled or without
// a mail: no slots.
FreeSlotResult findFreeSlots(bool enabled, const mail::Mail* mail,
                             const std::vector<CalendarEvent>& agenda, core::Instant now,
                             const WorkWeek& week);

// "maandag" … "zondag": the Dutch weekday of a moment's local date, in lower case.
std::string dutchWeekday(core::Instant moment);

// "woensdag 16 december": weekday, day and month of a moment's local date, in Dutch.
std::string longDutchDate(core::Instant moment);

// "2026-12-16", the local date of a moment.
std::string localDayKey(core::Instant moment);

// A slot built at a moment: labels in local time.
FreeSlot slotAt(core::Instant start, core::Instant end);

} // namespace parvel::calendar
