/*
 * Drives a real ServeServer over HTTP and WebSocket on the GLib main loop, using a libsoup client
 * in the same process. The fixture starts the server on a free loopback port and keeps its access
 * cookie, which it sends with each request and WebSocket handshake. Requests are asynchronous, and
 * runUntil turns the loop until the answer arrives, since the server answers on that same loop.
 * The tests cover which paths and Host headers are served, HEAD and 405 answers, object addresses
 * from an ObjectUrlRegistry and one run per WebSocket. They also cover the origin and cookie
 * checks, the exchange of the key for a cookie, and failures at start-up.
 */
#include "core/glib_scheduler.hpp"
#include "host/serve_access.hpp"
#include "host/serve_server.hpp"

#include <libsoup/soup.h>
#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <functional>

namespace parvel::host {
namespace {

// A run that shows its address and counts clicks.
struct EchoRun final : frame::InterfaceRun {
    // Each render shows the page address and the click count, such as "/?view=sent 1", so a test
    // can tell which page a message belongs to.
    explicit EchoRun(frame::RunContext c)
        : engine_(c.scheduler, c.host, std::move(c.send), std::move(c.address)) {
        engine_.on("count", [this](const frame::Event&) { ++clicks; });
        engine_.setScreen([this](frame::RegionWriter& out) {
            out.region("main", engine_.address().toUrl() + " " + std::to_string(clicks));
        });
    }
    frame::Engine& engine() override { return engine_; }
    frame::Engine engine_;
    int clicks = 0;
};

class ServeServerTest : public ::testing::Test {
protected:
    ServeServerTest() {
        server.start();
        // Taken once here so the access tests can later blank or replace it.
        cookie = server.accessCookie();
        session = soup_session_new();
    }
    ~ServeServerTest() override { g_object_unref(session); }

    // Runs the loop until `done` holds (or a generous limit passes).
    void runUntil(const std::function<bool()>& done) {
        auto deadline = g_get_monotonic_time() + 10 * G_USEC_PER_SEC;
        while (!done() && g_get_monotonic_time() < deadline)
            g_main_context_iteration(nullptr, TRUE);
        ASSERT_TRUE(done());
    }

    std::string url(const std::string& path, const char* scheme = "http") const {
        return std::string(scheme) + "://127.0.0.1:" + std::to_string(server.port()) + path;
    }

    // Header fields stay empty when the header is absent. bodySize is kept apart from body so a
    // HEAD reply can show zero bytes against its Content-Length.
    struct Reply {
        guint status = 0;
        std::string allow;
        std::string contentType;
        goffset contentLength = -1;
        std::size_t bodySize = 0;
        std::string location;
        std::string setCookie;
        std::string body;
    };

    using Headers = std::vector<std::pair<std::string, std::string>>;

    // hostHeader, when given, replaces the Host header so a test can pose as another name or port.
    // The extra headers are set after the cookie and can replace it.
    Reply request(const char* method, const std::string& path, const char* hostHeader = nullptr,
                  const Headers& extra = {}) {
        SoupMessage* msg = soup_message_new(method, url(path).c_str());
        // Redirects are not followed, so the 303 and Location of the key exchange reach the test.
        soup_message_add_flags(msg, SOUP_MESSAGE_NO_REDIRECT);
        auto* requestHeaders = soup_message_get_request_headers(msg);
        if (hostHeader)
            soup_message_headers_replace(requestHeaders, "Host", hostHeader);
        if (!cookie.empty())
            soup_message_headers_replace(requestHeaders, "Cookie", cookie.c_str());
        for (const auto& [name, value] : extra)
            soup_message_headers_replace(requestHeaders, name.c_str(), value.c_str());
        // Asynchronous: the server answers on this same loop.
        struct State {
            bool done = false;
            std::size_t size = 0;
            std::string body;
        } state;
        // State sits in this stack frame. Waiting in runUntil before returning keeps it alive for
        // the callback that writes to it.
        soup_session_send_and_read_async(
            session, msg, G_PRIORITY_DEFAULT, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer data) {
                auto& st = *static_cast<State*>(data);
                GBytes* body =
                    soup_session_send_and_read_finish(SOUP_SESSION(source), result, nullptr);
                if (body) {
                    gsize size = 0;
                    const auto* bytes = static_cast<const char*>(g_bytes_get_data(body, &size));
                    st.size = size;
                    st.body.assign(bytes ? bytes : "", size);
                    g_bytes_unref(body);
                }
                // done is set even when no body arrived, so a failed request does not leave
                // runUntil waiting.
                st.done = true;
            },
            &state);
        runUntil([&] { return state.done; });
        Reply reply;
        // The message is released only after every header has been copied out.
        reply.status = soup_message_get_status(msg);
        auto* headers = soup_message_get_response_headers(msg);
        const char* allow = soup_message_headers_get_one(headers, "Allow");
        reply.allow = allow ? allow : "";
        // soup_message_headers_get_content_type returns the media type without parameters such as
        // charset. That is why the tests compare against "text/html" or use starts_with.
        const char* type = soup_message_headers_get_content_type(headers, nullptr);
        reply.contentType = type ? type : "";
        reply.contentLength = soup_message_headers_get_content_length(headers);
        reply.bodySize = state.size;
        reply.body = std::move(state.body);
        const char* location = soup_message_headers_get_one(headers, "Location");
        reply.location = location ? location : "";
        const char* setCookie = soup_message_headers_get_one(headers, "Set-Cookie");
        reply.setCookie = setCookie ? setCookie : "";
        g_object_unref(msg);
        return reply;
    }

