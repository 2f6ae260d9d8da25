#pragma once
// The calendars that live without the backend: the guest's in-memory demo week, and the empty
// calendar of a signed-in user without a usable connection.

#include "calendar/calendar_client.hpp"
#include "core/scheduler.hpp"
#include "core/time.hpp"

#include <random>
#include <string>
#include <vector>

namespace parvel::calendar {

// The eleven demo events around the local day of `today`, ids "evt-1" to "evt-11".
std::vector<CalendarEvent> demoEvents(core::Instant today);

class DemoCalendar final : public CalendarClient {
public:
    // Seeded once from the scheduler's clock; new ids carry the scheduler's milliseconds too.
    explicit DemoCalendar(core::Scheduler& scheduler);

    core::Task<std::vector<CalendarEvent>> listEvents(std::string rangeStart,
                                                      std::string rangeEnd) override;
    core::Task<CalendarEvent> getEvent(std::string id) override;
    core::Task<CalendarEvent> createEvent(CalendarEvent event) override;
    core::Task<CalendarEvent> updateEvent(std::string id, nlohmann::json changes) override;
    core::Task<void> deleteEvent(std::string id) override;

private:
    std::vector<CalendarEvent>::iterator find(const std::string& id);
    std::string newId();

    core::Scheduler& scheduler_;
    std::vector<CalendarEvent> events_;
    std::mt19937 random_;
};

class NoCalendar final : public CalendarClient {
public:
    core::Task<std::vector<CalendarEvent>> listEvents(std::string rangeStart,
                                                      std::string rangeEnd) override;
    core::Task<CalendarEvent> getEvent(std::string id) override;
    core::Task<CalendarEvent> createEvent(CalendarEvent event) override;
    core::Task<CalendarEvent> updateEvent(std::string id, nlohmann::json changes) override;
    core::Task<void> deleteEvent(std::string id) override;
};

} // namespace parvel::calendar
