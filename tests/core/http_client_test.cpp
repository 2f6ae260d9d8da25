/*
 * Tests the asynchronous HTTP client against a loopback server on a GLib-driven scheduler. Each
 * test registers replies on the server with on(), builds requests with the fixture's request()
 * helper, and drives the client's tasks to their end through run(). It then checks what the server
 * recorded and what the client returned. Covered are methods, headers and bodies, status handling
 * without redirects, network errors, refusal of malformed headers and methods, cancellation,
 * streamed responses, a cookie file shared by successive clients, interceptors, teardown with
 * transfers in flight, and URI component encoding.
 */
#include "core/block_on.hpp"
#include "core/glib_scheduler.hpp"
#include "core/http_client.hpp"
#include "core/log.hpp"
#include "tests/support/loopback_server.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

using namespace parvel::core;
using namespace parvel::testsupport;
using namespace std::chrono_literals;

namespace {

// Reads the whole file as text; the cookie tests use it to look for a cookie value on disk.
std::string readFile(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class TempDir {
public:
    TempDir() {
        // mkdtemp replaces the trailing XXXXXX in place, so it needs the mutable buffer of a
        // string; the filled-in name becomes the directory path.
        std::string pattern = (std::filesystem::temp_directory_path() / "parvel-http-XXXXXX");
        path_ = mkdtemp(pattern.data());
    }
    // Removes the whole tree, including any subdirectory and cookie file a client created inside
    // it.
    ~TempDir() { std::filesystem::remove_all(path_); }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

class HttpClientTest : public ::testing::Test {
protected:
    // Runs the task on the fixture's scheduler until it finishes; exceptions from the task reach
    // the caller, as the EXPECT_THROW checks rely on.
    template <typename T> T run(Task<T> task) { return blockOn(scheduler, std::move(task)); }

    HttpRequest request(std::string method, std::string path) {
        HttpRequest r;
        r.method = std::move(method);
        // The path may carry a query string, which is kept as written.
        r.url = server.baseUrl() + path;
        return r;
    }

    // Lets the loop run for a while (the server and curl need turns of their own).
    void spin(Millis duration) {
        bool done = false;
        // The timer lives for the whole loop; when it fires it ends the loop. iterate(true) may
        // block until an event arrives, so the server and curl get turns meanwhile.
        ScopedTimer timer = scheduler.after(duration, [&done] { done = true; });
        while (!done)
            scheduler.iterate(true);
    }

    // Declaration order matters: the client is built with the scheduler and after it, and members
    // are destroyed in reverse, so the client goes before the server and the scheduler.
    GlibScheduler scheduler;
    LoopbackServer server;
    HttpClient client{scheduler};
};

// A nullopt body sends none, and the server then records an empty body.
struct MethodCase {
    std::string method;
    std::optional<std::string> body;
};

TEST_F(HttpClientTest, MethodsHeadersAndBodiesTravelBothWays) {
    const std::vector<MethodCase> cases = {
        {"GET", std::nullopt},    {"GET", "{}"},         {"POST", R"({"a":1})"},
        {"POST", std::nullopt},   {"PUT", "plain text"}, {"PATCH", R"({"b":[1,2]})"},
        {"DELETE", std::nullopt}, {"DELETE", "{}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method + " " + c.body.value_or("<none>"));
        server.clearRequests();
        // The reply echoes method and body, so the response itself shows both arrived; the extra
        // header checks that reply headers come back.
        server.on(c.method, "/echo", [](const RecordedRequest& got) {
            return Reply::json(201, got.method + ":" + got.body).withHeader("X-Reply", "yes");
        });
        // The query, including its escaped slash, must reach the server exactly as written.
        HttpRequest r = request(c.method, "/echo?x=1&y=%2F");
        r.headers.set("X-Test", "value with spaces");
        r.headers.set("Content-Type", "application/json");
        r.body = c.body;
        const HttpResponse response = run(client.send(r));

        ASSERT_EQ(server.requests().size(), 1u);
        const RecordedRequest& got = server.requests().front();
        EXPECT_EQ(got.method, c.method);
        EXPECT_EQ(got.path, "/echo");
        EXPECT_EQ(got.query, "x=1&y=%2F");
        EXPECT_EQ(got.body, c.body.value_or(""));
        // The lowercase lookup of a header set as X-Test shows names are matched without regard to
        // case.
        EXPECT_EQ(got.headers.get("x-test"), "value with spaces");
        EXPECT_EQ(got.headers.get("Content-Type"), "application/json");
        // No Expect header is sent, whether or not the request has a body.
        EXPECT_FALSE(got.headers.has("Expect"));

        EXPECT_EQ(response.status, 201);
        EXPECT_EQ(response.body, c.method + ":" + c.body.value_or(""));
        EXPECT_EQ(response.headers.get("x-reply"), "yes");
        EXPECT_EQ(response.headers.get("content-type"), "application/json");
    }
}

TEST_F(HttpClientTest, EveryStatusIsAResponseAndRedirectsAreNotFollowed) {
    // Registered so that following the 302 would show up as a request; the check after the loop
    // requires none.
    server.on("GET", "/elsewhere", Reply::text(200, "followed"));
    const std::vector<std::pair<unsigned, std::string>> cases = {
        {200, "ok"}, {204, ""}, {302, "moved"}, {401, "who?"}, {404, "gone"}, {500, "<html>"},
    };
    for (const auto& [status, body] : cases) {
        SCOPED_TRACE(status);
        // 204 uses an empty reply, so its expected body is the empty string.
        Reply reply = status == 204 ? Reply::empty(204) : Reply::text(status, body);
        if (status == 302)
            reply.withHeader("Location", server.baseUrl() + "/elsewhere");
        server.on("GET", "/status", reply);
        const HttpResponse response = run(client.send(request("GET", "/status")));
        EXPECT_EQ(response.status, static_cast<long>(status));
        EXPECT_EQ(response.body, body);
        // effectiveUrl stays /status even for the 302, another sign the Location was not followed.
        EXPECT_EQ(response.effectiveUrl, server.baseUrl() + "/status");
    }
    EXPECT_TRUE(server.requestsTo("/elsewhere").empty());
}

TEST_F(HttpClientTest, NoReplyAtAllIsANetworkError) {
    // A server created and destroyed in this block leaves its port with nothing listening by the
    // time the request is made.
    std::uint16_t closedPort = 0;
    {
        LoopbackServer gone;
        closedPort = gone.port();
    }
    server.on("GET", "/hangup", Reply::noReply());
    server.on("GET", "/cut", Reply::stream({{0ms, "part"}}, StreamEnd::Drop, "text/plain"));
    // Four ways to fail: nothing listening, no reply, a body cut short, and a non-HTTP scheme;
    // each must throw NetworkError with the fixed message prefix.
    const std::vector<std::string> urls = {
        "http://127.0.0.1:" + std::to_string(closedPort) + "/refused",
        server.baseUrl() + "/hangup",
        server.baseUrl() + "/cut", // the body stops before its end
        "ftp://127.0.0.1/not-http",
    };
    for (const auto& url : urls) {
        SCOPED_TRACE(url);
        HttpRequest r;
        r.url = url;
        try {
            run(client.send(r));
            ADD_FAILURE() << "expected a network error";
        } catch (const NetworkError& e) {
            EXPECT_TRUE(std::string(e.what()).starts_with("Netwerkfout: ")) << e.what();
        }
    }
}

TEST_F(HttpClientTest, UnsafeHeadersAndMethodsAreRefusedBeforeSending) {
    // Values with CR or LF, and names with a space or a colon, must all be refused.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"X-Token", "abc\r\nX-Injected: yes"},
        {"X-Token", "abc\ndef"},
        {"Bad Name", "value"},
        {"X-Split:Name", "value"},
    };
    for (const auto& [name, value] : cases) {
        SCOPED_TRACE(name);
        HttpRequest r = request("GET", "/anything");
        r.headers.add(name, value);
        EXPECT_THROW(run(client.send(r)), std::invalid_argument);
    }
    // A method carrying CRLF and header text, one with a space, and an empty one are refused as
    // well.
    for (const std::string method : {"GET /x HTTP/1.1\r\nX-Injected: yes\r\n", "PO ST", ""}) {
        SCOPED_TRACE(method);
        EXPECT_THROW(run(client.send(request(method, "/anything"))), std::invalid_argument);
    }
    // The server saw nothing, so every refusal happened before anything was sent.
    EXPECT_TRUE(server.requests().empty());
}

// Cancels the source after delay; spawned beside a request, it cancels that request mid-flight.
Task<void> cancelAfter(Scheduler& scheduler, CancellationSource& source, Millis delay) {
    co_await sleepFor(scheduler, delay);
    source.cancel();
}

TEST_F(HttpClientTest, CancellingAbortsTheTransferAndTheClientCarriesOn) {
    server.on("GET", "/slow", Reply::text(200, "late").after(10s));
    server.on("GET", "/fast", Reply::text(200, "fast"));
    CancellationSource source;
    // The slow reply is due after 10 s; cancelling at 50 ms must end the call within 5 s, after
    // the request reached the server.
    spawn(cancelAfter(scheduler, source, 50ms));
    const Instant start = scheduler.now();
    EXPECT_THROW(run(client.send(request("GET", "/slow"), source.token())), Cancelled);
    EXPECT_LT(scheduler.now() - start, 5s);
    EXPECT_EQ(server.requestsTo("/slow").size(), 1u);

    // A token cancelled before the call throws Cancelled without sending anything.
    CancellationSource already;
    already.cancel();
    EXPECT_THROW(run(client.send(request("GET", "/fast"), already.token())), Cancelled);
    EXPECT_TRUE(server.requestsTo("/fast").empty()) << "a cancelled token sends nothing";

    EXPECT_EQ(run(client.send(request("GET", "/fast"))).body, "fast");
    // The earlier cancelled transfer is no longer counted once later requests complete.
    EXPECT_EQ(client.activeTransfers(), 0u) << "the cancelled transfer is gone too";
}

struct StreamLog {
    std::vector<std::pair<Instant, std::string>> chunks;
    int responses = 0;
    long status = 0;
    std::optional<std::string> contentType;
};

// The server sends chunks at 0 ms, then 80 ms and 80 ms more; each must reach onChunk on its own
// rather than as one buffered body.
TEST_F(HttpClientTest, StreamedChunksArriveAsTheServerSendsThem) {
    server.on("GET", "/events",
              Reply::stream({{0ms, "one\n"}, {80ms, "two\n"}, {80ms, "three\n"}}));
    StreamLog log;
    StreamHandlers handlers;
    handlers.onResponse = [&log](long status, const HttpHeaders& headers) {
        ++log.responses;
        log.status = status;
        log.contentType = headers.get("Content-Type");
        EXPECT_TRUE(log.chunks.empty()) << "headers come before the first chunk";
    };
    handlers.onChunk = [&](std::string_view chunk) {
        log.chunks.emplace_back(scheduler.now(), std::string(chunk));
    };
    const HttpResponse response = run(client.stream(request("GET", "/events"), handlers));

    EXPECT_EQ(response.status, 200);
    // A streamed body goes to the handlers only, so the returned response has an empty body.
    EXPECT_TRUE(response.body.empty());
    EXPECT_EQ(log.responses, 1);
    EXPECT_EQ(log.status, 200);
    EXPECT_EQ(log.contentType, "text/event-stream");
    std::string all;
    for (const auto& [at, text] : log.chunks)
        all += text;
    EXPECT_EQ(all, "one\ntwo\nthree\n");
    ASSERT_GE(log.chunks.size(), 3u) << "each chunk is handed over on its own";
    // The chunks are sent 160 ms apart from first to last; requiring 120 ms leaves slack for
    // timing while still ruling out one delayed batch.
    EXPECT_GE(log.chunks.back().first - log.chunks.front().first, 120ms);
}

TEST_F(HttpClientTest, StreamCanBeCancelledFromItsOwnHandlerAndDropsFailTheTask) {
    // KeepOpen means the stream never ends by itself, so only the cancel from inside onChunk can
    // end the task.
    server.on("GET", "/open", Reply::stream({{0ms, "first"}}, StreamEnd::KeepOpen));
    CancellationSource source;
    StreamHandlers handlers;
    int chunks = 0;
    handlers.onChunk = [&](std::string_view) {
        ++chunks;
        source.cancel();
    };
    EXPECT_THROW(run(client.stream(request("GET", "/open"), handlers, source.token())), Cancelled);
    EXPECT_EQ(chunks, 1);

    // Drop cuts the connection after both chunks: both are delivered, then the task fails with
    // NetworkError.
    server.on("GET", "/dropped", Reply::stream({{0ms, "a"}, {50ms, "b"}}, StreamEnd::Drop));
    std::string received;
    StreamHandlers collect;
    collect.onChunk = [&received](std::string_view chunk) { received += chunk; };
    EXPECT_THROW(run(client.stream(request("GET", "/dropped"), collect)), NetworkError);
    EXPECT_EQ(received, "ab");
}

TEST_F(HttpClientTest, StreamPushedByTheTestArrivesUntilItFinishes) {
    std::shared_ptr<ServerStream> open;
    Reply reply = Reply::stream({}, StreamEnd::KeepOpen);
    // The server hands the open stream to the test; it must be set before onResponse runs, because
    // that handler pushes the first chunk.
    reply.onStreamOpen = [&open](std::shared_ptr<ServerStream> s) { open = std::move(s); };
    server.on("GET", "/live", reply);
    std::string received;
    StreamHandlers handlers;
    // Each chunk pushes the next from inside the handler, and finish ends the stream normally, so
    // the call returns status 200.
    handlers.onChunk = [&](std::string_view chunk) {
        received += chunk;
        if (received == "hello")
            open->push(" world");
        if (received == "hello world")
            open->finish();
    };
    handlers.onResponse = [&](long, const HttpHeaders&) { open->push("hello"); };
    EXPECT_EQ(run(client.stream(request("GET", "/live"), handlers)).status, 200);
    EXPECT_EQ(received, "hello world");
    EXPECT_FALSE(open->isOpen());
}

Task<void> fetchInto(HttpClient& client, HttpRequest request, std::string& body) {
    body = (co_await client.send(std::move(request))).body;
}

// The second chunk arrives 100 ms after the first, keeping the stream open while the request
// spawned from inside the handler is sent and answered.
TEST_F(HttpClientTest, ARequestStartedInsideAStreamHandlerIsSent) {
    server.on("GET", "/events", Reply::stream({{0ms, "mail.new"}, {100ms, "end"}}));
    server.on("GET", "/threads", Reply::text(200, "fresh list"));
    std::string fetched;
    StreamHandlers handlers;
    handlers.onChunk = [&](std::string_view chunk) {
        if (chunk == "mail.new")
            spawn(fetchInto(client, request("GET", "/threads"), fetched));
    };
    run(client.stream(request("GET", "/events"), handlers));
    EXPECT_EQ(fetched, "fresh list");
}

TEST_F(HttpClientTest, CookiesPersistInAPrivateFileAndClearPerHost) {
    TempDir dir;
    // The jar lies in a profile subdirectory that does not exist yet; the checks below require the
    // file to exist afterwards with mode 0600.
    const auto jar = dir.path() / "profile" / "cookies.txt";
    const std::string localhostUrl = "http://localhost:" + std::to_string(server.port());
    server.on("GET", "/login", Reply::text(200, "in").withCookie("sid=abc123; Path=/; HttpOnly"));
    server.on("GET", "/other-login", Reply::text(200, "in").withCookie("other=keep; Path=/"));
    server.on("GET", "/check", Reply::text(200, "ok"));
    auto cookieSent = [&](HttpClient& c, const std::string& base) {
        server.clearRequests();
        HttpRequest r;
        r.url = base + "/check";
        run(c.send(r));
        return server.requests().front().headers.get("Cookie").value_or("");
    };
    {
        HttpClient first(scheduler, jar);
        run(first.send(request("GET", "/login")));
        HttpRequest other;
        other.url = localhostUrl + "/other-login";
        run(first.send(other));
        EXPECT_EQ(cookieSent(first, server.baseUrl()), "sid=abc123");
    }
    // The first client is gone by now, so its cookies were written to disk by then.
    struct stat info {};
    ASSERT_EQ(::stat(jar.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_NE(readFile(jar).find("abc123"), std::string::npos);

    HttpClient second(scheduler, jar);
    EXPECT_EQ(cookieSent(second, server.baseUrl()), "sid=abc123") << "kept across runs";
    // Clearing one host's cookies must rewrite the file at once and leave the cookies of other
    // hosts in place.
    second.clearCookies("127.0.0.1");
    EXPECT_EQ(cookieSent(second, server.baseUrl()), "");
    EXPECT_EQ(readFile(jar).find("abc123"), std::string::npos) << "gone from disk at once";
    EXPECT_EQ(cookieSent(second, localhostUrl), "other=keep") << "other hosts keep theirs";

    // A fresh client reading the file confirms that the removal was saved to disk.
    HttpClient third(scheduler, jar);
    EXPECT_EQ(cookieSent(third, server.baseUrl()), "");
    EXPECT_EQ(cookieSent(third, localhostUrl), "other=keep");
}

TEST_F(HttpClientTest, InterceptorsRunInOrderAndAThrowingOneIsSkipped) {
    std::vector<std::string> logged;
    // Collects log lines until the sink is reset further down, so the interceptor error can be
    // counted.
    setLogSink([&logged](LogLevel, std::string_view line) { logged.emplace_back(line); });
    client.addInterceptor([](HttpRequest& r) { r.headers.set("X-Order", "a"); });
    client.addInterceptor([](HttpRequest& r) {
        r.headers.set("X-Broken", "half-done");
        // X-Broken being absent in the recorded request shows that the edits of a throwing
        // interceptor are dropped, while the interceptors after it still run.
        throw std::runtime_error("kapot");
    });
    client.addInterceptor([](HttpRequest& r) {
        r.headers.set("X-Order", r.headers.get("X-Order").value_or("") + ",c");
    });
    // A second registration under the same key returns false and is not installed, so X-Once ends
    // up as "1".
    EXPECT_TRUE(client.addInterceptorOnce("token", [](HttpRequest& r) {
        r.headers.set("X-Once", r.headers.get("X-Once").value_or("") + "1");
    }));
    EXPECT_FALSE(client.addInterceptorOnce("token", [](HttpRequest& r) {
        r.headers.set("X-Once", r.headers.get("X-Once").value_or("") + "2");
    }));
    server.on("GET", "/seen", Reply::text(200, ""));
    run(client.send(request("GET", "/seen")));
    setLogSink({});

    const RecordedRequest& got = server.requests().front();
    EXPECT_EQ(got.headers.get("X-Order"), "a,c");
    EXPECT_FALSE(got.headers.has("X-Broken")) << "a failed interceptor leaves no trace";
    EXPECT_EQ(got.headers.get("X-Once"), "1");
    // The only line logged is the thrown error, whose message it carries.
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_NE(logged.front().find("kapot"), std::string::npos);
}

// Records how send ended: "reply", "cancelled" or the error message.
Task<void> awaitAndRecord(HttpClient& client, HttpRequest request, std::string& outcome) {
    try {
        co_await client.send(std::move(request));
        outcome = "reply";
    } catch (const Cancelled&) {
        outcome = "cancelled";
    } catch (const std::exception& e) {
        outcome = e.what();
    }
}

TEST_F(HttpClientTest, DestroyingTheClientWithTransfersInFlightIsSafe) {
    server.on("GET", "/slow", Reply::text(200, "late").after(300ms));
    std::string first;
    std::string second;
    {
        // The client is destroyed while two spawned requests are pending on the shared scheduler;
        // both awaiting tasks must end with Cancelled.
        HttpClient doomed(scheduler);
        spawn(awaitAndRecord(doomed, request("GET", "/slow"), first));
        spawn(awaitAndRecord(doomed, request("GET", "/slow"), second));
        // 50 ms lets both requests reach the server before the client goes.
        spin(50ms);
        EXPECT_EQ(server.requestsTo("/slow").size(), 2u);
    }
    spin(500ms);
    EXPECT_EQ(first, "cancelled");
    EXPECT_EQ(second, "cancelled");
    // The fixture's own client is not affected by the other client's teardown.
    EXPECT_EQ(client.activeTransfers(), 0u);
}

TEST_F(HttpClientTest, DroppingTheAwaitingTaskStopsTheTransfer) {
    server.on("GET", "/slow", Reply::text(200, "late").after(200ms));
    {
        Task<HttpResponse> task = client.send(request("GET", "/slow"));
        // Start it, let the request reach the server, then drop the task mid-flight.
        auto started = [](Task<HttpResponse> t) -> Task<void> { co_await std::move(t); };
        Task<void> wrapper = started(std::move(task));
        // The wrapper is resumed by hand so the transfer starts; leaving the block then drops it
        // mid-flight.
        wrapper.handle().resume();
        spin(50ms);
        EXPECT_EQ(client.activeTransfers(), 1u);
    }
    // 70 ms after sending, well under the 200 ms reply delay, the dropped transfer must already be
    // gone, and the client still serves new requests.
    spin(20ms); // well before the reply is due
    EXPECT_EQ(client.activeTransfers(), 0u);
    server.on("GET", "/fast", Reply::text(200, "fast"));
    EXPECT_EQ(run(client.send(request("GET", "/fast"))).body, "fast");
}

TEST(EncodeUriComponent, EscapesEverythingThatCouldChangeTheAddress) {
    // Letters, digits and -_.!~*'() stay as they are; everything else becomes uppercase %XX per
    // UTF-8 byte, including "/", ":" and "%". Empty input gives empty output.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"abc-_.!~*'()XYZ09", "abc-_.!~*'()XYZ09"},
        {"gmail:conn/1", "gmail%3Aconn%2F1"},
        {"a b?c#d&e=f+g%h", "a%20b%3Fc%23d%26e%3Df%2Bg%25h"},
        {"../..", "..%2F.."},
        {"é", "%C3%A9"},
        {"", ""},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(encodeUriComponent(in), out) << in;
}

} // namespace
