#pragma once
// The calendars of the connections: events stored per connection as the client exchanges them,
// a week seeded around the mailbox's invitations the first time a calendar is read.

#include "backend/sqlite_database.hpp"
#include "calendar/calendar_event.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace parvel::backend {

class CalendarStore {
public:
    explicit CalendarStore(Database& db) : db_(db) {}

    // Events of the connection that overlap the range (ISO texts, inclusive), by start.
    std::vector<calendar::CalendarEvent> list(const std::string& connectionId,
                                              const std::string& start, const std::string& end);
    // The event with that id in one of the user's connections.
    std::optional<calendar::CalendarEvent> find(std::int64_t userId, const std::string& id);
    void put(std::int64_t userId, const std::string& connectionId,
             const calendar::CalendarEvent& event);
    bool remove(std::int64_t userId, const std::string& id);

    // True the first time it is asked for a connection; the caller seeds then.
    bool claimSeed(const std::string& connectionId);
    // Invitations and cancellations in the connection's mailbox, as stored mail JSON.
    std::vector<std::string> invitationMails(const std::string& connectionId, int limit);

private:
    Database& db_;
};

} // namespace parvel::backend
