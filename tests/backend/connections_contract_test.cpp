// Connections, the consent hand-off and the simulated first import.
#include "tests/backend/backend_fixture.hpp"

#include "core/block_on.hpp"
#include "core/key_value_store.hpp"
#include "session/backend_client.hpp"

#include <gtest/gtest.h>

namespace parvel::testing {
namespace {

// Covers linking mailboxes through the consent hand-off. A signed-in user fetches a hand-off code
// and opens the provider start page with it. The page's state is then posted to the consent
// endpoint, which answers 303 with a redirect to a configured return address. The fixture's
// BackendClient registers users and keeps the session token in the in-memory store. signIn reads
// that token back so raw BackendApi calls can act as the same user. startPage fetches a fresh code
// on every call, because a code works only once. Further tests cover relinking, switching
// providers off in settings, and the simulated first import. Its counters and listed mail are
// polled repeatedly until the connection reports completion.
class ConnectionsContract : public ::testing::Test {
protected:
    BackendServerThread server;
    BackendApi api{server.baseUrl()};
    core::GlibScheduler scheduler;
    core::HttpClient http{scheduler};
    core::MemoryKeyValueStore store;
    session::BackendClient client{http, store, server.baseUrl()};

    template <typename T> T run(core::Task<T> task) {
        return core::blockOn(scheduler, std::move(task));
    }
    TestUser signIn(const std::string& email) {
        // Registering through the client stores the session token that the next line reads back;
        // every user here gets this one password, which the outlook consent form later checks.
        run(client.registerUser({email, "lang-genoeg-1", std::nullopt}));
        return TestUser{email, "lang-genoeg-1", *client.sessionToken().read()};
    }
    std::string startPage(const TestUser& user, const std::string& query) {
        // The hand-off code lets the start page know the user without a cookie or the sign-in
        // form.
        const auto code = api.call("POST", "/auth/handoff-code", user.token).json()["code"];
        return api.call("GET", "/auth/gmail/start?" + query + "&code=" + code.get<std::string>())
            .body;
    }
};

TEST_F(ConnectionsContract, ConsentReturnsToTheInterfaceAndRemovalForgetsTheMailbox) {
    const auto user = signIn("dirk@voorbeeld.nl");
    const auto page = startPage(user, "months=6");
    EXPECT_NE(page.find("Lokale simulatie"), std::string::npos);
    EXPECT_NE(page.find("dirk@voorbeeld.nl"), std::string::npos);

    // formValue pulls the hidden state field out of the start page; mailbox and name are
    // form-encoded, so %40 is @ and + is a space.
    const auto done = httpCall("POST", api.base() + "/auth/gmail/consent",
                               "state=" + formValue(page, "state") +
                                   "&decision=allow&mailbox=dirk%40werk.nl&name=Dirk+de+Wit",
                               {"Content-Type: application/x-www-form-urlencoded"});
    ASSERT_EQ(done.status, 303);
    const auto location = done.headers.at("location");
    // rfind at position 0 only tests that the location begins with the configured interface
    // address.
    EXPECT_EQ(location.rfind("http://127.0.0.1:5175/?", 0), 0u) << location;
    EXPECT_EQ(queryValue(location, "mail_connected"), "1");
    EXPECT_EQ(queryValue(location, "provider"), "gmail");
    const auto id = queryValue(location, "connectionId");

    const auto connections = run(client.listConnections());
    ASSERT_EQ(connections.size(), 1u);
    EXPECT_EQ(connections[0].id, id);
    EXPECT_EQ(connections[0].email, "dirk@werk.nl");
    EXPECT_EQ(connections[0].displayName, "Dirk de Wit");
    EXPECT_EQ(connections[0].provider, session::MailProviderKind::Gmail);
    // The connection lists the mailbox address and display name posted in the form, not the
    // signed-in user's email.
    EXPECT_TRUE(connections[0].initialSyncCompletedAt.has_value());

    // The same state works once only.
    EXPECT_EQ(httpCall("POST", api.base() + "/auth/gmail/consent",
                       "state=" + formValue(page, "state") + "&decision=allow&mailbox=x%40y.nl",
                       {"Content-Type: application/x-www-form-urlencoded"})
                  .status,
              400);

    // After removal the mailbox's threads answer 404, and a second removal throws ApiError with
    // status 404 instead of succeeding quietly.
    run(client.removeConnectionById(id));
    EXPECT_TRUE(run(client.listConnections()).empty());
    EXPECT_EQ(api.call("GET", "/mail/threads?folder=inbox&connectionId=" + id, user.token).status,
              404);
    try {
        run(client.removeConnectionById(id));
        ADD_FAILURE() << "removing twice succeeded";
    } catch (const session::ApiError& e) {
        EXPECT_EQ(e.status(), 404);
    }
}

TEST_F(ConnectionsContract, ReturnAddressesComeOnlyFromTheConfiguration) {
    const auto user = signIn("eva@voorbeeld.nl");
    struct Case {
        std::string query;
        std::optional<std::string> referer;
        int status;
        std::string returnsTo;
    };
    // An explicit return_to must be a configured address exactly: a host that merely begins with
    // it, as in the .evil.example suffix, gets 400. The custom-scheme address is accepted and
    // comes back with a trailing slash. A Referer is used only when it names a configured address;
    // otherwise the default interface address is used.
    const std::vector<Case> cases{
        {"return_to=https%3A%2F%2Fevil.example", std::nullopt, 400, ""},
        {"return_to=http%3A%2F%2F127.0.0.1%3A5175.evil.example", std::nullopt, 400, ""},
        {"return_to=parvel-app%3A%2F%2Fapp", std::nullopt, 200, "parvel-app://app/"},
        {"", std::string("https://evil.example/page"), 200, "http://127.0.0.1:5175/"},
        {"", std::string("parvel-app://app/inbox"), 200, "parvel-app://app/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query + " " + c.referer.value_or(""));
        // Each case needs its own code, because the start page spends it.
        const auto code = api.call("POST", "/auth/handoff-code", user.token).json()["code"];
        std::vector<std::string> headers;
        if (c.referer)
            headers.push_back("Referer: " + *c.referer);
        const auto page = httpCall("GET",
                                   api.base() + "/auth/gmail/start?months=0&" + c.query +
                                       "&code=" + code.get<std::string>(),
                                   {}, headers);
        ASSERT_EQ(page.status, c.status);
        if (c.status != 200)
            continue;
        // Cancelling still redirects to the chosen return address but links nothing, which the
        // empty connection list after the loop confirms.
        const auto cancel = httpCall("POST", api.base() + "/auth/gmail/consent",
                                     "state=" + formValue(page.body, "state") + "&decision=cancel",
                                     {"Content-Type: application/x-www-form-urlencoded"});
        EXPECT_EQ(cancel.status, 303);
        EXPECT_EQ(cancel.headers.at("location"), c.returnsTo);
    }
    EXPECT_TRUE(run(client.listConnections()).empty());
}

TEST_F(ConnectionsContract, TheStartPageKnowsTheUserByCodeCookieOrSignIn) {
    const auto user = signIn("fien@voorbeeld.nl");
    // A used code does not work twice; then the page falls back to its sign-in form.
    const auto code =
        api.call("POST", "/auth/handoff-code", user.token).json()["code"].get<std::string>();
    // The first use of the code identifies the user, so no password field appears; the same code a
    // second time yields the sign-in form instead.
    EXPECT_EQ(api.call("GET", "/auth/outlook/start?months=12&code=" + code).body.find("password"),
              std::string::npos);
    const auto fallback = api.call("GET", "/auth/outlook/start?months=12&code=" + code).body;
    EXPECT_NE(fallback.find("name=\"password\""), std::string::npos);

    // A session cookie holding the token identifies the user without any code.
    const auto byCookie = httpCall("GET", api.base() + "/auth/outlook/start?months=12", {},
                                   {"Cookie: parvel_session=" + user.token});
    EXPECT_NE(byCookie.body.find("Ingelogd bij Parvel als <strong>fien@voorbeeld.nl"),
              std::string::npos);

    // Both posts reuse the fallback page's state: the wrong password gives 401 without spending
    // the state, since the right password then succeeds with 303.
    const auto state = formValue(fallback, "state");
    const auto form = [&](const std::string& password) {
        return httpCall("POST", api.base() + "/auth/outlook/consent",
                        "state=" + state + "&decision=allow&mailbox=fien%40kantoor.nl&email=" +
                            "fien%40voorbeeld.nl&password=" + password,
                        {"Content-Type: application/x-www-form-urlencoded"});
    };
    const auto refused = form("fout");
    EXPECT_EQ(refused.status, 401);
    EXPECT_NE(refused.body.find("klopt niet"), std::string::npos);
    const auto accepted = form("lang-genoeg-1");
    ASSERT_EQ(accepted.status, 303);
    EXPECT_EQ(queryValue(accepted.headers.at("location"), "provider"), "outlook");
    ASSERT_EQ(run(client.listConnections()).size(), 1u);
}

TEST_F(ConnectionsContract, RelinkingTheSameMailboxKeepsItsConnection) {
    const auto user = signIn("gijs@voorbeeld.nl");
    const auto first = api.linkMailbox(user, "gmail", 6, "gijs@werk.nl");
    // Different letter case and a trailing space still match the first gmail link, and a different
    // months value does not add a connection; the same address at outlook does, giving two.
    const auto again = api.linkMailbox(user, "gmail", 12, "GIJS@werk.nl ");
    const auto outlook = api.linkMailbox(user, "outlook", 0, "gijs@werk.nl");
    EXPECT_EQ(first, again);
    EXPECT_NE(first, outlook);
    EXPECT_EQ(run(client.listConnections()).size(), 2u);
}

TEST_F(ConnectionsContract, ProvidersCanBeSwitchedOff) {
    const auto user = signIn("hans@voorbeeld.nl");
    // Both providers start enabled; switching gmail off flips only the first flag and makes the
    // gmail start page answer 503.
    EXPECT_EQ(run(client.oauthStatus()), (session::OAuthStatus{true, true}));
    api.control("POST", "/settings", {{"gmail", false}});
    EXPECT_EQ(run(client.oauthStatus()), (session::OAuthStatus{false, true}));
    const auto page = api.call("GET", "/auth/gmail/start?months=6", user.token);
    EXPECT_EQ(page.status, 503);
    EXPECT_NE(page.body.find("niet geconfigureerd"), std::string::npos);
}

TEST_F(ConnectionsContract, ImportCountersClimbToTheTotal) {
    // importMs stretches the simulated import so polling every 40 ms can catch it part-way.
    api.control("POST", "/settings", {{"importMs", 1200}});
    const auto user = signIn("ida@voorbeeld.nl");
    const auto id = api.linkMailbox(user, "outlook", 12, "ida@werk.nl");

    std::vector<session::Connection> seen;
    // Polls for at most ten seconds of scheduler time, keeping each snapshot, and stops at the
    // first one that reports completion.
    const auto deadline = scheduler.now() + core::Millis{10'000};
    while (scheduler.now() < deadline) {
        auto list = run(client.listConnections());
        ASSERT_EQ(list.size(), 1u);
        seen.push_back(list[0]);
        if (list[0].initialSyncCompletedAt)
            break;
        run(core::sleepFor(scheduler, core::Millis{40}));
    }
    ASSERT_TRUE(seen.back().initialSyncCompletedAt.has_value());
    // First counting (total null), then a known total with done climbing, then done == total.
    ASSERT_TRUE(seen.front().initialSyncMessagesTotal.has_value());
    EXPECT_FALSE(seen.front().initialSyncMessagesTotal->has_value());
    const long long total = **seen.back().initialSyncMessagesTotal;
    EXPECT_GT(total, 0);
    EXPECT_EQ(seen.back().initialSyncMessagesDone, total);
    // done must never fall between snapshots, and at least one snapshot must show 0 < done <
    // total; a missing done counts as 0.
    long long previous = 0;
    bool partway = false;
    for (const auto& c : seen) {
        const auto done = c.initialSyncMessagesDone.value_or(0);
        EXPECT_GE(done, previous);
        previous = done;
        partway = partway || (done > 0 && done < total);
    }
    EXPECT_TRUE(partway);
    EXPECT_EQ(seen.back().id, id);
}

TEST_F(ConnectionsContract, NoHistoryMeansAnEmptyMailboxThatIsDoneAtOnce) {
    const auto user = signIn("jan@voorbeeld.nl");
    const auto id = api.linkMailbox(user, "gmail", 0, "jan@werk.nl");
    const auto list = run(client.listConnections());
    ASSERT_EQ(list.size(), 1u);
    // With zero months the total is a known 0 rather than still counting, and the import is
    // complete at once.
    EXPECT_EQ(list[0].initialSyncMessagesTotal, std::optional<std::optional<long long>>{0});
    EXPECT_TRUE(list[0].initialSyncCompletedAt.has_value());
    EXPECT_EQ(api.call("GET", "/mail/threads?folder=inbox&connectionId=" + id, user.token).body,
              "[]");
}

// The mail listed over every folder key of a mailbox (the folders do not overlap).
std::pair<long long, std::vector<std::string>>
listedMail(const BackendApi& api, const TestUser& user, const std::string& connection) {
    // Sums the mail ids of every thread across all folder keys, at most 500 threads per folder,
    // and keeps the inbox thread ids in listed order.
    long long mails = 0;
    std::vector<std::string> inbox;
    for (const auto* folder : {"inbox", "inbox_nested", "outlook_mailbox_nested", "archive",
                               "trash", "spam", "drafts"}) {
        const auto threads = api.call("GET",
                                      std::string("/mail/threads?folder=") + folder +
                                          "&limit=500&connectionId=" + connection,
                                      user.token)
                                 .json();
        for (const auto& t : threads) {
            mails += static_cast<long long>(t["mailIds"].size());
            if (std::string(folder) == "inbox")
                inbox.push_back(t["id"]);
        }
    }
    return {mails, inbox};
}

TEST_F(ConnectionsContract, TheMailboxFillsAsTheImportCounterClimbs) {
    // The longer import gives the 30 ms polling rounds time to see mail appear part-way.
    api.control("POST", "/settings", {{"importMs", 1500}});
    const auto user = signIn("lotte@voorbeeld.nl");
    const auto id = api.linkMailbox(user, "outlook", 12, "lotte@werk.nl");

    bool sawPartial = false;
    std::vector<std::string> partialInbox;
    std::optional<long long> total;
    // At most 200 rounds; each lists the mail between two connection snapshots so a moving import
    // can be told apart.
    for (int round = 0; round < 200; ++round) {
        const auto before = run(client.listConnections()).at(0);
        const auto [listed, inbox] = listedMail(api, user, id);
        const auto after = run(client.listConnections()).at(0);
        const auto done = after.initialSyncMessagesDone.value_or(0);
        // Compared only when the import did not move in between.
        if (before.initialSyncMessagesDone == after.initialSyncMessagesDone &&
            before.initialSyncMessagesTotal == after.initialSyncMessagesTotal) {
            // Once the total is known, the listed mail must equal done; the first part-way
            // snapshot keeps its inbox for the ordering check at the end.
            if (after.initialSyncMessagesTotal && *after.initialSyncMessagesTotal) {
                total = **after.initialSyncMessagesTotal;
                EXPECT_EQ(listed, done);
                if (done > 0 && done < *total && !sawPartial) {
                    sawPartial = true;
                    partialInbox = inbox;
                }
            } else {
                // An empty inner optional, or a missing total, means the import is still counting.
                EXPECT_EQ(listed, 0); // still counting: nothing listed yet
            }
        }
        if (after.initialSyncCompletedAt)
            break;
        run(core::sleepFor(scheduler, core::Millis{30}));
    }
    ASSERT_TRUE(total.has_value());
    EXPECT_TRUE(sawPartial);
    // After completion every counted mail is listed.
    const auto [finalListed, finalInbox] = listedMail(api, user, id);
    EXPECT_EQ(finalListed, *total);
    // The newest mail comes first: what was listed part-way is the top of the final inbox.
    ASSERT_LE(partialInbox.size(), finalInbox.size());
    EXPECT_FALSE(partialInbox.empty());
    // Compares the part-way inbox with the same-length prefix of the final inbox; the cast matches
    // the iterator's difference type.
    EXPECT_EQ(partialInbox,
              std::vector<std::string>(finalInbox.begin(),
                                       finalInbox.begin() +
                                           static_cast<std::ptrdiff_t>(partialInbox.size())));
}

} // namespace
} // namespace parvel::testing
