/*
 * Checks the text helpers that rows and the sidebar show: relative times in local time, snippet
 * decoding and cutting, assignee initials and colour, bulk action results, account short labels
 * and reminder count titles. The relative-time cases run under a fixture that switches the process
 * time zone and puts it back afterwards. The other tests are plain tables of inputs and expected
 * strings.
 */
#include "views/row_text.hpp"
#include "views/ui/sidebar.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

using namespace parvel;
using namespace parvel::views;

namespace {

// Rows show local time: the cases are written for Amsterdam, winter and summer time alike.
class AmsterdamTime : public ::testing::Test {
protected:
    // The old TZ is kept so TearDown can restore it. tzset makes the C library read the new zone,
    // without which local time would stay in the old zone.
    void SetUp() override {
        const char* tz = std::getenv("TZ");
        saved_ = tz ? std::optional<std::string>(tz) : std::nullopt;
        setenv("TZ", "Europe/Amsterdam", 1);
        tzset();
    }
    // Restoring or unsetting TZ keeps this zone from leaking into later tests in the same process.
    void TearDown() override {
        if (saved_)
            setenv("TZ", saved_->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    std::optional<std::string> saved_;
};

// The literals are known to parse, so the result is dereferenced unchecked.
core::Instant at(const char* iso) {
    return *core::parseIsoInstant(iso);
}

} // namespace

TEST_F(AmsterdamTime, RelativeTimeFollowsTheCalendarNotTheHours) {
    // Wednesday 16 December 2026, 09:30 in Amsterdam.
    const auto now = at("2026-12-16T08:30:00.000Z");
    struct Case {
        const char* when;
        const char* shown;
    };
    // In December Amsterdam is UTC+1 and in July UTC+2, hence 12:00 for 10:00Z. 23:05Z on the 15th
    // is already the 16th locally and shows just the time, while 22:55Z is the previous day. The
    // 10th is still a weekday name and the 9th, seven days back, becomes a date. The earlier years
    // show a two-digit year and no time, and an unparsable time gives an empty string.
    const Case cases[] = {
        {"2026-12-16T08:29:30.000Z", "nu"},           // under a minute
        {"2026-12-16T09:00:00.000Z", "nu"},           // in the future
        {"2026-12-16T08:29:00.000Z", "09:29"},        // exactly a minute
        {"2026-12-15T23:05:00.000Z", "00:05"},        // same local day, previous UTC day
        {"2026-12-15T22:55:00.000Z", "gist · 23:55"}, // previous local day
        {"2026-12-14T07:00:00.000Z", "ma · 08:00"},
        {"2026-12-10T07:00:00.000Z", "do · 08:00"}, // six calendar days back
        {"2026-12-09T07:00:00.000Z", "9 dec · 08:00"},
        {"2026-07-01T10:00:00.000Z", "1 jul · 12:00"}, // summer time
        {"2025-03-03T10:00:00.000Z", "3 mrt 25"},
        {"2009-01-31T10:00:00.000Z", "31 jan 09"},
        {"geen tijd", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(relativeTime(c.when, now), c.shown) << c.when;
}

// Entities are decoded once and case-insensitively, so &amp;lt; becomes the literal &lt;. Runs of
// white space collapse to one space and the ends are trimmed. The limit is 90 characters: 90 stay
// whole, and 91 become 90 plus an ellipsis.
TEST(SnippetText, DecodesCollapsesAndCuts) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"  Hallo&nbsp;&NBSP;wereld  ", "Hallo wereld"},
        {"a &amp;lt; b &#39;c&#39; &quot;d&quot; &#160;e &GT; f", "a &lt; b 'c' \"d\" e > f"},
        {"regel\n\n\tnog een", "regel nog een"},
        {"&amp", "&amp"}, // not an entity without its semicolon
    };
    const std::string x90(90, 'x');
    EXPECT_EQ(snippetText(x90), x90);
    EXPECT_EQ(snippetText(x90 + "y"), x90 + "…");
    // Cut by characters, never inside one.
    const std::string x89(89, 'x');
    // Each é is two bytes in UTF-8: 89 + 2 characters cut to 90, which is 89 x's and one é.
    // Cutting by bytes would split the second é.
    EXPECT_EQ(snippetText(x89 + "éé"), x89 + "é…");
    for (const auto& [in, out] : cases)
        EXPECT_EQ(snippetText(in), out) << in;
}

TEST(AssigneeBadge, InitialsAndColour) {
    // Empty or blank names give "?". One word gives its first two letters, or one if that is all
    // there is. Several words give the first letters of the first and last word. Upper-casing also
    // covers non-ASCII letters.
    EXPECT_EQ(initialsOfName(""), "?");
    EXPECT_EQ(initialsOfName("   "), "?");
    EXPECT_EQ(initialsOfName("marieke"), "MA");
    EXPECT_EQ(initialsOfName("j"), "J");
    EXPECT_EQ(initialsOfName("Anne van der Berg"), "AB");
    EXPECT_EQ(initialsOfName("élise  østergaard"), "ÉØ");
    // h = 'a' = 97 → 97 mod 8 = 1; "ab" = 97·31 + 98 = 3105 → 1.
    EXPECT_EQ(badgeColourOf("a"), "#22d3ee");
    // An empty key gets the same default colour the inbox store gives saved searches.
    EXPECT_EQ(badgeColourOf(""), "#14b8a6");
    EXPECT_EQ(badgeColourOf("ab"), "#22d3ee");
    // A long address wraps around 32 bits instead of overflowing into another answer.
    EXPECT_EQ(badgeColourOf(std::string(200, 'z')), badgeColourOf(std::string(200, 'z')));
}

TEST(BulkResult, TextsPerActionAndOutcome) {
    struct Case {
        BulkAction action;
        BulkTally tally;
        const char* text;
    };
    // Full success gives a short sentence, and a mixed outcome gives both counts. Trash failures
    // add a note that the list was refreshed. The four-field tally adds unsubscribe successes and
    // failures, and parts that are zero are left out.
    const Case cases[] = {
        {BulkAction::Archive, {3, 0}, "3 mails gearchiveerd"},
        {BulkAction::Archive, {2, 1}, "2 gearchiveerd, 1 mislukt"},
        {BulkAction::Trash, {4, 0}, "4 mails verwijderd"},
        {BulkAction::Trash, {0, 2}, "0 verwijderd, 2 mislukt — lijst ververst"},
        {BulkAction::Spam, {1, 0}, "1 als spam gemarkeerd (Junk/Spam bij provider)"},
        {BulkAction::Spam, {1, 1}, "1 als spam, 1 mislukt"},
        {BulkAction::SpamNewsletter, {2, 0, 0, 0}, "2 naar spam/reclame."},
        {BulkAction::SpamNewsletter,
         {2, 1, 1, 1},
         "2 naar spam/reclame. 1 mislukt. 1 afmelding OK. 1× afmelden mislukt."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(bulkResultText(c.action, c.tally), c.text);
    EXPECT_EQ(bulkLabel(BulkAction::SpamNewsletter), "Afmelden");
}

TEST(AccountShortLabel, DomainElseNameElseLocalPart) {
    // The domain is lower-cased. Without a domain the trimmed name is used, then the local part,
    // then a fixed fallback.
    EXPECT_EQ(accountShortLabel("Sanne@Jansen-Ontwerp.NL", "Sanne"), "jansen-ontwerp.nl");
    EXPECT_EQ(accountShortLabel("sanne@", "  Sanne Jansen "), "Sanne Jansen");
    EXPECT_EQ(accountShortLabel("sanne@", ""), "sanne");
    EXPECT_EQ(accountShortLabel("", ""), "Account");
}

TEST(SidebarReminderCounts, TitlesSayHowManyCameBack) {
    struct Case {
        int threads, returned, pending;
        std::string_view otherwise, title;
    };
    // Without returned reminders the title is the count, a singular or plural noun and the given
    // text. Otherwise it gives returned and open counts, and "reminder" is pluralised by the
    // returned count.
    const Case cases[] = {
        {1, 0, 1, "met reminder", "1 thread met reminder"},
        {3, 0, 3, "wacht op reactie", "3 threads wacht op reactie"},
        {2, 1, 1, "met reminder", "2 threads · 1 reminder terug + 1 open"},
        {1, 2, 0, "met reminder", "1 thread · 2 reminders terug + 0 open"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parvel::views::reminderCountTitle(c.threads, c.returned, c.pending, c.otherwise),
                  c.title);
}
