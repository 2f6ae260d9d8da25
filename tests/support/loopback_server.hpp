#pragma once
// A real HTTP server on 127.0.0.1 for tests: it answers what a test registers, per method and
// path, records every request it got, and can delay, stream or cut its replies. It runs on a
// GLib main context, so the code under test and the server share one loop in one thread.

#include "core/http_client.hpp"
#include "core/time.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

typedef struct _GMainContext GMainContext;

namespace parvel::testsupport {

struct RecordedRequest {
    std::string method;
    // As the client encoded it ("a%2Fb" stays so); only escapes of unreserved characters
    // ("%41") are normalised.
    std::string path;
    std::string query; // raw, without the "?"; empty when none
    core::HttpHeaders headers;
    std::string body;
};

// One piece of a streamed reply, sent `delay` after the previous one (or after the headers).
struct Chunk {
    core::Millis delay{0};
    std::string data;
};

// How a scripted stream ends once its chunks are sent.
enum class StreamEnd {
    Finish,   // the body ends normally
    KeepOpen, // the connection stays open until the test acts on the ServerStream
    Drop,     // the connection is closed abruptly, without the end of the body
};

// A streamed reply that is open: the test pushes chunks or ends it when it likes. Every call
// is harmless after the stream ended, the client went away or the server is gone.
class ServerStream {
public:
    virtual ~ServerStream() = default;
    virtual void push(std::string_view data) = 0;
    virtual void finish() = 0;
    virtual void drop() = 0;
    virtual bool isOpen() const = 0;
};

struct Reply {
    enum class Kind { Whole, Streamed, NoReply };

    Kind kind = Kind::Whole;
    unsigned status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    core::Millis delay{0}; // before anything is sent
    std::vector<Chunk> chunks;
    StreamEnd end = StreamEnd::Finish;
    // Called with the open stream just before its headers are sent; chunks pushed here go out
    // right after them.
    std::function<void(std::shared_ptr<ServerStream>)> onStreamOpen;

    static Reply json(unsigned status, std::string body);
    static Reply text(unsigned status, std::string body, std::string contentType = "text/plain");
    static Reply empty(unsigned status);
    // Closes the connection without sending a status line.
    static Reply noReply();
    // A chunked reply with the given content type; chunks follow one another in time.
    static Reply stream(std::vector<Chunk> chunks, StreamEnd end = StreamEnd::Finish,
                        std::string contentType = "text/event-stream");

    Reply& withHeader(std::string name, std::string value);
    // `setCookie` is the Set-Cookie value: "sid=abc; Path=/; HttpOnly".
    Reply& withCookie(std::string setCookie);
    Reply& after(core::Millis wait);
};

using Handler = std::function<Reply(const RecordedRequest&)>;

// A certificate for 127.0.0.1 signed by itself, in PEM files: the server's identity, and the
// one authority a client of the test trusts (`HttpClientOptions::trustedAuthorities`).
struct TestCertificate {
    std::filesystem::path certificate;
    std::filesystem::path key;
};
// Made with the openssl command in `folder`; throws when it cannot be made.
TestCertificate makeTestCertificate(const std::filesystem::path& folder);

class LoopbackServer {
public:
    // Listens on a free port of 127.0.0.1. `context` must be the thread-default context while
    // the server runs (the global default context is, unless a test pushes another). With a
    // certificate it speaks https only.
    explicit LoopbackServer(GMainContext* context = nullptr,
                            std::optional<TestCertificate> tls = std::nullopt);
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    std::uint16_t port() const;
    // "http://127.0.0.1:<port>" ("https://…" with a certificate), without a trailing slash.
    std::string baseUrl() const;

    // Registers how to answer `method` on `path`. A path ending in "*" matches every path that
    // begins with what comes before it. A later registration for the same pair replaces the
    // earlier one; unregistered requests get 404 {"error":"not found"}.
    void on(std::string method, std::string path, Handler handler);
    void on(std::string method, std::string path, Reply reply);

    const std::vector<RecordedRequest>& requests() const;
    std::vector<RecordedRequest> requestsTo(std::string_view path) const;
    void clearRequests();

    // Streams opened so far, oldest first (also those that have ended since).
    std::vector<std::shared_ptr<ServerStream>> streams() const;

    struct State;

private:
    std::shared_ptr<State> state_;
};

} // namespace parvel::testsupport
