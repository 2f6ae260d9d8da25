#include "core/block_on.hpp"
#include "core/glib_scheduler.hpp"
#include "core/http_client.hpp"
#include "core/log.hpp"
#include "session/api_base_url.hpp"
#include "session/backend_client.hpp"
#include "session/bearer_interceptor.hpp"
#include "session/provider_connect.hpp"
#include "tests/support/loopback_server.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <variant>

using namespace parvel;
using namespace parvel::core;
using namespace parvel::session;
using namespace parvel::testsupport;
using nlohmann::json;

namespace {

constexpr std::string_view kToken = "tok-secret-123";

class TempDir {
public:
    TempDir() {
        std::string pattern = std::filesystem::temp_directory_path() / "parvel-session-XXXXXX";
        path_ = mkdtemp(pattern.data());
    }
    ~TempDir() { std::filesystem::remove_all(path_); }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// A store whose disk is gone: every call fails.
class BrokenStore final : public KeyValueStore {
public:
    std::optional<std::string> get(std::string_view) const override {
        throw std::runtime_error("io");
    }
    void set(std::string_view, std::string_view) override { throw std::runtime_error("io"); }
    void remove(std::string_view) override { throw std::runtime_error("io"); }
    std::vector<std::string> keys() const override { throw std::runtime_error("io"); }
};

class BackendClientTest : public ::testing::Test {
protected:
    BackendClientTest() { installBearerInterceptor(http, store, server.baseUrl()); }

    template <typename T> T run(Task<T> task) { return blockOn(scheduler, std::move(task)); }

    std::optional<std::string> authorizationOfLast() const {
        return server.requests().back().headers.get("Authorization");
    }

