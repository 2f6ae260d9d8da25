/*
 * Resolves reminder thread ids to threads held in the mail cache, asks the cache for reminder
 * threads it lacks, and filters ids by linked account. CachedThreads is filled once, in its
 * constructor, from the cache's entries. LinkedThreadFilter reads through a CachedThreads by
 * reference, so it must not outlive it. MissingThreadRequests posts fetches onto the cache's
 * scheduler and remembers when each id was last asked for.
 */
#include "reminders/cached_threads.hpp"

#include "mail/identifiers.hpp"

namespace parvel::reminders {

CachedThreads::CachedThreads(const mail::ThreadCache& cache, const std::vector<Reminder>& wanted) {
    // Every thread reminder's id is seeded with null, and offer fills only keys already present,
    // so other cached threads are skipped. The keys are views into the reminders' targetId
    // strings.
    for (const auto& r : wanted)
        if (r.targetType == "thread")
            threads_.try_emplace(r.targetId, nullptr);
    const auto offer = [this](const mail::Thread& t, bool entryOfItsOwn) {
        const auto it = threads_.find(t.id);
        // A thread's own entry overwrites any earlier value. A list's copy is taken only while the
        // slot is still null, which is why the first list in cache order wins among lists.
        if (it != threads_.end() && (entryOfItsOwn || !it->second))
            it->second = &t;
    };
    cache.forEachEntry([&](const mail::QueryEntry& entry) {
        if (!entry.data)
            return;
        if (const auto* thread = std::get_if<mail::Thread>(&*entry.data)) {
            offer(*thread, true);
        } else if (const auto* pages = std::get_if<mail::ThreadPages>(&*entry.data)) {
            for (const auto& page : *pages)
                for (const auto& t : page)
                    offer(t, false);
        }
    });
}

const mail::Thread* CachedThreads::find(std::string_view threadId) const {
    const auto it = threads_.find(threadId);
    return it == threads_.end() ? nullptr : it->second;
}

bool MissingThreadRequests::request(const std::string& threadId, std::string_view activeAccountId) {
    auto key = mail::threadKey(
        threadId, mail::parseConnectionFromId(threadId).value_or(std::string(activeAccountId)));
    // A fetch already under way counts as on its way, without asking again or touching askedAt_.
    if (const auto* entry = cache_.entry(key); entry && entry->fetching)
        return true;
    const auto now = cache_.scheduler().now();
    const auto asked = askedAt_.find(threadId);
    // Example: with a freshness of five minutes and the id asked two minutes ago, this returns
    // false and posts nothing.
    if (asked != askedAt_.end() && now - asked->second < mail::freshnessOf(key))
        return false;
    // The time is recorded before posting, so a second request for the same id returns false
    // rather than posting again.
    askedAt_[threadId] = now;
    cache_.scheduler().post(
        tasks_.guard([this, key = std::move(key)] { cache_.ensureFresh(key); }));
    return true;
}

LinkedThreadFilter::LinkedThreadFilter(const CachedThreads& threads,
                                       std::vector<std::string> linkedConnectionIds)
    : threads_(threads), linked_(linkedConnectionIds.begin(), linkedConnectionIds.end()) {}

bool LinkedThreadFilter::operator()(std::string_view threadId) const {
    const auto* thread = threads_.find(threadId);
    // An id absent from CachedThreads, or present but still null, counts as not linked.
    return thread && linked_.contains(thread->accountId);
}

} // namespace parvel::reminders
