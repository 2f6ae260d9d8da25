/*
 * Checks the server-sent events parser by feeding it text in chunks and comparing the events it
 * collects with expected lists. feedAll is the shared path: each chunk goes through one parser,
 * and the events of every feed call are appended in order. Results therefore match only if the
 * parser carries partial lines and its field state across calls. The tests cover every split point
 * of one mixed sample, a table of single-rule cases, the comment callback together with restart,
 * and a stream that arrives in timed pieces from a loopback HTTP server.
 */
#include "core/block_on.hpp"
#include "core/glib_scheduler.hpp"
#include "core/http_client.hpp"
#include "core/sse_parser.hpp"
#include "tests/support/loopback_server.hpp"

#include <gtest/gtest.h>

using namespace parvel::core;
using namespace parvel::testsupport;
using namespace std::chrono_literals;

namespace {

// Builds an expected event. The id defaults to empty and retry to absent, which is what the table
// cases expect when a stream sets neither.
SseEvent event(std::string type, std::string data, std::string id = {},
               std::optional<Millis> retry = {}) {
    return SseEvent{std::move(type), std::move(data), std::move(id), retry};
}

// Mixes every line ending, a byte-order mark, comments, ids, retry, multi-line data, a block
// without data and unknown fields.
const std::string kSample = "\xEF\xBB\xBF"
                            ": welcome\r\n"
                            "retry: 2500\r\n"
                            "event: mail.new\r\n"
                            "id: 7\r\n"
                            "data: {\"threadId\":\"gmail:c1:t1\"}\r\n"
                            "\r\n"
                            "data:first line\r"
                            "data:  second line keeps one space\r"
                            "\r"
                            "event: ping\n"
                            "\n"
                            "unknown: field\n"
                            "id\n"
                            "data\n"
                            "\n"
                            "event: sync\n"
                            "data: done: 3\n"
                            "retry: soon\n"
                            "\n"
                            "data: unfinished at the end";

// Traced from kSample. The id 7 and retry 2500 from the first block carry into later events. The
// "event: ping" block has no data, so it dispatches nothing. The bare "id" clears the id and the
// bare "data" gives an empty data event. "retry: soon" is not digits, so 2500 stays. The last line
// has no blank line after it, so it is never dispatched.
const std::vector<SseEvent> kSampleEvents = {
    event("mail.new", R"({"threadId":"gmail:c1:t1"})", "7", 2500ms),
    event("message", "first line\n second line keeps one space", "7", 2500ms),
    event("message", "", "", 2500ms),
    event("sync", "done: 3", "", 2500ms),
};

// Chunks that end mid-line must return nothing yet, so the output order is the order of dispatch
// across all feed calls.
std::vector<SseEvent> feedAll(SseParser& parser, const std::vector<std::string_view>& chunks) {
    std::vector<SseEvent> out;
    for (auto chunk : chunks) {
        auto events = parser.feed(chunk);
        out.insert(out.end(), events.begin(), events.end());
    }
    return out;
}

// Letting i run up to and including size covers an empty first chunk and an empty second chunk, as
// well as splits inside the byte-order mark and between CR and LF. A fresh parser for each split
// keeps state from one run out of the next.
TEST(SseParser, EverySplitPointGivesTheSameEvents) {
    const std::string_view sample = kSample;
    for (std::size_t i = 0; i <= sample.size(); ++i) {
        SseParser parser;
        EXPECT_EQ(feedAll(parser, {sample.substr(0, i), sample.substr(i)}), kSampleEvents)
            << "split at " << i;
    }
    // Feeding one byte at a time splits every multi-byte token, so it is the strictest form of the
    // same check.
    SseParser bytes;
    std::vector<std::string_view> single;
    for (std::size_t i = 0; i < sample.size(); ++i)
        single.push_back(sample.substr(i, 1));
    EXPECT_EQ(feedAll(bytes, single), kSampleEvents) << "one byte at a time";
}

// The name is printed only when its case fails.
struct Case {
    std::string name;
    std::vector<std::string_view> chunks;
    std::vector<SseEvent> expected;
};

TEST(SseParser, FieldRulesOfTheFormat) {
    // In the NUL case the length 32 is passed explicitly, because a string_view built from the
    // literal alone would stop at the embedded NUL. The "2\0x" id is rejected, so id 1 stays. In
    // the retry case "-1" is also rejected, so 300 carries to the third event. A BOM that comes
    // later is not stripped, so its line reads as an unknown field and "b" is never dispatched.
    const std::vector<Case> cases = {
        {"CR then LF in the next chunk is one line end",
         {"data: a\r", "\ndata: b\r", "\r"},
         {event("message", "a\nb")}},
        {"two CRs are two line ends", {"data: a\r\r"}, {event("message", "a")}},
        {"no space after the colon", {"data:x\n\n"}, {event("message", "x")}},
        {"only one space is stripped", {"data:   x\n\n"}, {event("message", "  x")}},
        {"colons in the value stay", {"data: a:b: c\n\n"}, {event("message", "a:b: c")}},
        {"event type resets after each dispatch",
         {"event: a\ndata: 1\n\ndata: 2\n\n"},
         {event("a", "1"), event("message", "2")}},
        {"type without data dispatches nothing and is forgotten",
         {"event: lonely\n\ndata: 2\n\n"},
         {event("message", "2")}},
        {"empty event name means message", {"event:\ndata: x\n\n"}, {event("message", "x")}},
        {"id carries over and an empty id clears it",
         {"id: 5\ndata: a\n\ndata: b\n\nid\ndata: c\n\n"},
         {event("message", "a", "5"), event("message", "b", "5"), event("message", "c", "")}},
        {"an id with NUL is ignored",
         {std::string_view("id: 1\ndata: a\n\nid: 2\0x\ndata: b\n\n", 32)},
         {event("message", "a", "1"), event("message", "b", "1")}},
        {"retry must be digits only",
         {"retry: 10x\ndata: a\n\nretry: 300\ndata: b\n\nretry: -1\ndata: c\n\n"},
         {event("message", "a"), event("message", "b", "", 300ms),
          event("message", "c", "", 300ms)}},
        {"a BOM only counts at the very start",
         {"\xEF\xBB", "\xBF"
                      "data: a\n\n\xEF\xBB\xBF"
                      "data: b\n\n"},
         {event("message", "a")}},
        {"a partial BOM that is not one is kept as text",
         {"\xEF", "x: 1\ndata: a\n\n"},
         {event("message", "a")}},
        {"unterminated event at the end is not dispatched", {"data: a\n"}, {}},
        {"empty stream", {""}, {}},
    };
    // Each case gets a new parser so ids, retry and the BOM state start clean.
    for (const auto& c : cases) {
        SseParser parser;
        EXPECT_EQ(feedAll(parser, c.chunks), c.expected) << c.name;
    }
}

TEST(SseParser, CommentsAreOfferedAndRestartKeepsTheLastId) {
    std::vector<std::string> comments;
    // The callback gets the text after the colon with one leading space removed, so ": ping" gives
    // "ping" and ":" gives an empty string.
    SseParser parser([&comments](std::string_view c) { comments.emplace_back(c); });
    // The last chunk leaves "data: half" unterminated, so nothing is dispatched. The id and retry
    // lines are complete, however, and take effect.
    feedAll(parser, {": ping\n", ":\n", ":no space\n", "id: 42\nretry: 100\ndata: half"});
    EXPECT_EQ(comments, (std::vector<std::string>{"ping", "", "no space"}));
    EXPECT_EQ(parser.lastEventId(), "42");

    // The expected event shows what restart keeps and drops: the buffered half line and its
    // pending data are dropped, id 42 and retry 100 survive, and a leading BOM is accepted again.
    parser.restart();
    EXPECT_EQ(feedAll(parser, {"\xEF\xBB\xBF"
                               "data: fresh\n\n"}),
              (std::vector<SseEvent>{event("message", "fresh", "42", 100ms)}))
        << "the half event of the old connection is gone; id, retry and the BOM rule remain";
    EXPECT_EQ(parser.reconnectionTime(), 100ms);
}

TEST(SseParser, ParsesAStreamArrivingOverLoopbackHttp) {
    GlibScheduler scheduler;
    LoopbackServer server;
    HttpClient client(scheduler);
    // The pieces split the field name "da"/"ta" and the CR from its LF across deliveries 30ms
    // apart. ": connected" followed by a blank line dispatches nothing, because there is no data.
    server.on("GET", "/mail/events",
              Reply::stream({{0ms, ": connected\n\nevent: ready\nda"},
                             {30ms, "ta: {}\n\nevent: mail.new\r"},
                             {30ms, "\ndata: {\"n\":1}\r\n\r\n"}},
                            StreamEnd::Finish));
    SseParser parser;
    std::vector<SseEvent> events;
    StreamHandlers handlers;
    // Each received body chunk goes straight into the same parser, so the parser state spans the
    // HTTP deliveries.
    handlers.onChunk = [&](std::string_view chunk) {
        for (auto& e : parser.feed(chunk))
            events.push_back(std::move(e));
    };
    HttpRequest request;
    request.url = server.baseUrl() + "/mail/events?access_token=t";
    request.headers.set("Accept", "text/event-stream");
    // blockOn drives the scheduler until the streaming request completes. By then every chunk has
    // passed through onChunk.
    blockOn(scheduler, client.stream(request, handlers));
    EXPECT_EQ(events,
              (std::vector<SseEvent>{event("ready", "{}"), event("mail.new", R"({"n":1})")}));
}

} // namespace