    GlibScheduler scheduler;
    LoopbackServer server;
    TempDir dir;
    HttpClient http{scheduler, dir.path() / "cookies.txt"};
    MemoryKeyValueStore store;
    BackendClient backend{http, store, server.baseUrl()};
};

struct HeaderCase {
    std::string name;
    bool tokenStored;
    HttpHeaders callerHeaders;
    std::optional<std::string> expectedAuthorization;
    std::string expectedContentType;
};

TEST_F(BackendClientTest, RequestSendsJsonTypeTokenAndLetsCallerHeadersWin) {
    server.on("POST", "/mail/anything", Reply::json(200, R"({"ok":true})"));
    const std::vector<HeaderCase> cases = {
        {"no token", false, {}, std::nullopt, "application/json"},
        {"stored token", true, {}, "Bearer tok-secret-123", "application/json"},
        {"caller's Authorization",
         true,
         {{"authorization", "Bearer other"}},
         "Bearer other",
         "application/json"},
        {"caller's type", false, {{"Content-Type", "text/plain"}}, std::nullopt, "text/plain"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.tokenStored)
            store.set(kSessionTokenKey, kToken);
        else
            store.remove(kSessionTokenKey);
        RequestOptions options;
        options.method = "POST";
        options.headers = c.callerHeaders;
        options.body = R"({"x":1})";
        EXPECT_EQ(run(backend.request("/mail/anything?q=a%20b", options)), json({{"ok", true}}));

        const RecordedRequest& got = server.requests().back();
        EXPECT_EQ(got.path, "/mail/anything");
        EXPECT_EQ(got.query, "q=a%20b");
        EXPECT_EQ(got.body, R"({"x":1})");
        EXPECT_EQ(got.headers.get("Content-Type"), c.expectedContentType);
        EXPECT_EQ(got.headers.get("Authorization"), c.expectedAuthorization);
    }
}

struct ReplyCase {
    unsigned status;
    std::string body;
    // The parsed JSON, or the ApiError's status and message, or a parse error.
    std::variant<json, std::pair<long, std::string>, std::monostate> expected;
};

TEST_F(BackendClientTest, RepliesBecomeJsonApiErrorsOrParseErrors) {
    const std::vector<ReplyCase> cases = {
        {200, "", json::object()},
        {204, "", json::object()},
        {200, R"({"a":[1,2]})", json({{"a", {1, 2}}})},
        {200, "<html>ok</html>", std::monostate{}},
        {409, R"({"error":"E-mailadres is al in gebruik"})",
         std::pair<long, std::string>{409, "E-mailadres is al in gebruik"}},
        {500, "<html><body>Internal Server Error</body></html>", std::monostate{}},
        {400, R"({"error":{"field":"email"}})", std::pair<long, std::string>{400, "HTTP 400"}},
        {400, R"({"error":42})", std::pair<long, std::string>{400, "HTTP 400"}},
        {404, R"({"error":""})", std::pair<long, std::string>{404, "HTTP 404"}},
        {502, "", std::pair<long, std::string>{502, "HTTP 502"}},
        {403, R"(["error"])", std::pair<long, std::string>{403, "HTTP 403"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.status) + " " + c.body);
        server.on("GET", "/probe", Reply::text(c.status, c.body, "application/json"));
        try {
            const json result = run(backend.request("/probe"));
            ASSERT_TRUE(std::holds_alternative<json>(c.expected)) << "unexpected success";
            EXPECT_EQ(result, std::get<json>(c.expected));
        } catch (const ApiError& e) {
            ASSERT_TRUE((std::holds_alternative<std::pair<long, std::string>>(c.expected)))
                << "unexpected ApiError " << e.what();
            const auto& [status, message] = std::get<std::pair<long, std::string>>(c.expected);
            EXPECT_EQ(e.status(), status);
            EXPECT_EQ(e.message(), message);
            EXPECT_STREQ(e.what(), message.c_str());
        } catch (const ResponseParseError& e) {
            EXPECT_TRUE(std::holds_alternative<std::monostate>(c.expected))
                << "unexpected parse error " << e.what();
            EXPECT_EQ(e.status(), static_cast<long>(c.status));
        }
    }
}

TEST_F(BackendClientTest, RegisterAndLoginStoreTheTokenAndReturnTheUser) {
    server.on("POST", "/users/register",
              Reply::json(201, R"({"user":{"email":"an@example.nl","displayName":"An"},)"
                               R"("token":"fresh-1"})"));
    server.on("POST", "/users/login",
              Reply::json(200, R"({"user":{"email":"an@example.nl"},"token":"fresh-2"})"));

    const User registered =
        run(backend.registerUser({"an@example.nl", "geheim1234", std::string("An")}));
    EXPECT_EQ(registered, (User{"an@example.nl", std::string("An")}));
    EXPECT_EQ(store.get(kSessionTokenKey), "fresh-1");
    EXPECT_EQ(
        json::parse(server.requests().back().body),
        json({{"email", "an@example.nl"}, {"password", "geheim1234"}, {"displayName", "An"}}));

    run(backend.registerUser({"b@example.nl", "geheim1234", std::nullopt}));
    EXPECT_FALSE(json::parse(server.requests().back().body).contains("displayName"));

    const User loggedIn = run(backend.login({"an@example.nl", "geheim1234"}));
    EXPECT_EQ(loggedIn.email, "an@example.nl");
    EXPECT_EQ(store.get(kSessionTokenKey), "fresh-2");
    EXPECT_EQ(server.requests().back().method, "POST");

    server.on("POST", "/users/login", Reply::json(401, R"({"error":"Onjuist wachtwoord"})"));
    try {
        run(backend.login({"an@example.nl", "fout"}));
        ADD_FAILURE() << "expected ApiError";
    } catch (const ApiError& e) {
        EXPECT_EQ(e.status(), 401);
        EXPECT_EQ(e.message(), "Onjuist wachtwoord");
    }
    EXPECT_EQ(store.get(kSessionTokenKey), "fresh-2") << "a failed sign-in keeps the old token";
}

TEST_F(BackendClientTest, CurrentUserAndConnectionsTreat401AsSignedOut) {
    store.set(kSessionTokenKey, kToken);
    server.on("GET", "/users/me", Reply::json(401, R"({"error":"Niet ingelogd"})"));
    server.on("GET", "/auth/connections", Reply::json(401, R"({"error":"Niet ingelogd"})"));
    EXPECT_EQ(run(backend.currentUser()), std::nullopt);
    EXPECT_TRUE(run(backend.listConnections()).empty());
    EXPECT_EQ(store.get(kSessionTokenKey), kToken) << "a 401 does not sign out by itself";

    server.on("GET", "/users/me", Reply::json(200, R"({"user":{"email":"an@example.nl"}})"));
    EXPECT_EQ(run(backend.currentUser()), (User{"an@example.nl", std::nullopt}));
    server.on("GET", "/users/me", Reply::json(200, R"({})"));
    EXPECT_EQ(run(backend.currentUser()), std::nullopt);
    server.on("GET", "/users/me", Reply::json(503, R"({"error":"Onderhoud"})"));
    EXPECT_THROW(run(backend.currentUser()), ApiError);

    struct Case {
        std::string body;
        std::vector<std::string> keys;
    };
    const std::vector<Case> cases = {
        {"", {}},
        {"{}", {}},
        {R"({"items":null})", {}},
        {R"({"items":[{"id":"c1","provider":"gmail","email":"a@gmail.com"},)"
         R"({"provider":"outlook","email":"b@outlook.com","initialSyncMessagesTotal":null},)"
         R"({"id":"c3","provider":"imap","email":"c@example.nl"}]})",
         {"c1", "outlook:b@outlook.com"}},
    };
    setLogSink([](LogLevel, std::string_view) {});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        server.on("GET", "/auth/connections", Reply::json(200, c.body));
        std::vector<std::string> keys;
        for (const auto& connection : run(backend.listConnections()))
            keys.push_back(connection.key());
        EXPECT_EQ(keys, c.keys);
    }
    setLogSink({});
    server.on("GET", "/auth/connections", Reply::json(500, R"({"error":"Database weg"})"));
    EXPECT_THROW(run(backend.listConnections()), ApiError);
}

TEST_F(BackendClientTest, UserForTokenAsksWithThatTokenNotTheStoredOne) {
    store.set(kSessionTokenKey, kToken);
    server.on("GET", "/users/me", Reply::json(200, R"({"user":{"email":"nieuw@example.nl"}})"));
    EXPECT_EQ(run(backend.userForToken("token-uit-link")),
              (User{"nieuw@example.nl", std::nullopt}));
    EXPECT_EQ(authorizationOfLast(), "Bearer token-uit-link");
    EXPECT_EQ(store.get(kSessionTokenKey), kToken) << "asking stores nothing";
    server.on("GET", "/users/me", Reply::json(401, R"({"error":"Niet ingelogd"})"));
    EXPECT_EQ(run(backend.userForToken("onbekend")), std::nullopt);
}

TEST_F(BackendClientTest, RemoveConnectionByIdEncodesTheIdAsOneComponent) {
    server.on("DELETE", "/auth/connections/by-id/*", Reply::empty(204));
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"conn-1", "conn-1"},
        {"gmail:abc/def", "gmail%3Aabc%2Fdef"},
        {"../../users/me", "..%2F..%2Fusers%2Fme"},
        {"a b?c=1&d#e", "a%20b%3Fc%3D1%26d%23e"},
    };
    for (const auto& [id, encoded] : cases) {
        SCOPED_TRACE(id);
        run(backend.removeConnectionById(id));
        const RecordedRequest& got = server.requests().back();
        EXPECT_EQ(got.method, "DELETE");
        EXPECT_EQ(got.path, "/auth/connections/by-id/" + encoded);
        EXPECT_EQ(got.query, "");
    }
}

