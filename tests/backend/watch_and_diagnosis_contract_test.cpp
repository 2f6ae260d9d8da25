// The settings' mailbox requests: the real-time watches, the send diagnosis and the Outlook
// folder tree, through the client's own backend client.
#include "tests/backend/backend_fixture.hpp"

#include "core/block_on.hpp"
#include "core/key_value_store.hpp"
#include "session/api_error.hpp"
#include "session/backend_client.hpp"

#include <gtest/gtest.h>

#include <set>
#include <tuple>

namespace parvel::testing {
namespace {

using nlohmann::json;

// Requests go through the client's BackendClient over a real HTTP client on its own scheduler,
// with an in-memory store, while api handles setup and raw calls. Members initialise in order, so
// client needs http, store and server to exist first.
class WatchAndDiagnosis : public ::testing::Test {
protected:
    BackendServerThread server;
    BackendApi api{server.baseUrl()};
    core::GlibScheduler scheduler;
    core::HttpClient http{scheduler};
    core::MemoryKeyValueStore store;
    session::BackendClient client{http, store, server.baseUrl()};
    TestUser user = api.registerUser("femke@voorbeeld.nl");

    // Every test starts logged in, so each client.request carries the session.
    void SetUp() override { run(client.login({user.email, user.password})); }

    // Drives the scheduler until the task finishes, returning its value; an exception from the
    // task reaches the caller.
    template <typename T> T run(core::Task<T> task) {
        return core::blockOn(scheduler, std::move(task));
    }
    json get(const std::string& path) { return run(client.request(path)); }
    // A null body sends no body at all, rather than the text "null".
    json post(const std::string& path, const json& body = nullptr) {
        session::RequestOptions options;
        options.method = "POST";
        if (!body.is_null())
            options.body = body.dump();
        return run(client.request(path, options));
    }
    // The status of a refused request, as the client sees it.
    long refused(const std::string& method, const std::string& path) {
        session::RequestOptions options;
        options.method = method;
        try {
            run(client.request(path, options));
        } catch (const session::ApiError& e) {
            EXPECT_FALSE(e.message().empty());
            EXPECT_NE(e.message().rfind("HTTP ", 0), 0u) << "no error text: " << e.message();
            return e.status();
        }
        return 200;
    }
};

TEST_F(WatchAndDiagnosis, WatchesStartRenewAndStopPerProvider) {
    // Before any start, both providers report inactive with no expiry; outlook also lists no
    // subscriptions.
    EXPECT_EQ(get("/mail/watch/gmail"), json({{"active", false}, {"expiresAt", nullptr}}));
    EXPECT_EQ(get("/mail/watch/outlook"),
              json({{"active", false}, {"expiresAt", nullptr}, {"subscriptions", json::array()}}));
    // Without a mailbox of that provider there is nothing to watch.
    EXPECT_EQ(refused("POST", "/mail/watch/gmail/start"), 400);

    // One gmail and two outlook mailboxes; the gmail id is otherwise unused.
    const auto gmail = api.linkMailbox(user, "gmail", 0, "femke@prive.nl");
    const auto outlookA = api.linkMailbox(user, "outlook", 0, "femke@werk.nl");
    const auto outlookB = api.linkMailbox(user, "outlook", 0, "info@werk.nl");

    const auto started = post("/mail/watch/gmail/start");
    const auto expires = core::parseIsoInstant(started["expiresAt"].get<std::string>());
    ASSERT_TRUE(expires.has_value());
    // The gmail watch must run for more than six days (6 × 86,400,000 ms) past the scheduler's
    // now.
    EXPECT_GT(*expires, scheduler.now() + core::Millis{6LL * 86'400'000});
    EXPECT_EQ(get("/mail/watch/gmail"),
              json({{"active", true}, {"expiresAt", started["expiresAt"]}}));

    // Outlook: one subscription per mailbox, each with its expiry.
    const auto subscribed = post("/mail/watch/outlook/start");
    ASSERT_EQ(subscribed["results"].size(), 2u);
    EXPECT_EQ(subscribed["expiresAt"], subscribed["results"][0]["expiresAt"]);
    const auto state = get("/mail/watch/outlook");
    EXPECT_EQ(state["active"], true);
    ASSERT_EQ(state["subscriptions"].size(), 2u);
    std::set<std::string> watched;
    for (const auto& s : state["subscriptions"]) {
        EXPECT_TRUE(s["expiresAt"].is_string());
        watched.insert(s["connectionId"].get<std::string>());
    }
    EXPECT_EQ(watched, (std::set<std::string>{outlookA, outlookB}));

    // Removing a mailbox ends its subscription; stopping ends the rest.
    api.call("DELETE", "/auth/connections/by-id/" + outlookB, user.token);
    EXPECT_EQ(get("/mail/watch/outlook")["subscriptions"].size(), 1u);
    EXPECT_EQ(post("/mail/watch/outlook/stop")["ok"], true);
    EXPECT_EQ(get("/mail/watch/outlook")["active"], false);
    EXPECT_EQ(get("/mail/watch/gmail")["active"], true); // the other provider is untouched
    post("/mail/watch/gmail/stop");
    EXPECT_EQ(get("/mail/watch/gmail")["active"], false);
    post("/mail/watch/gmail/stop"); // stopping twice is harmless

    // Another user sees none of this.
    const auto other = api.registerUser("gijs@voorbeeld.nl");
    api.linkMailbox(other, "gmail", 0, "gijs@prive.nl");
    // This goes through the first user's client, so it starts their own watch again; the other
    // user's state stays inactive.
    post("/mail/watch/gmail/start");
    EXPECT_EQ(api.call("GET", "/mail/watch/gmail", other.token).json()["active"], false);
    (void)gmail;
}

TEST_F(WatchAndDiagnosis, SendDiagnosisListsRecentSentMailAndDrafts) {
    const auto conn = api.linkMailbox(user, "outlook", 6, "femke@werk.nl");
    const json mailBody{{"to", {{{"email", "klant@bedrijf.nl"}}}},
                        {"subject", "Offerte maart"},
                        {"bodyText", "Zie bijlage"},
                        {"bodyHtml", ""},
                        {"mode", "now"}};
    const auto sent = post("/mail/send?provider=outlook&connectionId=" + conn, mailBody);

    // Only outlook mailboxes are reported, with at most 5 sent mails each.
    const auto report = get("/mail/debug/recent-send-status?provider=outlook&limit=5");
    EXPECT_TRUE(core::parseIsoInstant(report["generatedAt"].get<std::string>()).has_value());
    ASSERT_EQ(report["connections"].size(), 1u);
    const auto& c = report["connections"][0];
    EXPECT_EQ(c["connectionId"], conn);
    EXPECT_EQ(c["email"], "femke@werk.nl");
    EXPECT_TRUE(c["displayName"].is_string());
    ASSERT_FALSE(c["recentSent"].empty());
    EXPECT_LE(c["recentSent"].size(), 5u);
    const auto& latest = c["recentSent"][0];
    EXPECT_EQ(latest["id"], sent["id"]);
    EXPECT_EQ(latest["subject"], "Offerte maart");
    EXPECT_EQ(latest["toContacts"], json({{{"email", "klant@bedrijf.nl"}}}));
    EXPECT_EQ(latest["receivedAt"], sent["receivedAt"]);
    EXPECT_EQ(latest["labels"], json({"SENT"}));
    EXPECT_TRUE(latest["thread"]["folder"].is_string());
    // "9999" sorts after any ISO time string, so the first check always holds; after that, each
    // receivedAt must not be later than the one before it, i.e. newest first.
    std::string previous = "9999";
    for (const auto& d : c["recentSent"]) {
        EXPECT_LE(d["receivedAt"].get<std::string>(), previous);
        previous = d["receivedAt"];
    }
    // The seeded mailbox holds drafts; each is labelled so and filed under drafts.
    ASSERT_FALSE(c["recentDrafts"].empty());
    for (const auto& d : c["recentDrafts"]) {
        EXPECT_EQ(d["thread"]["folder"], "drafts");
        const auto labels = d["labels"].get<std::vector<std::string>>();
        EXPECT_NE(std::find(labels.begin(), labels.end(), "draft"), labels.end());
    }
    // Other providers' mailboxes are left out; a bad limit or provider is refused.
    EXPECT_TRUE(
        get("/mail/debug/recent-send-status?provider=gmail&limit=5")["connections"].empty());
    // limit=1 cuts the sent list to one entry.
    EXPECT_EQ(get("/mail/debug/recent-send-status?provider=outlook&limit=1")["connections"][0]
                                                                            ["recentSent"]
                                                                                .size(),
              1u);
    // "nul" is not a number, so the limit is refused.
    EXPECT_EQ(refused("GET", "/mail/debug/recent-send-status?provider=outlook&limit=nul"), 400);
    EXPECT_EQ(refused("GET", "/mail/debug/recent-send-status?provider=yahoo"), 400);
}

TEST_F(WatchAndDiagnosis, OutlookFolderTreeIsReadDuringTheImportThenComplete) {
    // The import is set to 1500 ms through control, so the tree is still being read right after
    // linking.
    api.control("POST", "/settings", {{"importMs", 1500}});
    const auto conn = api.linkMailbox(user, "outlook", 6, "femke@werk.nl");
    const auto path = "/mail/outlook/mailbox-folder-tree?connectionId=" + conn;
    // While the import runs, only the inbox is known and the reply says refreshing.
    const auto early = get(path);
    EXPECT_EQ(early["refreshing"], true);
    ASSERT_EQ(early["folders"].size(), 1u);
    EXPECT_EQ(early["folders"][0]["listFolder"], "inbox");

    // Polled as the client does (every 2 s while refreshing; faster here) until it is read.
    json tree = early;
    // Polls every 100 ms for at most 100 rounds, about 10 s. It sleeps through the scheduler so
    // the client's loop keeps running.
    for (int round = 0; round < 100 && tree["refreshing"] == true; ++round) {
        run(core::sleepFor(scheduler, core::Millis{100}));
        tree = get(path);
    }
    ASSERT_EQ(tree["refreshing"], false);
    const auto& inbox = tree["folders"][0];
    EXPECT_EQ(inbox["listFolder"], "inbox");
    EXPECT_TRUE(inbox["graphFolderIdForFilter"].is_null());
    ASSERT_EQ(inbox["children"].size(), 2u);
    std::vector<json> nodes;
    // Depth-first walk that adds each node and then its children; the lambda calls itself, hence
    // std::function.
    std::function<void(const json&)> collect = [&](const json& list) {
        for (const auto& n : list) {
            nodes.push_back(n);
            collect(n["children"]);
        }
    };
    collect(tree["folders"]);
    // Five nodes across the whole tree.
    EXPECT_EQ(nodes.size(), 5u);
    bool nested = false;
    for (const auto& n : inbox["children"])
        nested = nested || !n["children"].empty();
    EXPECT_TRUE(nested); // a folder below a folder below the inbox

    // Every node with a folder id lists its own threads, and only those.
    std::size_t listedSomewhere = 0;
    for (const auto& n : nodes) {
        if (n["graphFolderIdForFilter"].is_null())
            continue;
        const auto id = n["graphFolderIdForFilter"].get<std::string>();
        // The inbox node has a null folder id, so any node that has one is not the inbox.
        EXPECT_NE(n["listFolder"], "inbox");
        const auto threads =
            get("/mail/threads?provider=outlook&folder=" + n["listFolder"].get<std::string>() +
                "&limit=100&connectionId=" + conn + "&outlookSubfolderId=" + id);
        listedSomewhere += threads.size();
        for (const auto& t : threads)
            EXPECT_EQ(t["folder"], n["listFolder"]);
    }
    EXPECT_GT(listedSomewhere, 0u);

    // Only Outlook mailboxes have a tree; the connection must be named and the user's.
    const auto gmail = api.linkMailbox(user, "gmail", 0, "femke@prive.nl");
    EXPECT_EQ(refused("GET", "/mail/outlook/mailbox-folder-tree?connectionId=" + gmail), 400);
    EXPECT_EQ(refused("GET", "/mail/outlook/mailbox-folder-tree"), 400);
    // An unknown connection id gives 404, as does another user's connection below.
    EXPECT_EQ(refused("GET", "/mail/outlook/mailbox-folder-tree?connectionId=c000"), 404);
    const auto other = api.registerUser("gijs@voorbeeld.nl");
    EXPECT_EQ(api.call("GET", path, other.token).status, 404);
}

TEST_F(WatchAndDiagnosis, BadRequestsOnTheseRoutesAreRefusedWithAnError) {
    // An unknown provider gives 404; a wrong method on a known route gives 405.
    EXPECT_EQ(refused("GET", "/mail/watch/yahoo"), 404);
    EXPECT_EQ(refused("POST", "/mail/watch/yahoo/start"), 404);
    EXPECT_EQ(refused("DELETE", "/mail/watch/gmail"), 405);
    // Each route refuses a request without a session with 401 and an error text.
    for (const auto& path : {"/mail/watch/gmail", "/mail/debug/recent-send-status",
                             "/mail/outlook/mailbox-folder-tree?connectionId=x"}) {
        const auto reply = api.call("GET", path, "");
        EXPECT_EQ(reply.status, 401) << path;
        EXPECT_TRUE(reply.json()["error"].is_string());
    }
    // A body is not expected on start and stop; a malformed one does not matter, a huge one does.
    EXPECT_EQ(api.call("POST", "/mail/watch/gmail/stop", user.token, "{kapot").status, 200);
    const auto huge =
        api.call("POST", "/mail/watch/gmail/start", user.token, std::string(1024 * 1024 + 1, 'x'));
    EXPECT_EQ(huge.status, 413);
    EXPECT_TRUE(huge.json()["error"].is_string());

    // The control side of held mail: unknown ids and malformed bodies.
    const std::string token = std::string("X-Control-Token: ") + kControlToken;
    // An unknown id gives 404; a non-string id or an unparsable body gives 400.
    for (const auto& [method, path, body, status] :
         std::vector<std::tuple<std::string, std::string, std::string, long>>{
             {"POST", "/__control/scheduled/release", R"({"id":"gmail:c1:nope"})", 404},
             {"POST", "/__control/scheduled/release", R"({"id":5})", 400},
             {"POST", "/__control/scheduled/release", "{kapot", 400},
             {"DELETE", "/__control/scheduled/gmail:c1:nope", "", 404}}) {
        const auto reply = api.call(method, path, "", body, {token});
        EXPECT_EQ(reply.status, status) << path << " " << body;
        EXPECT_TRUE(reply.json()["error"].is_string());
    }
}

} // namespace
} // namespace parvel::testing
