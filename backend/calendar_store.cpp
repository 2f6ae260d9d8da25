/*
 * Keeps calendar events in SQLite as JSON documents, with id, user, connection and the start and
 * end times copied into columns for lookup and range queries. It also records which connections
 * have been seeded and reads invitation mails from the mails table. Each method prepares its own
 * statement on every call.
 */
#include "backend/calendar_store.hpp"

#include <nlohmann/json.hpp>

namespace parvel::backend {

std::vector<calendar::CalendarEvent> CalendarStore::list(const std::string& connectionId,
                                                         const std::string& start,
                                                         const std::string& end) {
    // An event is returned when it ends at or after start and starts at or before end, compared as
    // text. For example, a 09:00 to 10:00 event is found for a range starting at 10:00.
    auto query = db_.prepare("SELECT json FROM calendar_events WHERE connection_id = ? AND "
                             "end_at >= ? AND start_at <= ? ORDER BY start_at, id");
    query.bind(1, connectionId).bind(2, start).bind(3, end);
    std::vector<calendar::CalendarEvent> events;
    while (query.step())
        events.push_back(nlohmann::json::parse(query.text(0)).get<calendar::CalendarEvent>());
    return events;
}

std::optional<calendar::CalendarEvent> CalendarStore::find(std::int64_t userId,
                                                           const std::string& id) {
    auto query = db_.prepare("SELECT json FROM calendar_events WHERE user_id = ? AND id = ?");
    query.bind(1, userId).bind(2, id);
    if (!query.step())
        return std::nullopt;
    return nlohmann::json::parse(query.text(0)).get<calendar::CalendarEvent>();
}

void CalendarStore::put(std::int64_t userId, const std::string& connectionId,
                        const calendar::CalendarEvent& event) {
    // When the id already exists, only the times and JSON change. The stored user and connection
    // stay, so put cannot move an event to another owner or connection.
    auto upsert = db_.prepare(
        "INSERT INTO calendar_events (id, user_id, connection_id, start_at, end_at, json) "
        "VALUES (?, ?, ?, ?, ?, ?) ON CONFLICT (id) DO UPDATE SET start_at = excluded.start_at, "
        "end_at = excluded.end_at, json = excluded.json");
    upsert.bind(1, event.id).bind(2, userId).bind(3, connectionId);
    upsert.bind(4, event.startAt).bind(5, event.endAt).bind(6, nlohmann::json(event).dump());
    upsert.run();
}

bool CalendarStore::remove(std::int64_t userId, const std::string& id) {
    auto del = db_.prepare("DELETE FROM calendar_events WHERE user_id = ? AND id = ?");
    del.bind(1, userId).bind(2, id).run();
    // changes() counts the rows the DELETE just removed, so false means no event with that id
    // belonged to the user.
    return db_.changes() > 0;
}

bool CalendarStore::claimSeed(const std::string& connectionId) {
    auto claim = db_.prepare("INSERT OR IGNORE INTO calendar_seeded (connection_id) VALUES (?)");
    claim.bind(1, connectionId).run();
    // INSERT OR IGNORE adds a row only the first time, so changes() > 0 tells exactly one caller
    // per connection that it won the seeding claim.
    return db_.changes() > 0;
}

std::vector<std::string> CalendarStore::invitationMails(const std::string& connectionId,
                                                        int limit) {
    // Matches mails whose search_subject starts with either prefix, newest first, returning at
    // most limit raw JSON texts.
    auto query = db_.prepare(
        "SELECT json FROM mails WHERE connection_id = ? AND (search_subject LIKE 'uitnodiging:%' "
        "OR search_subject LIKE 'geannuleerd:%') ORDER BY received_at DESC LIMIT ?");
    query.bind(1, connectionId).bind(2, static_cast<std::int64_t>(limit));
    std::vector<std::string> mails;
    while (query.step())
        mails.push_back(query.text(0));
    return mails;
}

} // namespace parvel::backend
