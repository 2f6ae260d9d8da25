// Mail text is outside input: binary attachments pasted as text, megabytes on one line, the same
// word thousands of times. Every text function must return, and quickly (ctest's timeout is the
// bound here; the speed targets live in the benchmarks).

#include "reminders/awaiting_reply.hpp"
#include "reminders/find_time_phrases.hpp"
#include "reminders/meeting_time.hpp"
#include "reminders/reply_expectation.hpp"
#include "reminders/time_phrase.hpp"

#include "amsterdam_time.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

using namespace parvel::reminders;
using namespace parvel::reminders::testing;

using HostileText = AmsterdamTime;

namespace {

// Whole pieces are appended until the size is reached, so the result can run past bytes by less
// than one piece.
std::string repeated(std::string_view piece, std::size_t bytes) {
    std::string out;
    while (out.size() < bytes)
        out += piece;
    return out;
}

// The constant seed feeds the same bytes on every run. Each byte is the low eight bits of one
// generator output, so NUL and high bytes occur.
std::string randomBytes(std::size_t bytes) {
    std::mt19937 generator(20261215);
    std::string out(bytes, '\0');
    for (char& c : out)
        c = static_cast<char>(generator() & 0xFF);
    return out;
}

} // namespace

// Every text goes through every text function. Only the results of findTimePhrases and
// parseTimePhrase are checked; the other calls must just return.
TEST_F(HostileText, EveryFunctionReturnsOnBinaryHugeAndRepetitiveInput) {
    const auto now = at("2026-12-15T10:00:00+01:00");
    const std::string texts[] = {
        randomBytes(1 << 20),
        repeated("bijgaand ", 200'000) + "?",
        repeated("moet ik wacht op jouw ", 200'000),
        repeated("aan ", 50'000) + std::string(100'000, 'x') + " doorgegeven",
        repeated("1/1/1/1-", 200'000),
        repeated("vrijdag om 14:00 tot 15:00 ", 100'000),
        repeated("15 mei om 14 uur ", 100'000),
        repeated("belangrijk we ", 100'000),
        repeated("\xC3\xA9\xFF\x00vrijdag\xE2\x80", 100'000),
        std::string(200'000, '9') + "d",
    };
    for (const auto& text : texts) {
        const auto hits = findTimePhrases(text, now);
        EXPECT_TRUE(std::is_sorted(hits.begin(), hits.end(), [](const auto& a, const auto& b) {
            return a.startIndex < b.startIndex;
        }));
        // No hit may reach past the end of the text it was found in.
        for (const auto& hit : hits)
            EXPECT_LE(hit.startIndex + hit.match.size(), text.size());
        (void)findMeetingTime(text, now);
        (void)expectsReply(text);
        (void)isInformational(text);
        (void)isStatusUpdate(text);
        (void)classifyAwaitingReplyLocally(
            {text, text, "", ReplyLanguage::Dutch, InboundMail{}, ThreadPosition::Reply});
        const auto parsed = parseTimePhrase(text, now);
        // A failed parse must still say why, with a non-empty error.
        EXPECT_TRUE(parsed.ok() || !parsed.error.empty());
    }
}

TEST_F(HostileText, EmbeddedNulBytesDoNotCutTheTextShort) {
    static const char asking[] = "ter info\0 binair\0 kun je dit bevestigen? \xC3\x89\xC3\xA9n";
    // The text is built with an explicit length, minus the final terminator only, so the inner NUL
    // bytes stay part of it.
    EXPECT_TRUE(expectsReply(std::string(asking, sizeof asking - 1)));
    static const char datedText[] = "\0\0 morgen om 9:30";
    const std::string dated(datedText, sizeof datedText - 1);
    const auto hits = findTimePhrases(dated, at("2026-12-15T10:00:00+01:00"));
    ASSERT_EQ(hits.size(), 1u);
    // Two NULs and a space come first, so "morgen" must start at byte 3.
    EXPECT_EQ(hits[0].startIndex, 3u);
}
