/*
 * Parses an event stream incrementally. feed() removes a leading byte-order mark, and consume()
 * cuts bytes into lines, carrying a partial line and a trailing CR across chunks. processLine()
 * separates comments from fields, and dispatch() turns the collected data and type into an event
 * at each blank line.
 */
#include "core/sse_parser.hpp"

#include <charconv>

namespace parvel::core {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

bool allDigits(std::string_view text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

} // namespace

std::vector<SseEvent> SseParser::feed(std::string_view chunk) {
    std::vector<SseEvent> out;
    if (!atStreamStart_) {
        consume(chunk, out);
        return out;
    }
    head_.append(chunk);
    // While the bytes seen so far could still be the start of the mark, nothing is decided. An
    // empty first chunk, or one holding only the mark's first byte, waits for more.
    if (head_.size() < kByteOrderMark.size() && kByteOrderMark.starts_with(head_))
        return out;
    atStreamStart_ = false;
    std::string_view text = head_;
    if (text.starts_with(kByteOrderMark))
        text.remove_prefix(kByteOrderMark.size());
    consume(text, out);
    head_.clear();
    return out;
}

void SseParser::restart() {
    atStreamStart_ = true;
    head_.clear();
    line_.clear();
    skipLineFeed_ = false;
    data_.clear();
    type_.clear();
}

void SseParser::consume(std::string_view text, std::vector<SseEvent>& out) {
    // A CR that ended the previous chunk already closed its line, so an LF opening this chunk is
    // its other half and is dropped. An empty chunk leaves the flag set.
    if (skipLineFeed_ && !text.empty()) {
        if (text.front() == '\n')
            text.remove_prefix(1);
        skipLineFeed_ = false;
    }
    while (!text.empty()) {
        const auto end = text.find_first_of("\r\n");
        if (end == std::string_view::npos) {
            line_.append(text);
            return;
        }
        line_.append(text.substr(0, end));
        // For "a\r\nb", end is 1 and two bytes go. A CR that is the chunk's last byte removes one
        // byte and sets skipLineFeed_ for the next chunk.
        const bool crlf = text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n';
        skipLineFeed_ = text[end] == '\r' && end + 1 == text.size();
        text.remove_prefix(end + (crlf ? 2 : 1));
        processLine(line_, out);
        line_.clear();
    }
}

void SseParser::processLine(std::string_view line, std::vector<SseEvent>& out) {
    if (line.empty()) {
        dispatch(out);
        return;
    }
    if (line.front() == ':') {
        if (onComment_) {
            line.remove_prefix(1);
            if (line.starts_with(' '))
                line.remove_prefix(1);
            onComment_(line);
        }
        return;
    }
    // A line without a colon is a field name with an empty value.
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) {
        processField(line, {});
        return;
    }
    std::string_view value = line.substr(colon + 1);
    if (value.starts_with(' '))
        value.remove_prefix(1);
    processField(line.substr(0, colon), value);
}

void SseParser::processField(std::string_view field, std::string_view value) {
    if (field == "event") {
        type_ = value;
    } else if (field == "data") {
        data_.append(value);
        data_.push_back('\n');
    } else if (field == "id") {
        // An id with NUL would poison the Last-Event-ID header of the reconnect.
        if (value.find('\0') == std::string_view::npos)
            lastEventId_ = value;
    } else if (field == "retry" && allDigits(value)) {
        long long ms = 0;
        const auto [ptr, error] = std::from_chars(value.data(), value.data() + value.size(), ms);
        if (error == std::errc{} && ptr == value.data() + value.size())
            retry_ = Millis{ms};
    }
    // Other fields are ignored, as the format asks.
}

void SseParser::dispatch(std::vector<SseEvent>& out) {
    // A blank line with no data lines produces no event but still forgets the type.
    if (data_.empty()) {
        type_.clear();
        return;
    }
    data_.pop_back(); // the line feed after the last data line
    SseEvent event;
    if (!type_.empty())
        event.type = type_;
    event.data = std::move(data_);
    event.id = lastEventId_;
    event.retry = retry_;
    out.push_back(std::move(event));
    data_.clear();
    type_.clear();
}

} // namespace parvel::core
