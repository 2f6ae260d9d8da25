#pragma once
// Keeps the thread cache on disk between runs, so a cold start shows the last lists before the
// network answers. The cache of one user is never shown to another: the stored cache records
// whose it is, is restored only for that same user, and is wiped on sign-out and when another
// user signs in.
//
// Stored in the local database "parvel-cache", object store "rq", under "queries":
// {"ts": save time in ms, "version": 4, "owner": the user's address, "entries": [[key, data]…]}.
// Saved at most once per second (one save 1 s after a change, none while one is pending), at
// most 500 entries in cache order; restored once per user when the save is at most 14 days old.

#include "core/local_database.hpp"
#include "core/scheduler.hpp"
#include "mail/thread_cache.hpp"

#include <optional>
#include <string>

namespace parvel::mail {

inline constexpr std::string_view kQueryCacheDatabase = "parvel-cache";
inline constexpr std::string_view kQueryCacheStore = "rq";
inline constexpr std::string_view kQueryCacheKey = "queries";
inline constexpr int kQueryCacheVersion = 4;
inline constexpr std::size_t kQueryCacheMaxEntries = 500;
inline constexpr core::Millis kQueryCacheSaveDelay{1'000};
inline constexpr core::Millis kQueryCacheMaxAge{1'209'600'000};

// The stored text for the cache's persistable entries (exposed for the benchmark and tests).
std::string serializeQueryCache(const ThreadCache& cache, core::Instant savedAt,
                                std::string_view owner);

class PersistedQueryCache {
public:
    // `database` null: nothing is saved or restored. Both must outlive this.
    PersistedQueryCache(ThreadCache& cache, core::LocalDatabase* database);
    ~PersistedQueryCache();
    PersistedQueryCache(const PersistedQueryCache&) = delete;
    PersistedQueryCache& operator=(const PersistedQueryCache&) = delete;

    // Reads the stored cache (the start-up step). It is put into the cache once the user it
    // belongs to is known to be signed in.
    void load();
    // Who is signed in: an address, or nothing once the user is known to be signed out.
    void setUser(std::optional<std::string> userEmail);
    // Saves at once when a save is pending (tests, the end of a run).
    void flush();
    bool restored() const { return restored_; }

private:
    void scheduleSave();
    void save();
    void wipe();
    void restoreFor(const std::string& owner);

    ThreadCache& cache_;
    core::LocalDatabase* database_;
    std::optional<std::string> stored_;
    std::optional<std::string> user_;
    bool restored_ = false;
    core::ScopedTimer saveTimer_;
    core::Subscription changes_;
};

} // namespace parvel::mail
