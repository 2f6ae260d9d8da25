/*
 * Keeps open server-sent event streams on libsoup messages, each owned by a Stream keyed by a
 * growing id in streams_. open takes a reference on the message, sets chunked event-stream
 * headers, sends "hello" and starts a ping timer that reschedules itself; send appends frames and
 * wakes the paused message. When libsoup finishes a message, or the hub is destroyed, close drops
 * the Stream: it cancels the timer, disconnects the signal and releases the message. A StreamFault
 * per stream leaves out the hello, the pings or later events to mimic broken connections.
 */
#include "backend/event_hub.hpp"

#include <libsoup/soup.h>

namespace parvel::backend {

struct EventHub::Stream {
    std::uint64_t id = 0;
    EventHub* hub = nullptr;
    SoupServerMessage* message = nullptr;
    // Kept so close can disconnect the "finished" handler before the Stream it points to is freed.
    gulong finishedHandler = 0;
    std::int64_t userId = 0;
    StreamFault fault = StreamFault::None;
    // Only counted for SilentAfterPings; it drops below zero once the stream has gone silent.
    int pingsLeft = 0;
    core::ScopedTimer pingTimer;
    bool insideHandler = true; // libsoup starts writing once the handler returns
};

EventHub::EventHub(core::Scheduler& scheduler, core::Millis pingInterval)
    : scheduler_(scheduler), pingInterval_(pingInterval) {}

EventHub::~EventHub() {
    // close erases the entry it is given, so the map shrinks on each pass and the loop ends.
    while (!streams_.empty())
        close(streams_.begin()->first);
}

void EventHub::onFinished(SoupServerMessage*, void* data) {
    // The pointer stays valid here because close disconnects this handler before the Stream is
    // freed.
    auto* stream = static_cast<Stream*>(data);
    stream->hub->close(stream->id);
}

void EventHub::open(SoupServerMessage* message, std::int64_t userId, StreamFault fault, int pings) {
    auto stream = std::make_unique<Stream>();
    stream->id = nextId_++;
    stream->hub = this;
    // The extra reference keeps the message alive for as long as the stream is in the map, beyond
    // the request handler; close releases it.
    stream->message = static_cast<SoupServerMessage*>(g_object_ref(message));
    stream->userId = userId;
    stream->fault = fault;
    stream->pingsLeft = pings;

    SoupMessageHeaders* headers = soup_server_message_get_response_headers(message);
    soup_message_headers_set_encoding(headers, SOUP_ENCODING_CHUNKED);
    soup_message_headers_set_content_type(headers, "text/event-stream", nullptr);
    soup_message_headers_replace(headers, "Cache-Control", "no-store");
    soup_server_message_set_status(message, SOUP_STATUS_OK, nullptr);
    // The Stream lives in a unique_ptr stored in the map, so the raw pointer given to the signal
    // does not move when the map changes.
    stream->finishedHandler =
        g_signal_connect(message, "finished", G_CALLBACK(onFinished), stream.get());

    auto& s = *stream;
    streams_.emplace(s.id, std::move(stream));
    if (fault != StreamFault::NoHello)
        send(s, "hello", R"({"type":"hello"})");
    if (fault == StreamFault::EndAfterHello) {
        // Completing the body ends the response after the hello; the stream stays in the map until
        // libsoup emits "finished" and close removes it.
        soup_message_body_complete(soup_server_message_get_response_body(message));
        return; // "finished" closes it once written
    }
    if (fault != StreamFault::NoPings)
        schedulePing(s.id);
    s.insideHandler = false;
}

void EventHub::send(Stream& stream, std::string_view event, const std::string& data) {
    // One frame, e.g. "event: ping\ndata: {...}\n\n"; the blank line ends the event for the
    // reader.
    std::string frame = "event: " + std::string(event) + "\ndata: " + data + "\n\n";
    SoupMessageBody* body = soup_server_message_get_response_body(stream.message);
    // SOUP_MEMORY_COPY lets the local frame string go out of scope right after the append.
    soup_message_body_append(body, SOUP_MEMORY_COPY, frame.data(), frame.size());
    if (!stream.insideHandler)
        soup_server_message_unpause(stream.message);
}

// The timer captures the id rather than the Stream, and looks it up again when it fires, because
// the stream may have been closed in between.
void EventHub::schedulePing(std::uint64_t id) {
    auto it = streams_.find(id);
    if (it == streams_.end())
        return;
    it->second->pingTimer = scheduler_.after(pingInterval_, [this, id] {
        auto found = streams_.find(id);
        if (found == streams_.end())
            return;
        auto& s = *found->second;
        // With pings set to 2 the check passes at 2 and at 1, then at 0 it returns without sending
        // or rescheduling, leaving pingsLeft at -1, which publishMailNew reads as silent.
        if (s.fault == StreamFault::SilentAfterPings && s.pingsLeft-- <= 0)
            return;
        send(s, "ping", R"({"type":"ping"})");
        schedulePing(id);
    });
}

void EventHub::publishMailNew(std::int64_t userId, const nlohmann::json& data) {
    // The payload is serialised once and the same text goes to each of the user's streams.
    const std::string text = data.dump();
    for (auto& [id, stream] : streams_) {
        if (stream->userId != userId)
            continue;
        // A stream gone silent stays silent: that is the fault being simulated.
        if (stream->fault == StreamFault::SilentAfterPings && stream->pingsLeft < 0)
            continue;
        send(*stream, "mail.new", text);
    }
}

void EventHub::burst(std::optional<std::int64_t> userId, int count) {
    // Each round sends one event to every matching stream, so count 3 with two streams writes six
    // frames; the silent fault is not checked here.
    for (int i = 0; i < count; ++i)
        for (auto& [id, stream] : streams_)
            if (!userId || stream->userId == *userId)
                send(*stream, "mail.new", R"({"type":"mail.new","reason":"burst"})");
}

std::size_t EventHub::openStreams(std::optional<std::int64_t> userId) const {
    std::size_t n = 0;
    for (const auto& [id, stream] : streams_)
        if (!userId || stream->userId == *userId)
            ++n;
    return n;
}

void EventHub::close(std::uint64_t id) {
    auto it = streams_.find(id);
    if (it == streams_.end())
        return;
    // The Stream is moved out and erased before the cleanup, so a lookup by this id fails from
    // here on; it is freed when this function returns.
    auto stream = std::move(it->second);
    streams_.erase(it);
    stream->pingTimer.cancel();
    g_signal_handler_disconnect(stream->message, stream->finishedHandler);
    g_object_unref(stream->message);
}

} // namespace parvel::backend
