// The event stream and every armed failure, observed through the client's own HTTP client.
#include "tests/backend/backend_fixture.hpp"

#include "core/block_on.hpp"
#include "core/key_value_store.hpp"
#include "session/backend_client.hpp"

#include <gtest/gtest.h>

#include <chrono>

namespace parvel::testing {
namespace {

using nlohmann::json;

// Tests the server-sent event stream at /mail/events and the fault rules posted to the control
// interface, through the client's own HTTP client. fastPings shortens the ping interval to 80 ms
// so several pings arrive quickly. The fixture starts a server with those options and registers a
// user with one linked gmail mailbox. openStream spawns readEventStream into a shared
// StreamCapture, which tests poll with waitUntil. All streams share one cancellation source;
// TearDown cancels it and runs the scheduler briefly so the spawned readers can stop before the
// fixture goes away. A rule with times stops applying after that many matches; one without stays
// until cleared.
backend::BackendOptions fastPings() {
    auto options = testBackendOptions();
    options.pingInterval = core::Millis{80};
    return options;
}

class EventsAndFaults : public ::testing::Test {
protected:
    BackendServerThread server{fastPings()};
    BackendApi api{server.baseUrl()};
    core::GlibScheduler scheduler;
    core::HttpClient http{scheduler};
    core::MemoryKeyValueStore store;
    session::BackendClient client{http, store, server.baseUrl()};
    TestUser user = api.registerUser("mila@voorbeeld.nl");
    std::string conn = api.linkMailbox(user, "gmail", 3, "mila@werk.nl");
    core::CancellationSource streams;

