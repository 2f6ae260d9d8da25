#pragma once
// The local key-value store on disk: one SQLite file in the profile folder. Every persisted
// store and the session token live here, so it must never lose a committed write and never
// fail the action that touched it.

#include "core/key_value_store.hpp"
#include "core/sqlite_database.hpp"

#include <filesystem>

namespace parvel::core {

class Profile;

class SqliteKeyValueStore final : public KeyValueStore {
public:
    // The store of `profile` ("local-storage.sqlite3"). Opening never throws for storage
    // trouble: a damaged file is kept aside and a fresh one started, an unopenable one gives a
    // store in memory for this run (see SqliteDatabase).
    explicit SqliteKeyValueStore(const Profile& profile);
    // The store in the given file; for tests and tools.
    explicit SqliteKeyValueStore(const std::filesystem::path& file);

    // Each call is its own transaction: once set() returns, the value survives a crash.
    std::optional<std::string> get(std::string_view key) const override;
    void set(std::string_view key, std::string_view value) override;
    void remove(std::string_view key) override;
    std::vector<std::string> keys() const override;

    StorageMode mode() const { return database_.mode(); }

    static constexpr std::string_view kFileName = "local-storage.sqlite3";

private:
    void logFailedWrite(std::string_view what, std::string_view key) const;

    SqliteDatabase database_;
    // Statements are prepared once; reading ones are `mutable` because executing them changes
    // only SQLite's cursor state, not what the store holds.
    mutable SqliteStatement select_;
    mutable SqliteStatement selectKeys_;
    SqliteStatement upsert_;
    SqliteStatement delete_;
};

} // namespace parvel::core
