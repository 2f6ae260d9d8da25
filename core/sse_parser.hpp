#pragma once
// Reads a server event stream (text/event-stream) from chunks of bytes as they arrive. Chunks
// may split a line, a line end or the leading byte-order mark anywhere.

#include "core/time.hpp"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace parvel::core {

struct SseEvent {
    std::string type = "message";
    std::string data; // the event's data lines joined by "\n"
    std::string id;   // the last event id the stream has set, carried over between events
    // The reconnection delay the stream asked for, if it has asked for one.
    std::optional<Millis> retry;

    bool operator==(const SseEvent&) const = default;
};

class SseParser {
public:
    // Comment lines (":" first) carry no event; servers use them as keep-alives.
    using CommentHandler = std::function<void(std::string_view comment)>;

    explicit SseParser(CommentHandler onComment = {}) : onComment_(std::move(onComment)) {}

    // Takes the next bytes of the stream; returns the events they completed, in order.
    std::vector<SseEvent> feed(std::string_view chunk);

    // Starts a new connection's stream: unfinished lines and events are dropped, the last event
    // id and the reconnection delay are kept (a reconnecting client sends the id back).
    void restart();

    const std::string& lastEventId() const { return lastEventId_; }
    std::optional<Millis> reconnectionTime() const { return retry_; }

private:
    void consume(std::string_view text, std::vector<SseEvent>& out);
    void processLine(std::string_view line, std::vector<SseEvent>& out);
    void processField(std::string_view field, std::string_view value);
    void dispatch(std::vector<SseEvent>& out);

    CommentHandler onComment_;
    bool atStreamStart_ = true;
    std::string head_; // the first bytes, held until the byte-order mark can be judged
    std::string line_;
    bool skipLineFeed_ = false; // the last chunk ended in CR: an LF next is the same line end
    std::string data_;
    std::string type_;
    std::string lastEventId_;
    std::optional<Millis> retry_;
};

} // namespace parvel::core
