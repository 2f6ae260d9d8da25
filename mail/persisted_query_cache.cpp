/*
 * Saves the successful, persistable entries of a thread cache as one JSON text in a local database
 * store, and puts them back on a later run. Every cache change schedules a save, and the save
 * timer gathers a burst of changes into one write. load only reads the text; restoreFor parses and
 * restores it once setUser names a user, and only when the stored owner matches. wipe cancels a
 * pending save, forgets the text and deletes the record.
 */
#include "mail/persisted_query_cache.hpp"

#include "core/log.hpp"
#include "mail/identifiers.hpp"
#include "mail/records_json.hpp"
#include "mail/thread_pages_reader.hpp"

#include <nlohmann/json.hpp>
#include <simdjson.h>

#include <algorithm>
#include <array>

namespace parvel::mail {
namespace {

// The queries worth a cold start; the others are cheap or private enough to ask again.
constexpr std::array<std::string_view, 7> kPersistedQueries{
    "threads", "thread", "thread-mails", "mail", "ai", "auto-label-llm", "day-brief-narrative"};

// Matches the key's first part against the list; an empty key gives an empty name, which is never
// listed.
bool isPersisted(const QueryKey& key) {
    const auto name = queryNameOf(key);
    return std::find(kPersistedQueries.begin(), kPersistedQueries.end(), name) !=
           kPersistedQueries.end();
}

// Absent parts become JSON null so keyFromStored can rebuild them as empty KeyParts, and keys stay
// equal across runs.
nlohmann::json keyToJson(const QueryKey& key) {
    auto out = nlohmann::json::array();
    for (const auto& part : key)
        out.push_back(part ? nlohmann::json(*part) : nlohmann::json(nullptr));
    return out;
}

QueryKey keyFromStored(simdjson::dom::array parts) {
    QueryKey key;
    for (simdjson::dom::element part : parts)
        key.push_back(part.is_null() ? KeyPart{} : KeyPart{std::string(part.get_string().value())});
    return key;
}

nlohmann::json dataToJson(const QueryData& data) {
    return std::visit(
        [](const auto& value) -> nlohmann::json {
            using T = std::decay_t<decltype(value)>;
            // Thread pages are wrapped under "pages", the field restoreEntry reads them back from.
            if constexpr (std::is_same_v<T, ThreadPages>)
                return nlohmann::json{{"pages", value}};
            else
                return nlohmann::json(value);
        },
        data);
}

// Puts one stored entry into the cache; a query this build does not cache is skipped. Thread
// lists are most of a stored cache and take the fast reader; the rest are few and small.
void restoreEntry(ThreadCache& cache, const QueryKey& key, simdjson::dom::element data,
                  core::Instant savedAt) {
    const auto name = queryNameOf(key);
    if (name == query_name::kThreads) {
        cache.setData(key, readThreadPages(data["pages"].value()), savedAt);
        return;
    }
    // Other persisted names, such as "ai", are written by save but never restored here.
    if (name != query_name::kThread && name != query_name::kThreadMails &&
        name != query_name::kMail)
        return;
    // The element is printed again as compact text and parsed, so the nlohmann conversions for
    // Thread and Mail can be reused.
    const auto j = nlohmann::json::parse(simdjson::minify(data));
    if (name == query_name::kThread)
        cache.setData(key, j.get<Thread>(), savedAt);
    else if (name == query_name::kThreadMails)
        cache.setData(key, j.get<std::vector<Mail>>(), savedAt);
    else
        cache.setData(key, j.get<Mail>(), savedAt);
}

bool ownedBy(simdjson::dom::object stored, const std::string& owner) {
    std::string_view storedOwner;
    // get returns an error code, so a missing or non-string owner yields false and the data counts
    // as someone else's.
    return !stored["owner"].get_string().get(storedOwner) && storedOwner == owner;
}

std::string ownerKey(std::string_view email) {
    return addressKey(email);
}

} // namespace

std::string serializeQueryCache(const ThreadCache& cache, core::Instant savedAt,
                                std::string_view owner) {
    auto entries = nlohmann::json::array();
    cache.forEachEntry([&](const QueryEntry& e) {
        // Entries are taken in forEachEntry order until 500 are kept; failed, empty and
        // non-persisted entries are skipped without counting.
        if (entries.size() >= kQueryCacheMaxEntries || e.status != QueryStatus::Success ||
            !e.data || !isPersisted(e.key))
            return;
        entries.push_back(nlohmann::json::array({keyToJson(e.key), dataToJson(*e.data)}));
    });
    nlohmann::json stored{{"ts", core::epochMillis(savedAt)},
                          {"version", kQueryCacheVersion},
                          {"owner", owner},
                          {"entries", std::move(entries)}};
    return stored.dump();
}

PersistedQueryCache::PersistedQueryCache(ThreadCache& cache, core::LocalDatabase* database)
    : cache_(cache), database_(database) {
    changes_ = cache_.subscribe([this] { scheduleSave(); });
}

PersistedQueryCache::~PersistedQueryCache() = default;

void PersistedQueryCache::load() {
    if (!database_)
        return;
    // Only the text is read here; it waits in stored_ until a user is known, so nothing is
    // restored before the owner can be checked.
    stored_ = database_->store(kQueryCacheStore).get(kQueryCacheKey);
    if (user_)
        restoreFor(*user_);
}

void PersistedQueryCache::setUser(std::optional<std::string> userEmail) {
    std::optional<std::string> next;
    if (userEmail)
        next = ownerKey(*userEmail);
    // Addresses are compared as address keys, so another spelling of the same address changes
    // nothing.
    if (next == user_)
        return;
    const bool someoneElse = user_.has_value();
    user_ = next;
    // Because wipe drops stored_, the restoreFor below finds nothing and a new user starts with an
    // empty cache.
    if (someoneElse) {
        // Sign-out or a change of user: nothing of the previous user may be shown or kept.
        wipe();
        cache_.clear();
    }
    if (user_)
        restoreFor(*user_);
}

void PersistedQueryCache::restoreFor(const std::string& owner) {
    if (restored_ || !stored_)
        return;
    // The text is taken out before parsing, so a stored cache is tried at most once per load,
    // whatever the outcome.
    const auto text = std::exchange(stored_, std::nullopt);
    try {
        simdjson::dom::parser parser;
        const simdjson::dom::object stored = parser.parse(simdjson::padded_string(*text));
        if (!ownedBy(stored, owner)) {
            wipe();
            return;
        }
        const auto savedAt = core::instantFromEpochMillis(stored["ts"].get_int64().value());
        // A wrong version or a save older than the maximum age is skipped without wiping; the
        // record is left on disk.
        if (stored["version"].get_int64().value() != kQueryCacheVersion ||
            cache_.scheduler().now() - savedAt > kQueryCacheMaxAge)
            return;
        restored_ = true;
        for (simdjson::dom::array item : stored["entries"].get_array()) {
            auto key = keyFromStored(item.at(0).get_array());
            if (const auto* existing = cache_.entry(key); existing && existing->data)
                continue; // what this run fetched already is newer
            restoreEntry(cache_, key, item.at(1).value(), savedAt);
        }
    } catch (const std::exception& e) {
        // Any parse or conversion failure, including one thrown by a simdjson accessor, drops the
        // stored record so it is not tried again.
        core::logWarn(std::string("[parvel] opgeslagen cache onleesbaar, genegeerd: ") + e.what());
        wipe();
    }
}

void PersistedQueryCache::scheduleSave() {
    // While a save is pending, further changes add nothing: that one save, run after the delay,
    // writes the cache as it is then.
    if (!database_ || !user_ || saveTimer_.pending())
        return;
    saveTimer_ = cache_.scheduler().after(kQueryCacheSaveDelay, [this] { save(); });
}

void PersistedQueryCache::flush() {
    if (!saveTimer_.pending())
        return;
    // The timer is cancelled before saving so the same save does not run a second time later.
    saveTimer_.cancel();
    save();
}

void PersistedQueryCache::save() {
    if (!database_ || !user_)
        return;
    try {
        database_->store(kQueryCacheStore)
            .put(kQueryCacheKey, serializeQueryCache(cache_, cache_.scheduler().now(), *user_));
    } catch (const std::exception& e) {
        core::logWarn(std::string("[parvel] cache niet opgeslagen: ") + e.what());
    }
}

void PersistedQueryCache::wipe() {
    // Cancelling keeps a pending save from writing data back after the record is removed.
    saveTimer_.cancel();
    stored_.reset();
    restored_ = false;
    if (database_)
        database_->store(kQueryCacheStore).remove(kQueryCacheKey);
}

} // namespace parvel::mail
