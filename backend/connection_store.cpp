/*
 * Reads and writes the rows of the connections table, each turned into a ConnectionRecord by one
 * row reader whose column positions follow the shared column list. Linking either reuses the row
 * of the same user, provider and emailKey, or inserts a new one with a fresh id. The import
 * setters move a connection through its first import: a total (or null while counting), a done
 * count, then a completion time that drops it from listUnfinishedImports. Ownership is checked by
 * loading the row and comparing its user id.
 */
#include "backend/connection_store.hpp"

#include "core/text.hpp"

#include "backend/account_store.hpp"
#include "core/time.hpp"

#include <chrono>

namespace parvel::backend {
namespace {

// Pasted into each query as one literal, so the SQL is fixed at compile time.
#define PARVEL_CONNECTION_COLUMNS                                                                  \
    "id, user_id, provider, email, display_name, last_synced_at, initial_sync_completed_at, "      \
    "initial_sync_done, initial_sync_total, has_calendar_scope, history_months"

// Column indexes must match the order in PARVEL_CONNECTION_COLUMNS; adding a column means
// appending it there and reading it here at the next index.
ConnectionRecord readConnection(Statement& row) {
    ConnectionRecord record;
    auto& c = record.connection;
    c.id = row.text(0);
    record.userId = row.integer(1);
    // A provider text that parseProviderName does not accept is read as Gmail rather than failing
    // the whole list.
    c.provider = session::parseProviderName(row.text(2)).value_or(session::MailProviderKind::Gmail);
    c.email = row.text(3);
    c.displayName = row.optionalText(4);
    c.lastSyncedAt = row.optionalText(5);
    c.initialSyncCompletedAt = row.optionalText(6);
    c.initialSyncMessagesDone = row.integer(7);
    // A NULL total stays empty, which is how a connection still counting its first import is told
    // apart from one with a known total of zero.
    c.initialSyncMessagesTotal =
        row.isNull(8) ? std::optional<long long>{} : std::optional<long long>{row.integer(8)};
    c.hasCalendarScope = row.integer(9) != 0;
    record.historyMonths = static_cast<int>(row.integer(10));
    return record;
}

} // namespace

std::vector<ConnectionRecord> ConnectionStore::listForUser(std::int64_t userId) {
    // The rowid breaks ties between connections created at the same instant, which a virtual clock
    // in tests can produce, so the order stays stable.
    auto query = db_.prepare("SELECT " PARVEL_CONNECTION_COLUMNS
                             " FROM connections WHERE user_id = ? ORDER BY created_at, rowid");
    query.bind(1, userId);
    std::vector<ConnectionRecord> out;
    while (query.step())
        out.push_back(readConnection(query));
    return out;
}

std::vector<ConnectionRecord> ConnectionStore::listAll() {
    auto query = db_.prepare("SELECT " PARVEL_CONNECTION_COLUMNS
                             " FROM connections ORDER BY created_at, rowid");
    std::vector<ConnectionRecord> out;
    while (query.step())
        out.push_back(readConnection(query));
    return out;
}

std::vector<ConnectionRecord> ConnectionStore::listUnfinishedImports() {
    auto query = db_.prepare("SELECT " PARVEL_CONNECTION_COLUMNS
                             " FROM connections WHERE initial_sync_completed_at IS NULL ORDER BY "
                             "created_at, rowid");
    std::vector<ConnectionRecord> out;
    while (query.step())
        out.push_back(readConnection(query));
    return out;
}

std::optional<ConnectionRecord> ConnectionStore::find(std::int64_t userId, const std::string& id) {
    // Loads by id alone and then compares the owner, so a connection of another user looks exactly
    // like a missing one.
    auto found = findAny(id);
    if (!found || found->userId != userId)
        return std::nullopt;
    return found;
}

std::optional<ConnectionRecord> ConnectionStore::findAny(const std::string& id) {
    auto query = db_.prepare("SELECT " PARVEL_CONNECTION_COLUMNS " FROM connections WHERE id = ?");
    query.bind(1, id);
    if (!query.step())
        return std::nullopt;
    return readConnection(query);
}

std::pair<ConnectionRecord, Linked>
ConnectionStore::link(std::int64_t userId, session::MailProviderKind provider,
                      const std::string& email, const std::optional<std::string>& displayName,
                      int historyMonths) {
    const char* providerText = session::providerName(provider);
    auto existing = db_.prepare(
        "SELECT id FROM connections WHERE user_id = ? AND provider = ? AND email_key = ?");
    existing.bind(1, userId).bind(2, providerText).bind(3, emailKey(email));
    // A relink keeps the id but resets the import to counting, nothing done and not completed,
    // grants calendar scope again and overwrites the display name, also with null when none is
    // given.
    if (existing.step()) {
        const std::string id = existing.text(0);
        auto update = db_.prepare(
            "UPDATE connections SET display_name = ?, initial_sync_completed_at = NULL, "
            "initial_sync_done = 0, initial_sync_total = NULL, history_months = ?, "
            "has_calendar_scope = 1 WHERE id = ?");
        update.bind(1, displayName).bind(2, historyMonths).bind(3, id).run();
        // The row was just written under this id, so the lookup is expected to find it.
        return {*findAny(id), Linked::Updated};
    }
    // Short, url-safe and without ":" so it can sit inside "<provider>:<connection>:<rest>".
    const std::string id = "c" + randomHex(6);
    auto insert = db_.prepare(
        "INSERT INTO connections (id, user_id, provider, email, email_key, display_name, "
        "history_months, created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?)");
    insert.bind(1, id)
        .bind(2, userId)
        .bind(3, providerText)
        .bind(4, std::string(core::trimmed(email)));
    // The address is stored trimmed, while emailKey(email) is what the relink lookup above matches
    // on.
    insert.bind(5, emailKey(email)).bind(6, displayName).bind(7, historyMonths).bind(8, nowIso());
    insert.run();
    return {*findAny(id), Linked::Created};
}

bool ConnectionStore::remove(std::int64_t userId, const std::string& id) {
    // The ownership check runs first so that another user's id returns false; the DELETE repeats
    // the user filter as well.
    if (!find(userId, id))
        return false;
    auto del = db_.prepare("DELETE FROM connections WHERE id = ? AND user_id = ?");
    del.bind(1, id).bind(2, userId).run();
    return true;
}

void ConnectionStore::setImportTotal(const std::string& id, std::optional<long long> total) {
    auto update = db_.prepare("UPDATE connections SET initial_sync_total = ? WHERE id = ?");
    // An empty total binds NULL, putting the connection back into the counting state.
    if (total)
        update.bind(1, std::int64_t{*total});
    else
        update.bindNull(1);
    update.bind(2, id).run();
}

void ConnectionStore::setImportDone(const std::string& id, long long done) {
    auto update = db_.prepare("UPDATE connections SET initial_sync_done = ? WHERE id = ?");
    update.bind(1, std::int64_t{done}).bind(2, id).run();
}

void ConnectionStore::completeImport(const std::string& id, const std::string& at) {
    // Completion and last sync get the same instant; once completed_at is set,
    // listUnfinishedImports no longer returns the connection.
    auto update = db_.prepare("UPDATE connections SET initial_sync_completed_at = ?, "
                              "last_synced_at = ? WHERE id = ?");
    update.bind(1, at).bind(2, at).bind(3, id).run();
}

void ConnectionStore::setLastSynced(const std::string& id, const std::string& at) {
    auto update = db_.prepare("UPDATE connections SET last_synced_at = ? WHERE id = ?");
    update.bind(1, at).bind(2, id).run();
}

} // namespace parvel::backend
