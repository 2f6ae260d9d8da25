/*
 * Test support that runs the backend in-process and reaches it over HTTP. BackendServerThread
 * builds a BackendApp on its own thread with a private GLib main context. It passes the listening
 * base URL back through a promise, and stops by posting a quit to that context. httpCall makes one
 * blocking libcurl request and collects the body, the status and lower-cased headers. BackendApi
 * builds on it with JSON headers, bearer tokens, control calls and the whole consent flow for
 * linking a mailbox. readEventStream and waitUntil serve the client side: they feed a streamed
 * response into an SSE parser while the test thread's scheduler is iterated until a condition or a
 * timeout.
 */
#include "tests/backend/backend_fixture.hpp"

#include "backend/backend_app.hpp"

#include <curl/curl.h>
#include <glib.h>

#include <future>
#include <stdexcept>

namespace parvel::testing {
namespace {

// libcurl write callback. Returning anything other than size*count would make curl abort the
// transfer.
std::size_t collectBody(char* data, std::size_t size, std::size_t count, void* out) {
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

// Called once per header line, including the status line and the blank line at the end; lines
// without a colon are skipped. For example, "Location: /x\r\n" is stored as "location" → "/x".
// When a header repeats, the later value overwrites the earlier one.
std::size_t collectHeader(char* data, std::size_t size, std::size_t count, void* out) {
    std::string line(data, size * count);
    const auto colon = line.find(':');
    if (colon != std::string::npos) {
        std::string name = line.substr(0, colon);
        for (auto& c : name)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        auto value = line.substr(colon + 1);
        while (!value.empty() && (value.front() == ' '))
            value.erase(0, 1);
        while (!value.empty() && (value.back() == '\r' || value.back() == '\n'))
            value.pop_back();
        (*static_cast<std::map<std::string, std::string>*>(out))[name] = value;
    }
    return size * count;
}

// Runs on the server's context. G_SOURCE_REMOVE makes it a one-shot source.
gboolean quitLoop(gpointer loop) {
    g_main_loop_quit(static_cast<GMainLoop*>(loop));
    return G_SOURCE_REMOVE;
}

} // namespace

backend::BackendOptions testBackendOptions() {
    backend::BackendOptions o;
    o.host = "127.0.0.1";
    // Port 0 lets the system pick a free port; the real one appears in the base URL after listen.
    o.port = 0;
    o.databasePath = ":memory:";
    o.demo = backend::DemoAccount::Skip;
    o.passwordCost = backend::PasswordCost::Minimal;
    o.controlToken = kControlToken;
    o.importDuration = core::Millis{0};
    o.importThreadsPerMonth = 10;
    // bad_requests_test builds its oversized bodies just past this 1 MiB limit.
    o.maxBodyBytes = 1024 * 1024;
    o.appOrigins = {"http://127.0.0.1:5175", "parvel-app://app"};
    return o;
}

BackendServerThread::BackendServerThread(backend::BackendOptions options) {
    context_ = g_main_context_new();
    loop_ = g_main_loop_new(context_, FALSE);
    std::promise<std::string> ready;
    auto started = ready.get_future();
    // ready lives on the constructor's stack. The thread touches it only before started.get()
    // returns in the constructor, which blocks until a value or an exception has been set.
    thread_ = std::thread([this, options, &ready] {
        // Makes context_ the thread default, so GLib sources that fall back to the default context
        // attach to the server's loop rather than to the test thread's.
        g_main_context_push_thread_default(context_);
        try {
            // Scheduler and app are scoped inside the try, so they are destroyed on this thread
            // once the loop quits.
            core::GlibScheduler scheduler(context_);
            backend::BackendApp app(options, scheduler);
            app.listen();
            ready.set_value(app.baseUrl());
            g_main_loop_run(loop_);
        } catch (...) {
            // A failure while building or listening reaches the constructor through the future,
            // where started.get() rethrows it.
            ready.set_exception(std::current_exception());
        }
        g_main_context_pop_thread_default(context_);
    });
    try {
        baseUrl_ = started.get();
    } catch (...) {
        // The thread is joined before rethrowing, because destroying a joinable std::thread calls
        // std::terminate.
        thread_.join();
        throw;
    }
}

BackendServerThread::~BackendServerThread() {
    // g_main_context_invoke runs quitLoop on the server's context. The thread then leaves
    // g_main_loop_run and tears down app and scheduler, and join waits for that before the loop
    // and context are released.
    g_main_context_invoke(context_, quitLoop, loop_);
    thread_.join();
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
}

nlohmann::json Reply::json() const {
    return nlohmann::json::parse(body);
}

Reply httpCall(const std::string& method, const std::string& url, const std::string& body,
               std::vector<std::string> headers) {
    CURL* curl = curl_easy_init();
    Reply reply;
    curl_slist* list = nullptr;
    for (const auto& h : headers)
        list = curl_slist_append(list, h.c_str());
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
    // A body is attached when there is one, and always for POST and PUT even if empty.
    // CUSTOMREQUEST still sets the verb, so a DELETE with a body keeps its method.
    if (!body.empty() || method == "POST" || method == "PUT") {
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    }
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collectBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply.body);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, collectHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &reply.headers);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 60L);
    const CURLcode rc = curl_easy_perform(curl);
    // The status is read before checking rc, but a transport failure still throws below rather
    // than returning it.
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
    curl_slist_free_all(list);
    curl_easy_cleanup(curl);
    // Only transport failures throw. Error statuses come back in the Reply for the test to check.
    if (rc != CURLE_OK)
        throw std::runtime_error(std::string("http: ") + curl_easy_strerror(rc));
    return reply;
}

