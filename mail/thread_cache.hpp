#pragma once
// The query cache between the views and the mail repositories: views never wait on the network
// for data they have seen before. Every answer is kept under its query key with the moment it
// arrived; an entry is fresh for its query's time (query_key.hpp) and refetched after that, or
// at once when it is marked stale while a view shows it. While an entry refetches, its old data
// stays visible; a failed fetch keeps it too and carries the error.
//
// The cache also holds the optimistic side of the thread actions: removing a thread from the
// cached lists at once, marking it read, and the refresh policy (throttle, quiet period, hidden
// ids) that keeps the server's not-yet-updated lists from putting it back.
//
// One cache per run of the interface, on the loop. Tasks it starts stop touching it once it is
// destroyed.

#include "core/cancellation.hpp"
#include "core/scheduler.hpp"
#include "core/subscription.hpp"
#include "core/task.hpp"
#include "mail/account_store.hpp"
#include "mail/query_key.hpp"
#include "mail/records.hpp"
#include "mail/refresh_policy.hpp"
#include "mail/repositories.hpp"

#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <variant>
#include <vector>

namespace parvel::mail {

inline constexpr int kThreadPageSize = 100;

// A page keeps every thread where it was put: taking one out (an archive) moves no other, so
// the views' pointers to the rest stay valid and a list can be patched instead of rebuilt.
using ThreadPage = std::list<Thread>;
using ThreadPages = std::vector<ThreadPage>;
// What an entry holds: pages of threads ("threads"), one thread ("thread"), a thread's mails
// ("thread-mails") or one mail ("mail").
using QueryData = std::variant<ThreadPages, Thread, std::vector<Mail>, Mail>;

enum class QueryStatus { Pending, Success, Error };

struct QueryEntry {
    QueryKey key;
    std::optional<QueryData> data;
    QueryStatus status = QueryStatus::Pending;
    std::string error; // the last failure's message; empty after a success
    core::Instant updatedAt{};
    bool stale = false;
    bool fetching = false;
    bool fetchingNextPage = false;
    // Where the next page starts (the last thread's time of a full last page); none: no more.
    std::optional<std::string> nextPageMarker;
    int observers = 0;            // views showing it: a stale entry with observers refetches
    std::uint64_t order = 0;      // when it was first made; the persisted cache keeps this order
    std::uint64_t generation = 0; // a fetch that finds it moved on drops its answer
    // Moves on with every write of `data`, to a value no entry had before.
    std::uint64_t revision = 0;
};

// What a thread list is asked for; the key adds the active account (or all linked ones).
struct ThreadListQuery {
    std::string folder = "inbox";
    bool allLinkedMailboxes = false;
    std::optional<std::string> outlookSubfolderId;

    bool operator==(const ThreadListQuery&) const = default;
};

// A thread list as a view reads it. The thread pointers point into the cache and are valid
// until the cache next changes (read again after every notification).
struct ThreadListView {
    std::vector<const Thread*> threads;
    QueryStatus status = QueryStatus::Pending;
    bool fetching = false;
    std::string error;
    bool hasNextPage = false;
    bool fetchingNextPage = false;
};

// What one change of the cache did, for views that patch what they show instead of reading
// every list again. Anything but a removal or an in-place change of threads is "Any".
struct CacheChange {
    enum class Kind { Any, ThreadsRemoved, ThreadsUpdated };
    Kind kind = Kind::Any;
    // ThreadsRemoved: where the removed threads lived, to be compared only (they are gone).
    // ThreadsUpdated: the threads changed in place, still where they were.
    std::vector<const Thread*> threads;
};

// Local drafts as the cache merges them into the drafts list and thread queries. Nothing
// implements it until local drafts exist; without one there are simply no local drafts.
class LocalDraftSource {
public:
    virtual ~LocalDraftSource() = default;
    // The account's drafts in status "editing", as threads.
    virtual std::vector<Thread> editingDraftThreads(std::string_view accountId) const = 0;
    virtual std::optional<Thread> draftThread(std::string_view draftId) const = 0;
    virtual std::optional<Mail> draftMail(std::string_view draftId) const = 0;
};

// True when the mail's body should be fetched again: it refers to inline images ("cid:") the
// listing did not carry, or it lost attachments its thread says it has.
bool needsContentRefetch(const Mail& mail, const Thread& thread);

// The thread lists of several mailboxes as one: per thread id the copy active last (the first
// on a tie), newest first, at most `limit`.
std::vector<Thread> mergeThreadLists(std::vector<std::vector<Thread>> lists, int limit);

class ThreadCache {
public:
    // Everything must outlive the cache. `drafts` may be null.
    ThreadCache(core::Scheduler& scheduler, MailProviderSelector providers, AccountStore& accounts,
                const LocalDraftSource* drafts = nullptr);
    ~ThreadCache();
    ThreadCache(const ThreadCache&) = delete;
    ThreadCache& operator=(const ThreadCache&) = delete;

