/*
 * Stores each reminder as its JSON text in the reminders table under user and id; list parses them
 * back in seq order, put upserts on (user_id, id), and remove reports whether a row matched.
 */
#include "backend/reminder_store.hpp"

namespace parvel::backend {

std::vector<nlohmann::json> ReminderStore::list(std::int64_t userId) {
    auto query = db_.prepare("SELECT json FROM reminders WHERE user_id = ? ORDER BY seq");
    query.bind(1, userId);
    std::vector<nlohmann::json> reminders;
    while (query.step())
        reminders.push_back(nlohmann::json::parse(query.text(0)));
    return reminders;
}

void ReminderStore::put(std::int64_t userId, const std::string& id,
                        const nlohmann::json& reminder) {
    auto upsert = db_.prepare("INSERT INTO reminders (user_id, id, json) VALUES (?, ?, ?) "
                              "ON CONFLICT (user_id, id) DO UPDATE SET json = excluded.json");
    upsert.bind(1, userId).bind(2, id).bind(3, reminder.dump()).run();
}

bool ReminderStore::remove(std::int64_t userId, const std::string& id) {
    auto del = db_.prepare("DELETE FROM reminders WHERE user_id = ? AND id = ?");
    del.bind(1, userId).bind(2, id).run();
    // False when the user has no reminder with that id, including an id held only by another user.
    return db_.changes() > 0;
}

} // namespace parvel::backend
