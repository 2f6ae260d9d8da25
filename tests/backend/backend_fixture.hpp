#pragma once
// Runs a real parvel-backend (in-process, on its own thread and GLib context, loopback, free
// port, in-memory SQLite) and talks to it over HTTP: plain blocking calls for the server's own
// tests, and the client's HttpClient/BackendClient on the test thread's loop for contract tests.

#include "backend/backend_options.hpp"
#include "core/glib_scheduler.hpp"
#include "core/http_client.hpp"
#include "core/sse_parser.hpp"

#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

typedef struct _GMainContext GMainContext;
typedef struct _GMainLoop GMainLoop;

namespace parvel::testing {

inline constexpr const char* kControlToken = "control-token-for-tests-0123456789";

// Loopback, free port, memory database, no demo account, cheap password hashing, instant
// import, small request bodies.
backend::BackendOptions testBackendOptions();

class BackendServerThread {
public:
    explicit BackendServerThread(backend::BackendOptions options = testBackendOptions());
    ~BackendServerThread();
    BackendServerThread(const BackendServerThread&) = delete;
    BackendServerThread& operator=(const BackendServerThread&) = delete;

    const std::string& baseUrl() const { return baseUrl_; }

private:
    std::thread thread_;
    GMainContext* context_ = nullptr;
    GMainLoop* loop_ = nullptr;
    std::string baseUrl_;
};

struct Reply {
    long status = 0;
    std::string body;
    std::map<std::string, std::string> headers; // names in lower case
    nlohmann::json json() const;
};

// A blocking request (libcurl easy, no redirects followed). `headers` as "Name: value".
Reply httpCall(const std::string& method, const std::string& url, const std::string& body = {},
               std::vector<std::string> headers = {});

struct TestUser {
    std::string email;
    std::string password;
    std::string token;
};

// Shortcuts against one running backend.
class BackendApi {
public:
    explicit BackendApi(std::string baseUrl) : base_(std::move(baseUrl)) {}
    const std::string& base() const { return base_; }

    Reply call(const std::string& method, const std::string& path, const std::string& token = {},
               const std::string& body = {}, std::vector<std::string> headers = {}) const;
    nlohmann::json control(const std::string& method, const std::string& path,
                           const nlohmann::json& body = nlohmann::json::object()) const;

    TestUser registerUser(const std::string& email,
                          const std::string& password = "geheim-wachtwoord") const;
    // Runs the whole consent flow for the user; answers the new or updated connection id.
    std::string linkMailbox(const TestUser& user, const std::string& provider, int months,
                            const std::string& mailbox) const;
    nlohmann::json connections(const TestUser& user) const;

private:
    std::string base_;
};

// The value of a hidden form field in an HTML page, or empty.
std::string formValue(const std::string& html, const std::string& name);
// A query parameter of a URL, percent-decoded, or empty.
std::string queryValue(const std::string& url, const std::string& name);

// What an event stream delivered so far (filled by readEventStream).
struct StreamCapture {
    std::optional<long> status;
    std::string contentType;
    std::vector<core::SseEvent> events;
    bool ended = false;
    std::optional<std::string> failure;
    core::SseParser parser;

    std::size_t count(const std::string& type) const;
};

// Opens the stream with the client's HttpClient; runs until the server ends it, it fails, or
// the token is cancelled.
core::Task<void> readEventStream(core::HttpClient* http, core::HttpRequest request,
                                 std::shared_ptr<StreamCapture> capture,
                                 core::CancellationToken cancel);

// Iterates the scheduler's loop until `done` holds or `timeout` passes; answers `done()`.
bool waitUntil(core::GlibScheduler& scheduler, const std::function<bool()>& done,
               core::Millis timeout);

} // namespace parvel::testing
