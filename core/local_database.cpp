/*
 * Keeps named object stores in one SQLite file: each store is a row of object_stores, and its
 * entries are rows of records keyed by (store, key). LocalDatabase prepares every statement once,
 * and ObjectStore handles run them through their back pointer, so a handle must not outlive its
 * database. Every write goes through finishWrite, which turns SQLite's result into a WriteResult
 * and, inside transaction(), marks the transaction failed so that endTransaction rolls it back.
 * Failed reads are logged through logFailedRead and come back as absent or empty.
 */
#include "core/local_database.hpp"

#include "core/log.hpp"
#include "core/profile.hpp"

#include <sqlite3.h>

#include <stdexcept>

namespace parvel::core {
namespace {

// Store names are data in these statements, never part of the SQL, so any name is safe.
// A rowid table (not WITHOUT ROWID) because values can be attachments of several megabytes.
constexpr std::string_view kSchema =
    "CREATE TABLE IF NOT EXISTS object_stores(name TEXT PRIMARY KEY NOT NULL);"
    "CREATE TABLE IF NOT EXISTS records(store TEXT NOT NULL, key TEXT NOT NULL, "
    "value BLOB NOT NULL, PRIMARY KEY(store, key));";

// Together with the alphabet and the leading-dot rule, this keeps "database-" + name + ".sqlite3"
// a plain file name of at most 117 characters.
constexpr std::size_t kMaxNameLength = 100;

// The ranges are ASCII only, so any byte of a multibyte UTF-8 character is rejected, as are '/'
// and NUL.
bool isSafeNameCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_' || c == '-';
}

// The name becomes part of a file name: it must never reach outside the profile folder or
// collide with the key-value store's file, hence the strict alphabet and the fixed prefix.
void requireSafeName(std::string_view name) {
    // Rejecting a leading dot also rules out "." and "..", and it keeps hidden files out of the
    // profile folder.
    bool safe = !name.empty() && name.size() <= kMaxNameLength && name.front() != '.';
    for (char c : name)
        safe = safe && isSafeNameCharacter(c);
    if (!safe)
        throw std::invalid_argument("not a safe local database name: \"" + std::string(name) +
                                    "\"");
}

} // namespace

// For example, "parvel-cache" becomes "database-parvel-cache.sqlite3", which Profile::fileFor then
// places directly inside the profile folder.
std::string LocalDatabase::fileNameFor(std::string_view name) {
    requireSafeName(name);
    return "database-" + std::string(name) + ".sqlite3";
}

LocalDatabase::LocalDatabase(const Profile& profile, std::string_view name)
    : LocalDatabase(profile.fileFor(fileNameFor(name))) {}

std::unique_ptr<LocalDatabase> LocalDatabase::open(const Profile& profile, std::string_view name) {
    return std::make_unique<LocalDatabase>(profile, name);
}

// The statements are prepared against database_'s handle, which works only because database_ is
// declared before them and so is opened first.
LocalDatabase::LocalDatabase(const std::filesystem::path& file)
    : database_(SqliteDatabase::open(file, kSchema)),
      hasStore_(database_.handle(), "SELECT 1 FROM object_stores WHERE name = ?1"),
      createStore_(database_.handle(), "INSERT OR IGNORE INTO object_stores(name) VALUES(?1)"),
      listStores_(database_.handle(), "SELECT name FROM object_stores ORDER BY name"),
      put_(database_.handle(), "INSERT INTO records(store, key, value) VALUES(?1, ?2, ?3) "
                               "ON CONFLICT(store, key) DO UPDATE SET value = excluded.value"),
      get_(database_.handle(), "SELECT value FROM records WHERE store = ?1 AND key = ?2"),
      remove_(database_.handle(), "DELETE FROM records WHERE store = ?1 AND key = ?2"),
      clear_(database_.handle(), "DELETE FROM records WHERE store = ?1"),
      keys_(database_.handle(), "SELECT key FROM records WHERE store = ?1 ORDER BY key"),
      all_(database_.handle(), "SELECT key, value FROM records WHERE store = ?1 ORDER BY key"),
      count_(database_.handle(), "SELECT count(*) FROM records WHERE store = ?1") {}

