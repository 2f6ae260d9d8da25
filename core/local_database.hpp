#pragma once
// Named local databases with object stores: the persisted query cache ("parvel-cache") and the
// attachment contents of local drafts ("parvel-compose-attachments-v1"). One SQLite file per
// database in the profile folder; an object store maps text keys to byte strings (attachment
// bytes included, NULs and all).
//
// Same contract as the key-value store: a failed read counts as absent and a failed write is
// dropped and logged; nothing throws for storage trouble. Writes also say whether they landed
// on disk, for callers that report a failed step to the user.
//
// The interface is synchronous and runs on the event loop: the writes are small and rare
// (a cache save at most once a second, a draft's attachments when it is saved), and a
// synchronous SQLite commit of that size costs less than handing it to a thread and back.

#include "core/sqlite_database.hpp"

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace parvel::core {

class Profile;
class LocalDatabase;

// What became of a write. InMemoryOnly: the database could not be opened on disk this run
// (see SqliteDatabase), so the write is readable from this handle but gone when it closes;
// callers that promise the user durability treat it as a failure.
enum class WriteResult { Written, InMemoryOnly, Failed };

// A handle on one object store. Cheap to copy; valid while its database lives.
class ObjectStore {
public:
    WriteResult put(std::string_view key, std::string_view value);
    std::optional<std::string> get(std::string_view key) const;
    WriteResult remove(std::string_view key);
    WriteResult clear();
    // Keys in text (byte) order.
    std::vector<std::string> keys() const;
    // Every entry, in key order.
    std::vector<std::pair<std::string, std::string>> getAll() const;
    std::size_t count() const;

    const std::string& name() const { return name_; }

private:
    friend class LocalDatabase;
    ObjectStore(LocalDatabase& database, std::string name)
        : database_(&database), name_(std::move(name)) {}

    LocalDatabase* database_;
    std::string name_;
};

class LocalDatabase {
public:
    // Opens (or creates) the database `name` in the profile. Names are our own constants; one
    // that could not be a plain file name ("/", "..", NUL, a leading dot, other than
    // [A-Za-z0-9._-], more than 100 characters) is a programming error: std::invalid_argument.
    LocalDatabase(const Profile& profile, std::string_view name);
    // The database in the given file; for tests and tools.
    explicit LocalDatabase(const std::filesystem::path& file);
    // The same as the constructor, for callers that keep databases by pointer.
    static std::unique_ptr<LocalDatabase> open(const Profile& profile, std::string_view name);

    LocalDatabase(const LocalDatabase&) = delete;
    LocalDatabase& operator=(const LocalDatabase&) = delete;

    // The object store `name`, created when it does not exist yet.
    ObjectStore store(std::string_view name);
    // Names of the stores created so far, in text order.
    std::vector<std::string> storeNames() const;

    // Runs `body` as one transaction: every write inside lands, or (when one fails) none does.
    // An exception from `body` rolls back and propagates. Nested calls join the outer one.
    // When the transaction cannot even start, `body` does not run and the result is Failed.
    WriteResult transaction(const std::function<void()>& body);

    StorageMode mode() const { return database_.mode(); }

    // The file name a database name gets in the profile folder.
    static std::string fileNameFor(std::string_view name);

private:
    friend class ObjectStore;

    WriteResult finishWrite(int rc, std::string_view what, std::string_view storeName,
                            std::string_view key);
    void logFailedRead(std::string_view what, std::string_view storeName) const;
    WriteResult endTransaction(bool commit);
    WriteResult landed() const;

    SqliteDatabase database_;
    SqliteStatement hasStore_;
    SqliteStatement createStore_;
    mutable SqliteStatement listStores_;
    SqliteStatement put_;
    mutable SqliteStatement get_;
    SqliteStatement remove_;
    SqliteStatement clear_;
    mutable SqliteStatement keys_;
    mutable SqliteStatement all_;
    mutable SqliteStatement count_;
    int transactionDepth_ = 0;
    bool transactionFailed_ = false;
};

} // namespace parvel::core
