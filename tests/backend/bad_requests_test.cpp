// Bad input never crashes the server: every refusal is a 4xx with a JSON `error`.
#include "tests/backend/backend_fixture.hpp"

#include <gtest/gtest.h>

namespace parvel::testing {
namespace {

// One server serves every case. A user is registered, a gmail mailbox is linked for one month, and
// the first inbox thread and its first mail id are taken so that rows can point at real records.
TEST(BadRequests, AreRefusedWithAnErrorAndTheServerStaysUp) {
    BackendServerThread server;
    BackendApi api{server.baseUrl()};
    const auto user = api.registerUser("olga@voorbeeld.nl");
    const auto conn = api.linkMailbox(user, "gmail", 1, "olga@werk.nl");
    const auto thread =
        api.call("GET", "/mail/threads?folder=inbox&limit=1&connectionId=" + conn, user.token)
            .json()[0];
    const auto mail = thread["mailIds"][0].get<std::string>();
    // One MiB plus ten bytes, just over the maxBodyBytes in testBackendOptions, which produces the
    // two 413 rows.
    const std::string big(1024 * 1024 + 10, 'x');

    struct Case {
        const char* name;
        std::string method;
        std::string path;
        std::string body;
        bool signedIn;
        long status;
        // Empty by default, so most rows can leave it out.
        std::vector<std::string> headers{};
    };
    // Rows cover parse errors, wrong JSON types, missing fields, sign-in, unknown routes, methods
    // and records, and oversized bodies both with a declared length and chunked. The fault-rule
    // row sends the control token but no path, so its 400 comes from checking the rule itself.
    const std::vector<Case> cases{
        {"malformed JSON", "POST", "/users/login", "{\"email\":", false, 400},
        {"JSON that is no object", "POST", "/users/register", "[1,2]", false, 400},
        {"missing password", "POST", "/users/login", R"({"email":"a@b.nl"})", false, 400},
        {"number as address", "POST", "/users/register", R"({"email":5,"password":"12345678"})",
         false, 400},
        {"name of the wrong type", "POST", "/users/register",
         R"({"email":"x@y.nl","password":"12345678","displayName":{}})", false, 400},
        {"not signed in", "GET", "/users/me", "", false, 401},
        {"unknown path", "GET", "/mail/nergens", "", true, 404},
        {"wrong method", "DELETE", "/users/me", "", true, 405},
        {"list without folder", "GET", "/mail/threads?connectionId=" + conn, "", true, 400},
        {"limit that is no number", "GET", "/mail/threads?folder=inbox&limit=veel", "", true, 400},
        {"before that is no time", "GET", "/mail/threads?folder=inbox&before=gisteren", "", true,
         400},
        {"unknown connection", "GET", "/mail/threads?folder=inbox&connectionId=c000", "", true,
         404},
        {"unknown thread", "GET", "/mail/threads/gmail:" + conn + ":nope", "", true, 404},
        {"unknown mail", "POST", "/mail/messages/gmail:x:y/read", R"({"isRead":true})", true, 404},
        {"read without isRead", "POST", "/mail/messages/" + mail + "/read", "{}", true, 400},
        {"read as text", "POST", "/mail/messages/" + mail + "/read", R"({"isRead":"ja"})", true,
         400},
        {"labels not a list", "POST", "/mail/messages/" + mail + "/labels", R"({"add":"vip"})",
         true, 400},
        {"empty label", "POST", "/mail/messages/" + mail + "/labels", R"({"add":[""]})", true, 400},
        {"send with text as recipients", "POST", "/mail/send?connectionId=" + conn,
         R"({"to":"a@b.nl"})", true, 400},
        {"deep search without connection", "POST", "/mail/threads/search/deep", R"({"q":"abc"})",
         true, 400},
        {"backfill limit as text", "POST", "/mail/attachments/backfill-text", R"({"limit":"x"})",
         true, 400},
        {"sync of an unknown provider", "POST", "/mail/sync/yahoo", "", true, 400},
        {"unknown attachment", "GET", "/mail/messages/" + mail + "/attachments/x/file", "", true,
         404},
        {"removing an unknown connection", "DELETE", "/auth/connections/by-id/c000", "", true, 404},
        {"consent with an unknown state",
         "POST",
         "/auth/gmail/consent",
         "state=abc&decision=allow",
         false,
         400,
         {"Content-Type: application/x-www-form-urlencoded"}},
        {"start of an unknown provider", "GET", "/auth/yahoo/start?months=6", "", true, 404},
        {"start with months that are no number", "GET", "/auth/gmail/start?months=veel", "", true,
         400},
        {"oversized body", "POST", "/users/login", big, false, 413},
        {"oversized chunked body",
         "POST",
         "/users/login",
         big,
         false,
         413,
         {"Transfer-Encoding: chunked"}},
        {"fault rule without path",
         "POST",
         "/__control/faults",
         R"({"status":500})",
         false,
         400,
         {std::string("X-Control-Token: ") + kControlToken}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto headers = c.headers;
        const auto reply =
            api.call(c.method, c.path, c.signedIn ? user.token : "", c.body, headers);
        EXPECT_EQ(reply.status, c.status);
        // Start and consent routes answer with an HTML page even when they refuse. Only the other
        // routes must return a JSON object with a string error.
        const bool page =
            c.path.rfind("/auth/", 0) == 0 && c.path.find("/start") != std::string::npos;
        if (page || c.path.find("/consent") != std::string::npos) {
            EXPECT_NE(reply.body.find("<html"), std::string::npos); // a page for the web view
        } else {
            // With exceptions turned off, bad JSON parses to a discarded value. The is_object
            // check then fails with the body shown, instead of the whole test throwing.
            const auto parsed = nlohmann::json::parse(reply.body, nullptr, false);
            ASSERT_TRUE(parsed.is_object()) << reply.body;
            EXPECT_TRUE(parsed["error"].is_string()) << reply.body;
        }
    }
    // After every refusal, the server must still answer a public route and a signed-in thread
    // read, which shows it stayed up and the session still works.
    EXPECT_EQ(api.call("GET", "/auth/oauth-status").status, 200);
    EXPECT_EQ(
        api.call("GET", "/mail/threads/" + thread["id"].get<std::string>(), user.token).status,
        200);
}

} // namespace
} // namespace parvel::testing