// The records table has no foreign key to object_stores, so the returned handle can read and write
// even when registering the name fails; that failure is only logged.
ObjectStore LocalDatabase::store(std::string_view name) {
    // Looking first keeps a database we may only read from logging a failed write per open.
    bool exists = false;
    {
        // The lookup lives in its own block, so its run has ended before the insert starts.
        auto look = hasStore_.execute();
        look.text(name);
        exists = look.step() == SQLITE_ROW;
    }
    if (!exists) {
        // INSERT OR IGNORE makes a row added between the lookup and this insert harmless.
        auto run = createStore_.execute();
        run.text(name);
        finishWrite(run.step(), "aanmaken", name, {});
    }
    return ObjectStore(*this, std::string(name));
}

std::vector<std::string> LocalDatabase::storeNames() const {
    std::vector<std::string> out;
    auto run = listStores_.execute();
    int rc = SQLITE_ROW;
    while ((rc = run.step()) == SQLITE_ROW)
        out.emplace_back(run.columnText(0));
    // If a step fails partway, the rows collected so far are dropped, so the caller gets an empty
    // list rather than a partial one.
    if (rc != SQLITE_DONE) {
        logFailedRead("de lijst van objectopslagen", {});
        out.clear();
    }
    return out;
}

WriteResult LocalDatabase::transaction(const std::function<void()>& body) {
    // A nested call does not raise the depth, so only the outermost call commits. The inner call
    // reports Failed once any write in the shared transaction has failed; otherwise it reports
    // landed(), although nothing is committed yet.
    if (transactionDepth_ > 0) {
        body();
        return transactionFailed_ ? WriteResult::Failed : landed();
    }
    // IMMEDIATE takes the write lock now, so a second process cannot make the commit fail
    // halfway with SQLITE_BUSY after our writes were accepted.
    if (database_.exec("BEGIN IMMEDIATE") != SQLITE_OK) {
        logWarn("opslag: transactie in " + database_.path().filename().string() +
                " kan niet beginnen (" + database_.lastError() + "); niets is bewaard");
        return WriteResult::Failed;
    }
    // The flag is reset only here, at the start of an outermost transaction, so a failure from an
    // earlier transaction cannot leak into this one.
    transactionDepth_ = 1;
    transactionFailed_ = false;
    try {
        body();
    } catch (...) {
        // An exception from the body, or from a nested body that reached here, rolls everything
        // back before it is rethrown.
        endTransaction(false);
        throw;
    }
    return endTransaction(!transactionFailed_);
}

WriteResult LocalDatabase::endTransaction(bool commit) {
    // The depth is cleared first, so later writes on this database run on their own again whether
    // or not the commit succeeds.
    transactionDepth_ = 0;
    if (commit) {
        if (database_.exec("COMMIT") == SQLITE_OK)
            return landed();
        logWarn("opslag: transactie in " + database_.path().filename().string() +
                " kan niet worden afgesloten (" + database_.lastError() + "); niets is bewaard");
    }
    // This runs both when the caller asked for a rollback and when COMMIT failed, so the
    // transaction is always closed; its own result is ignored.
    database_.exec("ROLLBACK");
    return WriteResult::Failed;
}

// When the file could not be opened on disk, even a successful commit yields InMemoryOnly.
WriteResult LocalDatabase::landed() const {
    return mode() == StorageMode::OnDisk ? WriteResult::Written : WriteResult::InMemoryOnly;
}

