#pragma once
// One agenda event as the backend exchanges it, and the labels of an attendee's response.

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace parvel::calendar {

struct Attendee {
    std::string email;
    std::optional<std::string> name;
    // "accepted", "declined", "tentative", "organizer" or "notResponded".
    std::optional<std::string> attendeeResponse;
};

struct Organizer {
    std::string email;
    std::optional<std::string> name;
};

struct CalendarEvent {
    std::string id;
    std::string calendarId;
    std::string title;
    // ISO texts. All-day events run from midnight UTC of the first day to midnight UTC of the
    // day after the last.
    std::string startAt;
    std::string endAt;
    bool allDay = false;
    std::vector<Attendee> attendees;
    Organizer organizer;
    std::string status = "confirmed";
    std::string visibility = "busy";
    std::optional<std::string> color;
    std::optional<std::string> categoryId;
    std::optional<std::string> location;
    std::optional<std::string> description;
    std::string source = "manual";
    std::optional<std::string> conferenceUrl;
    std::optional<std::string> mailboxConnectionId;
};

void to_json(nlohmann::json& out, const CalendarEvent& event);
// Missing fields take their defaults, so a partial answer or a partial update reads too.
void from_json(const nlohmann::json& in, CalendarEvent& event);

// The event's start and end in epoch milliseconds; nothing when the text is not ISO.
std::optional<long long> startMillis(const CalendarEvent& event);
std::optional<long long> endMillis(const CalendarEvent& event);

// Overlap with a range, inclusive at both ends as the agenda lists.
bool overlaps(const CalendarEvent& event, long long rangeStartMs, long long rangeEndMs);

// Sorts by start moment; events whose start is unreadable go last, in their order.
void sortByStart(std::vector<CalendarEvent>& events);

// "Geaccepteerd", "Accepted", … for language "nl" or "en"; "Onbekend"/"Unknown" otherwise.
std::string responseLabel(std::string_view response, std::string_view language);

} // namespace parvel::calendar
