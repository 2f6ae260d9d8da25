#pragma once
// A server event stream read the way the HTML standard's EventSource reads one, on the process's
// HTTP client (no thread of its own). A stream that opened and then dropped or ended is
// re-established by this class after the reconnection time (the stream's "retry:", else 3 s),
// sending the last event id back. A reply that is not a 200 event stream, or a request that
// cannot be sent at all, fails the connection: the source is closed for good and says so once,
// and what happens next is the owner's decision.
//
// Handlers are always called from the loop, never inside a transfer's callback, so a handler
// may destroy the source.

#include "core/cancellation.hpp"
#include "core/http_client.hpp"
#include "core/scheduler.hpp"
#include "core/sse_parser.hpp"

#include <functional>
#include <memory>

namespace parvel::core {

inline constexpr Millis kDefaultEventStreamReconnection{3000};

class EventSource {
public:
    enum class ReadyState { Connecting, Open, Closed };

    struct Handlers {
        std::function<void()> onOpen;
        std::function<void(const SseEvent&)> onEvent;
        // `closed`: the connection failed and will not be re-established; otherwise the
        // source is reconnecting by itself.
        std::function<void(bool closed)> onError;
    };

    // Starts connecting at once. `http` and `scheduler` must outlive the source.
    EventSource(HttpClient& http, Scheduler& scheduler, HttpRequest request, Handlers handlers);
    ~EventSource();
    EventSource(const EventSource&) = delete;
    EventSource& operator=(const EventSource&) = delete;

    ReadyState readyState() const { return state_; }
    // Aborts the transfer and any pending re-establishment; no handler is called afterwards.
    void close();

private:
    struct Attempt;
    void connect();
    void reestablish();
    void fail();
    void onResponse(long status, const HttpHeaders& headers);
    void onChunk(std::string_view chunk);
    void onEnded(std::uint64_t attempt, bool failedBeforeSending);
    void later(std::function<void(EventSource&)> step);
    static Task<void> run(EventSource* self, std::uint64_t attempt, HttpRequest request,
                          CancellationToken token);

    HttpClient& http_;
    Scheduler& scheduler_;
    HttpRequest request_;
    Handlers handlers_;
    ReadyState state_ = ReadyState::Connecting;
    SseParser parser_;
    std::unique_ptr<CancellationSource> transfer_;
    std::uint64_t attempt_ = 0;
    bool judged_ = false; // the current attempt's reply was accepted or refused
    ScopedTimer reconnectTimer_;
    std::shared_ptr<int> lifeline_ = std::make_shared<int>(0);
};

} // namespace parvel::core