    guint get(const std::string& path, const char* hostHeader = nullptr) {
        return request("GET", path, hostHeader).status;
    }

    // connection is null when the handshake is refused, and error then holds the reason. received
    // collects each text message parsed as JSON, and finished marks that the handshake ended
    // either way.
    struct Socket {
        SoupWebsocketConnection* connection = nullptr;
        std::string error;
        std::vector<nlohmann::json> received;
        bool finished = false;
    };

    void connect(Socket& s, const std::string& origin) {
        SoupMessage* msg = soup_message_new("GET", url("/ws", "ws").c_str());
        if (!cookie.empty())
            soup_message_headers_replace(soup_message_get_request_headers(msg), "Cookie",
                                         cookie.c_str());
        // origin is sent as the handshake's Origin, which the server compares with its own
        // address.
        soup_session_websocket_connect_async(
            session, msg, origin.c_str(), nullptr, G_PRIORITY_DEFAULT, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer data) {
                auto& sock = *static_cast<Socket*>(data);
                GError* error = nullptr;
                sock.connection =
                    soup_session_websocket_connect_finish(SOUP_SESSION(source), result, &error);
                if (error)
                    sock.error = error->message;
                g_clear_error(&error);
                sock.finished = true;
                // A refused handshake leaves no connection to listen on.
                if (!sock.connection)
                    return;
                g_signal_connect(
                    sock.connection, "message",
                    G_CALLBACK(+[](SoupWebsocketConnection*, gint, GBytes* bytes, gpointer d) {
                        gsize size = 0;
                        auto* p = static_cast<const char*>(g_bytes_get_data(bytes, &size));
                        static_cast<Socket*>(d)->received.push_back(
                            nlohmann::json::parse(std::string(p, size)));
                    }),
                    &sock);
            },
            &s);
        g_object_unref(msg);
        // finished is set on success and on refusal alike, so this returns as soon as the
        // handshake is answered.
        runUntil([&] { return s.finished; });
    }

    ServeOptions options() {
        ServeOptions o{"127.0.0.1", 0};
        // objects is declared before server, so it outlives the server that calls this lookup.
        o.objects = [this](std::string_view path) { return objects.find(path); };
        return o;
    }

    core::GlibScheduler scheduler;
    reading::ObjectUrlRegistry objects; // as the app services own it
    ServeServer server{scheduler, AssetTable::builtIn(),
                       [](frame::RunContext c) { return std::make_unique<EchoRun>(std::move(c)); },
                       options()};
    std::string cookie; // sent with every request; the access tests change it
    SoupSession* session = nullptr;
};

TEST_F(ServeServerTest, ServesFilesOnlyUnderItsOwnNames) {
    auto port = std::to_string(server.port());
    struct Case {
        std::string path;
        std::string host;
        guint status;
    };
    // An empty host keeps the client's own Host header. localhost with the right port is accepted,
    // while another name or a wrong port gets 421. A page address such as /aikosten is served, and
    // an unknown file name gets 404.
    const std::vector<Case> cases{
        {"/", "", 200},
        {"/aikosten", "", 200},
        {"/favicon.ico", "", 200},
        {"/missing.css", "", 404},
        {"/", "localhost:" + port, 200},
        // A rebound DNS name pointing at loopback must not reach the interface.
        {"/", "evil.example:" + port, 421},
        {"/", "127.0.0.1:1", 421},
    };
    for (const auto& c : cases)
        EXPECT_EQ(get(c.path, c.host.empty() ? nullptr : c.host.c_str()), c.status)
            << c.path << " " << c.host;
}

