/*
 * Caches query results per QueryKey: thread lists, single threads, a thread's mails and single
 * mails, each with its data, status, observer count, generation and revision. Views register
 * through observe and unobserve. A missing or stale entry is then fetched by a spawned task, whose
 * answer is kept only if the entry's generation has not moved. Lists are paged by a before-marker
 * and cleaned of repeated and hidden threads. A per-list hash index, rebuilt when the revision
 * changes, lets optimistic edits reach every copy of a thread, and every change notifies the
 * subscribers.
 */
#include "mail/thread_cache.hpp"

#include "core/log.hpp"
#include "mail/friendly_error.hpp"
#include "mail/identifiers.hpp"
#include "mail/provider_error.hpp"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

// Every fetch runs as a spawned task that may outlive the cache: it copies the cache's alive
// token before its first wait and checks it after every wait. It also carries the generation of
// its entry; an answer for an entry that was refetched, cleared or removed meanwhile is dropped.

namespace parvel::mail {
namespace {

// Only these two folder names get hidden threads filtered out, both when pages are stored and when
// a list is read.
bool isInboxFolder(std::string_view folder) {
    return folder == "inbox" || folder == "inbox_nested";
}

bool isListKey(const QueryKey& key) {
    return queryNameOf(key) == query_name::kThreads;
}

// A case-insensitive scan for "cid:" anywhere in the HTML; the i + 4 <= size form keeps short or
// empty input from wrapping around, and such input gives false.
bool containsCid(std::string_view html) {
    for (std::size_t i = 0; i + 4 <= html.size(); ++i) {
        const auto at = html.substr(i, 4);
        if ((at[0] == 'c' || at[0] == 'C') && (at[1] == 'i' || at[1] == 'I') &&
            (at[2] == 'd' || at[2] == 'D') && at[3] == ':')
            return true;
    }
    return false;
}

// A page shorter than kThreadPageSize counts as the last page and gives no marker. Example: with a
// page size of 50, a full page of 50 gives the 50th thread's lastActiveAt, and 49 threads give
// none. It is meant for the raw page, before repeats and hidden threads are dropped, so that
// filtering cannot make a full page look like the last one.
std::optional<std::string> markerAfter(const ThreadPage& rawPage) {
    if (rawPage.size() < static_cast<std::size_t>(kThreadPageSize) || rawPage.empty())
        return std::nullopt;
    return rawPage.back().lastActiveAt;
}

// The next page is asked for "before" the last thread's time, and a backend may answer with
// the threads at that time included: otherwise threads sharing the time of a page's last one
// would be skipped. Drops those the list already holds (only threads at that time can repeat,
// and they end what is held) and answers whether anything new is left: when not, the
// list cannot move past that time and paging ends there.
bool dropRepeated(const ThreadPages& held, const std::optional<std::string>& before,
                  ThreadPage& page) {
    // The first page has no marker, so nothing in it can repeat; an empty first page still answers
    // false.
    if (!before)
        return !page.empty();
    std::unordered_set<std::string_view> repeatable;
    // Walks the held pages from the last one backwards, collecting the trailing threads at or
    // before the marker, and stops at the first page where an older-than-marker run is broken.
    // Example: before = 10:00 and the last page ends 10:05, 10:00, 10:00: two ids are collected
    // and the walk stops at 10:05.
    for (auto p = held.rbegin(); p != held.rend(); ++p) {
        auto t = p->rbegin();
        for (; t != p->rend() && t->lastActiveAt <= *before; ++t)
            repeatable.insert(t->id);
        if (t != p->rend())
            break;
    }
    if (!repeatable.empty())
        std::erase_if(page, [&](const Thread& t) { return repeatable.contains(t.id); });
    return !page.empty();
}

// Ties keep their given order, so local drafts put in front of a page stay ahead of provider
// threads with the same time.
void sortNewestFirst(std::vector<Thread>& threads) {
    std::stable_sort(threads.begin(), threads.end(), [](const Thread& a, const Thread& b) {
        return a.lastActiveAt > b.lastActiveAt;
    });
}

void logFetchFailure(const QueryKey& key, std::exception_ptr error) {
    core::logWarn("[parvel] cache: " + describeKey(key) +
                  " niet geladen: " + errorMessageOf(error));
}

} // namespace

// Without listed attachments, a refetch is needed when the body refers to a cid: part or the
// thread claims attachments. With attachments, it is needed only when the body refers to a cid:
// part and no attachment carries a contentId, since nothing could be matched. Example: two
// attachments without a contentId and "cid:" in the HTML give true; the same mail without "cid:"
// gives false.
bool needsContentRefetch(const Mail& mail, const Thread& thread) {
    const bool refersToCid = containsCid(mail.bodyHtml);
    if (mail.attachments.empty())
        return refersToCid || thread.hasAttachments;
    const bool anyContentId =
        std::any_of(mail.attachments.begin(), mail.attachments.end(),
                    [](const AttachmentMeta& a) { return a.contentId.has_value(); });
    return refersToCid && !anyContentId;
}

// Each id keeps the position of its first sighting and the copy with the greatest lastActiveAt; on
// a tie the first copy stays. The result is then sorted newest first and cut to limit, and a
// negative limit keeps everything. Example: lists [A 9:00, B 8:00] and [A 9:30, C 8:30] with limit
// 2 give A 9:30 and C 8:30.
std::vector<Thread> mergeThreadLists(std::vector<std::vector<Thread>> lists, int limit) {
    std::vector<Thread> merged;
    std::unordered_map<std::string, std::size_t> at;
    for (auto& list : lists) {
        for (auto& thread : list) {
            auto [it, inserted] = at.try_emplace(thread.id, merged.size());
            if (inserted)
                merged.push_back(std::move(thread));
            else if (thread.lastActiveAt > merged[it->second].lastActiveAt)
                merged[it->second] = std::move(thread);
        }
    }
    sortNewestFirst(merged);
    if (limit >= 0 && merged.size() > static_cast<std::size_t>(limit))
        merged.resize(static_cast<std::size_t>(limit));
    return merged;
}

// The policy's first hook refetches on provider change and its second hook marks lists and threads
// stale. An account change resubscribes, since the chosen provider may differ, and notifies the
// views.
ThreadCache::ThreadCache(core::Scheduler& scheduler, MailProviderSelector providers,
                         AccountStore& accounts, const LocalDraftSource* drafts)
    : scheduler_(scheduler), providers_(std::move(providers)), accounts_(accounts), drafts_(drafts),
      policy_(scheduler, RefreshPolicy::Hooks{[this] { refreshAfterProviderChange(); },
                                              [this] { invalidateListsAndThreads(); }}) {
    accountsChanged_ = accounts_.subscribe([this](const AccountsState&) {
        syncChangeSubscription();
        changed();
    });
}

// Cancelling first makes every spawned task still waiting see the cancelled token when it resumes,
// so it never touches the destroyed cache. After that, the provider change listener is dropped.
ThreadCache::~ThreadCache() {
    alive_.cancel();
    if (stopListening_)
        stopListening_();
}

std::string ThreadCache::activeAccountId() const {
    return accounts_.activeAccount().id;
}

// Both subscribe forms share one subscriber list, so every notification reaches both; this form
// ignores which change it was.
core::Subscription ThreadCache::subscribe(std::function<void()> listener) {
    return subscribers_.subscribe(
        [listener = std::move(listener)](const CacheChange&) { listener(); });
}

core::Subscription
ThreadCache::subscribeToChanges(std::function<void(const CacheChange&)> listener) {
    return subscribers_.subscribe(std::move(listener));
}

// Mail and thread-mail entries are not marked here; only lists, single threads and the Outlook
// folder tree are.
void ThreadCache::refreshAfterProviderChange() {
    invalidate([](const QueryKey& key) {
        const auto name = queryNameOf(key);
        return name == query_name::kThreads || name == query_name::kThread ||
               name == query_name::kOutlookFolderTree;
    });
}

void ThreadCache::changed(const CacheChange& change) {
    subscribers_.notify(change);
}

// ---- Entries -----------------------------------------------------------------------------

const QueryEntry* ThreadCache::entry(const QueryKey& key) const {
    auto it = entries_.find(key);
    return it == entries_.end() ? nullptr : &it->second;
}

// Creates the entry on first use and stamps its key and its creation order, which forEachEntry
// sorts by.
QueryEntry& ThreadCache::entryFor(const QueryKey& key) {
    auto [it, inserted] = entries_.try_emplace(key);
    if (inserted) {
        it->second.key = key;
        it->second.order = nextOrder_++;
    }
    return it->second;
}

// Every data replacement takes a new cache-wide revision, and listIndexOf then rebuilds that
// entry's index on its next use.
void ThreadCache::storeData(QueryEntry& e, std::optional<QueryData> data) {
    e.data = std::move(data);
    e.revision = ++lastRevision_;
}

// The revision is bumped before the mutable pages are handed out, so any change made through them
// forces an index rebuild. The entry must hold ThreadPages.
ThreadPages& ThreadCache::pagesToChange(QueryEntry& e) {
    e.revision = ++lastRevision_;
    return std::get<ThreadPages>(*e.data);
}

// Open addressing with linear probing. A slot holds an index plus one, so 0 marks a free slot. The
// size is a power of two, at least 16 and at least twice the count. Example: 20 threads give 16,
// 32, 64, so 64 slots; 8 threads keep 16. Ids that appear twice in a list are both indexed.
void ThreadCache::ListIndex::rebuild(ThreadPages& pages) {
    threads.clear();
    for (std::size_t p = 0; p < pages.size(); ++p)
        for (auto t = pages[p].begin(); t != pages[p].end(); ++t)
            threads.push_back({std::hash<std::string_view>{}(t->id), {p, t}, false});
    // At most half full, so a search ends at a free slot after a step or two.
    std::size_t size = 16;
    while (size < threads.size() * 2)
        size *= 2;
    slots.assign(size, 0);
    const auto mask = size - 1;
    for (std::size_t i = 0; i < threads.size(); ++i) {
        auto slot = threads[i].hash & mask;
        while (slots[slot] != 0)
            slot = (slot + 1) & mask;
        slots[slot] = static_cast<std::uint32_t>(i + 1);
    }
}

// Probes from the hash slot to the first free slot and visits every matching copy that is not
// gone. Gone copies keep their slots, so later copies along the same chain are still reached.
// Before any rebuild the table is empty and nothing is visited.
template <class Visit>
void ThreadCache::ListIndex::forEachCopy(std::string_view threadId, Visit visit) {
    if (slots.empty())
        return;
    const auto hash = std::hash<std::string_view>{}(threadId);
    const auto mask = slots.size() - 1;
    for (auto slot = hash & mask; slots[slot] != 0; slot = (slot + 1) & mask) {
        auto& t = threads[slots[slot] - 1];
        if (!t.gone && t.hash == hash && t.where.at->id == threadId)
            visit(t);
    }
}

// One index per list key, rebuilt lazily only when the entry's revision differs from the one it
// was built at. The entry must hold ThreadPages.
ThreadCache::ListIndex& ThreadCache::listIndexOf(QueryEntry& e) {
    auto& index = listIndexes_[e.key];
    if (index.revision != e.revision) {
        index.revision = e.revision;
        index.rebuild(std::get<ThreadPages>(*e.data));
    }
    return index;
}

// All five conditions must hold; an entry that is stale or in error counts as not fresh even if it
// has data.
bool ThreadCache::isFresh(const QueryKey& key) const {
    const auto* e = entry(key);
    return e && e->data && e->status == QueryStatus::Success && !e->stale &&
           scheduler_.now() - e->updatedAt < freshnessOf(key);
}

// Stores data known without a fetch. The generation is left alone, so an answer already on its way
// still lands afterwards and replaces this. The next-page marker follows the last page given.
void ThreadCache::setData(const QueryKey& key, QueryData data, core::Instant updatedAt) {
    auto& e = entryFor(key);
    if (auto* pages = std::get_if<ThreadPages>(&data); pages && !pages->empty())
        e.nextPageMarker = markerAfter(pages->back());
    storeData(e, std::move(data));
    e.status = QueryStatus::Success;
    e.error.clear();
    e.updatedAt = updatedAt;
    e.stale = false;
    changed();
}

// Only entries with observers refetch at once; the others stay stale until the next observe or
// ensure call. All matches share one notification.
void ThreadCache::invalidate(const std::function<bool(const QueryKey&)>& matches) {
    bool any = false;
    for (auto& [key, e] : entries_) {
        if (!matches(key))
            continue;
        e.stale = true;
        any = true;
        if (e.observers > 0)
            startFetch(e);
    }
    if (any)
        changed();
}

void ThreadCache::invalidateListsAndThreads() {
    invalidate([](const QueryKey& key) {
        const auto name = queryNameOf(key);
        return name == query_name::kThreads || name == query_name::kThread;
    });
}

// Unobserved entries are erased. Observed ones are emptied, set to Pending and get a new
// generation, so answers already on their way are dropped, and then they refetch. The indexes are
// dropped because they point into the discarded pages.
void ThreadCache::clear() {
    for (auto it = entries_.begin(); it != entries_.end();) {
        auto& e = it->second;
        if (e.observers == 0) {
            it = entries_.erase(it);
            continue;
        }
        storeData(e, std::nullopt);
        e.status = QueryStatus::Pending;
        e.error.clear();
        e.nextPageMarker.reset();
        e.fetching = false;
        e.fetchingNextPage = false;
        ++e.generation;
        startFetch(e);
        ++it;
    }
    listIndexes_.clear();
    changed();
}

// Visits in creation order, whatever the map's own order is.
void ThreadCache::forEachEntry(const std::function<void(const QueryEntry&)>& visit) const {
    std::vector<const QueryEntry*> ordered;
    ordered.reserve(entries_.size());
    for (const auto& [key, e] : entries_)
        ordered.push_back(&e);
    std::sort(ordered.begin(), ordered.end(),
              [](const QueryEntry* a, const QueryEntry* b) { return a->order < b->order; });
    for (const auto* e : ordered)
        visit(*e);
}

// Each spawned fetch takes a fresh generation, which outdates any earlier fetch of the same entry.
// Thread mails need the thread's mail ids, so nothing starts while no copy of the thread is
// cached. Any other query name starts nothing here.
void ThreadCache::startFetch(QueryEntry& e) {
    const auto name = queryNameOf(e.key);
    if (name == query_name::kThreads) {
        startListFetch(e);
    } else if (name == query_name::kThread) {
        e.fetching = true;
        core::spawn(fetchThreadEntry(std::string(keyPart(e.key, 1)), ++e.generation));
    } else if (name == query_name::kThreadMails) {
        if (auto thread = findThread(keyPart(e.key, 1))) {
            e.fetching = true;
            core::spawn(fetchThreadMailsEntry(std::move(*thread), ++e.generation, true));
        }
    } else if (name == query_name::kMail) {
        e.fetching = true;
        core::spawn(fetchMailEntry(std::string(keyPart(e.key, 1)), ++e.generation));
    }
}

// Gives the entry only while it still exists with the same generation; otherwise the answer
// belongs to a refetched, cleared or removed entry.
QueryEntry* ThreadCache::current(const QueryKey& key, std::uint64_t generation) {
    auto it = entries_.find(key);
    if (it == entries_.end() || it->second.generation != generation)
        return nullptr;
    return &it->second;
}

void ThreadCache::finishFetch(const QueryKey& key, std::uint64_t generation, QueryData data) {
    auto* e = current(key, generation);
    if (!e)
        return;
    e->fetching = false;
    storeData(*e, std::move(data));
    e->status = QueryStatus::Success;
    e->error.clear();
    e->updatedAt = scheduler_.now();
    e->stale = false;
    changed();
}

// The old data and the stale flag stay as they were, so a view can keep its previous content next
// to the error.
void ThreadCache::failFetch(const QueryKey& key, std::uint64_t generation,
                            std::exception_ptr error) {
    auto* e = current(key, generation);
    if (!e)
        return;
    logFetchFailure(key, error);
    e->fetching = false;
    e->status = QueryStatus::Error;
    e->error = errorMessageOf(error);
    changed();
}

// ---- Thread lists ------------------------------------------------------------------------

QueryKey ThreadCache::keyFor(const ThreadListQuery& query) const {
    // An empty folder means the inbox. The mailbox part is either the all-linked key over every
    // account or the active account's id.
    const auto mailbox = query.allLinkedMailboxes ? allLinkedMailboxKey(accounts_.state().accounts)
                                                  : activeAccountId();
    return threadListKey(query.folder.empty() ? "inbox" : query.folder, mailbox,
                         query.outlookSubfolderId);
}

// The view holds pointers into the entry's pages, which stay valid only until those pages change.
// In inbox views, hidden threads are also removed at read time, so newly hidden threads vanish
// without a refetch.
ThreadListView ThreadCache::readThreadList(const QueryKey& key) const {
    ThreadListView view;
    const auto* e = entry(key);
    if (!e)
        return view;
    view.status = e->status;
    view.fetching = e->fetching;
    view.error = e->error;
    view.fetchingNextPage = e->fetchingNextPage;
    view.hasNextPage = e->nextPageMarker.has_value();
    const auto* pages = e->data ? std::get_if<ThreadPages>(&*e->data) : nullptr;
    if (!pages)
        return view;
    std::size_t total = 0;
    for (const auto& page : *pages)
        total += page.size();
    view.threads.reserve(total);
    for (const auto& page : *pages)
        for (const auto& thread : page)
            view.threads.push_back(&thread);
    if (isInboxFolder(keyPart(key, 1)))
        policy_.eraseHidden(view.threads,
                            [](const Thread* t) -> const std::string& { return t->id; });
    return view;
}

// List observers are counted apart from the others, because they decide whether provider change
// events are listened to. A fetch starts only when the entry is not fresh and none is already
// running.
void ThreadCache::observe(const QueryKey& key) {
    auto& e = entryFor(key);
    ++e.observers;
    if (isListKey(key)) {
        ++listObservers_;
        syncChangeSubscription();
    }
    if (!isFresh(key) && !e.fetching) {
        startFetch(e);
        changed();
    }
}

// Unknown or unobserved keys are ignored, so an extra call cannot underflow the counts. The entry
// keeps its data; only clear() erases unobserved entries.
void ThreadCache::unobserve(const QueryKey& key) {
    auto it = entries_.find(key);
    if (it == entries_.end() || it->second.observers == 0)
        return;
    --it->second.observers;
    if (isListKey(key)) {
        --listObservers_;
        syncChangeSubscription();
    }
}

void ThreadCache::ensureFresh(const QueryKey& key) {
    auto& e = entryFor(key);
    if (!isFresh(key) && !e.fetching)
        startFetch(e);
}

// Listens to the chosen provider only while some list is observed, and resubscribes only when the
// wanted provider differs from the current one. The old unsubscribe is taken out before it is
// called, so it runs once. The event handler checks the alive token, because the provider may
// still call it after the cache is gone.
void ThreadCache::syncChangeSubscription() {
    std::shared_ptr<MailProvider> wanted;
    if (listObservers_ > 0)
        wanted = providers_.choose().provider;
    if (wanted == listeningTo_)
        return;
    if (stopListening_)
        std::exchange(stopListening_, {})();
    listeningTo_ = wanted;
    if (!wanted)
        return;
    auto alive = alive_.token();
    stopListening_ = wanted->subscribeToChanges([this, alive](const MailChangeEvent&) {
        if (!alive.isCancelled())
            policy_.onProviderChange();
    });
}

// Refetches as many pages as the list already holds, at least one, so a list scrolled down keeps
// its length. A next-page fetch in progress is abandoned: the new generation makes current()
// reject its answer.
void ThreadCache::startListFetch(QueryEntry& e) {
    syncChangeSubscription();
    std::size_t pageCount = 1;
    if (e.data)
        if (const auto* pages = std::get_if<ThreadPages>(&*e.data))
            pageCount = std::max<std::size_t>(1, pages->size());
    e.fetching = true;
    e.fetchingNextPage = false;
    core::spawn(fetchList(e.key, ++e.generation, pageCount));
}

void ThreadCache::filterHidden(const QueryKey& key, ThreadPage& page) const {
    if (isInboxFolder(keyPart(key, 1)))
        policy_.eraseHidden(page, [](const Thread& t) -> const std::string& { return t.id; });
}

// Pages are fetched one after another, each before the previous page's marker, until pageCount is
// reached or a page gives no marker. Example: with pageCount 3 and a short second page, two pages
// are stored and hasNextPage turns false.
core::Task<void> ThreadCache::fetchList(QueryKey key, std::uint64_t generation,
                                        std::size_t pageCount) {
    auto alive = alive_.token();
    try {
        ThreadPages pages;
        std::optional<std::string> before;
        std::optional<std::string> marker;
        for (std::size_t i = 0; i < pageCount; ++i) {
            auto fetching = fetchPage(key, before, i == 0);
            auto page = co_await std::move(fetching);
            if (alive.isCancelled())
                co_return;
            // The marker is taken from the raw page, before repeats and hidden threads are
            // removed.
            marker = markerAfter(page);
            if (!dropRepeated(pages, before, page))
                marker.reset();
            filterHidden(key, page);
            pages.push_back(std::move(page));
            if (!marker)
                break;
            before = marker;
        }
        // The marker is stored only if the generation still matches, and then finishFetch stores
        // the pages.
        if (auto* e = current(key, generation))
            e->nextPageMarker = marker;
        finishFetch(key, generation, std::move(pages));
    } catch (...) {
        if (alive.isCancelled())
            co_return;
        failFetch(key, generation, std::current_exception());
    }
}

// Does nothing without a marker or while a full fetch or another page fetch runs. The current
// generation is passed along, so a full refetch started meanwhile discards this page.
void ThreadCache::fetchNextPage(const QueryKey& key) {
    auto it = entries_.find(key);
    if (it == entries_.end())
        return;
    auto& e = it->second;
    if (!e.nextPageMarker || e.fetching || e.fetchingNextPage)
        return;
    e.fetchingNextPage = true;
    changed();
    core::spawn(fetchMorePage(key, e.generation));
}

core::Task<void> ThreadCache::fetchMorePage(QueryKey key, std::uint64_t generation) {
    auto alive = alive_.token();
    std::optional<std::string> before;
    // The marker is read before the first wait, so it is the one that belonged to the list when
    // the request went out.
    if (auto* e = current(key, generation))
        before = e->nextPageMarker;
    try {
        auto fetching = fetchPage(key, before, false);
        auto page = co_await std::move(fetching);
        if (alive.isCancelled())
            co_return;
        auto* e = current(key, generation);
        if (!e || !e->data)
            co_return;
        e->fetchingNextPage = false;
        // Appending through pagesToChange bumps the revision, so the list's index is rebuilt.
        auto& pages = pagesToChange(*e);
        e->nextPageMarker = markerAfter(page);
        if (!dropRepeated(pages, before, page))
            e->nextPageMarker.reset();
        filterHidden(key, page);
        pages.push_back(std::move(page));
        changed();
    } catch (...) {
        if (alive.isCancelled())
            co_return;
        if (auto* e = current(key, generation)) {
            // Status and marker are left unchanged, so the list keeps its pages and a later call
            // retries the same page.
            e->fetchingNextPage = false;
            e->error = errorMessageOf(std::current_exception());
            logFetchFailure(key, std::current_exception());
            changed();
        }
    }
}

// Key parts: 1 is the folder, 2 the mailbox, and an optional 3 the Outlook subfolder id.
core::Task<ThreadPage> ThreadCache::fetchPage(QueryKey key, std::optional<std::string> before,
                                              bool firstPage) {
    const std::string folder(keyPart(key, 1));
    const std::string mailbox(keyPart(key, 2));
    FetchThreadsOptions options;
    if (key.size() > 3)
        options.outlookSubfolderId = key[3];
    options.before = std::move(before);
    // Only the merged list and the drafts list need more than the plain request.
    std::vector<Thread> page;
    // An all-linked key with a single connection takes the plain request.
    if (mailbox.starts_with(kAllLinkedPrefix) && connectionIdsOfMailboxKey(mailbox).size() > 1) {
        auto merging = fetchMerged(folder, connectionIdsOfMailboxKey(mailbox), options);
        page = co_await std::move(merging);
    } else {
        auto listing =
            providers_.threads().list(folder, std::nullopt, kThreadPageSize, std::move(options));
        page = co_await std::move(listing);
    }
    // Local drafts are added only to the first page of a single mailbox's drafts folder, then
    // everything is re-sorted newest first.
    if (folder == "drafts" && firstPage && drafts_ && !mailbox.starts_with(kAllLinkedPrefix)) {
        auto local = drafts_->editingDraftThreads(mailbox);
        page.insert(page.begin(), local.begin(), local.end());
        sortNewestFirst(page);
    }
    co_return ThreadPage(std::make_move_iterator(page.begin()),
                         std::make_move_iterator(page.end()));
}

// One request per connection, all with the same before-marker, run together. The merged,
// de-duplicated result is cut to one page, so it holds the newest threads across all connections.
core::Task<std::vector<Thread>> ThreadCache::fetchMerged(std::string folder,
                                                         std::vector<std::string> connectionIds,
                                                         FetchThreadsOptions options) {
    const auto repository = providers_.threads();
    std::vector<core::Task<std::vector<Thread>>> requests;
    for (const auto& id : connectionIds) {
        auto perConnection = options;
        perConnection.connectionId = id;
        requests.push_back(
            repository.list(folder, std::nullopt, kThreadPageSize, std::move(perConnection)));
    }
    auto all = core::whenAll(scheduler_, std::move(requests));
    auto lists = co_await std::move(all);
    co_return mergeThreadLists(std::move(lists), kThreadPageSize);
}

// Fills an unobserved list ahead of time with one page. It takes no generation and does not set
// fetching. Failures are not caught here and reach whoever awaits it.
core::Task<void> ThreadCache::warmThreadList(QueryKey key) {
    if (isFresh(key))
        co_return;
    auto alive = alive_.token();
    auto listing = fetchPage(key, std::nullopt, true);
    auto page = co_await std::move(listing);
    if (alive.isCancelled())
        co_return;
    auto& e = entryFor(key);
    if (e.fetching)
        co_return; // a view's own fetch is on its way and wins
    filterHidden(key, page);
    ThreadPages pages;
    pages.push_back(std::move(page));
    setData(key, std::move(pages), scheduler_.now());
}

// ---- Threads and their mails -------------------------------------------------------------

std::optional<Thread> ThreadCache::readThread(std::string_view threadId) const {
    // Lookup order: the active account's thread entry, then a local draft, then any cached copy.
    if (const auto* e = entry(threadKey(threadId, activeAccountId())); e && e->data)
        if (const auto* thread = std::get_if<Thread>(&*e->data))
            return *thread;
    if (isLocalDraftThreadId(threadId) && drafts_)
        if (auto draft = drafts_->draftThread(threadId.substr(kLocalDraftThreadPrefix.size())))
            return draft;
    return findThread(threadId);
}

void ThreadCache::ensureThread(std::string_view threadId) {
    const auto key = threadKey(threadId, activeAccountId());
    auto& e = entryFor(key);
    if (!isFresh(key) && !e.fetching)
        startFetch(e);
}

// A local draft id that the drafts source does not know, or any local draft id when there is no
// source, ends in NotFoundError.
core::Task<Thread> ThreadCache::loadThread(std::string threadId) {
    if (isLocalDraftThreadId(threadId)) {
        const auto draftId = threadId.substr(kLocalDraftThreadPrefix.size());
        if (drafts_)
            if (auto draft = drafts_->draftThread(draftId))
                co_return *draft;
        throw NotFoundError("Concept " + draftId + " bestaat niet meer");
    }
    auto getting = providers_.threads().get(core::ThreadId(std::move(threadId)));
    co_return co_await std::move(getting);
}

core::Task<void> ThreadCache::fetchThreadEntry(std::string threadId, std::uint64_t generation) {
    auto alive = alive_.token();
    const auto key = threadKey(threadId, activeAccountId());
    try {
        auto loading = loadThread(threadId);
        auto thread = co_await std::move(loading);
        if (alive.isCancelled())
            co_return;
        finishFetch(key, generation, std::move(thread));
    } catch (...) {
        if (alive.isCancelled())
            co_return;
        failFetch(key, generation, std::current_exception());
    }
}

std::optional<std::vector<Mail>> ThreadCache::readThreadMails(std::string_view threadId) const {
    if (const auto* e = entry(threadMailsKey(threadId, activeAccountId())); e && e->data)
        if (const auto* mails = std::get_if<std::vector<Mail>>(&*e->data))
            return *mails;
    return std::nullopt;
}

void ThreadCache::ensureThreadMails(const Thread& thread) {
    const auto key = threadMailsKey(thread.id, activeAccountId());
    auto& e = entryFor(key);
    if (isFresh(key) || e.fetching)
        return;
    e.fetching = true;
    core::spawn(fetchThreadMailsEntry(thread, ++e.generation, true));
}

// Seeds the thread entry with the list's copy unless a fresh one exists, so an opened thread shows
// at once. The mails are then fetched without the content refetch.
void ThreadCache::prefetch(const Thread& thread) {
    const auto account = activeAccountId();
    if (!isFresh(threadKey(thread.id, account)))
        setData(threadKey(thread.id, account), thread, scheduler_.now());
    const auto key = threadMailsKey(thread.id, account);
    auto& e = entryFor(key);
    if (isFresh(key) || e.fetching)
        return;
    e.fetching = true;
    core::spawn(fetchThreadMailsEntry(thread, ++e.generation, false));
}

core::Task<void> ThreadCache::fetchThreadMailsEntry(Thread thread, std::uint64_t generation,
                                                    bool reloadContent) {
    auto alive = alive_.token();
    const auto key = threadMailsKey(thread.id, activeAccountId());
    try {
        auto loading = loadThreadMails(std::move(thread), reloadContent);
        auto mails = co_await std::move(loading);
        if (alive.isCancelled())
            co_return;
        finishFetch(key, generation, std::move(mails));
    } catch (...) {
        if (alive.isCancelled())
            co_return;
        failFetch(key, generation, std::current_exception());
    }
}

// Local draft mails come from the drafts source and are skipped when gone. Provider mails come in
// one call when the provider offers that, else one by one through loadMail, which reuses fresh
// cached mails. Each fetched mail is also stored under its own mail key. On cancellation, only
// what was gathered so far comes back.
core::Task<std::vector<Mail>> ThreadCache::loadThreadMails(Thread thread, bool reloadContent) {
    auto alive = alive_.token();
    std::vector<Mail> mails;
    std::vector<std::string> providerIds;
    for (const auto& id : thread.mailIds) {
        if (id.starts_with(kLocalDraftMailPrefix)) {
            if (drafts_)
                if (auto draft = drafts_->draftMail(id.substr(kLocalDraftMailPrefix.size())))
                    mails.push_back(std::move(*draft));
        } else {
            providerIds.push_back(id);
        }
    }
    std::vector<Mail> fetched;
    if (!providerIds.empty()) {
        const auto provider = providers_.choose().provider;
        if (provider->offers(OptionalOperation::FetchThreadMails)) {
            auto all = provider->fetchThreadMails(core::ThreadId(thread.id));
            fetched = co_await std::move(all);
            if (alive.isCancelled())
                co_return mails;
            for (const auto& mail : fetched)
                setData(mailKey(mail.id), mail, scheduler_.now());
        } else {
            for (const auto& id : providerIds) {
                auto one = loadMail(id);
                fetched.push_back(co_await std::move(one));
                if (alive.isCancelled())
                    co_return mails;
            }
        }
        // Only mails that needsContentRefetch flags are fetched again. A failed refetch keeps the
        // mail as listed.
        if (reloadContent && provider->offers(OptionalOperation::RefetchMailContent)) {
            for (auto& mail : fetched) {
                if (!needsContentRefetch(mail, thread))
                    continue;
                try {
                    auto again = provider->refetchMailContent(core::MailId(mail.id));
                    mail = co_await std::move(again);
                } catch (...) {
                    continue; // the listed body is still better than none
                }
                if (alive.isCancelled())
                    co_return mails;
                setData(mailKey(mail.id), mail, scheduler_.now());
            }
        }
    }
    mails.insert(mails.end(), std::make_move_iterator(fetched.begin()),
                 std::make_move_iterator(fetched.end()));
    // Merges local drafts and provider mails into one list, oldest first.
    std::stable_sort(mails.begin(), mails.end(),
                     [](const Mail& a, const Mail& b) { return a.receivedAt < b.receivedAt; });
    co_return mails;
}

// A fresh cached mail is served without a request; otherwise the fetched mail is stored unless the
// cache is gone.
core::Task<Mail> ThreadCache::loadMail(std::string mailId) {
    const auto key = mailKey(mailId);
    if (const auto* e = entry(key); e && e->data && isFresh(key))
        if (const auto* cached = std::get_if<Mail>(&*e->data))
            co_return *cached;
    auto alive = alive_.token();
    auto getting = providers_.mails().get(core::MailId(mailId));
    auto mail = co_await std::move(getting);
    if (!alive.isCancelled())
        setData(key, mail, scheduler_.now());
    co_return mail;
}

core::Task<void> ThreadCache::fetchMailEntry(std::string mailId, std::uint64_t generation) {
    auto alive = alive_.token();
    const auto key = mailKey(mailId);
    try {
        // Always goes to the provider, since startFetch runs only for entries that are stale or
        // forced.
        auto getting = providers_.mails().get(core::MailId(mailId));
        auto mail = co_await std::move(getting);
        if (alive.isCancelled())
            co_return;
        finishFetch(key, generation, std::move(mail));
    } catch (...) {
        if (alive.isCancelled())
            co_return;
        failFetch(key, generation, std::current_exception());
    }
}

// ---- Optimistic changes ------------------------------------------------------------------

std::optional<Thread> ThreadCache::findThread(std::string_view threadId) const {
    // Single-thread entries of any account are searched first, then every list in map order; the
    // first copy found wins.
    for (const auto& [key, e] : entries_) {
        if (queryNameOf(key) != query_name::kThread || keyPart(key, 1) != threadId || !e.data)
            continue;
        if (const auto* thread = std::get_if<Thread>(&*e.data))
            return *thread;
    }
    for (const auto& [key, e] : entries_) {
        if (!isListKey(key) || !e.data)
            continue;
        for (const auto& page : std::get<ThreadPages>(*e.data))
            for (const auto& thread : page)
                if (thread.id == threadId)
                    return thread;
    }
    return std::nullopt;
}

// Only lists whose mailbox part equals the account id are touched, so lists under another mailbox
// key, such as the all-linked one, keep the thread. Each copy is flagged gone instead of bumping
// the revision, so the index stays usable without a rebuild.
void ThreadCache::removeThreadFromLists(std::string_view accountId, std::string_view threadId) {
    CacheChange change{.kind = CacheChange::Kind::ThreadsRemoved, .threads = {}};
    for (auto& [key, e] : entries_) {
        if (!isListKey(key) || keyPart(key, 2) != accountId || !e.data)
            continue;
        auto& pages = std::get<ThreadPages>(*e.data);
        listIndexOf(e).forEachCopy(threadId, [&](ListIndex::Indexed& t) {
            t.gone = true; // before its node goes: the index never reads it again
            change.threads.push_back(&*t.where.at);
            pages[t.where.page].erase(t.where.at);
        });
    }
    changed(change);
}

// Only fields change, not the shape of the pages, so the revision and the index stay as they are.
// The thread's own entry is updated too.
void ThreadCache::markThreadReadInLists(std::string_view accountId, std::string_view threadId) {
    CacheChange change{.kind = CacheChange::Kind::ThreadsUpdated, .threads = {}};
    for (auto& [key, e] : entries_) {
        if (!isListKey(key) || keyPart(key, 2) != accountId || !e.data)
            continue;
        listIndexOf(e).forEachCopy(threadId, [&](ListIndex::Indexed& t) {
            t.where.at->latestStatus = MailStatus::Read;
            change.threads.push_back(&*t.where.at);
        });
    }
    if (auto it = entries_.find(threadKey(threadId, accountId));
        it != entries_.end() && it->second.data)
        if (auto* thread = std::get_if<Thread>(&*it->second.data))
            thread->latestStatus = MailStatus::Read;
    changed(change);
}

// The thread's read state in the lists changes only when this is its newest mail, the last of its
// mailIds; otherwise only the mail entry changes.
void ThreadCache::noteMailRead(const Thread& thread, std::string_view mailId) {
    if (auto it = entries_.find(mailKey(mailId)); it != entries_.end() && it->second.data)
        if (auto* mail = std::get_if<Mail>(&*it->second.data))
            mail->status = MailStatus::Read;
    if (!thread.mailIds.empty() && thread.mailIds.back() == mailId)
        markThreadReadInLists(activeAccountId(), thread.id);
    else
        changed();
}

// ---- ThreadListObserver ------------------------------------------------------------------

ThreadListObserver::ThreadListObserver(ThreadCache& cache, ThreadListQuery query)
    : cache_(cache), query_(std::move(query)), key_(cache.keyFor(query_)) {
    cache_.observe(key_);
    // follow runs on every cache change, so an account switch that changes the key moves this
    // observer along.
    subscription_ = cache_.subscribe([this] { follow(); });
}

ThreadListObserver::~ThreadListObserver() {
    // The subscription goes first, so follow cannot run while the observer is being destroyed.
    subscription_.reset();
    cache_.unobserve(key_);
}

void ThreadListObserver::setQuery(ThreadListQuery query) {
    query_ = std::move(query);
    follow();
}

void ThreadListObserver::follow() {
    auto wanted = cache_.keyFor(query_);
    if (wanted == key_)
        return;
    previousKey_ = key_;
    auto old = std::exchange(key_, std::move(wanted));
    // Observing the new key before unobserving the old one keeps the list observer count above
    // zero, so the provider change subscription is not dropped and made again.
    cache_.observe(key_);
    cache_.unobserve(old);
}

ThreadListView ThreadListObserver::read() const {
    auto view = cache_.readThreadList(key_);
    const auto* e = cache_.entry(key_);
    const bool hasOwnData = e && e->data;
    // Until the new key has data, the previous list is shown, marked as fetching, with the new
    // key's status and error, so switching folders doesn't flash an empty list.
    if (!hasOwnData && previousKey_) {
        auto previous = cache_.readThreadList(*previousKey_);
        previous.fetching = true;
        previous.status = view.status;
        previous.error = view.error;
        return previous;
    }
    return view;
}

} // namespace parvel::mail
