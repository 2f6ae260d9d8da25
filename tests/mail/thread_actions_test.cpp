// The action runner and the thread actions over a scripted provider, in virtual time: throttled
// retries, roll-back, undo, the notices, the bulk pacing and the archive after labelling.
#include "tests/mail/cache_fixture.hpp"

namespace parvel::mail::testing {
namespace {

// Fixture with four inbox threads, t0 to t3, and a list observer on the default query. The
// observer already holds the first listing when each test begins.
class ThreadActionsTest : public CacheFixture {
protected:
    // The 10 ms advance lets the scripted provider's first list answer land. Without it, the tests
    // that read the list or call target at once would see an empty list.
    ThreadActionsTest() {
        fake->folders["inbox"] = threadRun(4);
        list = std::make_unique<ThreadListObserver>(cache, ThreadListQuery{});
        advance(10);
    }
    // Pairs the cached thread with the ids the list shows now, which is what the action uses to
    // pick a neighbour. findThread is dereferenced, so the id must already be cached.
    ThreadActionTarget target(const std::string& id) {
        std::vector<std::string> shown = ids(list->read());
        return {*cache.findThread(id), shown, ActionOrigin::ReadingPane};
    }
    // Starts an action and leaves it running on the virtual clock.
    void start(TriageAction kind, const std::string& id) {
        // Spawned, not awaited. settle runs the ready work without moving the clock, so the
        // optimistic removal is visible while the provider call is still pending.
        core::spawn(actions.perform(kind, target(id)));
        settle();
    }
    std::unique_ptr<ThreadListObserver> list;
    // The inbox as expected after t1 leaves it optimistically.
    std::vector<std::string> inboxWithout1{"t0", "t2", "t3"};
};

// The list and the selection change before the provider answers. The notice and the undo entry
// only appear once the clock has moved.
TEST_F(ThreadActionsTest, ArchiveLeavesTheListAtOnceSelectsTheNeighbourAndOffersUndo) {
    ui.selectThread("t1");
    start(TriageAction::Archive, "t1");
    EXPECT_EQ(ids(list->read()), inboxWithout1);
    EXPECT_EQ(ui.state().selectedThreadId, "t2");
    advance(10);
    EXPECT_EQ(toastTexts(), (std::vector<std::string>{"Gearchiveerd — Z om ongedaan te maken"}));
    ASSERT_EQ(undo.entries().size(), 1u);
    // The id's timestamp is the clock after the 10 ms advance, not the moment the action was
    // started.
    EXPECT_EQ(undo.entries()[0].id, "archive-t1-" + std::to_string(core::epochMillis(clock.now())));
    EXPECT_EQ(undo.entries()[0].description, "\"Onderwerp t1\" gearchiveerd");
    // A finished action opens the cache's quiet period; the change-event test below shows its
    // effect on refreshes.
    EXPECT_TRUE(cache.refreshPolicy().inQuietPeriod());

    // Undo asks the provider to restore and puts the selection back on t1. The list itself only
    // shows t1 again after the refetch that the following advance lets land.
    run(actions.undoLatest());
    EXPECT_EQ(fake->count("restore t1"), 1);
    EXPECT_EQ(ui.state().selectedThreadId, "t1");
    EXPECT_EQ(toastTexts().back(), "Ondaan: \"Onderwerp t1\" gearchiveerd");
    advance(10);
    EXPECT_EQ(ids(list->read()), (std::vector<std::string>{"t0", "t1", "t2", "t3"}));
}

// The failure string carries the server's requested wait of seven seconds. Only one failure is
// queued, so the second archive call succeeds.
TEST_F(ThreadActionsTest, ThrottledArchiveWaitsTheRequestedSevenSecondsWithOneNotice) {
    fake->actionFailures = {"OUTLOOK_THROTTLED:7:ApplicationThrottled"};
    start(TriageAction::Archive, "t1");
    advance(10);
    EXPECT_EQ(toastTexts(), (std::vector<std::string>{
                                "Wordt op de achtergrond archiveren — Outlook is even druk."}));
    EXPECT_EQ(fake->count("archive"), 1);
    // Meanwhile the server keeps listing the thread; it stays out.
    cache.invalidateListsAndThreads();
    // The clock is now 6990 ms past the start, still short of the seven seconds, so no second call
    // has been made. The t1 from the refetch above stays hidden.
    advance(6'980);
    EXPECT_EQ(fake->count("archive"), 1);
    EXPECT_EQ(ids(list->read()), inboxWithout1);
    // At 7020 ms the retry has been made and succeeded. The success notice and a single undo entry
    // follow it, as for an unthrottled archive.
    advance(30);
    EXPECT_EQ(fake->count("archive"), 2);
    EXPECT_EQ(ids(list->read()), inboxWithout1);
    EXPECT_EQ(toastTexts().back(), "Gearchiveerd — Z om ongedaan te maken");
    EXPECT_EQ(undo.entries().size(), 1u);
}

// Eight failures are queued, so every attempt fails and the action gives up after the eighth.
TEST_F(ThreadActionsTest, A429IsRetriedAfter3And6And12sAndRolledBackAfterTheEighthFailure) {
    // Zero latency makes each attempt land on a whole virtual second, so the per-second sampling
    // below records exact seconds.
    fake->latency = core::Millis{0};
    fake->actionFailures.assign(8, "Graph error (429)");
    ui.selectThread("t1");
    const auto began = clock.now();
    std::vector<long long> attempts;
    start(TriageAction::Archive, "t1");
    // Steps the clock one second at a time and records the second of each new archive call. The
    // 260 s bound ends the loop if the attempts never reach eight.
    for (int second = 0; second <= 260 && attempts.size() < 8; ++second) {
        // A while rather than an if, so that two calls within the same second would both be
        // recorded.
        while (static_cast<int>(attempts.size()) < fake->count("archive"))
            attempts.push_back((clock.now() - began).count() / 1000);
        if (attempts.size() < 8)
            advance(1'000);
    }
    // The gaps are 3, 6, 12, 24, 48, 60 and 60 s. The wait doubles from three seconds and stops
    // growing at sixty: 48 doubled would be 96, but the next gap is 60.
    EXPECT_EQ(attempts, (std::vector<long long>{0, 3, 9, 21, 45, 93, 153, 213}));
    // After the eighth failure the roll-back puts t1 back in the list and restores the selection.
    // It ends with the give-up notice and leaves no undo entry.
    settle();
    EXPECT_EQ(ids(list->read()), (std::vector<std::string>{"t0", "t1", "t2", "t3"}));
    EXPECT_EQ(ui.state().selectedThreadId, "t1");
    const auto texts = toastTexts();
    EXPECT_EQ(std::count(texts.begin(), texts.end(),
                         "Wordt op de achtergrond archiveren — Outlook is even druk."),
              0); // shown once at the start, gone after its 4.8 s
    EXPECT_EQ(texts.back(), "Outlook is even druk — probeer het zo meteen opnieuw.");
    EXPECT_TRUE(undo.entries().empty());
}

// A failure without a throttle marker is not retried. The provider's message is shown as is.
TEST_F(ThreadActionsTest, AServerErrorRollsBackAtOnceWithoutRetry) {
    fake->actionFailures = {"Interne serverfout"};
    ui.selectThread("t1");
    start(TriageAction::Trash, "t1");
    EXPECT_EQ(ids(list->read()), inboxWithout1);
    advance(10);
    EXPECT_EQ(fake->count("trash"), 1);
    // The roll-back has already restored the selection, and t1 is not on the hidden list.
    EXPECT_EQ(ui.state().selectedThreadId, "t1");
    EXPECT_EQ(toastTexts(), (std::vector<std::string>{"Interne serverfout"}));
    EXPECT_FALSE(cache.refreshPolicy().isHidden("t1"));
    advance(10); // the immediate refresh brings it back
    EXPECT_EQ(ids(list->read()), (std::vector<std::string>{"t0", "t1", "t2", "t3"}));
    // A minute later there has still been only the single trash call, so no delayed retry was
    // scheduled.
    advance(60'000);
    EXPECT_EQ(fake->count("trash"), 1);
}

// Each row pairs an action with its notice text, its notice duration in ms and its undo
// description. The durations differ per action.
TEST_F(ThreadActionsTest, NoticesAndUndoDescriptionsPerAction) {
    struct Case {
        TriageAction kind;
        const char* notice;
        long long duration;
        const char* description;
    } cases[] = {
        {TriageAction::Trash, "Verwijderd — Z om ongedaan te maken", 4'000,
         "\"Onderwerp t0\" verwijderd"},
        {TriageAction::Spam,
         "Spam — thread staat bij je provider in Junk/Spam (helpt filter trainen)", 4'200,
         "\"Onderwerp t0\" als spam gemarkeerd"},
        {TriageAction::SpamNewsletter,
         "Naar spam gezet. Afmelding niet gelukt (List-Unsubscribe gaf 404).", 5'800,
         "\"Onderwerp t0\" als reclame gemeld"},
    };
    for (const auto& c : cases) {
        // Each case acts on t0, so the undo and the refetch at the end of the loop must bring t0
        // back before the next row runs.
        run(actions.perform(c.kind, target("t0")));
        ASSERT_FALSE(toasts.toasts().empty());
        EXPECT_EQ(toasts.toasts().back().message, c.notice);
        EXPECT_EQ(toasts.toasts().back().durationMs.count(), c.duration);
        EXPECT_EQ(undo.entries().back().description, c.description);
        run(actions.undoLatest());
        advance(10);
    }
}

// With an empty undo stack, undoLatest shows a two-second notice instead of calling the provider.
TEST_F(ThreadActionsTest, UndoWithNothingToUndoAndAFailedRestoreSaySo) {
    run(actions.undoLatest());
    EXPECT_EQ(toastTexts(), (std::vector<std::string>{"Niets om ongedaan te maken"}));
    EXPECT_EQ(toasts.toasts().back().durationMs.count(), 2'000);

    run(actions.perform(TriageAction::Archive, target("t2")));
    // Queued after the archive has finished, so only the restore call fails.
    fake->actionFailures = {"Herstellen geweigerd"};
    run(actions.undoLatest());
    EXPECT_EQ(toastTexts().back(), "Herstellen geweigerd");
    // rfind with position 0 is a prefix test: no notice may start with the undo-success wording.
    for (const auto& text : toastTexts())
        EXPECT_EQ(text.rfind("Ondaan", 0), std::string::npos) << text;
}

// Two archives each leave a notice with its own undo entry; front() is the notice of the t0
// archive.
TEST_F(ThreadActionsTest, TheNoticesUndoButtonUndoesItsOwnActionOnce) {
    run(actions.perform(TriageAction::Archive, target("t0")));
    run(actions.perform(TriageAction::Archive, target("t2")));
    const auto first = toasts.toasts().front().id;
    // Undoing through the notice restores only t0 and removes only t0's undo entry, leaving t2's
    // as the latest.
    toasts.runUndo(first);
    settle();
    advance(10);
    EXPECT_EQ(fake->count("restore t0"), 1);
    EXPECT_EQ(fake->count("restore t2"), 0);
    ASSERT_EQ(undo.entries().size(), 1u);
    EXPECT_EQ(undo.entries()[0].description, "\"Onderwerp t2\" gearchiveerd");
}

// A thread with an emptied subject is described with the fallback word "Mail".
TEST_F(ThreadActionsTest, FromTheKeyboardAnEmptySubjectReadsMail) {
    auto t = target("t3");
    t.thread.subject.clear();
    t.origin = ActionOrigin::Keyboard;
    run(actions.perform(TriageAction::Archive, t));
    EXPECT_EQ(undo.entries().back().description, "\"Mail\" gearchiveerd");
    EXPECT_EQ(ui.state().selectedThreadId, "t2"); // the last row: the previous one
}

// Only the second queued failure carries a message, so of the three archives only t1 fails, and
// the bulk run goes on past it.
TEST_F(ThreadActionsTest, BulkRemovesEachAfter160msAndPaces70msBetween) {
    fake->latency = core::Millis{0};
    fake->actionFailures = {"", "Kapot"};
    std::vector<std::string> timeline;
    const auto began = clock.now();
    // Elapsed virtual ms since the start, used as the timeline prefix.
    auto at = [&] { return std::to_string((clock.now() - began).count()); };
    ThreadActionHooks hooks;
    hooks.markRemoving = [&](const std::string& id, bool on) {
        timeline.push_back(at() + (on ? " mark " : " unmark ") + id);
    };
    // A second ThreadActions built with the hooks, sharing the fixture's cache, runner, undo
    // stack, toasts and ui.
    ThreadActions paced(cache, runner, undo, toasts, ui, hooks);
    std::vector<std::pair<int, int>> progress;
    auto outcome = run(paced.runBulk(
        cache.activeAccountId(), {"t0", "t1", "t2"},
        [this](std::string id) { return cache.providers().threads().archive(core::ThreadId(id)); },
        [&](int done, int total) { progress.emplace_back(done, total); }));
    // Each thread is marked, then unmarked 160 ms later, and the next one is marked 70 ms after
    // that: 0 and 160, then 230 and 390, then 460 and 620.
    EXPECT_EQ(timeline,
              (std::vector<std::string>{"0 mark t0", "160 unmark t0", "230 mark t1",
                                        "390 unmark t1", "460 mark t2", "620 unmark t2"}));
    EXPECT_EQ(outcome.succeeded, (std::vector<std::string>{"t0", "t2"}));
    EXPECT_EQ(outcome.failed, (std::vector<std::string>{"t1"}));
    // Progress counts every finished thread, failed or not, against the total of three.
    EXPECT_EQ(progress, (std::vector<std::pair<int, int>>{{1, 3}, {2, 3}, {3, 3}}));
    advance(10);
    // t0 and t2 were archived, while t1 failed and stays listed.
    EXPECT_EQ(ids(list->read()), (std::vector<std::string>{"t1", "t3"}));
}

TEST_F(ThreadActionsTest, LabellingInTheInboxArchivesInTheBackground) {
    // Labelling from a folder other than inbox leaves all four inbox threads listed.
    actions.archiveAfterLabelling("sent", {"t0"});
    EXPECT_EQ(list->read().threads.size(), 4u);
    // From the inbox, both threads leave the list at once. Their archive calls follow in the
    // background and have both been made after 30 ms.
    actions.archiveAfterLabelling("inbox", {"t0", "t3"});
    EXPECT_EQ(ids(list->read()), (std::vector<std::string>{"t1", "t2"}));
    advance(30);
    EXPECT_EQ(fake->count("archive"), 2);
}

TEST_F(ThreadActionsTest, AfterMarkingTheLatestMailReadTheListsFollow) {
    auto thread = *cache.findThread("t0");
    // Marking the thread's latest mail read updates the cached list entry and sends one read call
    // for that mail.
    run(actions.markMailRead(thread, "t0-m1"));
    EXPECT_EQ(list->read().threads[0]->latestStatus, MailStatus::Read);
    EXPECT_EQ(fake->calls.back(), "read t0-m1");
}

// Ten change events 100 ms apart, plus three quiet seconds, cause only two list calls.
TEST_F(ThreadActionsTest, ChangeEventsRefreshThrottledAndNotDuringTheQuietPeriod) {
    const int before = fake->listCalls;
    for (int i = 0; i < 10; ++i) {
        fake->emitChange();
        advance(100);
    }
    advance(3'000);
    EXPECT_EQ(fake->listCalls - before, 2);

    // Right after an action, a change event triggers no list call for 13 s. The one refresh comes
    // between 13 and 14.1 s.
    run(actions.perform(TriageAction::Archive, target("t1")));
    const int afterAction = fake->listCalls;
    fake->emitChange();
    advance(13'000);
    EXPECT_EQ(fake->listCalls, afterAction);
    advance(1'100);
    EXPECT_EQ(fake->listCalls, afterAction + 1);
}

} // namespace
} // namespace parvel::mail::testing