TEST_F(ServeServerTest, AnswersHeadWithoutABodyAndNamesTheMethodsItTakes) {
    // The start page is fetched by its own name, with a query, to get the body size that HEAD is
    // compared against.
    auto page = request("GET", "/index.html?x=1#y");
    ASSERT_EQ(page.status, 200u);
    auto head = request("HEAD", "/");
    EXPECT_EQ(head.status, 200u);
    EXPECT_EQ(head.contentType, "text/html");
    // HEAD reports the same Content-Length as the GET body but sends no body.
    EXPECT_EQ(head.contentLength, static_cast<goffset>(page.bodySize));
    EXPECT_EQ(head.bodySize, 0u);
    EXPECT_EQ(request("HEAD", "/missing.png").status, 404u);

    struct Case {
        const char* method;
        const char* path;
        const char* allow;
    };
    // Allow lists GET, HEAD for files and object addresses and GET, POST for /events.
    for (const auto& c :
         {Case{"POST", "/", "GET, HEAD"}, Case{"DELETE", "/favicon.ico", "GET, HEAD"},
          Case{"PUT", "/events", "GET, POST"}, Case{"POST", "/object/x", "GET, HEAD"}}) {
        auto reply = request(c.method, c.path);
        EXPECT_EQ(reply.status, 405u) << c.method << " " << c.path;
        EXPECT_EQ(reply.allow, c.allow) << c.method << " " << c.path;
    }
}

TEST_F(ServeServerTest, ServesObjectAddressesFromTheRegistryItWasGivenUntilRevoked) {
    // create returns the address path of the stored bytes, which the server finds through the
    // fixture's objects lookup.
    const std::string png = objects.create(std::string(64, 'x'), "image/png");
    const std::string page = objects.create("<script>", "text/html");
    auto image = request("GET", png);
    EXPECT_EQ(image.status, 200u);
    EXPECT_EQ(image.contentType, "image/png");
    EXPECT_EQ(image.bodySize, 64u);
    // An object stored as text/html is served as application/octet-stream, not under its stored
    // type.
    EXPECT_EQ(request("GET", page).contentType, "application/octet-stream");
    objects.revoke(png);
    // After revoke, the same address gets 404.
    EXPECT_EQ(request("GET", png).status, 404u);
    EXPECT_EQ(request("GET", "/object/unknown").status, 404u);
}

TEST_F(ServeServerTest, EachPageGetsItsOwnRunOverItsWebSocket) {
    Socket a;
    connect(a, "http://127.0.0.1:" + std::to_string(server.port()));
    ASSERT_TRUE(a.connection) << a.error;
    soup_websocket_connection_send_text(
        a.connection, R"({"t":"hello","path":"/","query":"view=sent","fragment":""})");
    soup_websocket_connection_send_text(a.connection, R"({"t":"click","cmd":"count"})");
    runUntil([&] { return !a.received.empty(); });
    // The click follows the hello on the same socket, and the first message received already
    // counts it.
    EXPECT_EQ(a.received[0]["regions"][0]["html"], "/?view=sent 1");

    Socket b;
    connect(b, "http://127.0.0.1:" + std::to_string(server.port()));
    ASSERT_TRUE(b.connection) << b.error;
    soup_websocket_connection_send_text(b.connection, R"({"t":"hello","path":"/aikosten"})");
    runUntil([&] { return !b.received.empty(); });
    EXPECT_EQ(b.received[0]["regions"][0]["html"], "/aikosten 0");
    // Each socket holds its own connection and its own run.
    EXPECT_EQ(server.openConnections(), 2u);

    soup_websocket_connection_close(a.connection, SOUP_WEBSOCKET_CLOSE_NORMAL, nullptr);
    // Closing one socket ends only its own connection.
    runUntil([&] { return server.openConnections() == 1; });
    g_object_unref(a.connection);
    g_object_unref(b.connection);
}

TEST_F(ServeServerTest, RefusesWebSocketsFromOtherSites) {
    // Another host, the same host over https and the null origin all differ from the server's http
    // origin, so each handshake is refused.
    for (const char* origin : {"http://evil.example", "https://127.0.0.1", "null"}) {
        Socket s;
        connect(s, origin);
        EXPECT_EQ(s.connection, nullptr) << origin;
        if (s.connection)
            g_object_unref(s.connection);
    }
    EXPECT_EQ(server.openConnections(), 0u);
}

