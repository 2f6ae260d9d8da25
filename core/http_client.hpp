#pragma once
// The process's one HTTP client: libcurl's multi interface driven by the event loop. Every
// request of every subsystem goes through it, so request rules (the bearer token of the
// backend, cookies) are applied in one place by interceptors.
//
// It sets no time-out of its own and follows no redirects (a 302 is a response). A request that
// gets no reply at all fails with NetworkError; any reply, whatever its status, is a response.
//
// Sockets need a real loop: with a GlibScheduler the sockets are watched on its context; with
// any other scheduler they are watched on the thread-default GLib context, which the caller
// must then iterate. Completions always resume through the given scheduler.

#include "core/cancellation.hpp"
#include "core/scheduler.hpp"
#include "core/task.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace parvel::core {

// Header names compare case-insensitively; order is kept as given.
class HttpHeaders {
public:
    HttpHeaders() = default;
    HttpHeaders(std::initializer_list<std::pair<std::string, std::string>> list) : entries_(list) {}

    // Replaces every header of that name with one of the given value.
    void set(std::string_view name, std::string_view value);
    void add(std::string_view name, std::string_view value);
    void remove(std::string_view name);
    std::optional<std::string> get(std::string_view name) const;
    bool has(std::string_view name) const { return get(name).has_value(); }
    const std::vector<std::pair<std::string, std::string>>& entries() const { return entries_; }

private:
    std::vector<std::pair<std::string, std::string>> entries_;
};

// Header names and values must not hold CR, LF or NUL, nor the method blanks: such a request
// fails with std::invalid_argument before anything is sent.
struct HttpRequest {
    std::string method = "GET";
    std::string url;
    HttpHeaders headers;
    std::optional<std::string> body;
};

struct HttpResponse {
    long status = 0;
    HttpHeaders headers;
    std::string body; // empty in streamed mode: the chunks went to the stream handler
    std::string effectiveUrl;
};

// No reply at all: refused connection, unknown host, reset before a status line.
class NetworkError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Sees every request just before it is sent and may change it (add a header, …). An
// interceptor that throws is skipped for that request: the request goes out as it was.
using HttpInterceptor = std::function<void(HttpRequest&)>;

// Receives the status line and headers once, then each chunk of the body as it arrives.
struct StreamHandlers {
    std::function<void(long status, const HttpHeaders& headers)> onResponse;
    std::function<void(std::string_view chunk)> onChunk;
};

struct HttpClientOptions {
    // Cookies are read from and written to this file (Netscape format) so they survive
    // restarts; without one they live in memory for the life of the client.
    std::optional<std::filesystem::path> cookieFile;
    // The certificate authorities https servers are checked against, instead of the system's
    // (PEM). Only for a client that talks to one known server, such as a test server with its
    // own certificate; verification itself is never turned off.
    std::optional<std::filesystem::path> trustedAuthorities;
};

class HttpClient {
public:
    explicit HttpClient(Scheduler& scheduler, std::optional<std::filesystem::path> cookieFile = {});
    HttpClient(Scheduler& scheduler, HttpClientOptions options);
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // Sends the request and resolves with the whole reply. Cancelling aborts the transfer and
    // throws Cancelled at the co_await.
    Task<HttpResponse> send(HttpRequest request, CancellationToken token = {});

    // Streamed mode (server event streams): handlers get the reply as it arrives; the task
    // resolves when the server ends the body, fails with NetworkError when the connection
    // drops, and throws Cancelled when cancelled.
    Task<HttpResponse> stream(HttpRequest request, StreamHandlers handlers,
                              CancellationToken token = {});

    // Interceptors run in the order added, on every request of this client.
    void addInterceptor(HttpInterceptor interceptor);
    // As addInterceptor, but only once per `id` for the life of the client; returns whether
    // it was added (false: one with that id is already installed).
    bool addInterceptorOnce(std::string_view id, HttpInterceptor interceptor);

    // Drops every cookie that would be sent to the given host, in memory and on disk. Takes a
    // bare host ("localhost") or an address whose host is meant ("http://localhost:8787/api").
    void clearCookies(std::string_view host);
    // Writes the cookie jar to its file now (also done after every completed request).
    void flushCookies();

    Scheduler& scheduler() { return scheduler_; }
    // Transfers started and not yet ended or released (for diagnostics and tests).
    std::size_t activeTransfers() const;

private:
    struct Impl;
    Scheduler& scheduler_;
    std::unique_ptr<Impl> impl_;
};

// Percent-encodes text as one URL component: everything except A-Z a-z 0-9 - _ . ! ~ * ' ( )
// is escaped, so an id can never add a path segment, a query or a fragment.
std::string encodeUriComponent(std::string_view text);

} // namespace parvel::core
