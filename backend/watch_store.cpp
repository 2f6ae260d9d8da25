/*
 * Stores watches in the `watches` table, keyed by connection_id. start inserts a row or pushes an
 * existing row's expiry, active reads the unexpired rows, and stop deletes one user's rows for one
 * provider.
 */
#include "backend/watch_store.hpp"

namespace parvel::backend {

void WatchStore::start(std::int64_t userId, session::MailProviderKind provider,
                       const std::string& connectionId, const std::string& expiresAt) {
    // On a conflict only expires_at changes; the existing row's user_id and provider stay as they
    // were.
    auto upsert = db_.prepare(
        "INSERT INTO watches (connection_id, user_id, provider, expires_at) VALUES (?, ?, ?, ?) "
        "ON CONFLICT (connection_id) DO UPDATE SET expires_at = excluded.expires_at");
    upsert.bind(1, connectionId).bind(2, userId).bind(3, session::providerName(provider));
    upsert.bind(4, expiresAt).run();
}

std::vector<WatchRecord> WatchStore::active(std::int64_t userId, session::MailProviderKind provider,
                                            const std::string& now) {
    // `expires_at > ?` compares text, which orders instants correctly only while both sides use
    // the same ISO format.
    auto query = db_.prepare("SELECT connection_id, expires_at FROM watches WHERE user_id = ? AND "
                             "provider = ? AND expires_at > ? ORDER BY expires_at, connection_id");
    query.bind(1, userId).bind(2, session::providerName(provider)).bind(3, now);
    std::vector<WatchRecord> out;
    while (query.step())
        out.push_back({query.text(0), query.text(1)});
    return out;
}

int WatchStore::stop(std::int64_t userId, session::MailProviderKind provider) {
    auto del = db_.prepare("DELETE FROM watches WHERE user_id = ? AND provider = ?");
    del.bind(1, userId).bind(2, session::providerName(provider)).run();
    // Read straight after the DELETE, so it counts the rows this statement removed.
    return db_.changes();
}

} // namespace parvel::backend
