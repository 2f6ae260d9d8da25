#include "core/sqlite_key_value_store.hpp"

#include "core/log.hpp"
#include "core/profile.hpp"

#include <sqlite3.h>

namespace parvel::core {
namespace {

// Values are BLOBs so they come back byte for byte, whatever the text holds. Keys are TEXT in
// SQLite's binary collation, which orders them as std::string does.
constexpr std::string_view kSchema = "CREATE TABLE IF NOT EXISTS entries("
                                     "key TEXT PRIMARY KEY NOT NULL, value BLOB NOT NULL);";

} // namespace

SqliteKeyValueStore::SqliteKeyValueStore(const Profile& profile)
    : SqliteKeyValueStore(profile.fileFor(kFileName)) {}

SqliteKeyValueStore::SqliteKeyValueStore(const std::filesystem::path& file)
    : database_(SqliteDatabase::open(file, kSchema)),
      select_(database_.handle(), "SELECT value FROM entries WHERE key = ?1"),
      selectKeys_(database_.handle(), "SELECT key FROM entries ORDER BY key"),
      upsert_(database_.handle(), "INSERT INTO entries(key, value) VALUES(?1, ?2) "
                                  "ON CONFLICT(key) DO UPDATE SET value = excluded.value"),
      delete_(database_.handle(), "DELETE FROM entries WHERE key = ?1") {}

std::optional<std::string> SqliteKeyValueStore::get(std::string_view key) const {
    auto run = select_.execute();
    run.text(key);
    const int rc = run.step();
    if (rc == SQLITE_ROW)
        return std::string(run.columnBlob(0));
    if (rc != SQLITE_DONE)
        logWarn("opslag: lezen van \"" + std::string(key) + "\" mislukt (" + database_.lastError() +
                "); telt als afwezig");
    return std::nullopt;
}

void SqliteKeyValueStore::set(std::string_view key, std::string_view value) {
    auto run = upsert_.execute();
    run.text(key).blob(value);
    if (run.step() != SQLITE_DONE)
        logFailedWrite("schrijven", key);
}

void SqliteKeyValueStore::remove(std::string_view key) {
    auto run = delete_.execute();
    run.text(key);
    if (run.step() != SQLITE_DONE)
        logFailedWrite("verwijderen", key);
}

std::vector<std::string> SqliteKeyValueStore::keys() const {
    std::vector<std::string> out;
    auto run = selectKeys_.execute();
    int rc = SQLITE_ROW;
    while ((rc = run.step()) == SQLITE_ROW)
        out.emplace_back(run.columnText(0));
    if (rc != SQLITE_DONE) {
        // A partial list would look like deleted entries to a caller; nothing is safer.
        logWarn("opslag: lezen van de sleutels mislukt (" + database_.lastError() + ")");
        out.clear();
    }
    return out;
}

void SqliteKeyValueStore::logFailedWrite(std::string_view what, std::string_view key) const {
    // The key says which store lost its write; the value is never logged (it may be a token).
    logWarn("opslag: " + std::string(what) + " van \"" + std::string(key) + "\" mislukt (" +
            database_.lastError() + "); de wijziging is niet bewaard");
}

} // namespace parvel::core
