#include "backend/schema.hpp"

namespace parvel::backend {

void createSchema(Database& db) {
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
)sql");
}

} // namespace parvel::backend
