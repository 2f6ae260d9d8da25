#include "core/block_on.hpp"
#include "core/glib_scheduler.hpp"
#include "core/http_client.hpp"
#include "core/log.hpp"
#include "session/auth_store.hpp"
#include "tests/backend/backend_fixture.hpp"
#include "tests/support/loopback_server.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace parvel;
using namespace parvel::core;
using namespace parvel::session;
using parvel::testsupport::LoopbackServer;
using parvel::testsupport::RecordedRequest;
using parvel::testsupport::Reply;

namespace {

const char* kAnna = R"({"user":{"email":"anna@example.nl","displayName":"Anna"}})";
const char* kOneConnection =
    R"({"items":[{"id":"c1","provider":"gmail","email":"anna@gmail.com"}]})";

class AuthStoreTest : public ::testing::Test {
protected:
    AuthStoreTest() {
        setLogSink([](LogLevel, std::string_view) {});
        subscription = auth.subscribe([this](const AuthState& s) { seen.push_back(s.status); });
    }
    ~AuthStoreTest() override { setLogSink({}); }

    template <typename T> T run(Task<T> task) { return blockOn(scheduler, std::move(task)); }
    // Lets background work (the connection fetch of init) finish.
    void settle(Millis wait = Millis{150}) {
        bool done = false;
        auto timer = scheduler.after(wait, [&] { done = true; });
        while (!done)
            scheduler.iterate(true);
    }