Reply BackendApi::call(const std::string& method, const std::string& path, const std::string& token,
                       const std::string& body, std::vector<std::string> headers) const {
    headers.push_back("Content-Type: application/json");
    // An empty token means a signed-out call with no Authorization header.
    if (!token.empty())
        headers.push_back("Authorization: Bearer " + token);
    return httpCall(method, base_ + path, body, std::move(headers));
}

nlohmann::json BackendApi::control(const std::string& method, const std::string& path,
                                   const nlohmann::json& body) const {
    // A GET sends no body. The control token header authorizes the /__control routes.
    auto reply = call(method, "/__control" + path, {}, method == "GET" ? "" : body.dump(),
                      {std::string("X-Control-Token: ") + kControlToken});
    // Any status other than 200 throws, with the path, status and body in the message.
    if (reply.status != 200)
        throw std::runtime_error("control " + path + ": " + std::to_string(reply.status) + " " +
                                 reply.body);
    return reply.json();
}

TestUser BackendApi::registerUser(const std::string& email, const std::string& password) const {
    auto reply = call("POST", "/users/register", {},
                      nlohmann::json{{"email", email}, {"password", password}}.dump());
    if (reply.status != 200)
        throw std::runtime_error("register: " + reply.body);
    // The token field of the reply becomes the user's session token for later calls.
    return TestUser{email, password, reply.json().at("token").get<std::string>()};
}

std::string BackendApi::linkMailbox(const TestUser& user, const std::string& provider, int months,
                                    const std::string& mailbox) const {
    // The flow runs in order. Get a handoff code with the user's token, then open the provider's
    // start page without a token, as a web view would. Then read the hidden state field and post
    // the consent form.
    const auto code = call("POST", "/auth/handoff-code", user.token).json().at("code");
    const auto page = call("GET", "/auth/" + provider + "/start?months=" + std::to_string(months) +
                                      "&code=" + code.get<std::string>());
    const auto state = formValue(page.body, "state");
    if (state.empty())
        throw std::runtime_error("no consent state: " + page.body);
    auto done = httpCall(
        "POST", base_ + "/auth/" + provider + "/consent",
        "state=" + state + "&decision=allow&name=Test&mailbox=" + core::encodeUriComponent(mailbox),
        {"Content-Type: application/x-www-form-urlencoded"});
    // Redirects are not followed, so the 303 and its Location header stay visible and the
    // connection id can be read from that URL.
    if (done.status != 303)
        throw std::runtime_error("consent: " + done.body);
    return queryValue(done.headers.at("location"), "connectionId");
}

nlohmann::json BackendApi::connections(const TestUser& user) const {
    return call("GET", "/auth/connections", user.token).json().at("items");
}

// Takes the first matching field. For `<input name="state" value="abc">` with name "state", the
// result is "abc". If the closing quote is missing, find returns npos and substr takes the rest of
// the page.
std::string formValue(const std::string& html, const std::string& name) {
    const std::string marker = "name=\"" + name + "\" value=\"";
    const auto pos = html.find(marker);
    if (pos == std::string::npos)
        return {};
    const auto start = pos + marker.size();
    return html.substr(start, html.find('"', start) - start);
}

// Walks the &-separated pairs after '?'. For "/done?a=1&connectionId=c%201" and name
// "connectionId", it skips a=1 and returns "c 1".
std::string queryValue(const std::string& url, const std::string& name) {
    const auto q = url.find('?');
    if (q == std::string::npos)
        return {};
    std::string_view rest = std::string_view(url).substr(q + 1);
    while (!rest.empty()) {
        const auto amp = rest.find('&');
        const auto pair = rest.substr(0, amp);
        const auto eq = pair.find('=');
        if (pair.substr(0, eq) == name) {
            std::string value(pair.substr(eq + 1));
            char* decoded = g_uri_unescape_string(value.c_str(), nullptr);
            // g_uri_unescape_string can return null, and that case yields an empty string.
            std::string out = decoded ? decoded : "";
            g_free(decoded);
            return out;
        }
        // When the last pair has no '&' after it, rest becomes empty and the loop ends.
        rest = amp == std::string_view::npos ? std::string_view{} : rest.substr(amp + 1);
    }
    return {};
}

std::size_t StreamCapture::count(const std::string& type) const {
    std::size_t n = 0;
    for (const auto& e : events)
        n += e.type == type ? 1 : 0;
    return n;
}

core::Task<void> readEventStream(core::HttpClient* http, core::HttpRequest request,
                                 std::shared_ptr<StreamCapture> capture,
                                 core::CancellationToken cancel) {
    core::StreamHandlers handlers;
    // The handlers hold their own copy of the shared_ptr, so the capture stays alive for as long
    // as the stream can call them.
    handlers.onResponse = [capture](long status, const core::HttpHeaders& headers) {
        capture->status = status;
        capture->contentType = headers.get("Content-Type").value_or("");
    };
    handlers.onChunk = [capture](std::string_view chunk) {
        // The parser keeps partial input between chunks, and each chunk can complete zero or more
        // events.
        for (auto& e : capture->parser.feed(chunk))
            capture->events.push_back(std::move(e));
    };
    try {
        co_await http->stream(std::move(request), std::move(handlers), cancel);
        capture->ended = true;
    } catch (const core::Cancelled&) {
    } catch (const std::exception& e) {
        capture->failure = e.what();
        capture->ended = true;
    }
}

bool waitUntil(core::GlibScheduler& scheduler, const std::function<bool()>& done,
               core::Millis timeout) {
    bool expired = false;
    // iterate(true) blocks until some source fires, and this timer makes sure a source fires by
    // the timeout. It is cancelled afterwards so it cannot write to the local flag after return.
    auto timer = scheduler.after(timeout, [&expired] { expired = true; });
    while (!done() && !expired)
        scheduler.iterate(true);
    timer.cancel();
    return done();
}

} // namespace parvel::testing
