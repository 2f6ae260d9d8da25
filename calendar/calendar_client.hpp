#pragma once
// The agenda's one way to read and write events, whatever holds them: the backend for one
// mailbox connection, the demo calendar of a guest, or nothing at all.

#include "calendar/calendar_event.hpp"
#include "core/task.hpp"

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace parvel::calendar {

class CalendarClient {
public:
    virtual ~CalendarClient() = default;

    // Events that overlap the range; the texts are ISO moments.
    virtual core::Task<std::vector<CalendarEvent>> listEvents(std::string rangeStart,
                                                              std::string rangeEnd) = 0;
    virtual core::Task<CalendarEvent> getEvent(std::string id) = 0;
    // The event's `id` is ignored; the stored event comes back with the one the source gave.
    virtual core::Task<CalendarEvent> createEvent(CalendarEvent event) = 0;
    // `changes` holds only the fields that change, as event JSON.
    virtual core::Task<CalendarEvent> updateEvent(std::string id, nlohmann::json changes) = 0;
    virtual core::Task<void> deleteEvent(std::string id) = 0;
};

} // namespace parvel::calendar
