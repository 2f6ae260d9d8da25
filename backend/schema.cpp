/*
 * Creates the backend's SQLite tables and indexes and keeps stored search text in step with the
 * current folding. createSchema reads the stored user_version first, runs the CREATE statements,
 * and rewrites the folded search columns of every mail when the stored version is below
 * kSchemaVersion. Only then does it write the new version. Because the version is written last, a
 * refold that throws leaves the old number in place, and the refold runs again on the next call.
 */
#include "backend/schema.hpp"

#include "backend/search_fold.hpp"
#include "mail/records_json.hpp"

#include <array>
#include <string>
#include <vector>

namespace parvel::backend {

namespace {

// 2: search columns hold folded text (accents and case ignored) instead of ASCII lower case.
constexpr int kSchemaVersion = 2;

// Reads SQLite's user_version header field, which is 0 for a database that never set it, so a new
// file and a file from before versioning both count as older than kSchemaVersion.
int userVersion(Database& db) {
    auto query = db.prepare("PRAGMA user_version");
    query.step();
    return static_cast<int>(query.integer(0));
}

// Databases written before folding keep matching: their search columns are written again.
void refoldSearchColumns(Database& db) {
    // All rows are read into memory before any update runs, so the UPDATEs never change the table
    // while this SELECT is still stepping through it.
    auto rows = db.prepare("SELECT id, json, search_attachment FROM mails");
    std::vector<std::array<std::string, 3>> mails;
    while (rows.step())
        mails.push_back({rows.text(0), rows.text(1), rows.text(2)});
    // An empty table, as in a freshly created database, needs no transaction and no writes.
    if (mails.empty())
        return;
    // All rewrites happen in one transaction committed after the loop; a JSON parse error throws
    // before the commit is reached.
    Transaction tx(db);
    auto update = db.prepare("UPDATE mails SET search_subject = ?, search_from = ?, "
                             "search_body = ?, search_attachment = ? WHERE id = ?");
    for (const auto& [id, json, attachment] : mails) {
        // Subject, sender and body are taken from the stored JSON record; the attachment text has
        // no other source here than its own column, so its stored value is folded again.
        const auto m = nlohmann::json::parse(json).get<mail::Mail>();
        update.bind(1, foldForSearch(m.subject));
        // The sender column is the name, a space, then the address; with no name it is a single
        // space followed by the address.
        update.bind(2, foldForSearch(m.from.name.value_or("") + " " + m.from.email));
        update.bind(3, foldForSearch(m.bodyText)).bind(4, foldForSearch(attachment));
        update.bind(5, id).run();
    }
    tx.commit();
}

} // namespace

void createSchema(Database& db) {
    const int version = userVersion(db);
    // Every statement uses IF NOT EXISTS, so on an existing database this only adds what is
    // absent, and a column added to a CREATE TABLE here does not reach a table that already
    // exists. Uniqueness is kept on the email_key columns rather than email, and received_sends
    // requires a unique key per user only when an idempotency key is given.
    db.exec(R"sql(
CREATE TABLE IF NOT EXISTS users (
    id INTEGER PRIMARY KEY,
    email TEXT NOT NULL,
    email_key TEXT NOT NULL UNIQUE,
    display_name TEXT,
    password_hash TEXT NOT NULL,
    created_at TEXT NOT NULL
);
-- Only a hash of each session token is kept: a copy of the database signs nobody in.
CREATE TABLE IF NOT EXISTS sessions (
    token_hash TEXT PRIMARY KEY,
    user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    created_at TEXT NOT NULL,
    revoked_at TEXT
);
CREATE TABLE IF NOT EXISTS connections (
    id TEXT PRIMARY KEY,
    user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
    provider TEXT NOT NULL,
    email TEXT NOT NULL,
    email_key TEXT NOT NULL,
    display_name TEXT,
    last_synced_at TEXT,
    initial_sync_completed_at TEXT,
    initial_sync_done INTEGER NOT NULL DEFAULT 0,
    initial_sync_total INTEGER,
    has_calendar_scope INTEGER NOT NULL DEFAULT 1,
    history_months INTEGER NOT NULL DEFAULT 0,
    created_at TEXT NOT NULL,
    UNIQUE (user_id, provider, email_key)
);
CREATE TABLE IF NOT EXISTS threads (
    id TEXT PRIMARY KEY,
    connection_id TEXT NOT NULL REFERENCES connections(id) ON DELETE CASCADE,
    user_id INTEGER NOT NULL,
    folder TEXT NOT NULL,
    subfolder TEXT,
    has_sent INTEGER NOT NULL DEFAULT 0,
    visible INTEGER NOT NULL DEFAULT 1,
    last_active_at TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    json TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS threads_by_folder
    ON threads (connection_id, visible, folder, last_active_at);
CREATE INDEX IF NOT EXISTS threads_by_sent
    ON threads (connection_id, visible, has_sent, last_active_at);
CREATE INDEX IF NOT EXISTS threads_by_user
    ON threads (user_id, visible, folder, last_active_at);
CREATE TABLE IF NOT EXISTS mails (
    id TEXT PRIMARY KEY,
    thread_id TEXT NOT NULL REFERENCES threads(id) ON DELETE CASCADE,
    connection_id TEXT NOT NULL,
    user_id INTEGER NOT NULL,
    received_at TEXT NOT NULL,
    updated_at TEXT NOT NULL,
    list_unsubscribe TEXT,
    attachments_deferred INTEGER NOT NULL DEFAULT 0,
    meeting_response TEXT,
    search_subject TEXT NOT NULL,
    search_from TEXT NOT NULL,
    search_body TEXT NOT NULL,
    search_attachment TEXT NOT NULL DEFAULT '',
    json TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS mails_by_thread ON mails (thread_id, received_at);
CREATE INDEX IF NOT EXISTS mails_by_connection ON mails (connection_id);
-- Seeded files are described by a recipe and rendered on request; uploaded ones keep bytes.
CREATE TABLE IF NOT EXISTS attachments (
    mail_id TEXT NOT NULL REFERENCES mails(id) ON DELETE CASCADE,
    id TEXT NOT NULL,
    filename TEXT NOT NULL,
    mime_type TEXT NOT NULL,
    content_id TEXT,
    is_inline INTEGER,
    recipe TEXT,
    bytes BLOB,
    extracted INTEGER NOT NULL DEFAULT 0,
    PRIMARY KEY (mail_id, id)
);
-- Real-time watches: one per connection, until it expires.
CREATE TABLE IF NOT EXISTS watches (
    connection_id TEXT PRIMARY KEY REFERENCES connections(id) ON DELETE CASCADE,
    user_id INTEGER NOT NULL,
    provider TEXT NOT NULL,
    expires_at TEXT NOT NULL
);
-- Mail sent with a later time: held here (the whole mail, files included) until it is due.
CREATE TABLE IF NOT EXISTS scheduled_sends (
    id TEXT PRIMARY KEY,
    user_id INTEGER NOT NULL,
    connection_id TEXT NOT NULL REFERENCES connections(id) ON DELETE CASCADE,
    thread_id TEXT,
    due_at TEXT NOT NULL,
    payload TEXT NOT NULL
);
-- Calendar events per connection, as the client exchanges them.
CREATE TABLE IF NOT EXISTS calendar_events (
    id TEXT PRIMARY KEY,
    user_id INTEGER NOT NULL,
    connection_id TEXT NOT NULL REFERENCES connections(id) ON DELETE CASCADE,
    start_at TEXT NOT NULL,
    end_at TEXT NOT NULL,
    json TEXT NOT NULL
);
CREATE INDEX IF NOT EXISTS calendar_events_by_range
    ON calendar_events (connection_id, start_at, end_at);
-- Connections whose calendar got its seeded week (once, also when the user empties it).
CREATE TABLE IF NOT EXISTS calendar_seeded (
    connection_id TEXT PRIMARY KEY REFERENCES connections(id) ON DELETE CASCADE
);
-- Reminders per user, as the client sent them; `seq` keeps the order of first arrival.
CREATE TABLE IF NOT EXISTS reminders (
    seq INTEGER PRIMARY KEY,
    user_id INTEGER NOT NULL,
    id TEXT NOT NULL,
    json TEXT NOT NULL,
    UNIQUE (user_id, id)
);
-- Every accepted /mail/send as it arrived, and its answer (for repeats with the same key).
CREATE TABLE IF NOT EXISTS received_sends (
    seq INTEGER PRIMARY KEY,
    user_id INTEGER NOT NULL,
    idempotency_key TEXT,
    query TEXT NOT NULL,
    body TEXT NOT NULL,
    mail_json TEXT NOT NULL,
    received_at TEXT NOT NULL
);
CREATE UNIQUE INDEX IF NOT EXISTS received_sends_by_key
    ON received_sends(user_id, idempotency_key) WHERE idempotency_key IS NOT NULL;
)sql");
    // A fresh database also gets here with version 0; the refold then finds no mails and returns
    // at once.
    if (version < kSchemaVersion)
        refoldSearchColumns(db);
    db.exec("PRAGMA user_version = " + std::to_string(kSchemaVersion));
}

} // namespace parvel::backend
