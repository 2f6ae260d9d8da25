// The query cache over a scripted provider, in virtual time: paging, hidden ids, freshness,
// stale data kept visible, the merged listing, thread mails and the optimistic changes.
#include "tests/mail/cache_fixture.hpp"

#include "mail/identifiers.hpp"

#include <algorithm>
#include <functional>
#include <set>

namespace parvel::mail::testing {
namespace {

using ThreadCacheTest = CacheFixture;

ThreadListQuery inFolder(std::string folder) {
    ThreadListQuery query;
    query.folder = std::move(folder);
    return query;
}

ThreadListQuery allLinked() {
    ThreadListQuery query;
    query.allLinkedMailboxes = true;
    return query;
}

// Two accounts may share a connection id; the merged-listing test gives a1 and a3 the same
// connection.
Account linked(std::string id, std::string email, std::string connectionId) {
    Account account;
    account.id = std::move(id);
    account.email = std::move(email);
    account.providerConnectionId = std::move(connectionId);
    return account;
}

// A page holds 100 threads. With 250 threads, the second page starts at the time of index 99 and
// lists that thread again, covering 99 to 198. The third page starts at 198 and covers 198 to 249,
// only 52 threads, so that short page ends the list.
TEST_F(ThreadCacheTest, PagesByTheLastThreadsTimeAndStopsAfterAShortPage) {
    fake->folders["inbox"] = threadRun(250);
    ThreadListObserver list(cache, {});
    settle();
    advance(10);
    EXPECT_EQ(list.read().threads.size(), 100u);
    EXPECT_TRUE(list.read().hasNextPage);

    list.fetchNextPage();
    advance(10);
    list.fetchNextPage();
    advance(10);
    const auto view = list.read();
    EXPECT_EQ(view.threads.size(), 250u);
    EXPECT_FALSE(view.hasNextPage);
    EXPECT_EQ(view.threads.back()->id, "t249");
    ASSERT_EQ(fake->calls.size(), 3u);
    EXPECT_EQ(fake->calls[0], "list inbox");
    EXPECT_EQ(fake->calls[1], "list inbox before=" + threadRun(250)[99].lastActiveAt);
    // "At or before": the second page began with the first page's last thread again.
    EXPECT_EQ(fake->calls[2], "list inbox before=" + threadRun(250)[198].lastActiveAt);

    list.fetchNextPage(); // nothing more to fetch
    settle();
    EXPECT_EQ(fake->calls.size(), 3u);
}

// A full first page can't tell whether more follows, so one more page is asked for. Starting at
// t99's own time, it brings nothing new, and that ends the list.
TEST_F(ThreadCacheTest, AnExactlyFullLastPageAsksOnceMoreAndAnEmptyPageEndsTheList) {
    fake->folders["inbox"] = threadRun(100);
    ThreadListObserver list(cache, {});
    advance(10);
    ASSERT_TRUE(list.read().hasNextPage);
    list.fetchNextPage();
    advance(10);
    EXPECT_FALSE(list.read().hasNextPage);
    EXPECT_EQ(list.read().threads.size(), 100u);
}

// The next page starts "at or before" the last thread's time: threads sharing that time across
// the boundary all arrive, each once, and a page that brings nothing new ends the list.
TEST_F(ThreadCacheTest, ThreadsSharingATimeAcrossAPageBoundaryAreListedOnce) {
    // Each case places a run of threads sharing one time so that it spans the first page boundary,
    // then pages to the end.
    struct Case {
        const char* name;
        int before, tied, after; // threads newer than the shared time, at it, older
        std::size_t listed;      // what paging to the end shows
    };
    // First case: 97 newer threads plus 3 tied fill page one, and the next page from the tied time
    // brings all 5 tied plus the 30 older ones, 132 in total. Third case: 150 tied threads mean
    // the second page repeats the first 100, so paging stops and the 10 older threads never
    // arrive.
    const Case cases[] = {
        {"five tied threads across the boundary", 97, 5, 30, 132},
        {"the boundary thread alone at its time", 99, 1, 30, 130},
        {"more tied threads than a page: paging stops instead of repeating", 0, 150, 10, 100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Thread> inbox;
        int n = 0;
        // n keeps counting across the three bands, so the ids stay unique over the whole inbox.
        auto add = [&](int count, auto timeOf) {
            for (int i = 0; i < count; ++i, ++n)
                inbox.push_back(makeThread("t" + std::to_string(n), timeOf(i)));
        };
        add(c.before, [](int i) { return minutesBefore(i + 1); });
        add(c.tied, [](int) { return minutesBefore(500); });
        add(c.after, [](int i) { return minutesBefore(600 + i); });
        fake->folders["inbox"] = inbox;
        // Clearing drops the previous case's pages, so each case starts its listing from scratch.
        cache.clear();
        ThreadListObserver list(cache, {});
        advance(10);
        // The ten-page cap ends the loop if hasNextPage never turns false.
        for (int pages = 0; list.read().hasNextPage && pages < 10; ++pages) {
            list.fetchNextPage();
            advance(10);
        }
        EXPECT_FALSE(list.read().hasNextPage);
        const auto listed = ids(list.read());
        EXPECT_EQ(listed.size(), c.listed);
        // Equal sizes of the set and the list mean no thread id was listed twice.
        EXPECT_EQ(std::set<std::string>(listed.begin(), listed.end()).size(), listed.size());
    }
}

// The hide window is 120 s, counted from the hide call at about 10 ms on the clock.
TEST_F(ThreadCacheTest, AHiddenThreadStaysOutOfTheInboxWhileTheServerStillListsItFor120s) {
    fake->folders["inbox"] = threadRun(3);
    fake->folders["archive"] = threadRun(3);
    ThreadListObserver list(cache, {});
    ThreadListObserver archive(cache, inFolder("archive"));
    advance(10);
    // Removal and hiding are separate steps. The removal alone would be undone by the next
    // refetch; the hide keeps t1 out of it.
    cache.removeThreadFromLists(cache.activeAccountId(), "t1");
    cache.refreshPolicy().hide("t1");
    EXPECT_EQ(ids(list.read()), (std::vector<std::string>{"t0", "t2"}));

    // A refetch within the 120 s brings the server's stale copy, which stays out.
    cache.invalidateListsAndThreads();
    // Here the refetch still lists t1, but t1 stays out because it is hidden.
    advance(10);
    EXPECT_EQ(ids(list.read()), (std::vector<std::string>{"t0", "t2"}));
    // Only inbox lists hide: the archive shows what the server says.
    EXPECT_EQ(archive.read().threads.size(), 3u);

    // Once the 120 s are over, the next list from the server brings it back.
    advance(119'900);
    // About 119.93 s after the hide, still inside the window, so t1 stays out.
    cache.invalidateListsAndThreads();
    advance(10);
    EXPECT_EQ(ids(list.read()), (std::vector<std::string>{"t0", "t2"}));
    advance(100);
    cache.invalidateListsAndThreads();
    advance(10);
    // About 120.03 s after the hide the window has passed, and the refetch shows t1 again.
    EXPECT_EQ(ids(list.read()), (std::vector<std::string>{"t0", "t1", "t2"}));
}

// A refetch keeps the old threads visible with fetching set, until the new answer replaces them.
TEST_F(ThreadCacheTest, StaleDataStaysVisibleWhileRefetchingAndAFailureKeepsItWithTheError) {
    fake->folders["inbox"] = threadRun(2);
    ThreadListObserver list(cache, {});
    advance(10);
    fake->folders["inbox"] = threadRun(3);
    cache.invalidateListsAndThreads();
    EXPECT_TRUE(list.read().fetching);
    EXPECT_EQ(list.read().threads.size(), 2u);
    advance(10);
    EXPECT_EQ(list.read().threads.size(), 3u);

    fake->folders.erase("inbox");
    fake->latency = core::Millis{0};
    // A provider that fails every list: swap in through the selector's backend slot.
    class Broken final : public MailProvider {
    public:
        // Every call throws; only the message thrown by fetchThreads is checked below.
        core::Task<MailSession> connect(MailboxCredentials) override { throw NotFoundError(); }
        core::Task<std::vector<Folder>> listFolders() override { throw NotFoundError(); }
        core::Task<std::vector<Thread>> fetchThreads(std::string, std::optional<std::string>, int,
                                                     FetchThreadsOptions) override {
            throw ProviderError("Backend onbereikbaar", "API_ERROR");
        }
        core::Task<Thread> fetchThread(core::ThreadId) override { throw NotFoundError(); }
        core::Task<Mail> fetchMail(core::MailId) override { throw NotFoundError(); }
        core::Task<Mail> sendMail(OutgoingMessage, std::vector<OutgoingFile>,
                                  SendOptions) override {
            throw NotFoundError();
        }
        core::Task<void> markRead(core::MailId, bool) override { throw NotFoundError(); }
        core::Task<void> archive(core::ThreadId) override { throw NotFoundError(); }
        core::Task<void> trash(core::ThreadId) override { throw NotFoundError(); }
        core::Task<void> spam(core::ThreadId) override { throw NotFoundError(); }
        core::Task<void> restoreToInbox(core::ThreadId) override { throw NotFoundError(); }
        core::Task<SpamNewsletterResult> spamNewsletter(core::ThreadId) override {
            throw NotFoundError();
        }
        core::Task<void> addLabel(core::MailId, std::string) override { throw NotFoundError(); }
        core::Task<void> removeLabel(core::MailId, std::string) override { throw NotFoundError(); }
        // Returns an unsubscribe that does nothing, so any subscriber can still call it.
        Unsubscribe subscribeToChanges(MailChangeListener) override {
            return [] {};
        }
    };
    // From here on, every list fetch through the selector goes to the failing provider.
    providers.installBackendProvider(std::make_shared<Broken>());
    cache.invalidateListsAndThreads();
    settle();
    const auto view = list.read();
    // The failed refetch sets the error status and message but keeps the three threads from the
    // last success.
    EXPECT_EQ(view.status, QueryStatus::Error);
    EXPECT_EQ(view.error, "Backend onbereikbaar");
    EXPECT_EQ(view.threads.size(), 3u);
}

TEST_F(ThreadCacheTest, AListIsFreshFor5sAndAThreadFor10s) {
    fake->folders["inbox"] = threadRun(1);
    {
        // The observer is dropped at the closing brace, so the later list calls come from the
        // ensureFresh calls.
        ThreadListObserver list(cache, {});
        advance(10);
    }
    // 4010 ms after the fetch the list is still inside its 5 s, so ensureFresh asks nothing. At
    // 5010 ms it fetches again.
    advance(4'000);
    cache.ensureFresh(inboxKey());
    EXPECT_EQ(fake->listCalls, 1);
    advance(1'000);
    cache.ensureFresh(inboxKey());
    advance(10);
    EXPECT_EQ(fake->listCalls, 2);

    cache.ensureThread("t0");
    advance(10);
    // The thread was fetched at about 5020 ms. Nine seconds on it is still fresh; one more second
    // makes the 10 s and a second fetch.
    advance(9'000);
    cache.ensureThread("t0");
    EXPECT_EQ(fake->count("thread t0"), 1);
    advance(1'000);
    cache.ensureThread("t0");
    EXPECT_EQ(fake->count("thread t0"), 2);
}

TEST_F(ThreadCacheTest, AChangeOfKeyShowsThePreviousListUntilTheNewOneArrives) {
    fake->folders["inbox"] = threadRun(2, "in");
    fake->folders["sent"] = threadRun(1, "out");
    ThreadListObserver list(cache, {});
    advance(10);
    // A new query keeps showing the old key's threads, with fetching set, until the sent folder's
    // answer arrives.
    list.setQuery(inFolder("sent"));
    EXPECT_EQ(ids(list.read()), (std::vector<std::string>{"in0", "in1"}));
    EXPECT_TRUE(list.read().fetching);
    advance(10);
    EXPECT_EQ(ids(list.read()), (std::vector<std::string>{"out0"}));
}

// Three accounts over two connections. The key lists each connection once, c1 and c2.
TEST_F(ThreadCacheTest, TheMergedListingKeepsTheLaterCopyOfAThreadNewestFirstCutTo100) {
    accounts.replaceState(
        {{linked("a1", "a@x.nl", "c1"), linked("a2", "b@x.nl", "c2"), linked("a3", "c@x.nl", "c1")},
         "a1"});
    // "both" is the oldest thread on c1 and the newest on c2. Of the 162 listed, the copy with the
    // later time is kept, which puts it first, and the 161 unique threads are cut to 100.
    auto first = threadRun(80, "x");
    auto second = threadRun(80, "y");
    auto shared = makeThread("both", minutesBefore(500));
    first.push_back(shared);
    shared.lastActiveAt = minutesBefore(0);
    second.insert(second.begin(), shared);
    fake->byConnection["c1"] = first;
    fake->byConnection["c2"] = second;

    ThreadListObserver list(cache, allLinked());
    EXPECT_EQ(describeKey(list.key()), R"(["threads","inbox","all-linked:c1,c2",null])");
    advance(10);
    const auto view = list.read();
    ASSERT_EQ(view.threads.size(), 100u);
    EXPECT_EQ(view.threads[0]->id, "both");
    EXPECT_EQ(view.threads[0]->lastActiveAt, minutesBefore(0));
    for (std::size_t i = 1; i < view.threads.size(); ++i)
        EXPECT_GE(view.threads[i - 1]->lastActiveAt, view.threads[i]->lastActiveAt);

    // Optimistic removal for one account leaves the merged list alone.
    cache.removeThreadFromLists("a1", "both");
    // Optimistic removal by a single account's id leaves the merged listing unchanged.
    EXPECT_EQ(list.read().threads[0]->id, "both");
}

// With only one linked mailbox, the all-linked query sends the same plain inbox request as the
// default query.
TEST_F(ThreadCacheTest, OneLinkedMailboxListsWithAPlainRequest) {
    accounts.replaceState({{linked("a1", "a@x.nl", "c1")}, "a1"});
    fake->folders["inbox"] = threadRun(1);
    ThreadListObserver list(cache, allLinked());
    advance(10);
    EXPECT_EQ(fake->calls, (std::vector<std::string>{"list inbox"}));
}

// The optimistic changes only touch lists of the given account id; an unknown account changes
// nothing.
TEST_F(ThreadCacheTest, RemovingAndMarkingReadTouchOnlyTheListsOfThatAccount) {
    fake->folders["inbox"] = threadRun(3);
    ThreadListObserver list(cache, {});
    advance(10);
    cache.markThreadReadInLists("another-account", "t0");
    EXPECT_EQ(list.read().threads[0]->latestStatus, MailStatus::Unread);
    cache.markThreadReadInLists(cache.activeAccountId(), "t0");
    EXPECT_EQ(list.read().threads[0]->latestStatus, MailStatus::Read);
    cache.removeThreadFromLists("another-account", "t0");
    EXPECT_EQ(list.read().threads.size(), 3u);
    cache.removeThreadFromLists(cache.activeAccountId(), "t0");
    EXPECT_EQ(ids(list.read()), (std::vector<std::string>{"t1", "t2"}));
    // After the removal, findThread no longer returns t0 from the lists.
    EXPECT_FALSE(cache.findThread("t0").has_value());
    EXPECT_EQ(cache.findThread("t2")->id, "t2");
}

// Removing and marking read find a list's threads through an index of it; whatever wrote the
// list after that index was made, they must do what a walk over every thread does.
TEST_F(ThreadCacheTest, RemovingAndMarkingReadAfterEveryKindOfListWriteMatchAWalkOverTheList) {
    using Listed =
        std::pair<std::string, std::optional<MailStatus>>; // a thread's id and latest status
    // Flattens every page in order and keeps duplicates across pages, which is what the indexed
    // changes are compared with.
    auto walk = [&] {
        std::vector<Listed> out;
        // Yields an empty walk when the inbox entry is missing or has no data.
        if (const auto* e = cache.entry(inboxKey()); e && e->data)
            for (const auto& page : std::get<ThreadPages>(*e->data))
                for (const auto& t : page)
                    out.emplace_back(t.id, t.latestStatus);
        return out;
    };
    const auto account = cache.activeAccountId();
    auto pageOf = [](std::vector<Thread> threads) {
        ThreadPages pages;
        pages.emplace_back(threads.begin(), threads.end());
        return pages;
    };
    auto nextPage = [&] {
        cache.fetchNextPage(inboxKey());
        advance(10);
    };
    auto refetch = [&] {
        cache.invalidateListsAndThreads();
        advance(10);
    };
    struct Case {
        const char* name;
        std::function<void()> write;
        std::vector<std::string> targets; // removed, or marked read, afterwards
    };
    const std::vector<Case> cases = {
        {"the next page", nextPage, {"t150", "t3"}},
        {"a next page that lists a thread again",
         [&] {
             // The thread became older on the server between the two pages.
             auto& inbox = fake->folders["inbox"];
             // Making one thread older on the server moves it past the first page, so the next
             // page lists it a second time.
             inbox[50].lastActiveAt = minutesBefore(150);
             std::stable_sort(inbox.begin(), inbox.end(), [](const Thread& a, const Thread& b) {
                 return a.lastActiveAt > b.lastActiveAt;
             });
             nextPage();
         },
         {"t50"}},
        {"a refetch bringing back a removed thread",
         [&] {
             cache.removeThreadFromLists(account, "t5");
             refetch();
         },
         {"t5", "t6"}},
        {"a refetch that leaves out a hidden thread",
         [&] {
             cache.refreshPolicy().hide("t7");
             refetch();
         },
         {"t7", "t8"}},
        {"a refetch of two pages",
         [&] {
             nextPage();
             refetch();
         },
         {"t120", "t2"}},
        {"pages put in place (the stored cache)",
         [&] { cache.setData(inboxKey(), pageOf(threadRun(30, "r")), clock.now()); },
         {"r3", "t3"}},
        {"cleared and fetched again",
         [&] {
             cache.clear();
             advance(10);
         },
         {"t3"}},
        {"an archive and its undo",
         [&] {
             // No shown ids are passed, so no neighbour can be selected.
             ThreadActionTarget archived{*cache.findThread("t4"), {}, ActionOrigin::Keyboard};
             run(actions.perform(TriageAction::Archive, std::move(archived)));
             run(actions.undoLatest());
             advance(10);
         },
         {"t4", "t9"}},
    };
    // Keeps the latest change event, to check how many thread copies each change reported.
    CacheChange lastChange;
    auto listening =
        cache.subscribeToChanges([&](const CacheChange& change) { lastChange = change; });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake->folders["inbox"] = threadRun(250);
        cache.clear();
        ThreadListObserver list(cache, {});
        advance(10);
        // Marking read builds the index before the case's write changes the list.
        cache.markThreadReadInLists(account, "t1"); // the index now describes the first page
        c.write();
        for (const auto& id : c.targets) {
            SCOPED_TRACE(id);
            // Expected result: every copy of the target marked read. A thread listed on two pages
            // must change in both places.
            auto expected = walk();
            std::size_t copies = 0;
            for (auto& listed : expected)
                if (listed.first == id) {
                    listed.second = MailStatus::Read;
                    ++copies;
                }
            cache.markThreadReadInLists(account, id);
            EXPECT_EQ(walk(), expected);
            // The change event reports one entry per changed copy.
            EXPECT_EQ(lastChange.threads.size(), copies);

            // After removal no copy may remain on any page.
            std::erase_if(expected, [&](const Listed& listed) { return listed.first == id; });
            cache.removeThreadFromLists(account, id);
            EXPECT_EQ(walk(), expected);
            EXPECT_EQ(lastChange.kind, CacheChange::Kind::ThreadsRemoved);
            EXPECT_EQ(lastChange.threads.size(), copies);
        }
    }
}

// A mail with only an HTML body.
Mail mailOf(const std::string& id, const std::string& threadId, const std::string& at) {
    Mail m;
    m.id = id;
    m.threadId = threadId;
    m.receivedAt = at;
    m.bodyHtml = "<p>hallo</p>";
    return m;
}

// The ids come newest first; reading the thread mails orders them by received time, so m2, nine
// minutes old, comes first.
TEST_F(ThreadCacheTest, ThreadMailsComeThroughTheMailEntriesOldestFirst) {
    auto thread = makeThread("t0", minutesBefore(1));
    thread.mailIds = {"m2", "m1"};
    fake->mails["m1"] = mailOf("m1", "t0", minutesBefore(5));
    fake->mails["m2"] = mailOf("m2", "t0", minutesBefore(9));
    cache.ensureThreadMails(thread);
    settle();
    advance(20);
    auto mails = cache.readThreadMails("t0");
    ASSERT_TRUE(mails);
    ASSERT_EQ(mails->size(), 2u);
    EXPECT_EQ((*mails)[0].id, "m2");
    EXPECT_TRUE(cache.isFresh(mailKey("m1")));

    // A prefetch of a fresh entry asks nothing.
    const auto callsBefore = fake->calls.size();
    // Both mail entries are fresh, so the prefetch makes no provider call.
    cache.prefetch(thread);
    settle();
    EXPECT_EQ(fake->calls.size(), callsBefore);
    EXPECT_EQ(cache.readThread("t0")->id, "t0");
}

TEST_F(ThreadCacheTest, AProviderWithThreadMailsIsAskedOnceForAll) {
    fake->offerThreadMails = true;
    auto thread = makeThread("t0", minutesBefore(1));
    // The third id carries the local-draft prefix, so it is not asked of the provider.
    thread.mailIds = {"m1", "m2", kLocalDraftMailPrefix.data() + std::string("d1")};
    fake->mails["m1"] = mailOf("m1", "t0", minutesBefore(5));
    fake->mails["m2"] = mailOf("m2", "t0", minutesBefore(3));
    cache.prefetch(thread);
    advance(10);
    // A provider that offers thread mails is asked once for the whole thread instead of once per
    // mail.
    EXPECT_EQ(fake->calls, (std::vector<std::string>{"thread-mails t0"}));
    EXPECT_EQ(cache.readThreadMails("t0")->size(), 2u); // no drafts store: no local draft
}

TEST_F(ThreadCacheTest, ALocalDraftThreadWithoutItsDraftFailsWithTheDraftsMessage) {
    // The id names a local draft thread; with no drafts store, the entry fails without a provider
    // call.
    cache.ensureThread("udraft-thr-d9");
    settle();
    const auto* e = cache.entry(threadKey("udraft-thr-d9", cache.activeAccountId()));
    ASSERT_TRUE(e);
    EXPECT_EQ(e->status, QueryStatus::Error);
    EXPECT_EQ(e->error, "Concept d9 bestaat niet meer");
    EXPECT_TRUE(fake->calls.empty());
}

// A guest: no sign-in and no linked mailbox, so the demo mailbox sits behind the same cache.
TEST(GuestThreadCache, ListsTheDemoInboxAndArchivesThroughTheSameActions) {
    // No accounts backend and no linked mailbox, so the cache lists the demo mailbox, which shows
    // 33 threads in its inbox.
    core::ManualScheduler clock;
    MailProviders providers{clock, ""};
    AccountStore accounts{nullptr, clock};
    ThreadCache cache{clock, MailProviderSelector(providers, {}), accounts};
    frame::ToastStore toasts{clock};
    frame::UiStore ui{nullptr, clock};
    ActionRunner runner{cache, toasts};
    UndoStack undo;
    ThreadActions actions{cache, runner, undo, toasts, ui};

    ThreadListObserver inbox(cache, {});
    clock.advance(core::Millis{30});
    ASSERT_EQ(inbox.read().threads.size(), 33u);
    const auto first = *inbox.read().threads.front();
    // blockOn drives the virtual clock until the archive finishes. The demo mailbox then lists the
    // thread in its archive folder.
    core::blockOn(clock, actions.perform(TriageAction::Archive,
                                         {first, {first.id}, ActionOrigin::ReadingPane}));
    EXPECT_EQ(inbox.read().threads.size(), 32u);
    EXPECT_EQ(toasts.toasts().back().message, "Gearchiveerd — Z om ongedaan te maken");
    ThreadListObserver archive(cache, inFolder("archive"));
    clock.advance(core::Millis{30});
    ASSERT_EQ(archive.read().threads.size(), 1u);
    EXPECT_EQ(archive.read().threads[0]->id, first.id);
}

TEST(NeedsContentRefetch, FollowsTheInlineImageAndAttachmentRules) {
    struct Case {
        const char* html;
        bool mailHasAttachment;
        bool attachmentHasContentId;
        bool threadHasAttachments;
        bool expected;
    } cases[] = {
        {"<p>hoi</p>", false, false, false, false},
        {"<img src=\"CID:logo\">", false, false, false, true},
        {"<p>hoi</p>", false, false, true, true},
        {"<img src=\"cid:logo\">", true, false, true, true},
        {"<img src=\"cid:logo\">", true, true, true, false},
        {"<p>hoi</p>", true, false, true, false},
    };
    for (const auto& c : cases) {
        Mail m;
        m.bodyHtml = c.html;
        if (c.mailHasAttachment) {
            AttachmentMeta a;
            if (c.attachmentHasContentId)
                a.contentId = "logo";
            m.attachments.push_back(a);
        }
        Thread t;
        t.hasAttachments = c.threadHasAttachments;
        EXPECT_EQ(needsContentRefetch(m, t), c.expected) << c.html;
    }
}

} // namespace
} // namespace parvel::mail::testing
