// The repository over real HTTP against the stand-in backend: a reminder set here is on the
// server, a fresh profile gets it back, and a change the server refused is sent again.
#include "tests/backend/backend_fixture.hpp"

#include "core/block_on.hpp"
#include "core/key_value_store.hpp"
#include "reminders/reminder_repo.hpp"
#include "session/backend_client.hpp"
#include "session/bearer_interceptor.hpp"

#include <gtest/gtest.h>

#include <set>

namespace parvel::testing {
namespace {

using nlohmann::json;
using reminders::Reminder;
using reminders::ReminderRepo;
using reminders::ReminderState;

// Members are built in declaration order: the backend server starts, a user is registered on it,
// and then the HTTP client and reminder client are layered over one profile store.
class ReminderRepoOverBackend : public ::testing::Test {
protected:
    BackendServerThread server;
    BackendApi api{server.baseUrl()};
    TestUser user = api.registerUser("noor@voorbeeld.nl");
    core::GlibScheduler scheduler;
    core::HttpClient http{scheduler};
    core::MemoryKeyValueStore profile;
    session::BackendClient client{http, profile, server.baseUrl()};
    reminders::BackendReminderClient backend{client};

    // The token goes into profile first, so every request from client carries the registered
    // user's bearer token.
    void SetUp() override {
        profile.set("parvel_session_token", user.token);
        session::installBearerInterceptor(http, profile, server.baseUrl());
    }
    // Each repo gets the storage passed in but shares one backend and scheduler, so two storages
    // act as two profiles of the same signed-in account.
    std::unique_ptr<ReminderRepo> openRepo(core::KeyValueStore& storage) {
        return std::make_unique<ReminderRepo>(storage, backend, scheduler, [] {
            return reminders::ReminderSession{std::string("user")};
        });
    }
    // Due one hour (3'600'000 ms) after the scheduler's current time, with the default source.
    Reminder snooze(std::string id) const {
        Reminder r;
        r.id = std::move(id);
        r.targetId = "gmail:c1:thr-7";
        r.returnAt = core::toIsoString(scheduler.now() + core::Millis{3'600'000});
        r.createdAt = core::toIsoString(scheduler.now());
        r.reminderText = "morgen 9u";
        return r;
    }
    // Reads the server's list through the control endpoint, bypassing the repository.
    json onServer() const {
        return api.control("GET", "/reminders?email=noor%40voorbeeld.nl").at("reminders");
    }
    // Runs the scheduler for up to 5000 ms until nothing is unsent; false means the wait timed
    // out.
    bool settled(ReminderRepo& repo) {
        return waitUntil(
            scheduler, [&] { return repo.unsentIds().empty(); }, core::Millis{5000});
    }
};

TEST_F(ReminderRepoOverBackend, AFreshProfileGetsTheRemindersBack) {
    core::MemoryKeyValueStore firstProfile;
    auto repo = openRepo(firstProfile);
    const auto reminder = snooze("rem-1765800000000");
    const std::string autoId = "auto-gmail:c1:msg/9-1765800000001"; // needs encoding
    auto waiting = snooze(autoId);
    waiting.source = reminders::ReminderSource::Auto;
    repo->upsert(reminder);
    repo->upsert(waiting);
    ASSERT_TRUE(settled(*repo));
    // The two changes travel at once, so the server may list them in either order.
    const auto ids = [](const json& list) {
        std::set<std::string> out;
        for (const auto& r : list)
            out.insert(r.at("id").get<std::string>());
        return out;
    };
    // Compared as sets because the server's order is not fixed.
    ASSERT_EQ(ids(onServer()), (std::set<std::string>{reminder.id, autoId}));

    core::MemoryKeyValueStore freshProfile;
    auto fresh = openRepo(freshProfile);
    EXPECT_TRUE(fresh->list().empty());
    // blockOn drives the scheduler until the merge has finished.
    core::blockOn(scheduler, fresh->hydrateFromServer());
    EXPECT_TRUE(fresh->serverHydratedFlag());
    ASSERT_EQ(fresh->list().size(), 2u);
    // Compared as their JSON, so a difference reads as text.
    EXPECT_EQ(json(fresh->get(reminder.id).value_or(Reminder{})), json(reminder));
    EXPECT_EQ(json(fresh->get(autoId).value_or(Reminder{})), json(waiting));
    // The merge also writes the fetched reminders into the fresh profile's local entry.
    EXPECT_TRUE(freshProfile.get(reminders::kRemindersKey).has_value());
}

TEST_F(ReminderRepoOverBackend, ARefusedChangeIsSentAgainAndAFailedMergeKeepsMemory) {
    core::MemoryKeyValueStore storage;
    auto repo = openRepo(storage);
    auto reminder = snooze("rem-1");
    repo->upsert(reminder);
    ASSERT_TRUE(settled(*repo));

    // The next single PUT on any reminder answers 503.
    api.control("POST", "/faults",
                {{"method", "PUT"}, {"path", "/reminders/*"}, {"status", 503}, {"times", 1}});
    reminder = reminders::transitionReminder(reminder, ReminderState::Returned, std::nullopt,
                                             scheduler.now());
    repo->upsert(reminder);
    // Waits only until a retry is planned, so the refused change is still unsent when it is
    // checked next.
    ASSERT_TRUE(waitUntil(
        scheduler, [&] { return repo->retryPlanned(); }, core::Millis{5000}));
    EXPECT_EQ(repo->unsentIds().size(), 1u);
    // The server still holds the first, pending version.
    EXPECT_EQ(onServer()[0].at("state"), "pending");

    api.control("POST", "/faults",
                {{"method", "GET"},
                 {"path", "/reminders"},
                 {"status", 500},
                 {"body", R"({"error":"kapot"})"},
                 {"times", 1}});
    // The next GET of the list answers 500: the merge fails, the flag stays false and the local
    // Returned state is kept.
    core::blockOn(scheduler, repo->hydrateFromServer());
    EXPECT_FALSE(repo->serverHydratedFlag());
    EXPECT_EQ(repo->get("rem-1")->state, ReminderState::Returned);

    core::blockOn(scheduler, repo->hydrateFromServer()); // the server's "pending" is older
    EXPECT_EQ(repo->get("rem-1")->state, ReminderState::Returned);
    // The planned retry then sends the Returned version, which the server now lists.
    ASSERT_TRUE(settled(*repo));
    EXPECT_EQ(onServer()[0].at("state"), "returned");
}

} // namespace
} // namespace parvel::testing
