#pragma once
// The backend's search hits for the search bar, kept per account and text like the cache's
// other queries: fresh for 30 s, refetched after that while a list reads them, the previous
// answer shown meanwhile. A failed search leaves no hits (the list keeps its local results) and
// says so; deep search and attachment indexing mark every answer stale.

#include "core/subscription.hpp"
#include "core/task_scope.hpp"
#include "mail/thread_cache.hpp"

#include <map>
#include <string>
#include <vector>

namespace parvel::mail {

inline constexpr int kServerSearchLimit = 80;
inline constexpr std::size_t kServerSearchMinChars = 2;
inline constexpr std::size_t kServerSearchKept = 32; // answers kept before old ones are dropped

struct ServerSearchView {
    std::vector<const Thread*> hits; // valid until the search next changes
    bool asked = false;              // the text and the provider allow a server search
    bool fetching = false;
    std::string error; // the last failure's message; empty after a success
};

class ServerSearch {
public:
    explicit ServerSearch(ThreadCache& cache);
    ServerSearch(const ServerSearch&) = delete;
    ServerSearch& operator=(const ServerSearch&) = delete;

    // The hits for `text` in the active account, fetched when not fresh. Nothing is asked for a
    // text under two characters or from a provider without search.
    ServerSearchView read(const std::string& text);
    // Every answer is refetched at its next read.
    void invalidate();
    core::Subscription subscribe(std::function<void()> listener) {
        return subscribers_.subscribe(std::move(listener));
    }

private:
    struct Entry {
        std::vector<Thread> hits;
        core::Instant updatedAt{};
        bool hasData = false;
        bool stale = false;
        bool fetching = false;
        std::string error;
        std::uint64_t generation = 0;
    };
    void forgetOldAnswers();
    core::Task<void> fetch(QueryKey key, std::string text, std::uint64_t generation);

    ThreadCache& cache_;
    std::map<QueryKey, Entry> entries_;
    core::Subscribers<> subscribers_;
    core::TaskScope tasks_; // last: a fetch in flight stops before the entries go
};

} // namespace parvel::mail
