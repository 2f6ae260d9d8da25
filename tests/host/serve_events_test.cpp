// Events by POST and patches by long-poll: the way in for a page whose WebSocket cannot open.
#include "core/glib_scheduler.hpp"
#include "host/serve_server.hpp"

#include <libsoup/soup.h>
#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <functional>

namespace parvel::host {
namespace {

using namespace std::chrono_literals;

// A run that shows its address and counts clicks.
struct CountingRun final : frame::InterfaceRun {
    // Each render shows the page address and the click count, such as "/aikosten 0", so a test can
    // tell which page a patch belongs to.
    explicit CountingRun(frame::RunContext c)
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

// status stays 0 while the request is pending, so any nonzero status marks completion. body holds
// whatever the server returned.
struct Reply {
    guint status = 0;
    std::string body;
};

class ServeEventsTest : public ::testing::Test {
protected:
    // The server listens from construction on. The session's 20-second timeout exceeds runUntil's
    // ten-second limit, so a stuck request fails runUntil's assertion before the session gives up.
    ServeEventsTest() {
        server.start();
        session = soup_session_new_with_options("timeout", 20, nullptr);
    }
    ~ServeEventsTest() override { g_object_unref(session); }

    // Iterates the default main context, blocking for each event, until done holds or ten seconds
    // pass. Client and server share this loop, so nothing advances without it.
    void runUntil(const std::function<bool()>& done) {
        auto deadline = g_get_monotonic_time() + 10 * G_USEC_PER_SEC;
        while (!done() && g_get_monotonic_time() < deadline)
            g_main_context_iteration(nullptr, TRUE);
        ASSERT_TRUE(done());
    }

    std::string origin() const { return "http://127.0.0.1:" + std::to_string(server.port()); }

    // Starts a request; the reply fills in once the loop has run far enough.
    void start(Reply& reply, const char* method, const std::string& path, const std::string& body,
               const std::string& originHeader) {
        // Every request carries the server's access cookie, so these tests reach the events
        // handling past the access check.
        SoupMessage* msg = soup_message_new(method, (origin() + path).c_str());
        auto* headers = soup_message_get_request_headers(msg);
        soup_message_headers_replace(headers, "Cookie", server.accessCookie().c_str());
        if (!originHeader.empty())
            soup_message_headers_replace(headers, "Origin", originHeader.c_str());
        // Only POST carries a JSON body; polls by GET send none.
        if (std::string_view(method) == "POST") {
            GBytes* bytes = g_bytes_new(body.data(), body.size());
            soup_message_set_request_body_from_bytes(msg, "application/json", bytes);
            g_bytes_unref(bytes);
        }
        // Pending lives on the heap because the callback runs after start has returned. The
        // callback deletes it, and the Reply it points to must outlive the request.
        struct Pending {
            Reply* reply;
            SoupMessage* msg;
        };
        soup_session_send_and_read_async(
            session, msg, G_PRIORITY_DEFAULT, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer data) {
                auto* p = static_cast<Pending*>(data);
                GBytes* bytes =
                    soup_session_send_and_read_finish(SOUP_SESSION(source), result, nullptr);
                if (bytes) {
                    gsize size = 0;
                    const auto* d = static_cast<const char*>(g_bytes_get_data(bytes, &size));
                    p->reply->body.assign(d ? d : "", size);
                    g_bytes_unref(bytes);
                }
                p->reply->status = soup_message_get_status(p->msg);
                // A finished request left at 0 would look pending to runUntil forever, so every
                // finished request gets at least 1.
                if (p->reply->status == 0)
                    p->reply->status = 1; // transport failure, but finished
                g_object_unref(p->msg);
                delete p;
            },
            new Pending{&reply, msg});
    }

    Reply request(const char* method, const std::string& path, const std::string& body = "",
                  const std::string& originHeader = "") {
        Reply reply;
        start(reply, method, path, body, originHeader);
        // Waits on the loop for this one reply only.
        runUntil([&] { return reply.status != 0; });
        return reply;
    }

    std::string openPage(const std::string& hello) {
        // A hello posted without a page parameter opens a page, and its JSON reply names the new
        // id under "page". POSTs need the server's own origin, which is sent here.
        auto reply = request("POST", "/events", hello, origin());
        EXPECT_EQ(reply.status, 200u) << reply.body;
        return nlohmann::json::parse(reply.body).at("page").get<std::string>();
    }

    // Polls until a patch arrives and returns the first region's html of the last one.
    std::string pollRegion(const std::string& page) {
        auto reply = request("GET", "/events?page=" + page);
        EXPECT_EQ(reply.status, 200u) << reply.body;
        auto patches = nlohmann::json::parse(reply.body);
        EXPECT_FALSE(patches.empty());
        // An empty array is checked first, because indexing into it would throw.
        return patches.empty() ? "" : patches.back()["regions"][0]["html"].get<std::string>();
    }