TEST_F(BackendClientTest, OAuthStatusReadsBothProviders) {
    server.on("GET", "/auth/oauth-status", Reply::json(200, R"({"gmail":true,"outlook":false})"));
    EXPECT_EQ(run(backend.oauthStatus()), (OAuthStatus{true, false}));
    server.on("GET", "/auth/oauth-status", Reply::json(500, ""));
    EXPECT_THROW(run(backend.oauthStatus()), ApiError);
}

TEST_F(BackendClientTest, LogoutDropsTokenAndCookiesEvenWhenItFails) {
    server.on("POST", "/users/login",
              Reply::json(200, R"({"user":{"email":"a@b.nl"},"token":"t"})")
                  .withCookie("sid=s3ss10n; Path=/; HttpOnly"));
    server.on("GET", "/users/me", Reply::json(200, R"({"user":{"email":"a@b.nl"}})"));
    enum class Outcome { Ok, Failing, Unreachable };
    for (const Outcome outcome : {Outcome::Ok, Outcome::Failing, Outcome::Unreachable}) {
        SCOPED_TRACE(static_cast<int>(outcome));
        run(backend.login({"a@b.nl", "geheim1234"}));
        run(backend.currentUser());
        ASSERT_EQ(server.requests().back().headers.get("Cookie"), "sid=s3ss10n");
        ASSERT_EQ(store.get(kSessionTokenKey), "t");

        if (outcome == Outcome::Unreachable) {
            std::uint16_t closedPort = 0;
            {
                LoopbackServer gone;
                closedPort = gone.port();
            }
            // The same cookie jar, the backend's host, but nobody listening.
            BackendClient away(http, store, "http://127.0.0.1:" + std::to_string(closedPort));
            EXPECT_THROW(run(away.logout()), NetworkError);
        } else {
            server.on("POST", "/users/logout",
                      outcome == Outcome::Ok ? Reply::empty(204)
                                             : Reply::json(500, R"({"error":"kapot"})"));
            if (outcome == Outcome::Ok)
                EXPECT_NO_THROW(run(backend.logout()));
            else
                EXPECT_THROW(run(backend.logout()), ApiError);
        }
        EXPECT_EQ(store.get(kSessionTokenKey), std::nullopt);
        run(backend.currentUser());
        EXPECT_FALSE(server.requests().back().headers.has("Cookie"));
        EXPECT_FALSE(server.requests().back().headers.has("Authorization"));
    }
}

