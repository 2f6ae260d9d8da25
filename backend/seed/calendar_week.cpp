/*
 * Builds a seeded mailbox's agenda. It starts with a fixed set of events placed by day offset from
 * the Monday of the week that contains now. It then adds one event for each invitation mail whose
 * meeting time can be recovered. WeekBuilder stamps every event with an id numbered by insertion
 * order, the owner as organizer and only attendee, and source "manual"; seededCalendarWeek
 * overrides these fields for invitation events. Meeting times come from Outlook meeting metadata
 * when it is present, and otherwise from a date-and-times phrase in the body, and the finished
 * list is stable-sorted by its startAt text.
 */
#include "backend/seed/calendar_week.hpp"

#include "calendar/meeting_detection.hpp"
#include "core/regex.hpp"
#include "reminders/local_time.hpp"

#include <algorithm>

namespace parvel::backend::seed {
namespace {

using calendar::CalendarEvent;

// Wall-clock start and end in local time on the given day; nothing checks that the end follows the
// start.
struct Slot {
    int dayOffset; // from this week's Monday
    int startHour, startMinute;
    int endHour, endMinute;
};

// Steps back to Monday with (weekday + 6) % 7, which gives 0 for a weekday value of 1 and 6 for a
// value of 0, then adds dayOffset. The day field can leave the month: the Monday of a week whose
// Wednesday is the 2nd gives day 0. If fromWallClock yields no value, the result is now itself.
core::Instant mondayAt(core::Instant now, int dayOffset, int hour, int minute) {
    const auto t = reminders::toLocalDateTime(now);
    const int sinceMonday = (static_cast<int>(t.weekday) + 6) % 7;
    return reminders::fromWallClock(
               {t.year, t.month, t.day - sinceMonday + dayOffset, hour, minute, 0, 0})
        .value_or(now);
}

// All-day events run from midnight UTC of the first day to midnight UTC after the last.
std::string utcMidnight(core::Instant now, int dayOffset) {
    // Reads back the local date at noon of that day and writes it as midnight UTC, so an all-day
    // event keeps its local calendar date whatever the zone offset.
    const auto t = reminders::toLocalDateTime(mondayAt(now, dayOffset, 12, 0));
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT00:00:00.000Z", t.year, t.month, t.day);
    return text;
}

// Keeps events in events_. Each returned reference points into that vector and can dangle after
// the next add, so finish editing one event before adding another.
class WeekBuilder {
public:
    WeekBuilder(const MailboxOwner& owner, core::Instant now) : owner_(owner), now_(now) {}

    CalendarEvent& timed(const std::string& title, Slot slot) {
        auto& e = add(title);
        e.startAt =
            core::toIsoString(mondayAt(now_, slot.dayOffset, slot.startHour, slot.startMinute));
        e.endAt = core::toIsoString(mondayAt(now_, slot.dayOffset, slot.endHour, slot.endMinute));
        return e;
    }

    // The end is exclusive: allDay(title, 8, 2) runs from midnight of Monday+8 (next Tuesday) to
    // midnight of Monday+10, so it covers Tuesday and Wednesday.
    CalendarEvent& allDay(const std::string& title, int firstDay, int days) {
        auto& e = add(title);
        e.allDay = true;
        e.startAt = utcMidnight(now_, firstDay);
        e.endAt = utcMidnight(now_, firstDay + days);
        return e;
    }

    CalendarEvent& at(const std::string& title, core::Instant start, core::Instant end) {
        auto& e = add(title);
        e.startAt = core::toIsoString(start);
        e.endAt = core::toIsoString(end);
        return e;
    }

    std::vector<CalendarEvent> take() { return std::move(events_); }

private:
    CalendarEvent& add(const std::string& title) {
        CalendarEvent e;
        // Ids end in the 1-based insertion position, so they are unique within one builder but
        // repeat for the same owner across calls.
        e.id = std::string(session::providerName(owner_.provider)) + "-seed-" +
               owner_.connectionId + "-" + std::to_string(events_.size() + 1);
        e.calendarId = "primary";
        e.title = title;
        e.organizer = {owner_.email, owner_.displayName};
        e.attendees = {{owner_.email, owner_.displayName, std::string("organizer")}};
        e.source = "manual";
        e.mailboxConnectionId = owner_.connectionId;
        events_.push_back(std::move(e));
        return events_.back();
    }

