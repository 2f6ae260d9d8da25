#pragma once
// The users' reminders, kept as the client sent them: one JSON object per user and id, listed in
// the order they first arrived. The stand-in does not interpret them; the client owns their
// meaning.

#include "backend/sqlite_database.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace parvel::backend {

class ReminderStore {
public:
    explicit ReminderStore(Database& db) : db_(db) {}

    // The user's reminders, oldest arrival first.
    std::vector<nlohmann::json> list(std::int64_t userId);
    // Inserts or replaces; a replaced reminder keeps its place in the list.
    void put(std::int64_t userId, const std::string& id, const nlohmann::json& reminder);
    bool remove(std::int64_t userId, const std::string& id);

private:
    Database& db_;
};

} // namespace parvel::backend
