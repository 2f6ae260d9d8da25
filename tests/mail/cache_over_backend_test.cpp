// The thread cache and its actions over the real backend provider and the stand-in backend, on
// loopback: what the user sees when the server throttles, fails or answers, end to end.
#include "core/key_value_store.hpp"
#include "core/log.hpp"
#include "core/manual_scheduler.hpp"
#include "frame/state/toast_store.hpp"
#include "frame/state/ui_store.hpp"
#include "mail/account_store.hpp"
#include "mail/action_runner.hpp"
#include "mail/backend_mail_provider.hpp"
#include "mail/provider_choice.hpp"
#include "mail/thread_actions.hpp"
#include "mail/thread_cache.hpp"
#include "session/bearer_interceptor.hpp"
#include "session/session_token.hpp"

#include "tests/backend/backend_fixture.hpp"
#include "tests/support/virtual_loop.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace parvel::mail {
namespace {

using nlohmann::json;

// Runs a real backend server thread and a real BackendMailProvider over HTTP. A single local
// account is tied to the mailbox connection the server links for the registered user. Everything
// on the client side runs on a ManualScheduler that the virtual loop drives together with the HTTP
// client.
class CacheOverBackendTest : public ::testing::Test {
protected:
    CacheOverBackendTest() {
        // Log output is discarded for the test's lifetime, and the destructor restores the default
        // sink.
        core::setLogSink([](core::LogLevel, std::string_view) {});
        // The token is written into the store before the interceptor is installed, so the
        // interceptor can attach it to requests sent to the server's base URL.
        session::SessionToken(store).write(user.token);
        session::installBearerInterceptor(http, store, server.baseUrl());
        Account account;
        account.id = "acc-1";
        account.email = "mila@werk.nl";
        account.providerType = AccountProviderType::Gmail;
        account.providerConnectionId = conn;
        accounts.replaceState({{account}, "acc-1"});
        // The provider calls this source each time it needs the mailbox state, so it always reads
        // the current state of the account store.
        provider->setMailboxStateSource([this] {
            MailboxState state;
            state.accounts = accounts.state().accounts;
            state.activeAccountId = accounts.state().activeAccountId;
            return state;
        });
        providers.installBackendProvider(provider);
        list = std::make_unique<ThreadListObserver>(cache, ThreadListQuery{});
        // Tests index the first and second shown threads, so setup waits until at least three are
        // listed.
        until([&] { return list->read().threads.size() >= 3; });
        // Clears the server's request log, so archiveRequests counts only requests made by the
        // test itself.
        api.control("DELETE", "/requests");
    }
    ~CacheOverBackendTest() override { core::setLogSink({}); }

    void until(const std::function<bool()>& done) {
        testsupport::driveVirtualLoop(clock, http, done);
    }
    std::vector<std::string> shownIds() const {
        std::vector<std::string> out;
        for (const auto* t : list->read().threads)
            out.push_back(t->id);
        return out;
    }
    bool shown(const std::string& id) const {
        const auto ids = shownIds();
        return std::find(ids.begin(), ids.end(), id) != ids.end();
    }
    std::vector<std::string> toastTexts() const {
        std::vector<std::string> out;
        for (const auto& t : toasts.toasts())
            out.push_back(t.message);
        return out;
    }
    // The id is URI-encoded so the path matches the one the provider sends and the server records.
    std::string archivePath(const std::string& id) const {
        return "/mail/threads/" + core::encodeUriComponent(id) + "/archive";
    }
    int archiveRequests(const std::string& id) const {
        int n = 0;
        // Each matching record adds one, because the comparison's bool converts to 0 or 1.
        for (const auto& r : api.control("GET", "/requests"))
            n += r["path"] == archivePath(id);
        return n;
    }
    // Whether the stand-in still lists the thread in the inbox.
    bool serverListsInInbox(const std::string& id) const {
        // Asks the server directly with the user's token and bypasses the cache, so the answer is
        // the server's own view.
        const auto reply = api.call(
            "GET", "/mail/threads?provider=gmail&folder=inbox&limit=100&connectionId=" + conn,
            user.token);
        for (const auto& t : reply.json())
            if (t["id"] == id)
                return true;
        return false;
    }
    // The id must already be in the cache, because findThread's result is dereferenced. The target
    // captures the ids shown at call time. The coroutine sets the flag only after perform returns,
    // so the caller has to drive the loop with until.
    void archive(const std::string& id, bool* done) {
        ThreadActionTarget target{*cache.findThread(id), shownIds(), ActionOrigin::ReadingPane};
        core::spawn(
            [](ThreadActions* actions, ThreadActionTarget t, bool* finished) -> core::Task<void> {
                co_await actions->perform(TriageAction::Archive, std::move(t));
                *finished = true;
            }(&actions, std::move(target), done));
    }

