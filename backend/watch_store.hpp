#pragma once
// Real-time watches of the mailboxes (a Gmail push watch, an Outlook subscription): one per
// connection, active until it expires or is stopped.

#include "backend/sqlite_database.hpp"
#include "session/records.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace parvel::backend {

struct WatchRecord {
    std::string connectionId;
    std::string expiresAt;
};

class WatchStore {
public:
    explicit WatchStore(Database& db) : db_(db) {}

    // Starts or renews the watch of one connection.
    void start(std::int64_t userId, session::MailProviderKind provider,
               const std::string& connectionId, const std::string& expiresAt);
    // The user's watches of that provider that have not expired at `now`, soonest first.
    std::vector<WatchRecord> active(std::int64_t userId, session::MailProviderKind provider,
                                    const std::string& now);
    // Stops every watch of that provider; answers how many there were.
    int stop(std::int64_t userId, session::MailProviderKind provider);

private:
    Database& db_;
};

} // namespace parvel::backend
