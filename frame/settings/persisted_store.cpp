/*
 * Reads and writes a store's versioned JSON envelope in the key-value store. load fetches the raw
 * entry, parses it without exceptions and checks its shape and version. It migrates older states
 * and merges the result over the caller's initial state. Each failure is logged and yields the
 * initial state with an outcome saying why. save and persistedEntryText write the matching
 * envelope text.
 */
#include "frame/settings/persisted_store.hpp"

#include "core/log.hpp"

#include <cmath>
#include <limits>

namespace parvel::frame {
namespace {

using nlohmann::json;

// A version is an integer; 17.0 from a hand-edited entry counts, 17.5 and "17" do not.
std::optional<int> versionOf(const json& envelope) {
    auto it = envelope.find("version");
    if (it == envelope.end() || !it->is_number())
        return std::nullopt;
    // Integers go through int64: 4294967296 is above INT_MAX and is refused, and an unsigned value
    // past int64's range turns negative and is refused too.
    if (it->is_number_integer() || it->is_number_unsigned()) {
        auto wide = it->get<std::int64_t>();
        if (wide < 0 || wide > std::numeric_limits<int>::max())
            return std::nullopt;
        return static_cast<int>(wide);
    }
    // For floats, 17.0 passes as 17, while 17.5, NaN and the infinities are refused; isfinite runs
    // first, so NaN never reaches the comparisons.
    double value = it->get<double>();
    if (!std::isfinite(value) || value != std::floor(value) || value < 0 ||
        value > std::numeric_limits<int>::max())
        return std::nullopt;
    return static_cast<int>(value);
}

} // namespace

PersistedStore::PersistedStore(core::KeyValueStore* storage, PersistedStoreOptions options)
    : storage_(storage), options_(std::move(options)) {}

std::optional<std::string> PersistedStore::rawEntry() const {
    // Without storage there is never an entry, so load reports Missing.
    if (storage_ == nullptr)
        return std::nullopt;
    return storage_->get(options_.key);
}

// The stored text is left as it is; only the next save replaces it.
LoadedState PersistedStore::unreadable(const json& initialState, std::string_view why) const {
    core::logError("opgeslagen \"" + options_.key + "\" is onbruikbaar (" + std::string(why) +
                   "); standaardwaarden gebruikt, de oude waarde wordt bij de volgende wijziging "
                   "overschreven");
    return {LoadOutcome::Unreadable, initialState};
}

LoadedState PersistedStore::load(const json& initialState) const {
    auto raw = rawEntry();
    if (!raw)
        return {LoadOutcome::Missing, initialState};

    // The non-throwing parse returns a discarded value on bad text, which keeps load's promise
    // never to throw.
    json envelope = json::parse(*raw, nullptr, /*allow_exceptions=*/false);
    if (envelope.is_discarded())
        return unreadable(initialState, "geen JSON");
    if (!envelope.is_object())
        return unreadable(initialState, "geen object");
    // The checks run in order, so {"state": [], "version": 1} fails on its state before the
    // version is read.
    auto stateIt = envelope.find("state");
    if (stateIt == envelope.end() || !stateIt->is_object())
        return unreadable(initialState, "geen state-object");
    auto version = versionOf(envelope);
    if (!version)
        return unreadable(initialState, "geen geldig versienummer");

    if (*version == options_.version)
        return {LoadOutcome::Current, mergeTopLevel(initialState, *stateIt)};

    // NewerVersion does not ask for a write-back, so the newer entry stays as it is until the
    // caller saves a change.
    if (*version > options_.version) {
        // A newer edition wrote this (a downgrade). Its fields are most likely still ours, so use
        // what the store can read rather than throw the user's settings away, and do not write
        // until something changes.
        core::logWarn("opgeslagen \"" + options_.key + "\" heeft versie " +
                      std::to_string(*version) + ", nieuwer dan " +
                      std::to_string(options_.version) + "; alleen bekende velden gebruikt");
        return {LoadOutcome::NewerVersion, mergeTopLevel(initialState, *stateIt)};
    }

    // Without a migration the stored state is dropped whole, not merged.
    if (!options_.migrate) {
        core::logError("opgeslagen \"" + options_.key + "\" heeft versie " +
                       std::to_string(*version) + " en kan niet worden gemigreerd");
        return {LoadOutcome::NoMigration, initialState};
    }
    try {
        // The migration gets its own copy of the stored state, and any exception it throws becomes
        // Unreadable in the catch below.
        json migrated = options_.migrate(*stateIt, *version);
        if (!migrated.is_object())
            return unreadable(initialState, "migratie gaf geen object");
        return {LoadOutcome::Migrated, mergeTopLevel(initialState, migrated)};
    } catch (const std::exception& error) {
        return unreadable(initialState, std::string("migratie mislukt: ") + error.what());
    }
}

void PersistedStore::save(const json& state) {
    if (storage_ == nullptr) {
        core::logWarn("opslag niet beschikbaar; \"" + options_.key +
                      "\" wordt alleen in het geheugen bewaard");
        return;
    }
    // This overwrites the whole entry at the current version, whatever version it held before.
    storage_->set(options_.key, persistedEntryText(state, options_.version));
}

std::string persistedEntryText(const json& state, int version) {
    json envelope = json::object();
    envelope["state"] = state;
    envelope["version"] = version;
    // Replacement characters instead of an exception: a lone byte in a name must not stop a save.
    return envelope.dump(-1, ' ', false, json::error_handler_t::replace);
}

// A non-object initial becomes an empty object so the stored fields still land. The merge is
// shallow: initial {"a":1,"b":{"x":1}} with stored {"b":{"y":2}} gives {"a":1,"b":{"y":2}}.
json mergeTopLevel(json initial, const json& stored) {
    if (!initial.is_object())
        initial = json::object();
    for (const auto& [name, value] : stored.items())
        initial[name] = value;
    return initial;
}

} // namespace parvel::frame