WriteResult LocalDatabase::finishWrite(int rc, std::string_view what, std::string_view storeName,
                                       std::string_view key) {
    // Every statement used for writes returns no rows, so SQLITE_DONE is their only success code.
    if (rc == SQLITE_DONE)
        return landed();
    // Marking the failure is what makes the enclosing transaction() roll back instead of
    // committing the writes that did succeed.
    if (transactionDepth_ > 0)
        transactionFailed_ = true;
    std::string line = "opslag: " + std::string(what) + " in " +
                       database_.path().filename().string() + "/" + std::string(storeName);
    // For example, a failed put of key "a" in store "drafts" names the file, then "/drafts", then
    // the key in quotes.
    if (!key.empty())
        line += " van \"" + std::string(key) + "\"";
    logWarn(line + " mislukt (" + database_.lastError() + "); de wijziging is niet bewaard");
    return WriteResult::Failed;
}

// An empty storeName leaves out the store part of the message; storeNames() passes one because its
// read is not tied to a store.
void LocalDatabase::logFailedRead(std::string_view what, std::string_view storeName) const {
    std::string line = "opslag: lezen van " + std::string(what);
    if (!storeName.empty())
        line += " in " + std::string(storeName);
    logWarn(line + " mislukt (" + database_.lastError() + "); telt als afwezig");
}

WriteResult ObjectStore::put(std::string_view key, std::string_view value) {
    auto run = database_->put_.execute();
    // Binding order matches ?1 store, ?2 key and ?3 value. The value is bound as a blob, so
    // embedded NUL bytes survive the round trip through get().
    run.text(name_).text(key).blob(value);
    return database_->finishWrite(run.step(), "schrijven", name_, key);
}

std::optional<std::string> ObjectStore::get(std::string_view key) const {
    auto run = database_->get_.execute();
    run.text(name_).text(key);
    // SQLITE_DONE means the key is simply absent and is not logged; any other code is a read
    // failure, which is logged and then treated as absent.
    const int rc = run.step();
    if (rc == SQLITE_ROW)
        return std::string(run.columnBlob(0));
    if (rc != SQLITE_DONE)
        database_->logFailedRead("\"" + std::string(key) + "\"", name_);
    return std::nullopt;
}

WriteResult ObjectStore::remove(std::string_view key) {
    auto run = database_->remove_.execute();
    run.text(name_).text(key);
    // Deleting a key that does not exist still finishes with SQLITE_DONE, so it reports success.
    return database_->finishWrite(run.step(), "verwijderen", name_, key);
}

WriteResult ObjectStore::clear() {
    auto run = database_->clear_.execute();
    run.text(name_);
    // Only the records are deleted: the store's name stays in object_stores and is still listed by
    // storeNames().
    return database_->finishWrite(run.step(), "leegmaken", name_, {});
}

std::vector<std::string> ObjectStore::keys() const {
    std::vector<std::string> out;
    auto run = database_->keys_.execute();
    run.text(name_);
    int rc = SQLITE_ROW;
    while ((rc = run.step()) == SQLITE_ROW)
        out.emplace_back(run.columnText(0));
    if (rc != SQLITE_DONE) {
        database_->logFailedRead("de sleutels", name_);
        out.clear();
    }
    return out;
}

std::vector<std::pair<std::string, std::string>> ObjectStore::getAll() const {
    std::vector<std::pair<std::string, std::string>> out;
    auto run = database_->all_.execute();
    run.text(name_);
    int rc = SQLITE_ROW;
    while ((rc = run.step()) == SQLITE_ROW)
        out.emplace_back(std::string(run.columnText(0)), std::string(run.columnBlob(1)));
    if (rc != SQLITE_DONE) {
        database_->logFailedRead("alle waarden", name_);
        out.clear();
    }
    return out;
}

std::size_t ObjectStore::count() const {
    auto run = database_->count_.execute();
    run.text(name_);
    // count(*) always yields one row, so a missing row means the read failed, and that failure is
    // reported as zero entries.
    if (run.step() == SQLITE_ROW)
        return static_cast<std::size_t>(run.columnInteger(0));
    database_->logFailedRead("het aantal", name_);
    return 0;
}

} // namespace parvel::core
