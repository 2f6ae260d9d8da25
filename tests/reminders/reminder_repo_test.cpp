// Where reminders are kept, in virtual time over a backend the test writes: the local entry and
// what survives a restart, the demo reminders of guests, the merge with the server, and unsent
// changes that are retried and never lost.
#include "tests/reminders/reminder_fakes.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace parvel::reminders::testing {
namespace {

using S = ReminderState;
using nlohmann::json;

std::vector<std::string> idsOf(const std::vector<Reminder>& reminders) {
    std::vector<std::string> ids;
    for (const auto& r : reminders)
        ids.push_back(r.id);
    return ids;
}

class Repo : public ReminderHarness {
protected:
    Reminder manual(std::string id, S state = S::Pending) const {
        return makeReminder(std::move(id), state, ReminderSource::Manual, "t1",
                            isoAfter(clock, 3'600'000));
    }
    void hydrate() {
        core::spawn(repo->hydrateFromServer());
        clock.runUntilIdle();
    }
    json localEntry() const { return json::parse(storage.get(kRemindersKey).value_or("null")); }
};

TEST_F(Repo, TheLocalEntryKeepsWhatReadsAsAReminder) {
    const std::vector<std::pair<const char*, std::vector<std::string>>> cases = {
        {R"({"id":"rem-1"})", {}},
        {"niet eens json", {}},
        {R"([{"id":"rem-1","targetId":"t1","returnAt":"x","state":"pending"}, {"targetId":"t2"},
             null, 7, {"id":"rem-seed-001"}, {"id":"rem-2","state":"nonsense"},
             {"id":"rem-3","targetId":"t3"}])",
         {"rem-1", "rem-3"}},
    };
    for (const auto& [value, expected] : cases) {
        SCOPED_TRACE(value);
        storage.set(kRemindersKey, value);
        EXPECT_EQ(idsOf(readLocalReminders(storage)), expected);
    }
}

TEST_F(Repo, ChangesSurviveARestartInInsertionOrder) {
    repo->upsert(manual("rem-2"));
    repo->upsert(manual("rem-1"));
    repo->upsert(manual("rem-2", S::Returned)); // replaced in place
    open();
    EXPECT_EQ(idsOf(repo->list()), (std::vector<std::string>{"rem-2", "rem-1"}));
    EXPECT_EQ(repo->get("rem-2")->state, S::Returned);
    EXPECT_EQ(idsOf(repo->forTarget("thread", "t1")), (std::vector<std::string>{"rem-2", "rem-1"}));
    EXPECT_EQ(backend.puts, (std::vector<std::string>{"rem-2", "rem-1", "rem-2"}));
}

TEST_F(Repo, GuestsSeeTheDemoRemindersWhichAreNeverKeptOrSent) {
    userId.reset();
    open();
    EXPECT_EQ(idsOf(store->reminders()),
              (std::vector<std::string>{"rem-seed-001", "rem-seed-002"}));
    const auto demo = repo->get("rem-seed-002").value();
    EXPECT_EQ(demo.source, ReminderSource::Auto);
    EXPECT_EQ(demo.confidence, 78);
    EXPECT_EQ(demo.targetId, "thr-019");
    repo->upsert(manual("rem-1")); // a guest's own reminder is kept locally, not sent
    EXPECT_EQ(localEntry().size(), 1u);
    EXPECT_TRUE(backend.puts.empty());

    EXPECT_EQ(store->removeMany({"rem-seed-001", "rem-1", "unknown"}), 1);
    EXPECT_EQ(idsOf(store->reminders()), (std::vector<std::string>{"rem-seed-002", "rem-1"}));

    userId = "user-1"; // signs in
    hydrate();
    EXPECT_EQ(idsOf(repo->list()), std::vector<std::string>{"rem-1"});
    EXPECT_TRUE(repo->serverHydratedFlag());
    for (const auto& r : localEntry())
        EXPECT_FALSE(isDemoReminderId(r.at("id").get<std::string>()));
}

TEST_F(Repo, MergeKeepsLocalWorkTheServerNeverGot) {
    struct Case {
        const char* what;
        std::optional<S> local;
        std::optional<S> server;
        std::optional<S> after;
        bool sent;
    };
    const std::vector<Case> cases = {
        {"local active, server cancelled: local stays and is sent again", S::Pending,
         S::CancelledUser, S::Pending, true},
        {"returned here, replied on the server", S::Returned, S::CancelledReplied, S::Returned,
         true},
        {"local cancelled, server active: the server wins", S::CancelledUser, S::Pending,
         S::Pending, false},
        {"both active: the server's copy", S::Pending, S::Returned, S::Returned, false},
        {"only on the server: added", std::nullopt, S::Pending, S::Pending, false},
        {"only here: kept, not sent", S::Pending, std::nullopt, S::Pending, false},
    };
    std::vector<std::string> expectedSent;
    json local = json::array();
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto id = "rem-" + std::to_string(i);
        if (cases[i].local)
            local.push_back(manual(id, *cases[i].local));
        if (cases[i].server)
            backend.server.push_back(manual(id, *cases[i].server));
        if (cases[i].sent)
            expectedSent.push_back(id);
    }
    backend.server.push_back(manual("rem-seed-002")); // a demo id never comes in
    storage.set(kRemindersKey, local.dump());
    open();

    hydrate();
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].what);
        EXPECT_EQ(repo->get("rem-" + std::to_string(i))->state, *cases[i].after);
    }
    EXPECT_FALSE(repo->get("rem-seed-002"));
    EXPECT_EQ(backend.puts, expectedSent);
    EXPECT_TRUE(repo->serverHydratedFlag());
}