    core::Scheduler& scheduler() const { return scheduler_; }
    RefreshPolicy& refreshPolicy() { return policy_; }
    const RefreshPolicy& refreshPolicy() const { return policy_; }
    const MailProviderSelector& providers() const { return providers_; }
    std::string activeAccountId() const;
    // Cancelled when the cache is destroyed: work started on its behalf stops with it.
    core::CancellationToken aliveToken() const { return alive_.token(); }

    // Any change of any entry, coalesced by nobody: listeners should only schedule work.
    core::Subscription subscribe(std::function<void()> listener);
    // The same, told what changed.
    core::Subscription subscribeToChanges(std::function<void(const CacheChange&)> listener);

    // ---- Entries -------------------------------------------------------------------------
    const QueryEntry* entry(const QueryKey& key) const;
    bool isFresh(const QueryKey& key) const;
    // Puts an answer in place as if fetched at `updatedAt` (prefetch seeds, the persisted
    // cache); an entry made here comes last in cache order.
    void setData(const QueryKey& key, QueryData data, core::Instant updatedAt);
    // Marks every matching entry stale; those a view shows refetch at once.
    void invalidate(const std::function<bool(const QueryKey&)>& matches);
    void invalidateListsAndThreads();
    // Forgets everything (sign-out, another user); a view that shows a list fetches it again.
    void clear();
    // Every entry in cache order.
    void forEachEntry(const std::function<void(const QueryEntry&)>& visit) const;
    std::size_t size() const { return entries_.size(); }

    // ---- Thread lists --------------------------------------------------------------------
    QueryKey keyFor(const ThreadListQuery& query) const;
    ThreadListView readThreadList(const QueryKey& key) const;
    // A view shows the list: the cache keeps it fresh and listens to the provider meanwhile.
    void observe(const QueryKey& key);
    void unobserve(const QueryKey& key);
    // Fetches the list unless it is fresh or already being fetched.
    void ensureFresh(const QueryKey& key);
    void fetchNextPage(const QueryKey& key);
    // Fetches the first page of the list unless fresh, and waits for it (folder prefetch).
    core::Task<void> warmThreadList(QueryKey key);

    // ---- Threads and their mails ---------------------------------------------------------
    // The thread entry, fetched when not fresh. While it loads: the previous data, else the
    // local draft, else the thread as found in any cached list.
    std::optional<Thread> readThread(std::string_view threadId) const;
    void ensureThread(std::string_view threadId);
    // The thread's mails, oldest first; fetched (with content reloads) when not fresh.
    std::optional<std::vector<Mail>> readThreadMails(std::string_view threadId) const;
    void ensureThreadMails(const Thread& thread);
    // Warms the thread and thread-mails entries of a row, each only when not fresh.
    void prefetch(const Thread& thread);

    // ---- Optimistic changes --------------------------------------------------------------
    // The thread as found in any cached entry (a thread entry first, then the lists).
    std::optional<Thread> findThread(std::string_view threadId) const;
    // Drops the thread from every list cached for `accountId` (lists over all linked mailboxes
    // are not touched).
    void removeThreadFromLists(std::string_view accountId, std::string_view threadId);
    // Sets the thread's latest status to read in those lists and in its thread entry.
    void markThreadReadInLists(std::string_view accountId, std::string_view threadId);
    // After a successful markRead: the mail entry reads "read", and the lists follow when it is
    // the thread's latest mail.
    void noteMailRead(const Thread& thread, std::string_view mailId);

private:
    // Where one thread of a list lives: its page and its node there.
    struct ThreadLocation {
        std::size_t page;
        ThreadPage::iterator at;
    };
    // The threads of one list entry by id, so that removing or updating a thread does not walk
    // all of them. It belongs to one revision of the entry's data and is made again on first
    // use after any other write (a refetch of 100,000 threads): one open-addressing table over
    // the threads in list order, without an allocation per thread. Removals mark their threads
    // gone, so it keeps matching the list.
    struct ListIndex {
        struct Indexed {
            std::size_t hash;
            ThreadLocation where;
            bool gone;
        };
        std::uint64_t revision = 0;
        std::vector<Indexed> threads;     // in list order
        std::vector<std::uint32_t> slots; // 1 + a position in `threads`; 0: free