    // The server comes before api, and the user before conn, because each initializer uses the
    // member declared before it.
    testing::BackendServerThread server{testing::testBackendOptions()};
    testing::BackendApi api{server.baseUrl()};
    testing::TestUser user = api.registerUser("mila@voorbeeld.nl");
    std::string conn = api.linkMailbox(user, "gmail", 3, "mila@werk.nl");
    core::ManualScheduler clock;
    core::HttpClient http{clock};
    core::MemoryKeyValueStore store;
    // The provider shares the HTTP client and store that the interceptor was installed on, so its
    // requests carry the user's token.
    std::shared_ptr<BackendMailProvider> provider =
        std::make_shared<BackendMailProvider>(http, store, server.baseUrl(), clock);
    MailProviders providers{clock, ""};
    AccountStore accounts{nullptr, clock};
    MailProviderSelector selector{providers, [] {
                                      ProviderChoiceInputs in;
                                      in.signIn = SignInStatus::Authenticated;
                                      return in;
                                  }};
    ThreadCache cache{clock, selector, accounts};
    frame::ToastStore toasts{clock};
    frame::UiStore ui{nullptr, clock};
    ActionRunner runner{cache, toasts};
    UndoStack undo;
    ThreadActions actions{cache, runner, undo, toasts, ui};
    std::unique_ptr<ThreadListObserver> list;
};

// The fault answers only the first archive POST with 429, and the request after that goes through.
TEST_F(CacheOverBackendTest, AThrottledArchiveIsRetriedAfterTheServersWaitAndSucceeds) {
    const auto id = shownIds().at(1);
    api.control("POST", "/faults",
                {{"method", "POST"},
                 {"path", archivePath(id)},
                 {"status", 429},
                 {"body", json{{"error", "OUTLOOK_THROTTLED:7:ApplicationThrottled"}}.dump()},
                 {"times", 1}});
    // Virtual start time, used to check how long the retry waited.
    const auto started = clock.now();
    bool done = false;
    archive(id, &done);
    until([&] { return done; });

    // At least 7000 ms of virtual time must pass, matching the 7 in the throttling error body.
    EXPECT_GE(clock.now() - started, core::Millis{7'000});
    // Two requests were sent: the throttled one and the retry.
    EXPECT_EQ(archiveRequests(id), 2);
    EXPECT_FALSE(shown(id));
    EXPECT_FALSE(serverListsInInbox(id));
    const auto texts = toastTexts();
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts.back(), "Gearchiveerd — Z om ongedaan te maken");
    // Only the successful archive is recorded as undoable.
    EXPECT_EQ(undo.entries().size(), 1u);
}

TEST_F(CacheOverBackendTest, AServerErrorPutsTheThreadBackAndSaysWhy) {
    const auto id = shownIds().at(1);
    // The thread is selected first, so the test can check that the roll-back restores the
    // selection.
    ui.selectThread(id);
    api.control("POST", "/faults",
                {{"method", "POST"}, {"path", archivePath(id)}, {"status", 500}, {"times", 1}});
    bool done = false;
    archive(id, &done);
    EXPECT_FALSE(shown(id)); // optimistic: gone before the server answers
    until([&] { return done; });
    until([&] { return shown(id); }); // the refresh right after the roll-back

    EXPECT_TRUE(shown(id));
    EXPECT_TRUE(serverListsInInbox(id));
    EXPECT_EQ(ui.state().selectedThreadId, id);
    // A failed archive leaves nothing to undo.
    EXPECT_TRUE(undo.entries().empty());
    const auto texts = toastTexts();
    ASSERT_FALSE(texts.empty());
    EXPECT_NE(texts.back().find("Gesimuleerde fout (500)"), std::string::npos) << texts.back();
}

TEST_F(CacheOverBackendTest, UndoBringsTheThreadBackOnTheServerToo) {
    const auto id = shownIds().at(0);
    bool done = false;
    archive(id, &done);
    until([&] { return done; });
    ASSERT_FALSE(serverListsInInbox(id));

    bool undone = false;
    core::spawn([](ThreadActions* a, bool* finished) -> core::Task<void> {
        co_await a->undoLatest();
        *finished = true;
    }(&actions, &undone));
    until([&] { return undone; });
    EXPECT_TRUE(serverListsInInbox(id));
    // Forces the list to refetch from the server before the thread is checked in the shown list.
    cache.invalidateListsAndThreads();
    until([&] { return shown(id); });
    EXPECT_TRUE(shown(id));
}

// Mail that arrived at one moment, straddling the end of the first page: the next page (asked
// for "before" that moment) brings the rest of them, and none twice.
TEST_F(CacheOverBackendTest, PagingKeepsEveryThreadThatSharesTheBoundarysTime) {
    std::vector<std::string> delivered;
    // Each delivery's reply gives the new thread id, which is recorded in delivery order.
    auto deliver = [&](const std::string& at, int n) {
        const auto reply =
            api.control("POST", "/deliver",
                        {{"connectionId", conn},
                         {"from", {{"email", "nieuws@winkel.nl"}, {"name", "Winkel"}}},
                         {"subject", "Aanbieding " + std::to_string(n)},
                         {"bodyText", "tekst"},
                         {"receivedAt", at}});
        delivered.push_back(reply["threadId"]);
    };
    // Newer than the generated mailbox: 97 one second apart, then five at one moment.
    for (int i = 0; i < 97; ++i)
        deliver("2099-01-01T10:" + std::string(i / 60 < 10 ? "0" : "") + std::to_string(i / 60) +
                    ":" + (i % 60 < 10 ? "0" : "") + std::to_string(i % 60) + ".000Z",
                i);
    for (int i = 0; i < 5; ++i)
        deliver("2099-01-01T09:00:00.000Z", 100 + i);

    cache.invalidateListsAndThreads();
    // The first delivery is the oldest of the 97, so once it is shown and the fetch is idle, the
    // first page covers the newer deliveries.
    until([&] { return shown(delivered.front()) && !list->read().fetching; });
    ASSERT_TRUE(list->read().hasNextPage);
    // The deliveries' change events may start a refetch of the first page meanwhile; the next
    // page is asked for once the list is idle.
    until([&] {
        const auto& read = list->read();
        if (read.fetching || read.fetchingNextPage)
            return false;
        if (std::all_of(delivered.begin(), delivered.end(),
                        [&](const std::string& id) { return shown(id); }))
            return true;
        list->fetchNextPage();
        return false;
    });

    const auto ids = shownIds();
    for (const auto& id : delivered)
        EXPECT_EQ(std::count(ids.begin(), ids.end(), id), 1) << id;
    // No id in the whole list appears twice, including the generated mailbox threads.
    EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), ids.size());
    EXPECT_EQ(list->read().error, "");
}

} // namespace
} // namespace parvel::mail