    std::shared_ptr<StreamCapture> openStream(const std::string& token) {
        auto capture = std::make_shared<StreamCapture>();
        core::HttpRequest request;
        // The token travels in the query as access_token, URI-encoded; the request-log test shows
        // the server masks it.
        request.url = api.base() + "/mail/events?access_token=" + core::encodeUriComponent(token);
        // spawn starts the reader without awaiting it; it fills the capture whenever the scheduler
        // runs, during waitUntil, until streams is cancelled.
        core::spawn(readEventStream(&http, request, capture, streams.token()));
        return capture;
    }
    void TearDown() override {
        streams.cancel();
        // A predicate that is never true just runs the scheduler for the full 20 ms, giving
        // cancelled readers time to finish.
        waitUntil(
            scheduler, [] { return false; }, core::Millis{20});
    }
    json firstInbox() const {
        // Returns the first inbox thread of the linked mailbox.
        return api
            .call("GET", "/mail/threads?folder=inbox&limit=1&connectionId=" + conn, user.token)
            .json()[0];
    }
    template <typename T> T run(core::Task<T> task) {
        return core::blockOn(scheduler, std::move(task));
    }
};

TEST_F(EventsAndFaults, StreamGreetsPingsAndAnnouncesChangedMail) {
    auto stream = openStream(user.token);
    ASSERT_TRUE(waitUntil(
        scheduler, [&] { return stream->count("ping") >= 2; }, core::Millis{5000}));
    EXPECT_EQ(stream->status, 200);
    EXPECT_EQ(stream->contentType.rfind("text/event-stream", 0), 0u);
    EXPECT_EQ(stream->events.front().type, "hello");
    for (const auto& e : stream->events)
        EXPECT_FALSE(e.data.empty()) << e.type;

    // An action, a send and a delivery each announce themselves.
    const auto t = firstInbox();
    // Archiving is the action here, and it is announced as a mail.new event.
    api.call("POST", "/mail/threads/" + t["id"].get<std::string>() + "/archive", user.token);
    ASSERT_TRUE(waitUntil(
        scheduler, [&] { return stream->count("mail.new") >= 1; }, core::Millis{3000}));
    const auto delivered = api.control("POST", "/deliver", {{"connectionId", conn}});
    ASSERT_TRUE(waitUntil(
        scheduler, [&] { return stream->count("mail.new") >= 2; }, core::Millis{3000}));
    bool announced = false;
    // Finds the delivered mail by the mailId in the event's JSON data; value yields an empty
    // string when the field is absent.
    for (const auto& e : stream->events)
        if (e.type == "mail.new" &&
            json::parse(e.data).value("mailId", "") == delivered["mail"]["id"])
            announced = true;
    EXPECT_TRUE(announced);
    // The delivered mail tops the inbox.
    EXPECT_EQ(firstInbox()["id"], delivered["threadId"]);

    // Another user's stream hears nothing of this mailbox.
    const auto other = api.registerUser("noah@voorbeeld.nl");
    auto quiet = openStream(other.token);
    // Waiting for hello makes sure the other stream is open before delivery, and waiting for this
    // user's third mail.new gives it time to have received one if it were going to.
    ASSERT_TRUE(waitUntil(
        scheduler, [&] { return quiet->count("hello") == 1; }, core::Millis{3000}));
    api.control("POST", "/deliver", {{"connectionId", conn}});
    ASSERT_TRUE(waitUntil(
        scheduler, [&] { return stream->count("mail.new") >= 3; }, core::Millis{3000}));
    EXPECT_EQ(quiet->count("mail.new"), 0u);
}

TEST_F(EventsAndFaults, StreamRefusesWithoutAValidToken) {
    // Both an empty token and an unknown one end the stream with 401 before any hello.
    for (const std::string token : {"", "niet-geldig"}) {
        auto stream = openStream(token);
        ASSERT_TRUE(waitUntil(
            scheduler, [&] { return stream->ended; }, core::Millis{3000}));
        EXPECT_EQ(stream->status, 401);
        EXPECT_EQ(stream->count("hello"), 0u);
    }
}

TEST_F(EventsAndFaults, ArmedStreamFaultsBehaveAsAsked) {
    struct Case {
        const char* name;
        json rule;
        std::function<bool(const StreamCapture&)> settled;
        std::function<void(const StreamCapture&)> check;
    };
    // Each case arms one rule on /mail/events for a single request, opens a stream, waits until
    // settled says the state is reached, then runs check.
    const std::vector<Case> cases{
        {"end after hello",
         {{"stream", "eof"}},
         [](const auto& s) { return s.ended; },
         [](const auto& s) {
             EXPECT_EQ(s.status, 200);
             EXPECT_EQ(s.count("hello"), 1u);
             EXPECT_FALSE(s.failure.has_value());
         }},
        {"error status",
         {{"status", 500}},
         [](const auto& s) { return s.ended; },
         [](const auto& s) {
             EXPECT_EQ(s.status, 500);
             EXPECT_TRUE(s.events.empty());
         }},
        {"wrong content type",
         {{"status", 200}, {"contentType", "text/plain"}, {"body", "hallo"}},
         [](const auto& s) { return s.ended; },
         [](const auto& s) { EXPECT_EQ(s.contentType, "text/plain"); }},
        {"no hello",
         {{"stream", "no-hello"}},
         [](const auto& s) { return s.count("ping") >= 2; },
         [](const auto& s) { EXPECT_EQ(s.count("hello"), 0u); }},
        {"no pings",
         {{"stream", "no-pings"}},
         [](const auto& s) { return s.count("hello") == 1; },
         [](const auto& s) { EXPECT_EQ(s.count("ping"), 0u); }},
        {"dropped",
         {{"drop", true}},
         [](const auto& s) { return s.ended; },
         [](const auto& s) {
             EXPECT_TRUE(s.failure.has_value());
             EXPECT_FALSE(s.status.has_value());
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto rule = c.rule;
        rule["path"] = "/mail/events";
        rule["times"] = 1;
        api.control("POST", "/faults", rule);
        auto stream = openStream(user.token);
        ASSERT_TRUE(waitUntil(
            scheduler, [&] { return c.settled(*stream); }, core::Millis{5000}));
        // For no-pings the settled state arrives with hello, before a ping would be due, so the
        // check waits 300 ms, several 80 ms intervals, before asserting none came.
        if (!c.rule.contains("stream") || c.rule["stream"] != "no-pings") {
            c.check(*stream);
        } else {
            waitUntil(
                scheduler, [] { return false; }, core::Millis{300}); // several intervals
            c.check(*stream);
        }
    }
}

TEST_F(EventsAndFaults, SilenceAfterPingsAndBursts) {
    // silent-after-pings sends two pings and then nothing: no further pings and no mail events,
    // while the stream stays open.
    api.control(
        "POST", "/faults",
        {{"path", "/mail/events"}, {"stream", "silent-after-pings"}, {"pings", 2}, {"times", 1}});
    auto silent = openStream(user.token);
    ASSERT_TRUE(waitUntil(
        scheduler, [&] { return silent->count("ping") == 2; }, core::Millis{3000}));
    waitUntil(
        scheduler, [] { return false; }, core::Millis{400}); // five ping intervals
    EXPECT_EQ(silent->count("ping"), 2u);
    api.control("POST", "/deliver", {{"connectionId", conn}});
    waitUntil(
        scheduler, [] { return false; }, core::Millis{200});
    EXPECT_EQ(silent->count("mail.new"), 0u);
    EXPECT_FALSE(silent->ended);

    // With the silent stream still open, the burst reaches two streams for this user, and the
    // normal one receives all five mail.new events.
    auto normal = openStream(user.token);
    ASSERT_TRUE(waitUntil(
        scheduler, [&] { return normal->count("hello") == 1; }, core::Millis{3000}));
    EXPECT_EQ(
        api.control("POST", "/events/burst", {{"email", user.email}, {"count", 5}})["streams"], 2);
    ASSERT_TRUE(waitUntil(
        scheduler, [&] { return normal->count("mail.new") == 5; }, core::Millis{3000}));
}

TEST_F(EventsAndFaults, ArmedFailuresReachTheClientAsTheyWould) {
    // 401 on /users/me: a guest, token kept.
    run(client.login({user.email, user.password}));
    api.control("POST", "/faults",
                {{"method", "GET"},
                 {"path", "/users/me"},
                 {"status", 401},
                 {"body", R"({"error":"Sessie verlopen"})"},
                 {"times", 1}});
    EXPECT_EQ(run(client.currentUser()), std::nullopt);
    EXPECT_TRUE(client.sessionToken().read().has_value());
    EXPECT_TRUE(run(client.currentUser()).has_value()); // used up: the next call is normal

    // 500 with an HTML page: a parse error, not an ApiError.
    api.control("POST", "/faults",
                {{"path", "/users/me"}, {"status", 500}, {"nonJson", true}, {"times", 1}});
    EXPECT_THROW(run(client.currentUser()), session::ResponseParseError);

    // A dropped connection: no reply at all. Twice, since an HTTP client retries a request
    // once on a fresh connection when a reused one dies before answering.
    api.control("POST", "/faults", {{"path", "/auth/oauth-status"}, {"drop", true}, {"times", 2}});
    EXPECT_THROW(run(client.oauthStatus()), core::NetworkError);

    // Outlook throttling text on a thread action, twice, then the action goes through.
    const auto t = firstInbox();
    const auto archive = "/mail/threads/" + t["id"].get<std::string>() + "/archive";
    api.control("POST", "/faults",
                {{"method", "POST"},
                 {"path", "/mail/threads/*/archive"},
                 {"status", 429},
                 {"body", R"({"error":"OUTLOOK_THROTTLED:7: Outlook is even druk"})"},
                 {"times", 2}});
    // The 429 rule has times 2, so two archive calls get the throttle body and the third reaches
    // the real handler.
    for (int i = 0; i < 2; ++i) {
        const auto reply = api.call("POST", archive, user.token);
        EXPECT_EQ(reply.status, 429);
        EXPECT_EQ(reply.json()["error"], "OUTLOOK_THROTTLED:7: Outlook is even druk");
    }
    EXPECT_EQ(api.call("POST", archive, user.token).status, 200);

    // A delay holds the reply back without failing it.
    api.control("POST", "/faults",
                {{"path", "/auth/oauth-status"}, {"delayMs", 300}, {"times", 1}});
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(run(client.oauthStatus()), (session::OAuthStatus{true, true}));
    // Measured on the steady clock rather than the scheduler, because the delay is real time spent
    // by the server.
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds{300});

    // An "always" rule stays until cleared.
    api.control(
        "POST", "/faults",
        {{"path", "/mail/threads/*"}, {"status", 404}, {"body", R"({"error":"Niet gevonden"})"}});
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(api.call("GET", "/mail/threads/" + t["id"].get<std::string>(), user.token).status,
                  404);
    api.control("DELETE", "/faults");
    EXPECT_EQ(api.call("GET", "/mail/threads/" + t["id"].get<std::string>(), user.token).status,
              200);
}

TEST_F(EventsAndFaults, RequestsAreReadBackInOrderWithoutSecrets) {
    // Clears the request log so the three requests below are its only entries.
    api.control("DELETE", "/requests");
    run(client.login({user.email, user.password}));
    run(client.listConnections());
    auto stream = openStream(user.token);
    ASSERT_TRUE(waitUntil(
        scheduler, [&] { return stream->count("hello") == 1; }, core::Millis{3000}));
    const auto log = api.control("GET", "/requests");
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0]["path"], "/users/login");
    EXPECT_EQ(log[0]["method"], "POST");
    EXPECT_EQ(log[1]["path"], "/auth/connections");
    EXPECT_EQ(log[1]["bearer"], true);
    EXPECT_EQ(log[1]["user"], user.email);
    EXPECT_EQ(log[1]["contentType"], "application/json");
    EXPECT_EQ(log[2]["path"], "/mail/events");
    // The stream's token is masked in the logged query, and the token appears nowhere in the whole
    // dumped log.
    EXPECT_EQ(log[2]["query"], "access_token=***");
    EXPECT_EQ(log.dump().find(user.token), std::string::npos);
    EXPECT_LT(log[0]["sequence"].get<int>(), log[1]["sequence"].get<int>());
    // after returns only entries with a greater sequence than the one given, here just the stream
    // request.
    EXPECT_EQ(api.control("GET", "/requests?after=" + log[1]["sequence"].dump()).size(), 1u);
}

TEST_F(EventsAndFaults, ControlNeedsItsToken) {
    // All three header choices, none, a wrong value and this literal value, get 403 with an error
    // string.
    for (const std::string header :
         {"", "X-Control-Token: fout", "X-Control-Token: control-token"}) {
        std::vector<std::string> headers;
        if (!header.empty())
            headers.push_back(header);
        const auto reply = httpCall("GET", api.base() + "/__control/requests", {}, headers);
        EXPECT_EQ(reply.status, 403) << header;
        EXPECT_TRUE(reply.json()["error"].is_string());
    }
}

} // namespace
} // namespace parvel::testing
