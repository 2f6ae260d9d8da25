#pragma once
// The threads the cache holds, by id: how the reminder views and counts resolve a reminder's
// thread without walking every cached list for every reminder. Rebuilt when the cache changes;
// the pointers are valid until then, as the cache's own are.

#include "core/task_scope.hpp"
#include "mail/records.hpp"
#include "mail/thread_cache.hpp"
#include "reminders/reminder.hpp"

#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace parvel::reminders {

class CachedThreads {
public:
    // A thread entry wins over a list's copy; among lists, the first in cache order. Only the
    // ids in `wanted` are kept (the reminders' threads), so lookups stay in a small table.
    CachedThreads(const mail::ThreadCache& cache, const std::vector<Reminder>& wanted);

    const mail::Thread* find(std::string_view threadId) const;
    std::size_t size() const { return threads_.size(); }

private:
    std::unordered_map<std::string_view, const mail::Thread*> threads_;
};

// Reminder threads the cache does not hold are asked for one by one ("thread" query of the
// connection the id names, else of the active account). Each at most once per freshness time,
// so a thread that is gone or fails is not asked for at every change of the cache; and only after
// the current read, since reads happen while drawing, which must not change the cache.
class MissingThreadRequests {
public:
    // Both must outlive this object.
    MissingThreadRequests(mail::ThreadCache& cache, const core::TaskScope& tasks)
        : cache_(cache), tasks_(tasks) {}
    // Whether the thread is still on its way (asked for now or being fetched).
    bool request(const std::string& threadId, std::string_view activeAccountId);

private:
    mail::ThreadCache& cache_;
    const core::TaskScope& tasks_;
    std::unordered_map<std::string, core::Instant> askedAt_;
};

// Whether a thread id belongs to the linked mailboxes and is known to the cache: the rule the
// counts keep threads by.
class LinkedThreadFilter {
public:
    LinkedThreadFilter(const CachedThreads& threads, std::vector<std::string> linkedConnectionIds);
    bool operator()(std::string_view threadId) const;

private:
    const CachedThreads& threads_;
    std::unordered_set<std::string> linked_;
};

} // namespace parvel::reminders