        void rebuild(ThreadPages& pages);
        // Every copy of the thread still listed.
        template <class Visit> void forEachCopy(std::string_view threadId, Visit visit);
    };

    QueryEntry& entryFor(const QueryKey& key);
    // Every write of an entry's data goes through these two, so no list index outlives its data.
    void storeData(QueryEntry& e, std::optional<QueryData> data);
    ThreadPages& pagesToChange(QueryEntry& e);
    ListIndex& listIndexOf(QueryEntry& e);
    void changed(const CacheChange& change = {});
    void startFetch(QueryEntry& entry);
    void startListFetch(QueryEntry& entry);
    core::Task<void> fetchList(QueryKey key, std::uint64_t generation, std::size_t pageCount);
    core::Task<void> fetchMailEntry(std::string mailId, std::uint64_t generation);
    core::Task<void> fetchMorePage(QueryKey key, std::uint64_t generation);
    core::Task<ThreadPage> fetchPage(QueryKey key, std::optional<std::string> before,
                                     bool firstPage);
    core::Task<std::vector<Thread>> fetchMerged(std::string folder,
                                                std::vector<std::string> connectionIds,
                                                FetchThreadsOptions options);
    core::Task<void> fetchThreadEntry(std::string threadId, std::uint64_t generation);
    core::Task<Thread> loadThread(std::string threadId);
    core::Task<void> fetchThreadMailsEntry(Thread thread, std::uint64_t generation,
                                           bool reloadContent);
    core::Task<std::vector<Mail>> loadThreadMails(Thread thread, bool reloadContent);
    core::Task<Mail> loadMail(std::string mailId);
    QueryEntry* current(const QueryKey& key, std::uint64_t generation);
    void finishFetch(const QueryKey& key, std::uint64_t generation, QueryData data);
    void failFetch(const QueryKey& key, std::uint64_t generation, std::exception_ptr error);
    void filterHidden(const QueryKey& key, ThreadPage& page) const;
    void syncChangeSubscription();
    void refreshAfterProviderChange();

    core::Scheduler& scheduler_;
    MailProviderSelector providers_;
    AccountStore& accounts_;
    const LocalDraftSource* drafts_;
    RefreshPolicy policy_;
    std::map<QueryKey, QueryEntry> entries_;
    std::map<QueryKey, ListIndex> listIndexes_;
    std::uint64_t lastRevision_ = 0;
    std::uint64_t nextOrder_ = 0;
    int listObservers_ = 0;
    std::shared_ptr<MailProvider> listeningTo_;
    Unsubscribe stopListening_;
    core::Subscribers<const CacheChange&> subscribers_;
    core::Subscription accountsChanged_;
    core::CancellationSource alive_;
};

// Keeps one thread list on screen for a view: observes the list's key, follows the key when the
// query or the active account changes, and shows the previous list until the new one arrives.
class ThreadListObserver {
public:
    ThreadListObserver(ThreadCache& cache, ThreadListQuery query);
    ~ThreadListObserver();
    ThreadListObserver(const ThreadListObserver&) = delete;
    ThreadListObserver& operator=(const ThreadListObserver&) = delete;

    void setQuery(ThreadListQuery query);
    const QueryKey& key() const { return key_; }
    ThreadListView read() const;
    void fetchNextPage() { cache_.fetchNextPage(key_); }

private:
    void follow();

    ThreadCache& cache_;
    ThreadListQuery query_;
    QueryKey key_;
    std::optional<QueryKey> previousKey_;
    core::Subscription subscription_;
};

} // namespace parvel::mail