TEST_F(ServeServerTest, WithoutTheCookieNothingIsServedAndPagesSayWhatToOpen) {
    const std::string rightCookie = cookie;
    // These Fetch Metadata headers mark a top-level navigation the user started, which gets an
    // HTML refusal page.
    const Headers page{{"Sec-Fetch-Dest", "document"}, {"Sec-Fetch-Site", "none"}};
    struct Case {
        const char* method;
        std::string path;
        std::string cookie;
        Headers headers;
        const char* contentType;
    };
    // A cookie from another key on the same port has the right name but the wrong value.
    const std::string otherRun = ServeAccess(newAccessKey(), server.port()).cookie();
    std::string shouted = rightCookie; // the right value in upper case
    // Only the part after '=' is upper-cased, so the name stays right.
    for (auto i = shouted.find('='); i < shouted.size(); ++i)
        shouted[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(shouted[i])));
    // Every case must get 403 with no Set-Cookie. Navigations, whether by Sec-Fetch-Dest or by
    // Accept text/html, get HTML and everything else plain text. This includes a POST with the
    // right origin and an empty key parameter.
    const std::vector<Case> cases{
        {"GET", "/", "", page, "text/html"},
        {"GET", "/aikosten", "", {{"Accept", "text/html"}}, "text/html"},
        {"HEAD", "/", "", page, "text/html"},
        {"GET", "/", otherRun, page, "text/html"}, // a cookie of an earlier run
        {"GET", "/", shouted, page, "text/html"},
        {"GET", "/favicon.ico", "", {}, "text/plain"},
        {"GET", "/sw.js", "", {}, "text/plain"},
        {"GET", "/object/00000000000000000000000000000000", "", {}, "text/plain"},
        {"GET", "/events?page=x", "", {}, "text/plain"},
        {"POST",
         "/events",
         "",
         {{"Origin", "http://127.0.0.1:" + std::to_string(server.port())}},
         "text/plain"},
        {"POST", "/?key=", "", {}, "text/plain"},
    };
    for (const auto& c : cases) {
        // The fixture's cookie is swapped per case, so request sends this case's cookie or none at
        // all.
        cookie = c.cookie;
        auto reply = request(c.method, c.path, nullptr, c.headers);
        EXPECT_EQ(reply.status, 403u) << c.method << " " << c.path << " " << c.cookie;
        EXPECT_TRUE(reply.contentType.starts_with(c.contentType)) << c.path << reply.contentType;
        EXPECT_TRUE(reply.setCookie.empty()) << c.path;
    }
    cookie = "";
    // With no cookie, a navigation gets a refusal page that must contain the expected instruction
    // text and no script tag.
    auto refused = request("GET", "/", nullptr, page);
    EXPECT_NE(refused.body.find("Open het adres dat <code>parvel serve</code> toonde"),
              std::string::npos);
    EXPECT_EQ(refused.body.find("<script"), std::string::npos);
    // Reached from another site, the cookie was held back: one same-site reload brings it.
    auto crossSite = request("GET", "/", nullptr,
                             {{"Sec-Fetch-Dest", "document"}, {"Sec-Fetch-Site", "cross-site"}});
    EXPECT_EQ(crossSite.status, 403u);
    // Unlike the plain refusal, the cross-site one carries a script that reloads the same address.
    // Browsers withhold SameSite=Strict cookies on a cross-site navigation but send them on that
    // same-site reload.
    EXPECT_NE(crossSite.body.find("location.replace(location.href)"), std::string::npos);

    Socket s;
    connect(s, "http://127.0.0.1:" + std::to_string(server.port()));
    EXPECT_EQ(s.connection, nullptr) << "a WebSocket without the cookie";
    EXPECT_EQ(server.openConnections(), 0u);
}