TEST_F(Repo, AFailedMergeChangesNothing) {
    repo->upsert(manual("rem-1"));
    backend.server = {manual("rem-1", S::CancelledUser), manual("rem-2")};
    backend.failFetches = 1;
    hydrate();
    EXPECT_FALSE(repo->serverHydratedFlag());
    EXPECT_EQ(idsOf(repo->list()), std::vector<std::string>{"rem-1"});
    EXPECT_EQ(repo->get("rem-1")->state, S::Pending);
}

TEST_F(Repo, AnUnsentChangeIsRetriedAndWinsOverTheServersOlderCopy) {
    auto r = manual("rem-1");
    repo->upsert(r);
    ASSERT_EQ(backend.puts.size(), 1u);
    // Snoozed to a new time while the backend fails.
    backend.failPuts = 2;
    r.returnAt = isoAfter(clock, 7'200'000);
    repo->upsert(r);
    EXPECT_EQ(repo->unsentIds(), std::set<std::string>{"rem-1"});
    EXPECT_TRUE(repo->retryPlanned());

    open(); // a restart before the retry: the unsent record is kept too
    EXPECT_EQ(repo->unsentIds(), std::set<std::string>{"rem-1"});
    hydrate(); // the server's copy is older: the local one stays and is sent (fails once more)
    EXPECT_EQ(repo->get("rem-1")->returnAt, r.returnAt);
    EXPECT_EQ(repo->unsentIds(), std::set<std::string>{"rem-1"});

    clock.advance(kFirstSyncRetry);
    EXPECT_TRUE(repo->unsentIds().empty());
    EXPECT_EQ(backend.server.back().returnAt, r.returnAt);
    open();
    EXPECT_TRUE(repo->unsentIds().empty());
}

TEST_F(Repo, AnotherUsersUnsentChangesAreNeverSent) {
    backend.failPuts = 1;
    repo->upsert(manual("rem-1"));
    ASSERT_EQ(repo->unsentIds().size(), 1u);
    userId = "user-2";
    hydrate();
    EXPECT_TRUE(repo->unsentIds().empty());
    repo->retryUnsent();
    EXPECT_TRUE(backend.puts.empty());
}

// Two people on one profile: the second never sees or triggers the first one's reminders, and
// the first gets them back from the server when signing in again.
TEST_F(Repo, AnotherUsersRemindersLeaveWhenADifferentUserSignsIn) {
    hydrate();
    repo->upsert(manual("rem-1"));
    userId = "user-2";
    backend.server.clear();
    hydrate();
    EXPECT_TRUE(repo->list().empty());
    EXPECT_EQ(localEntry(), json::array());
    open(); // and after a restart
    EXPECT_TRUE(repo->list().empty());

    backend.server = {manual("rem-1")};
    userId = "user-1";
    hydrate();
    EXPECT_EQ(idsOf(repo->list()), std::vector<std::string>{"rem-1"});
}

// A sign-out or a change of user takes effect at once, not only when the next merge comes
// through: until then the previous user's reminders would be counted and brought back.
TEST_F(Repo, ASignOutLeavesNothingOfTheUserButTheirUnsentChanges) {
    repo->followUser("user-1");
    repo->upsert(makeReminder("rem-due", S::Pending, ReminderSource::Manual, "t1",
                              isoAfter(clock, -60'000)));
    backend.failPuts = 1;
    repo->upsert(manual("rem-offline"));
    ASSERT_EQ(repo->unsentIds(), std::set<std::string>{"rem-offline"});

    userId.reset();
    repo->followUser(std::nullopt);
    EXPECT_TRUE(store->reminders().empty());
    EXPECT_EQ(idsOf(readLocalReminders(storage)), std::vector<std::string>{"rem-offline"});
    EXPECT_EQ(loop->checkDueReminders(), 0);

    // The same user is back: the unsent change is there before the server answers, then sent.
    userId = "user-1";
    repo->followUser("user-1");
    EXPECT_EQ(idsOf(repo->list()), std::vector<std::string>{"rem-offline"});
    backend.server = {manual("rem-due")};
    hydrate();
    EXPECT_EQ(idsOf(repo->list()), (std::vector<std::string>{"rem-offline", "rem-due"}));
    EXPECT_TRUE(repo->unsentIds().empty());
}

TEST_F(Repo, AnotherUserSigningInNeverSeesOrTriggersThePreviousUsersReminders) {
    repo->followUser("user-1");
    backend.failPuts = 1;
    repo->upsert(makeReminder("rem-due", S::Pending, ReminderSource::Manual, "t1",
                              isoAfter(clock, -60'000)));
    const auto countAll = [](std::string_view) { return true; };
    ASSERT_EQ(store->counts(countAll).myThreadCount, 1);

    for (const bool restart : {false, true}) {
        SCOPED_TRACE(restart ? "after a restart" : "in the same run");
        if (restart) {
            userId = "user-1";
            open();
            repo->followUser("user-1");
            backend.failPuts = 1;
            repo->upsert(manual("rem-due"));
        }
        const auto sentBefore = backend.puts.size();
        userId = "user-2";
        repo->followUser("user-2"); // before any merge
        EXPECT_TRUE(store->reminders().empty());
        EXPECT_EQ(store->counts(countAll).myThreadCount, 0);
        EXPECT_EQ(loop->checkDueReminders(), 0);
        EXPECT_TRUE(env.restored.empty());
        EXPECT_TRUE(readLocalReminders(storage).empty());
        EXPECT_TRUE(repo->unsentIds().empty());
        repo->retryUnsent();
        clock.runUntilIdle();
        EXPECT_EQ(backend.puts.size(), sentBefore); // never sent under the other user's name
    }
}

} // namespace
} // namespace parvel::reminders::testing