TEST_F(BackendClientTest, TheTokenIsReadAfreshForEveryRequest) {
    server.on("GET", "/users/me", Reply::json(200, R"({"user":{"email":"a@b.nl"}})"));
    HttpRequest plain; // a feature request that adds no token itself
    plain.url = server.baseUrl() + "/users/me";

    run(backend.currentUser());
    EXPECT_EQ(authorizationOfLast(), std::nullopt);
    store.set(kSessionTokenKey, "written-by-deep-link");
    run(backend.currentUser());
    EXPECT_EQ(authorizationOfLast(), "Bearer written-by-deep-link");
    run(http.send(plain));
    EXPECT_EQ(authorizationOfLast(), "Bearer written-by-deep-link");
    SessionToken(store).write("");
    EXPECT_EQ(store.get(kSessionTokenKey), std::nullopt) << "an empty token removes the key";
    run(http.send(plain));
    EXPECT_EQ(authorizationOfLast(), std::nullopt);
}

TEST_F(BackendClientTest, TheInterceptorGivesTheTokenOnlyToTheBackend) {
    store.set(kSessionTokenKey, kToken);
    LoopbackServer elsewhere;
    for (auto* s : {&server, &elsewhere})
        s->on("GET", "/*", Reply::text(200, "x"));
    EXPECT_FALSE(installBearerInterceptor(http, store, server.baseUrl())) << "installed once";

    struct Case {
        std::string url;
        HttpHeaders headers;
        std::optional<std::string> expected;
    };
    const std::vector<Case> cases = {
        {server.baseUrl() + "/calendar/events", {}, "Bearer tok-secret-123"},
        {server.baseUrl(), {}, "Bearer tok-secret-123"},
        {server.baseUrl() + "?a=1", {}, "Bearer tok-secret-123"},
        {server.baseUrl() + "/x", {{"Authorization", "Basic abc"}}, "Basic abc"},
        {elsewhere.baseUrl() + "/fonts/inter.woff2", {}, std::nullopt},
        {"http://localhost:" + std::to_string(server.port()) + "/x", {}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        HttpRequest request;
        request.url = c.url;
        request.headers = c.headers;
        run(http.send(request));
        const LoopbackServer& target = c.url.starts_with(elsewhere.baseUrl()) ? elsewhere : server;
        EXPECT_EQ(target.requests().back().headers.get("Authorization"), c.expected);
        const auto& entries = target.requests().back().headers.entries();
        EXPECT_EQ(std::count_if(entries.begin(), entries.end(),
                                [](const auto& h) { return h.first == "Authorization"; }),
                  c.expected ? 1 : 0)
            << "at most one Authorization header";
    }
}

TEST_F(BackendClientTest, APathLookAlikeOfTheBaseGetsNoToken) {
    store.set(kSessionTokenKey, kToken);
    HttpClient client(scheduler);
    installBearerInterceptor(client, store, server.baseUrl() + "/api");
    server.on("GET", "/*", Reply::text(200, "x"));
    for (const auto& [path, expected] : std::vector<std::pair<std::string, bool>>{
             {"/api/users/me", true}, {"/apix/users/me", false}, {"/ap", false}}) {
        HttpRequest request;
        request.url = server.baseUrl() + path;
        run(client.send(request));
        EXPECT_EQ(server.requests().back().headers.has("Authorization"), expected) << path;
    }
}

TEST(BackendAddress, MatchesOnlyOnABoundary) {
    const std::string base = "http://localhost:8787";
    const std::vector<std::pair<std::string, bool>> cases = {
        {"http://localhost:8787", true},
        {"http://localhost:8787/users/me", true},
        {"http://localhost:8787?x=1", true},
        {"http://localhost:8787#top", true},
        {"http://localhost:87870/users/me", false},
        {"http://localhost:8787.evil.example/users/me", false},
        {"http://localhost:8787@evil.example/", false},
        {"https://localhost:8787/users/me", false},
        {"http://localhost/users/me", false},
        {"", false},
    };
    for (const auto& [url, expected] : cases)
        EXPECT_EQ(isBackendAddress(url, base), expected) << url;
    EXPECT_TRUE(isBackendAddress("https://dash.example/api/x", "https://dash.example/api/"));
    EXPECT_FALSE(isBackendAddress("https://dash.example/apix", "https://dash.example/api"));
    EXPECT_FALSE(isBackendAddress("http://anything/", ""));
}

TEST(ApiBaseUrl, IsTrimmedAndFallsBackToTheLocalBackend) {
    EXPECT_EQ(normalizeApiBaseUrl(""), "http://localhost:8787");
    EXPECT_EQ(normalizeApiBaseUrl(" \t\n"), "http://localhost:8787");
    EXPECT_EQ(normalizeApiBaseUrl("  https://dash.example/api\n"), "https://dash.example/api");
    EXPECT_EQ(normalizeApiBaseUrl("https://dash.example/api/"), "https://dash.example/api/")
        << "paths are appended as they stand, so a slash stays";
    EXPECT_FALSE(defaultApiBaseUrl().empty());
    EXPECT_EQ(defaultApiBaseUrl(), normalizeApiBaseUrl(defaultApiBaseUrl()));
}

TEST(ProviderConnect, BuildsTheStartAddress) {
    EXPECT_EQ(providerConnectAddress("http://localhost:8787", MailProviderKind::Gmail, 24),
              "http://localhost:8787/auth/gmail/start?months=24");
    EXPECT_EQ(providerConnectAddress("https://dash.example/api", MailProviderKind::Outlook, 0),
              "https://dash.example/api/auth/outlook/start?months=0");
}

TEST(SessionTokenStore, ABrokenStoreNeverFailsARequestNorLogsTheToken) {
    GlibScheduler scheduler;
    LoopbackServer server;
    HttpClient http(scheduler);
    BrokenStore broken;
    installBearerInterceptor(http, broken, server.baseUrl());
    BackendClient backend(http, broken, server.baseUrl());
    std::vector<std::string> logged;
    setLogSink([&logged](LogLevel, std::string_view line) { logged.emplace_back(line); });
    server.on("POST", "/users/login",
              Reply::json(200, R"({"user":{"email":"a@b.nl"},"token":"tok-secret-123"})"));
    server.on("POST", "/users/logout", Reply::empty(204));
    server.on("GET", "/users/me", Reply::json(200, R"({"user":{"email":"a@b.nl"}})"));

    EXPECT_EQ(blockOn(scheduler, backend.login({"a@b.nl", "pw"})).email, "a@b.nl");
    EXPECT_TRUE(blockOn(scheduler, backend.currentUser()).has_value());
    EXPECT_FALSE(server.requests().back().headers.has("Authorization"));
    EXPECT_NO_THROW(blockOn(scheduler, backend.logout()));
    setLogSink({});
    EXPECT_FALSE(logged.empty()) << "the failures are noted";
    for (const auto& line : logged)
        EXPECT_EQ(line.find(kToken), std::string::npos) << line;
}

} // namespace