TEST_F(ServeServerTest, TheRightKeyGivesTheCookieAndLeavesTheAddress) {
    cookie = "";
    // keyedAddress ends in ?key= followed by the key, so everything after it is the key itself.
    const auto keyed = server.keyedAddress();
    const auto key = keyed.substr(keyed.find("?key=") + 5);
    ASSERT_TRUE(looksLikeAccessKey(key)) << key;

    auto upper = key;
    for (auto& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // One character changed: a "0" unless the key happens to start with one.
    const std::string firstChanged = (key[0] == '0' ? "1" : "0") + key.substr(1);
    // An upper-cased key, one character short, one too many, one changed and an empty key are all
    // refused without a cookie.
    for (const auto& wrong : {upper, key.substr(1), key + "0", firstChanged, std::string()}) {
        auto reply = request("GET", "/?key=" + wrong);
        EXPECT_EQ(reply.status, 403u) << wrong;
        EXPECT_TRUE(reply.setCookie.empty()) << wrong;
    }

    struct Case {
        std::string path;
        std::string location;
    };
    // Each right key gets a 303 to the same address with every key pair removed and the other
    // parameters left encoded. A percent-encoded name still counts as key, and the first key wins
    // over a later wrong one.
    const std::vector<Case> cases{
        {"/?key=" + key, "/"},
        {"/?view=inbox&key=" + key + "&thread=t%261", "/?view=inbox&thread=t%261"},
        {"/aikosten?k%65y=" + key, "/aikosten"},
        {"/?key=" + key + "&key=other", "/"},
    };
    for (const auto& c : cases) {
        auto reply = request("GET", c.path);
        EXPECT_EQ(reply.status, 303u) << c.path;
        EXPECT_EQ(reply.location, c.location) << c.path;
        // The cookie applies to the whole site and is HttpOnly and SameSite=Strict.
        EXPECT_EQ(reply.setCookie, server.accessCookie() + "; Path=/; HttpOnly; SameSite=Strict");
    }
    // With the cookie set, both pages and files are served.
    cookie = server.accessCookie();
    EXPECT_EQ(request("GET", "/").status, 200u);
    EXPECT_EQ(request("GET", "/favicon.ico").status, 200u);
}

TEST(ServeServer, ListensBeyondThisComputerOnlyWhenAllowed) {
    core::GlibScheduler scheduler;
    // Binding to every interface without NetworkAccess::Allowed makes start throw.
    ServeServer refused(scheduler, AssetTable::builtIn(), {}, ServeOptions{"0.0.0.0", 0});
    EXPECT_THROW(refused.start(), std::runtime_error);
    ServeOptions allowed{"0.0.0.0", 0};
    allowed.network = NetworkAccess::Allowed;
    ServeServer open(scheduler, AssetTable::builtIn(), {}, allowed);
    EXPECT_NO_THROW(open.start());
    ServeOptions ownKey{"127.0.0.1", 0};
    // A given accessKey is used as it is, and the keyed address ends with it.
    ownKey.accessKey = std::string(32, 'a');
    ServeServer keyed(scheduler, AssetTable::builtIn(), {}, ownKey);
    keyed.start();
    EXPECT_TRUE(keyed.keyedAddress().ends_with("/?key=" + std::string(32, 'a')));
}

TEST(ServeServer, ReportsAPortItCannotTake) {
    core::GlibScheduler scheduler;
    ServeServer first(scheduler, AssetTable::builtIn(), {}, ServeOptions{"127.0.0.1", 0});
    first.start();
    // Same host as first, and first's port, which is already taken.
    ServeServer second(scheduler, AssetTable::builtIn(), {},
                       ServeOptions{"127.0.0.1", first.port()});
    try {
        second.start();
        FAIL() << "a taken port must be reported";
    } catch (const std::runtime_error& e) {
        // The error text must contain the expected phrase followed by the host.
        EXPECT_NE(std::string(e.what()).find("kan niet luisteren op 127.0.0.1:"), std::string::npos)
            << e.what();
    }
    // A host that is neither an address nor localhost fails at start.
    ServeServer bad(scheduler, AssetTable::builtIn(), {}, ServeOptions{"geen-adres", 0});
    EXPECT_THROW(bad.start(), std::runtime_error);
    // "localhost" is taken as the loopback address, not refused as a name.
    ServeServer named(scheduler, AssetTable::builtIn(), {}, ServeOptions{"localhost", 0});
    EXPECT_NO_THROW(named.start());
    // address() keeps the name as given and ends in a slash.
    EXPECT_EQ(named.address(), "http://localhost:" + std::to_string(named.port()) + "/");
}

TEST(ServeServerHosts, AcceptsLoopbackNamesAndItsOwnHostOnly) {
    struct Case {
        const char* header;
        const char* server;
        bool ok;
    };
    const Case cases[] = {
        {"127.0.0.1:5175", "127.0.0.1", true},     {"localhost:5175", "127.0.0.1", true},
        {"LOCALHOST:5175", "127.0.0.1", true},     {"[::1]:5175", "::1", true},
        {"192.168.1.5:5175", "192.168.1.5", true}, {"evil.example:5175", "127.0.0.1", false},
        {"127.0.0.1:5176", "127.0.0.1", false},    {"127.0.0.1", "127.0.0.1", false},
        {"anything:5175", "0.0.0.0", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(isAcceptedHost(c.header, c.server, 5175), c.ok) << c.header << " on " << c.server;
    EXPECT_TRUE(isSameOrigin("http://127.0.0.1:5175", "127.0.0.1:5175"));
    EXPECT_FALSE(isSameOrigin("http://localhost:5175", "127.0.0.1:5175"));
    EXPECT_FALSE(isSameOrigin("https://127.0.0.1:5175", "127.0.0.1:5175"));
}

} // namespace
} // namespace parvel::host
