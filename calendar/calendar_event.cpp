/*
 * Converts CalendarEvent to and from the backend's JSON and provides the time helpers the agenda
 * applies to the ISO start and end texts. Writing emits every required field and omits optional
 * ones that are empty. Reading is tolerant: it takes defaults for missing or mistyped fields and
 * rejects only a non-object. Start and end are parsed to epoch milliseconds on demand, and overlap
 * testing and sorting build on that.
 */
#include "calendar/calendar_event.hpp"

#include "core/time.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <limits>

namespace parvel::calendar {
namespace {

using nlohmann::json;

// An absent optional produces no key at all rather than a JSON null.
template <typename T> void putOptional(json& out, const char* key, const std::optional<T>& value) {
    if (value)
        out[key] = *value;
}

// A key holding a non-string value, null included, reads as absent.
std::optional<std::string> optionalText(const json& in, const char* key) {
    if (auto it = in.find(key); it != in.end() && it->is_string())
        return it->get<std::string>();
    return std::nullopt;
}

std::string text(const json& in, const char* key, std::string fallback = {}) {
    return optionalText(in, key).value_or(std::move(fallback));
}

std::optional<long long> millisOf(const std::string& iso) {
    if (auto moment = core::parseIsoInstant(iso))
        return core::epochMillis(*moment);
    return std::nullopt;
}

// Sort key for events whose start does not parse, placing them after every readable start.
constexpr long long kLast = std::numeric_limits<long long>::max();

} // namespace

void to_json(json& out, const CalendarEvent& event) {
    out = json::object();
    out["id"] = event.id;
    out["calendarId"] = event.calendarId;
    out["title"] = event.title;
    out["startAt"] = event.startAt;
    out["endAt"] = event.endAt;
    out["allDay"] = event.allDay;
    auto attendees = json::array();
    for (const auto& a : event.attendees) {
        json item = {{"email", a.email}};
        putOptional(item, "name", a.name);
        putOptional(item, "attendeeResponse", a.attendeeResponse);
        attendees.push_back(std::move(item));
    }
    out["attendees"] = std::move(attendees);
    json organizer = {{"email", event.organizer.email}};
    putOptional(organizer, "name", event.organizer.name);
    out["organizer"] = std::move(organizer);
    out["status"] = event.status;
    out["visibility"] = event.visibility;
    putOptional(out, "color", event.color);
    putOptional(out, "categoryId", event.categoryId);
    putOptional(out, "location", event.location);
    putOptional(out, "description", event.description);
    out["source"] = event.source;
    putOptional(out, "conferenceUrl", event.conferenceUrl);
    putOptional(out, "mailboxConnectionId", event.mailboxConnectionId);
}

// Only a non-object throws, as a json type error that the calendar clients catch; every other
// oddity falls back to a default.
void from_json(const json& in, CalendarEvent& event) {
    if (!in.is_object())
        throw json::type_error::create(302, "event is no object", &in);
    event.id = text(in, "id");
    event.calendarId = text(in, "calendarId");
    event.title = text(in, "title");
    event.startAt = text(in, "startAt");
    event.endAt = text(in, "endAt");
    // A missing or non-boolean allDay keeps the field's current value, which is false for a
    // freshly constructed event.
    if (auto it = in.find("allDay"); it != in.end() && it->is_boolean())
        event.allDay = it->get<bool>();
    // Cleared first so reading into a used event does not append to its old list; non-object
    // entries are skipped.
    event.attendees.clear();
    if (auto it = in.find("attendees"); it != in.end() && it->is_array())
        for (const auto& a : *it)
            if (a.is_object())
                event.attendees.push_back({text(a, "email"), optionalText(a, "name"),
                                           optionalText(a, "attendeeResponse")});
    // Without an organizer object, the event's previous organizer stays.
    if (auto it = in.find("organizer"); it != in.end() && it->is_object())
        event.organizer = {text(*it, "email"), optionalText(*it, "name")};
    // Missing status, visibility and source take the same defaults as the struct's initialisers.
    event.status = text(in, "status", "confirmed");
    event.visibility = text(in, "visibility", "busy");
    event.color = optionalText(in, "color");
    event.categoryId = optionalText(in, "categoryId");
    event.location = optionalText(in, "location");
    event.description = optionalText(in, "description");
    event.source = text(in, "source", "manual");
    event.conferenceUrl = optionalText(in, "conferenceUrl");
    event.mailboxConnectionId = optionalText(in, "mailboxConnectionId");
}

std::optional<long long> startMillis(const CalendarEvent& event) {
    return millisOf(event.startAt);
}
std::optional<long long> endMillis(const CalendarEvent& event) {
    return millisOf(event.endAt);
}

bool overlaps(const CalendarEvent& event, long long rangeStartMs, long long rangeEndMs) {
    const auto start = startMillis(event);
    const auto end = endMillis(event);
    // Inclusive at both ends: an event from 9:00 to 9:30 overlaps a range starting at 9:30. An
    // event whose start or end text does not parse never overlaps.
    return start && end && *end >= rangeStartMs && *start <= rangeEndMs;
}

void sortByStart(std::vector<CalendarEvent>& events) {
    // Stable, so events with equal starts, and all unreadable ones, keep their input order; start
    // texts are reparsed on every comparison.
    std::stable_sort(events.begin(), events.end(), [](const auto& a, const auto& b) {
        return startMillis(a).value_or(kLast) < startMillis(b).value_or(kLast);
    });
}

std::string responseLabel(std::string_view response, std::string_view language) {
    struct Label {
        std::string_view key, nl, en;
    };
    static constexpr std::array<Label, 5> kLabels{{
        {"accepted", "Geaccepteerd", "Accepted"},
        {"declined", "Geweigerd", "Declined"},
        {"tentative", "Voorlopig", "Tentative"},
        {"organizer", "Organisator", "Organizer"},
        {"notResponded", "Geen reactie", "No response"},
    }};
    // Every language other than "en", not only "nl", gets the Dutch labels, and an unknown
    // response key gives "Onbekend" or "Unknown".
    const bool english = language == "en";
    for (const auto& label : kLabels)
        if (label.key == response)
            return std::string(english ? label.en : label.nl);
    return english ? "Unknown" : "Onbekend";
}

} // namespace parvel::calendar
