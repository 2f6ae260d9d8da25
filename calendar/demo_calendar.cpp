/*
 * Builds an in-memory agenda of sample events around the current local date and serves it through
 * the same client interface as the backend. Also provides a client that has no calendar at all.
 * DemoCalendar seeds its events once from the scheduler's clock and then edits that vector in
 * place. Creation appends with a fresh id, updates merge JSON over the stored event, and deletion
 * erases it; an unknown id raises NotFoundError. NoCalendar answers listings with an empty list
 * and fails every other operation with a runtime error.
 */
#include "calendar/demo_calendar.hpp"

#include "mail/provider_error.hpp"
#include "reminders/local_time.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <stdexcept>

namespace parvel::calendar {
namespace {

using nlohmann::json;

constexpr const char* kOwnerEmail = "demo@parvel.app";
constexpr const char* kOwnerName = "Demo Gebruiker";
constexpr const char* kVideoLink = "https://meet.parvel.app/demo";

// The moment the local clock shows `hour`:`minute` on `today` + `days`.
std::string localAt(const reminders::LocalDateTime& today, int days, int hour, int minute) {
    // The day may run past the month's end, as day 30 plus 3 does; it is handed to
    // reminders::fromWallClock as is, and a moment that call cannot give falls back to the default
    // Instant.
    const auto moment =
        reminders::fromWallClock({today.year, today.month, today.day + days, hour, minute, 0, 0});
    return core::toIsoString(moment.value_or(core::Instant{}));
}

// Midnight UTC of the local date `today` + `days`: how all-day events are stored.
std::string utcMidnight(const reminders::LocalDateTime& today, int offset) {
    using namespace std::chrono;
    // The local calendar date is used as a UTC date, so an all-day event covers whole UTC days;
    // offsets 3 and 4 give a one-day event three days ahead.
    const sys_days date =
        year_month_day{year{today.year}, month{static_cast<unsigned>(today.month)},
                       day{static_cast<unsigned>(today.day)}};
    return core::toIsoString(
        core::Instant{duration_cast<core::Millis>((date + days(offset)).time_since_epoch())});
}

int daysUntilNextFriday(reminders::Weekday weekday) {
    // Counts days forward to Friday modulo 7. On a Friday the count is 0 and becomes 7, so that
    // sample lands on next week's Friday, not today.
    const int ahead =
        (static_cast<int>(reminders::Weekday::Friday) - static_cast<int>(weekday) + 7) % 7;
    return ahead == 0 ? 7 : ahead;
}

CalendarEvent demoEvent(int number, std::string title, std::string startAt, std::string endAt,
                        std::string color) {
    // Every sample starts with the owner as organizer and as sole attendee with the "organizer"
    // response; the callers below add to or replace these.
    CalendarEvent e;
    // Seed ids run from evt-1 to evt-11. Ids made later add a timestamp and a hyphenated suffix,
    // so they cannot equal these.
    e.id = "evt-" + std::to_string(number);
    e.calendarId = "primary";
    e.title = std::move(title);
    e.startAt = std::move(startAt);
    e.endAt = std::move(endAt);
    e.organizer = {kOwnerEmail, std::string(kOwnerName)};
    e.attendees = {{kOwnerEmail, std::string(kOwnerName), std::string("organizer")}};
    e.color = std::move(color);
    return e;
}

std::exception_ptr unknownEvent(const std::string& id) {
    return std::make_exception_ptr(mail::NotFoundError("Event " + id));
}

} // namespace

std::vector<CalendarEvent> demoEvents(core::Instant today) {
    // The local date and weekday of `today` anchor every sample event relative to the present.
    const auto t = reminders::toLocalDateTime(today);
    std::vector<CalendarEvent> events;
    auto add = [&](CalendarEvent e) { events.push_back(std::move(e)); };

    auto standup = demoEvent(1, "Stand-up", localAt(t, 0, 9, 0), localAt(t, 0, 9, 30), "#6366f1");
    standup.conferenceUrl = kVideoLink;
    add(standup);
    auto lunch =
        demoEvent(2, "Lunch met Sanne", localAt(t, 0, 12, 30), localAt(t, 0, 13, 30), "#f59e0b");
    lunch.location = "Café De Zaak";
    lunch.categoryId = "cat-afstemming";
    lunch.attendees.push_back(
        {"sanne@voorbeeld.nl", std::string("Sanne de Vries"), std::string("accepted")});
    add(lunch);
    auto focus = demoEvent(3, "Focusblok", localAt(t, 0, 15, 0), localAt(t, 0, 17, 0), "#10b981");
    focus.categoryId = "cat-klant";
    add(focus);
    auto pitch =
        demoEvent(4, "Pitch nieuwe klant", localAt(t, 1, 10, 0), localAt(t, 1, 11, 0), "#3b82f6");
    pitch.conferenceUrl = kVideoLink;
    pitch.categoryId = "cat-werk";
    add(pitch);
    add(demoEvent(5, "1-op-1 met Joris", localAt(t, 1, 14, 0), localAt(t, 1, 14, 30), "#8b5cf6"));
    auto workshop = demoEvent(6, "Workshop", localAt(t, 2, 9, 30), localAt(t, 2, 12, 0), "#ef4444");
    workshop.categoryId = "cat-belangrijk";
    add(workshop);
    const int friday = daysUntilNextFriday(t.weekday);
    auto demo =
        demoEvent(7, "Klantdemo", localAt(t, friday, 14, 0), localAt(t, friday, 15, 0), "#3b82f6");
    demo.conferenceUrl = kVideoLink;
    demo.categoryId = "cat-werk";
    add(demo);
    auto review =
        demoEvent(8, "Strategie-review", localAt(t, 7, 10, 0), localAt(t, 7, 11, 30), "#3b82f6");
    review.categoryId = "cat-werk";
    add(review);
    auto focusDay = demoEvent(9, "Focusdag", utcMidnight(t, 3), utcMidnight(t, 4), "#14b8a6");
    focusDay.allDay = true;
    focusDay.categoryId = "cat-focus";
    focusDay.description = "Geen meetings vandaag.";
    add(focusDay);
    // Offsets 14 and 29 make a fifteen-day all-day event starting two weeks out.
    auto holiday = demoEvent(10, "Vakantie", utcMidnight(t, 14), utcMidnight(t, 29), "#64748b");
    holiday.allDay = true;
    holiday.categoryId = "cat-todo";
    holiday.description = "Afwezig; mail wordt na terugkomst beantwoord.";
    add(holiday);
    auto invite =
        demoEvent(11, "Lunch-uitnodiging", localAt(t, 8, 12, 30), localAt(t, 8, 13, 30), "#f97316");
    // Unlike the others, this one is tentative, comes from an invite, has a different organizer,
    // and leaves the owner's response as notResponded.
    invite.status = "tentative";
    invite.source = "invite";
    invite.organizer = {"pieter@voorbeeld.nl", std::string("Pieter Jansen")};
    invite.attendees = {
        {"pieter@voorbeeld.nl", std::string("Pieter Jansen"), std::string("organizer")},
        {kOwnerEmail, std::string(kOwnerName), std::string("notResponded")}};
    add(invite);
    return events;
}

// The events are generated once here, so their dates stay fixed to the day the calendar was built.
DemoCalendar::DemoCalendar(core::Scheduler& scheduler)
    : scheduler_(scheduler), events_(demoEvents(scheduler.now())), random_(std::random_device{}()) {
}

std::vector<CalendarEvent>::iterator DemoCalendar::find(const std::string& id) {
    return std::find_if(events_.begin(), events_.end(), [&](const auto& e) { return e.id == id; });
}

std::string DemoCalendar::newId() {
    static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    // Four characters from 36 digits and lowercase letters give 36^4 = 1,679,616 suffixes for ids
    // made in the same millisecond.
    std::uniform_int_distribution<int> pick(0, 35);
    std::string suffix;
    for (int i = 0; i < 4; ++i)
        suffix += kDigits[pick(random_)];
    return "evt-" + std::to_string(core::epochMillis(scheduler_.now())) + "-" + suffix;
}

core::Task<std::vector<CalendarEvent>> DemoCalendar::listEvents(std::string rangeStart,
                                                                std::string rangeEnd) {
    // If either bound does not parse, nothing is listed; the matches are copies, sorted by start.
    const auto from = core::parseIsoInstant(rangeStart);
    const auto to = core::parseIsoInstant(rangeEnd);
    std::vector<CalendarEvent> found;
    if (from && to)
        for (const auto& e : events_)
            if (overlaps(e, core::epochMillis(*from), core::epochMillis(*to)))
                found.push_back(e);
    sortByStart(found);
    co_return found;
}

core::Task<CalendarEvent> DemoCalendar::getEvent(std::string id) {
    auto it = find(id);
    if (it == events_.end())
        std::rethrow_exception(unknownEvent(id));
    co_return *it;
}

core::Task<CalendarEvent> DemoCalendar::createEvent(CalendarEvent event) {
    event.id = newId();
    // A copy is stored and the value returned, so later changes to the result do not touch the
    // stored event.
    events_.push_back(event);
    co_return event;
}

core::Task<CalendarEvent> DemoCalendar::updateEvent(std::string id, json changes) {
    auto it = find(id);
    if (it == events_.end())
        std::rethrow_exception(unknownEvent(id));
    // The stored event is serialised and `changes` merged over it as a JSON merge patch, so a null
    // in `changes` removes that key and it reads back as its default. The id is written back
    // afterwards, so a patch cannot rename the event.
    json merged = *it;
    merged.merge_patch(changes);
    merged["id"] = id;
    *it = merged.get<CalendarEvent>();
    co_return *it;
}

core::Task<void> DemoCalendar::deleteEvent(std::string id) {
    auto it = find(id);
    if (it == events_.end())
        std::rethrow_exception(unknownEvent(id));
    events_.erase(it);
    co_return;
}

namespace {
// Shared by every NoCalendar operation except listing.
[[noreturn]] void noCalendar() {
    throw std::runtime_error("Geen agenda gekoppeld");
}
} // namespace

core::Task<std::vector<CalendarEvent>> NoCalendar::listEvents(std::string, std::string) {
    co_return std::vector<CalendarEvent>{};
}
core::Task<CalendarEvent> NoCalendar::getEvent(std::string) {
    // The co_return makes this a coroutine returning a Task; the throw happens when its body runs.
    noCalendar();
    co_return CalendarEvent{};
}
core::Task<CalendarEvent> NoCalendar::createEvent(CalendarEvent) {
    noCalendar();
    co_return CalendarEvent{};
}
core::Task<CalendarEvent> NoCalendar::updateEvent(std::string, json) {
    noCalendar();
    co_return CalendarEvent{};
}
core::Task<void> NoCalendar::deleteEvent(std::string) {
    noCalendar();
    co_return;
}

} // namespace parvel::calendar