    GlibScheduler scheduler;
    LoopbackServer server;
    HttpClient http{scheduler};
    MemoryKeyValueStore store;
    BackendClient backend{http, store, server.baseUrl()};
    AuthStore auth{backend};
    std::vector<AuthStatus> seen;
    core::Subscription subscription;
};

TEST_F(AuthStoreTest, InitWithAUserSignsInAtOnceAndLoadsConnectionsBehind) {
    server.on("GET", "/users/me", Reply::json(200, kAnna));
    server.on("GET", "/auth/connections", Reply::json(200, kOneConnection).after(Millis{50}));
    int hydrated = 0;
    auth.setReminderHydration([&] { ++hydrated; });

    run(auth.init());
    EXPECT_EQ(auth.state().status, AuthStatus::Authenticated);
    EXPECT_EQ(auth.state().user->displayName, "Anna");
    EXPECT_FALSE(auth.state().connectionsLoaded);
    EXPECT_EQ(hydrated, 1);

    settle();
    EXPECT_TRUE(auth.state().connectionsLoaded);
    ASSERT_EQ(auth.state().connections.size(), 1u);
    EXPECT_EQ(auth.state().connections[0].id, "c1");
}

TEST_F(AuthStoreTest, InitWithoutAUserOrWithAFailureMakesAGuest) {
    struct Case {
        const char* what;
        Reply me;
    };
    const Case cases[] = {
        {"401", Reply::json(401, R"({"error":"niet ingelogd"})")},
        {"no user member", Reply::json(200, "{}")},
        {"server error", Reply::json(500, R"({"error":"kapot"})")},
        {"not json", Reply::text(502, "<html>bad gateway</html>")},
        {"no reply", Reply::noReply()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auth.markUnknown();
        server.on("GET", "/users/me", c.me);
        run(auth.init());
        EXPECT_EQ(auth.state(), (AuthState{std::nullopt, AuthStatus::Guest, {}, true}));
    }
}

TEST_F(AuthStoreTest, InitConnectionFailureCountsAsNoConnections) {
    server.on("GET", "/users/me", Reply::json(200, kAnna));
    server.on("GET", "/auth/connections", Reply::json(502, "{}"));
    run(auth.init());
    settle();
    EXPECT_TRUE(auth.state().connectionsLoaded);
    EXPECT_TRUE(auth.state().connections.empty());
}

TEST_F(AuthStoreTest, TheLaterStartedInitWinsOverAnOlderAnswerThatArrivesLate) {
    int calls = 0;
    server.on("GET", "/users/me", [&](const RecordedRequest&) {
        // The first check is slow and finds Anna; the second (after a sign-out elsewhere) is
        // quick and finds nobody.
        return ++calls == 1 ? Reply::json(200, kAnna).after(Millis{200})
                            : Reply::json(401, R"({"error":"niet ingelogd"})");
    });
    server.on("GET", "/auth/connections", Reply::json(200, kOneConnection));
    bool firstDone = false;
    spawn([](AuthStore& a, bool& done) -> Task<void> {
        auto t = a.init();
        co_await std::move(t);
        done = true;
    }(auth, firstDone));
    while (server.requestsTo("/users/me").empty())
        scheduler.iterate(true);
    run(auth.init());
    EXPECT_EQ(auth.state().status, AuthStatus::Guest);
    while (!firstDone)
        scheduler.iterate(true);
    settle();
    EXPECT_EQ(auth.state().status, AuthStatus::Guest);
    EXPECT_FALSE(auth.state().user);
}

TEST_F(AuthStoreTest, AFailedRefreshKeepsTheListAndASuccessfulOneReplacesIt) {
    server.on("GET", "/users/me", Reply::json(200, kAnna));
    server.on("GET", "/auth/connections", Reply::json(200, kOneConnection));
    run(auth.init());
    settle();
    ASSERT_EQ(auth.state().connections.size(), 1u);

    for (auto failure : {Reply::json(502, R"({"error":"gateway"})"), Reply::noReply()}) {
        server.on("GET", "/auth/connections", failure);
        run(auth.refreshConnections());
        EXPECT_EQ(auth.state().connections.size(), 1u);
        EXPECT_TRUE(auth.state().connectionsLoaded);
    }
    server.on("GET", "/auth/connections", Reply::json(200, R"({"items":[]})"));
    run(auth.refreshConnections());
    EXPECT_TRUE(auth.state().connections.empty());
}

TEST_F(AuthStoreTest, RefreshAsAGuestAsksNothing) {
    server.on("GET", "/users/me", Reply::json(401, "{}"));
    run(auth.init());
    server.clearRequests();
    run(auth.refreshConnections());
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(AuthStoreTest, AFailedLoginThrowsAndChangesNothing) {
    server.on("GET", "/users/me", Reply::json(401, "{}"));
    run(auth.init());
    const AuthState before = auth.state();
    const auto notified = seen.size();
    server.on("POST", "/users/login", Reply::json(401, R"({"error":"Onjuist wachtwoord"})"));
    try {
        run(auth.login("anna@example.nl", "fout"));
        FAIL() << "login should fail";
    } catch (const ApiError& e) {
        EXPECT_EQ(e.message(), "Onjuist wachtwoord");
    }
    EXPECT_EQ(auth.state(), before);
    EXPECT_EQ(seen.size(), notified);
    EXPECT_FALSE(store.get(kSessionTokenKey));
}

TEST_F(AuthStoreTest, LoginSetsUserAndConnectionsInOneChange) {
    server.on("POST", "/users/login",
              Reply::json(200, R"({"token":"t1","user":{"email":"a@b.nl"}})"));
    server.on("GET", "/auth/connections", Reply::json(200, kOneConnection));
    int hydrated = 0;
    auth.setReminderHydration([&] { ++hydrated; });
    run(auth.login("a@b.nl", "wachtwoord"));
    EXPECT_EQ(seen, std::vector<AuthStatus>{AuthStatus::Authenticated});
    EXPECT_TRUE(auth.state().connectionsLoaded);
    EXPECT_EQ(auth.state().connections.size(), 1u);
    EXPECT_EQ(store.get(kSessionTokenKey), "t1");
    EXPECT_EQ(hydrated, 1);
}

TEST_F(AuthStoreTest, LogoutSignsOutEvenWhenTheBackendCannotBeReached) {
    server.on("POST", "/users/login",
              Reply::json(200, R"({"token":"t1","user":{"email":"a@b.nl"}})"));
    server.on("GET", "/auth/connections", Reply::json(200, kOneConnection));
    run(auth.login("a@b.nl", "wachtwoord"));
    server.on("POST", "/users/logout", Reply::noReply());
    run(auth.logout());
    EXPECT_EQ(auth.state(), (AuthState{std::nullopt, AuthStatus::Guest, {}, true}));
    EXPECT_FALSE(store.get(kSessionTokenKey));
}

TEST_F(AuthStoreTest, AnAnswerAfterTheStoreIsGoneTouchesNothing) {
    server.on("GET", "/users/me", Reply::json(200, kAnna).after(Millis{100}));
    auto gone = std::make_unique<AuthStore>(backend);
    bool finished = false;
    bool cancelled = false;
    spawn([](AuthStore& a, bool& done, bool& stopped) -> Task<void> {
        auto t = a.init();
        try {
            co_await std::move(t);
        } catch (const Cancelled&) {
            stopped = true; // the store's work ends with the store; its caller hears so
        }
        done = true;
    }(*gone, finished, cancelled));
    gone.reset();
    while (!finished)
        scheduler.iterate(true);
    EXPECT_TRUE(cancelled);
}

// Against the real stand-in backend: the account and connection life of one user.
TEST(AuthStoreWithBackend, RegisterConnectRefreshAndRemove) {
    setLogSink([](LogLevel, std::string_view) {});
    parvel::testing::BackendServerThread server;
    parvel::testing::BackendApi api(server.baseUrl());
    GlibScheduler scheduler;
    HttpClient http{scheduler};
    MemoryKeyValueStore store;
    BackendClient backend{http, store, server.baseUrl()};
    AuthStore auth{backend};

    blockOn(scheduler, auth.registerUser({"nieuw@example.nl", "lang-genoeg", "Nieuw"}));
    EXPECT_EQ(auth.state().status, AuthStatus::Authenticated);
    EXPECT_TRUE(auth.state().connectionsLoaded);
    EXPECT_TRUE(auth.state().connections.empty());

    const parvel::testing::TestUser user{"nieuw@example.nl", "lang-genoeg",
                                         *store.get(kSessionTokenKey)};
    const auto id = api.linkMailbox(user, "outlook", 6, "nieuw@outlook.com");
    blockOn(scheduler, auth.refreshConnections());
    ASSERT_EQ(auth.state().connections.size(), 1u);
    EXPECT_EQ(auth.state().connections[0].id, id);
    EXPECT_EQ(auth.state().connections[0].provider, MailProviderKind::Outlook);

    blockOn(scheduler, auth.removeConnectionById(id));
    EXPECT_TRUE(auth.state().connections.empty());

    AuthStore fresh{backend};
    blockOn(scheduler, fresh.init());
    EXPECT_EQ(fresh.state().user->email, "nieuw@example.nl");
    blockOn(scheduler, fresh.logout());
    AuthStore afterLogout{backend};
    blockOn(scheduler, afterLogout.init());
    EXPECT_EQ(afterLogout.state().status, AuthStatus::Guest);
    setLogSink({});
}

} // namespace
