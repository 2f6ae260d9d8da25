#pragma once
// The envelope every persisted store of the interface keeps in the local key-value store:
// one entry {"state": <persisted fields>, "version": <integer>} under the store's own key,
// brought up to the store's current version by the store's migration when it loads.
//
// This file works on JSON only; each typed store turns its state into JSON and back. Include it
// from store implementations, never from headers that screens include. A store uses it so:
//   PersistedStore entry(storage, {"parvel-labels", 2, migrateLabels});
//   LoadedState loaded = entry.load(toJson(initialState));
//   state = fromJson(loaded.state);   // must tolerate any shape: fall back per field
//   if (loaded.needsWriteBack()) entry.save(toJson(state));
//   … and entry.save(toJson(state)) after every change, before notifying.

#include "core/key_value_store.hpp"

#include <nlohmann/json.hpp>

#include <functional>
#include <string>

namespace parvel::frame {

// Brings a stored state of an older version to the current one. Gets a copy it may change.
using PersistedMigration = std::function<nlohmann::json(nlohmann::json state, int fromVersion)>;

struct PersistedStoreOptions {
    std::string key;
    int version = 0;
    // Empty when the store has no migration: an entry of another version is then not used.
    PersistedMigration migrate;
};

enum class LoadOutcome {
    Missing,      // no entry: the initial state stands and nothing is written
    Unreadable,   // not JSON, not an envelope, or the migration failed: initial state
    Current,      // stored at the current version
    Migrated,     // stored at an older version and migrated; the caller writes it back
    NoMigration,  // stored at another version and the store has no migration: initial state
    NewerVersion, // stored by a newer edition: what this edition knows is used, nothing migrated
};

struct LoadedState {
    LoadOutcome outcome = LoadOutcome::Missing;
    // The initial state with each top-level field of the stored (migrated) state put over it.
    nlohmann::json state;

    // Whether the caller must write the entry back at once (after a migration).
    bool needsWriteBack() const { return outcome == LoadOutcome::Migrated; }
};

class PersistedStore {
public:
    // `storage` may be null: the store then lives in memory and says so on every change.
    PersistedStore(core::KeyValueStore* storage, PersistedStoreOptions options);

    // Reads, checks and migrates the entry, then merges it over `initialState` (an object).
    // Never throws: whatever is wrong with the entry is logged and the initial state stands.
    LoadedState load(const nlohmann::json& initialState) const;

    // Writes {"state": state, "version": current version} at once.
    void save(const nlohmann::json& state);

    // The raw stored entry text, when there is one.
    std::optional<std::string> rawEntry() const;

    const std::string& key() const { return options_.key; }
    int version() const { return options_.version; }

private:
    LoadedState unreadable(const nlohmann::json& initialState, std::string_view why) const;

    core::KeyValueStore* storage_;
    PersistedStoreOptions options_;
};

// The envelope's text for a state: {"state": state, "version": version}.
std::string persistedEntryText(const nlohmann::json& state, int version);

// The shallow merge of loading: each top-level field of `stored` replaces that of `initial`.
nlohmann::json mergeTopLevel(nlohmann::json initial, const nlohmann::json& stored);

} // namespace parvel::frame