    core::GlibScheduler scheduler;
    ServeServer server{
        scheduler, AssetTable::builtIn(),
        [](frame::RunContext c) { return std::make_unique<CountingRun>(std::move(c)); },
        ServeOptions{.host = "127.0.0.1", .port = 0, .pollHold = 300ms, .pageExpiry = 1500ms}};
    SoupSession* session = nullptr;
};

TEST_F(ServeEventsTest, EventsByPostReachTheirOwnPageAndPatchesComeBackByPoll) {
    auto a = openPage(R"({"t":"hello","path":"/","query":"view=sent","fragment":""})");
    auto b = openPage(R"({"t":"hello","path":"/aikosten"})");
    // Page ids are 32 characters long and differ from page to page.
    EXPECT_EQ(a.size(), 32u);
    EXPECT_NE(a, b);
    EXPECT_EQ(pollRegion(a), "/?view=sent 0");
    EXPECT_EQ(pollRegion(b), "/aikosten 0");

    // A click by POST is answered 204 with no body. Its render arrives only through the next poll.
    EXPECT_EQ(
        request("POST", "/events?page=" + a, R"({"t":"click","cmd":"count"})", origin()).status,
        204u);
    EXPECT_EQ(pollRegion(a), "/?view=sent 1");
    // The two pages stay open as two separate connections.
    EXPECT_EQ(server.openConnections(), 2u);

    // A poll with nothing to say is answered empty once the hold passes.
    auto idle = request("GET", "/events?page=" + b);
    EXPECT_EQ(idle.status, 200u);
    EXPECT_EQ(idle.body, "[]");
}

TEST_F(ServeEventsTest, AHeldPollIsAnsweredAsSoonAsAPatchIsSent) {
    auto page = openPage(R"({"t":"hello","path":"/"})");
    EXPECT_EQ(pollRegion(page), "/ 0");
    Reply held;
    // The poll is started but not awaited, and a few non-blocking loop turns let the server
    // receive it and hold it.
    start(held, "GET", "/events?page=" + page, "", "");
    for (int i = 0; i < 5; ++i)
        g_main_context_iteration(nullptr, FALSE);
    EXPECT_EQ(held.status, 0u) << "nothing to send yet";
    // The click's render goes to the held poll rather than waiting for a later one.
    request("POST", "/events?page=" + page, R"({"t":"click","cmd":"count"})", origin());
    runUntil([&] { return held.status != 0; });
    EXPECT_EQ(nlohmann::json::parse(held.body).back()["regions"][0]["html"], "/ 1");
}

TEST_F(ServeEventsTest, RefusesWhatWsWouldRefuseAndUnknownOrOversizedMessages) {
    auto page = openPage(R"({"t":"hello","path":"/"})");
    const std::string click = R"({"t":"click","cmd":"count"})";
    struct Case {
        const char* method;
        std::string path;
        std::string body;
        std::string origin;
        guint status;
    };
    // Foreign, missing and "null" origins get 403 on POST, and a foreign origin gets 403 on GET
    // too. Unknown or missing page ids get 404. A POST without a page that is not a hello gets
    // 400. A body of kMaxEventBytes + 1 gets 413, and other methods get 405.
    const std::vector<Case> cases{
        {"POST", "/events?page=" + page, click, "http://evil.example", 403},
        {"POST", "/events?page=" + page, click, "", 403},
        {"POST", "/events?page=" + page, click, "null", 403},
        {"GET", "/events?page=" + page, "", "http://evil.example", 403},
        {"POST", "/events?page=0123456789abcdef0123456789abcdef", click, origin(), 404},
        {"GET", "/events?page=nope", "", "", 404},
        {"GET", "/events", "", "", 404},
        {"POST", "/events", click, origin(), 400}, // a new page starts with hello
        {"POST", "/events?page=" + page, std::string(kMaxEventBytes + 1, ' '), origin(), 413},
        {"PUT", "/events?page=" + page, click, origin(), 405},
    };
    for (const auto& c : cases)
        EXPECT_EQ(request(c.method, c.path, c.body, c.origin).status, c.status)
            << c.method << " " << c.path << " " << c.origin;
    // None of the refused clicks reached the run.
    EXPECT_EQ(pollRegion(page), "/ 0");
    // The refused POST without a page opened no second connection.
    EXPECT_EQ(server.openConnections(), 1u);
}

TEST_F(ServeEventsTest, AQuietPageExpiresAndItsIdIsRefusedAfterwards) {
    auto page = openPage(R"({"t":"hello","path":"/"})");
    EXPECT_EQ(server.openConnections(), 1u);
    // With no requests, the page is dropped once pageExpiry (1.5 s) passes, well inside runUntil's
    // ten seconds.
    runUntil([&] { return server.openConnections() == 0; });
    EXPECT_EQ(request("GET", "/events?page=" + page).status, 404u);
}

} // namespace
} // namespace parvel::host
