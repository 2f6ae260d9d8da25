// Accounts and sessions, driven by the client's own BackendClient over loopback.
#include "tests/backend/backend_fixture.hpp"

#include "backend/account_store.hpp"
#include "backend/schema.hpp"
#include "core/block_on.hpp"
#include "core/key_value_store.hpp"
#include "core/manual_scheduler.hpp"
#include "session/backend_client.hpp"

#include <gtest/gtest.h>

namespace parvel::testing {
namespace {

// Starts a real backend for each test and wires the client's own classes to it. The server runs
// its loop on another thread, while the client's HttpClient runs on this thread's GlibScheduler.
// Declaration order matters: server comes first so baseUrl exists when api and client are built,
// and http and store come before the client built from them. Members are destroyed in reverse
// order, so the client goes before the server.
class AccountsContract : public ::testing::Test {
protected:
    BackendServerThread server;
    BackendApi api{server.baseUrl()};
    core::GlibScheduler scheduler;
    core::HttpClient http{scheduler};
    core::MemoryKeyValueStore store;
    session::BackendClient client{http, store, server.baseUrl()};

    // blockOn drives this thread's scheduler until the task ends. That turns each client coroutine
    // into a plain call, and errors such as ApiError reach the test as ordinary exceptions.
    template <typename T> T run(core::Task<T> task) {
        return core::blockOn(scheduler, std::move(task));
    }
};

TEST_F(AccountsContract, RegisterMeLogoutLoginRoundTrip) {
    // The address is registered with surrounding spaces and later logged in partly in upper case.
    // The server must therefore trim addresses and compare them without regard to case.
    const auto user = run(client.registerUser({" anne@voorbeeld.nl ", "lang-genoeg-1", "Anne"}));
    EXPECT_EQ(user.email, "anne@voorbeeld.nl");
    EXPECT_EQ(user.displayName, "Anne");
    const auto token = client.sessionToken().read();
    ASSERT_TRUE(token.has_value());
    // 32 hex characters carry 128 bits.
    EXPECT_GE(token->size(), 32u); // at least 128 random bits as hex

    EXPECT_EQ(run(client.currentUser()), user);
    run(client.logout());
    EXPECT_FALSE(client.sessionToken().read().has_value());
    // The revoked token never works again, also when presented by someone else.
    EXPECT_EQ(api.call("GET", "/users/me", *token).status, 401);

    const auto again = run(client.login({"ANNE@voorbeeld.nl", "lang-genoeg-1"}));
    EXPECT_EQ(again.email, "anne@voorbeeld.nl");
    // A fresh login must issue a new token rather than bring back the revoked one.
    EXPECT_NE(client.sessionToken().read(), token);
    EXPECT_EQ(run(client.currentUser()), again);
}

TEST_F(AccountsContract, RefusalsCarryTheServersMessage) {
    // Registering first is what makes the "taken address" row collide, even though that row writes
    // the address in a different case.
    run(client.registerUser({"bram@voorbeeld.nl", "lang-genoeg-1", std::nullopt}));
    struct Case {
        const char* name;
        std::function<core::Task<session::User>()> attempt;
        long status;
        std::string message;
    };
    const std::vector<Case> cases{
        {"taken address",
         [&] {
             return client.registerUser({"Bram@Voorbeeld.nl", "anders-123", {}});
         },
         409, "Dit e-mailadres is al in gebruik."},
        {"wrong password",
         [&] {
             return client.login({"bram@voorbeeld.nl", "fout-wachtwoord"});
         },
         401, "E-mailadres of wachtwoord klopt niet."},
        {"unknown address",
         [&] {
             return client.login({"niemand@voorbeeld.nl", "wat-dan-ook"});
         },
         401, "E-mailadres of wachtwoord klopt niet."},
        {"short password",
         [&] {
             return client.registerUser({"kort@voorbeeld.nl", "1234567", {}});
         },
         400, "Het wachtwoord moet minstens 8 tekens hebben."},
        {"no address",
         [&] {
             return client.registerUser({"zonder-apenstaartje", "lang-genoeg-1", {}});
         },
         400, "Vul een geldig e-mailadres in."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            // If the attempt returns normally, ADD_FAILURE records it. Otherwise the status and
            // the Dutch message from the server must arrive unchanged in ApiError. A wrong
            // password and an unknown address get the same 401 message.
            run(c.attempt());
            ADD_FAILURE() << "no error";
        } catch (const session::ApiError& e) {
            EXPECT_EQ(e.status(), c.status);
            EXPECT_EQ(e.message(), c.message);
        }
    }
}

TEST_F(AccountsContract, GuestsGetNoUserAndNoConnections) {
    EXPECT_EQ(run(client.currentUser()), std::nullopt);
    EXPECT_TRUE(run(client.listConnections()).empty());
    // A well-formed but unknown token makes currentUser answer nullopt instead of throwing.
    store.set(session::kSessionTokenKey, "0000000000000000000000000000000000000000");
    EXPECT_EQ(run(client.currentUser()), std::nullopt);
}

TEST(AccountStore, KeepsOnlyHashesOfPasswordsAndTokens) {
    backend::Database db(":memory:");
    backend::createSchema(db);
    // A manual clock gives the database predictable timestamps. The user row is dated at
    // 1'765'800'000'000 ms. After advance(1500), the session row is dated at 1'765'800'001'500 ms,
    // which matches the two expected ISO strings.
    core::ManualScheduler clock(core::instantFromEpochMillis(1'765'800'000'000));
    // Minimal cost keeps hashing fast in tests, and the stored value must still start with the
    // argon2id prefix checked below.
    backend::AccountStore accounts(db, backend::PasswordCost::Minimal, clock);
    const auto user = accounts.registerUser("cora@voorbeeld.nl", "heel-geheim-99", std::nullopt);
    clock.advance(core::Millis{1500});
    const auto token = accounts.createSession(user.id);

    // Rows are dated by the scheduler's clock, never by the machine's.
    auto dates =
        db.prepare("SELECT (SELECT created_at FROM users), (SELECT created_at FROM sessions)");
    ASSERT_TRUE(dates.step());
    EXPECT_EQ(dates.text(0), core::toIsoString(core::instantFromEpochMillis(1'765'800'000'000)));
    EXPECT_EQ(dates.text(1), core::toIsoString(core::instantFromEpochMillis(1'765'800'001'500)));

    auto hash = db.prepare("SELECT password_hash FROM users");
    ASSERT_TRUE(hash.step());
    // rfind with position 0 matches only at the very start, so this checks for a prefix.
    EXPECT_EQ(hash.text(0).rfind("$argon2id$", 0), 0u);
    EXPECT_EQ(hash.text(0).find("heel-geheim-99"), std::string::npos);
    auto stored = db.prepare("SELECT token_hash FROM sessions");
    ASSERT_TRUE(stored.step());
    // The sessions table must hold something other than the raw token that was handed to the
    // caller.
    EXPECT_NE(stored.text(0), token);

    EXPECT_TRUE(accounts.userForToken(token));
    accounts.revokeSession(token);
    EXPECT_FALSE(accounts.userForToken(token));
    // A new session after revoking gets a token different from the revoked one.
    EXPECT_NE(accounts.createSession(user.id), token);
}

} // namespace
} // namespace parvel::testing