    const MailboxOwner& owner_;
    core::Instant now_;
    std::vector<CalendarEvent> events_;
};

// Offsets 0 to 4 are Monday to Friday of the current week; offsets of 7 and more fall in the
// following week.
void addWorkingWeek(WeekBuilder& week) {
    for (int day = 0; day < 5; ++day) {
        auto& standup = week.timed("Stand-up", {day, 9, 15, 9, 30});
        standup.conferenceUrl = "https://meet.example.com/stand-up";
    }
    auto& oneOnOne = week.timed("1-op-1 met Femke", {1, 14, 0, 14, 30});
    oneOnOne.attendees.push_back({"femke@bakker-partners.nl", "Femke de Wit", "accepted"});
    auto& lunch = week.timed("Lunch met Ruben", {2, 12, 30, 13, 30});
    lunch.location = "Café De Zaak, Utrecht";
    lunch.attendees.push_back({"ruben@studio-noord.nl", "Ruben Smit", "tentative"});
    auto& call = week.timed("Klantgesprek Studio Noord", {3, 10, 0, 11, 0});
    call.conferenceUrl = "https://meet.example.com/studio-noord";
    call.attendees.push_back({"ruben@studio-noord.nl", "Ruben Smit", "accepted"});
    auto& focus = week.timed("Focusblok: offerte", {3, 13, 0, 16, 0});
    focus.description = "Geen vergaderingen; offerte afronden.";
    // A cancelled event keeps status "tentative" and shows the cancellation in its title, the same
    // way seededCalendarWeek marks cancelled invitations.
    auto& review = week.timed("Geannuleerd: Kwartaalreview", {4, 15, 0, 16, 0});
    review.status = "tentative";
    review.description = "Deze vergadering is geannuleerd.";
    week.allDay("Kantoordag Utrecht", 4, 1);
    auto& conference = week.allDay("Conferentie Digitale Overheid", 8, 2);
    conference.location = "Jaarbeurs, Utrecht";
}

// "op 2026-12-18 van 09:00 tot 10:00 (UTC)": the seeded invitations' own wording.
std::optional<calendar::MeetingSpan> invitationTime(const mail::Mail& m) {
    // Outlook meeting metadata is tried first. A missing or unparsable end defaults to one hour
    // (3,600,000 ms) after the start, and an unparsable start falls through to the body text.
    if (m.messageMeta && m.messageMeta->outlook && m.messageMeta->outlook->startDateTime) {
        const auto& meta = *m.messageMeta->outlook;
        const auto start =
            calendar::instantInZone(meta.startDateTime->dateTime, meta.startDateTime->timeZone);
        std::optional<core::Instant> end;
        if (meta.endDateTime)
            end = calendar::instantInZone(meta.endDateTime->dateTime, meta.endDateTime->timeZone);
        if (start)
            return calendar::MeetingSpan{*start, end.value_or(*start + core::Millis{3'600'000})};
    }
    // Compiled once. The date and both times are read as UTC by appending "Z", so "<date> van
    // 09:00 tot 10:00" gives <date>T09:00:00Z to <date>T10:00:00Z.
    static const core::Regex written(R"((\d{4}-\d{2}-\d{2}) van (\d{2}:\d{2}) tot (\d{2}:\d{2}))");
    const auto m2 = written.search(m.bodyText);
    if (!m2)
        return std::nullopt;
    const auto start =
        core::parseIsoInstant(std::string(m2->str(1)) + "T" + std::string(m2->str(2)) + ":00Z");
    const auto end =
        core::parseIsoInstant(std::string(m2->str(1)) + "T" + std::string(m2->str(3)) + ":00Z");
    if (!start || !end)
        return std::nullopt;
    return calendar::MeetingSpan{*start, *end};
}

} // namespace

std::vector<CalendarEvent> seededCalendarWeek(const MailboxOwner& owner, core::Instant now,
                                              const std::vector<mail::Mail>& invitations) {
    WeekBuilder week(owner, now);
    addWorkingWeek(week);
    for (const auto& m : invitations) {
        const auto span = invitationTime(m);
        if (!span)
            continue;
        const bool cancelled = calendar::isCancelledMeeting(m);
        std::string title = m.subject;
        // Drops everything up to the first ": ", so a prefixed subject keeps only its title; a
        // subject without one stays whole. Cancelled events get the cancellation prefix back
        // below.
        if (const auto colon = title.find(": "); colon != std::string::npos)
            title = title.substr(colon + 2);
        auto& e = week.at(cancelled ? "Geannuleerd: " + title : title, span->start, span->end);
        e.source = "invite";
        e.status = cancelled ? "tentative" : "confirmed";
        e.organizer = {m.from.email, m.from.name};
        // The organizer comes from the mail's sender. The owner's entry is "declined" for a
        // cancellation and "notResponded" otherwise, and location is taken only from Outlook
        // metadata.
        e.attendees = {
            {m.from.email, m.from.name, std::string("organizer")},
            {owner.email, owner.displayName, std::string(cancelled ? "declined" : "notResponded")}};
        if (m.messageMeta && m.messageMeta->outlook)
            e.location = m.messageMeta->outlook->locationDisplay;
    }
    auto events = week.take();
    // Compares startAt as text; the sort is stable, so events with equal starts keep their
    // insertion order.
    std::stable_sort(events.begin(), events.end(),
                     [](const auto& a, const auto& b) { return a.startAt < b.startAt; });
    return events;
}

} // namespace parvel::backend::seed
