// The reading pane's rules as tables: the header's decoded subtitle, the collapsed snippet,
// the tracker banner's singular and plural, HTML that is only white space, who the user is,
// which mails stay open, and a cancellation that has nothing of its own to say.

#include "reading/ui/thread_view_rules.hpp"

#include <gtest/gtest.h>

namespace parvel::reading::ui {
namespace {

// Builds a mail with only a sender and bodies, which is all these rules read.
mail::Mail mailFrom(std::string email, std::string html = "", std::string text = "") {
    mail::Mail m;
    m.id = "m";
    m.from.email = std::move(email);
    m.bodyHtml = std::move(html);
    m.bodyText = std::move(text);
    return m;
}

// Named and numeric entities are decoded and white space is collapsed and trimmed. Entities that
// cannot be decoded (code point 0, a surrogate, an unknown name, a value beyond Unicode) stay
// verbatim. An empty or absent snippet falls back to the participants, each by name or else by
// address, joined by ", ".
TEST(ThreadViewRules, SubtitleDecodesTheSnippetOrNamesTheParticipants) {
    struct Case {
        std::optional<std::string> snippet;
        std::string expected;
    };
    const Case cases[] = {
        {"Tom&nbsp;&amp;&nbsp;Jerry", "Tom & Jerry"},
        {"&lt;b&gt; &quot;x&quot; &#233;&#xE9;", "<b> \"x\" éé"},
        {"  twee   spaties\n\tweg  ", "twee spaties weg"},
        {"&#0; &#xD800; &bogus; &#99999999;", "&#0; &#xD800; &bogus; &#99999999;"},
        {"", "Anna, bob@example.com"},
        {std::nullopt, "Anna, bob@example.com"},
    };
    for (const auto& c : cases) {
        mail::Thread thread;
        thread.latestSnippet = c.snippet;
        thread.participants = {{"anna@example.com", "Anna"}, {"bob@example.com", std::nullopt}};
        EXPECT_EQ(headerSubtitle(thread), c.expected) << c.snippet.value_or("(none)");
    }
}

// Thirty words w0 to w29 keep w0 through w27, with nothing added after the cut. A single
// 200-character word is cut to 157 characters plus an ellipsis. Text that is blank, even after
// decoding &nbsp;, gives the placeholder.
TEST(ThreadViewRules, CollapsedSnippetKeepsTwentyEightWordsAndCutsLongOnes) {
    std::string thirty;
    for (int i = 0; i < 30; ++i)
        thirty += "w" + std::to_string(i) + " ";
    const std::string longWord(200, 'x');
    std::string longWordCut(157, 'x');
    longWordCut.append("…");
    const std::string firstTwentyEight = thirty.substr(0, thirty.find(" w28"));
    struct Case {
        std::string_view text;
        std::string_view expected;
    };
    const Case cases[] = {
        {"   ", "(Geen tekstvoorbeeld)"},
        {"&nbsp;", "(Geen tekstvoorbeeld)"},
        {"a&amp;b &lt;c&gt;\n\n  d", "a&b <c> d"},
        {thirty, firstTwentyEight},
        {longWord, longWordCut},
    };
    for (const auto& c : cases)
        EXPECT_EQ(collapsedSnippet(c.text), c.expected) << c.text;
}

// Only a count of exactly 1 takes the singular. The tooltip joins the blocked domains with ", ",
// or gives a generic text when there are none.
TEST(ThreadViewRules, TrackerBannerSaysTrackerForOneAndTrackersOtherwise) {
    EXPECT_EQ(trackerBannerText(1), "1 tracker geblokkeerd — afzender ziet niet dat je opent");
    EXPECT_EQ(trackerBannerText(2), "2 trackers geblokkeerd — afzender ziet niet dat je opent");
    EXPECT_EQ(trackerBannerText(11), "11 trackers geblokkeerd — afzender ziet niet dat je opent");
    EXPECT_EQ(trackerBannerTooltip({}), "Tracker-elementen geblokkeerd");
    EXPECT_EQ(trackerBannerTooltip({"mailchimp", "hubspot"}),
              "Geblokkeerde domeinen: mailchimp, hubspot");
}

TEST(ThreadViewRules, OnlyHtmlWithContentCountsAsHtml) {
    // HTML counts only when it has something other than white space, so white space or an empty
    // string leaves the mail as text.
    EXPECT_TRUE(hasHtmlBody(mailFrom("a@x", "<p>hoi</p>")));
    EXPECT_FALSE(hasHtmlBody(mailFrom("a@x", " \n\t ", "tekst")));
    EXPECT_FALSE(hasHtmlBody(mailFrom("a@x", "", "tekst")));
}

TEST(ThreadViewRules, TheUserIsTheSettingsAddressOrTheDemoOwner) {
    const std::vector<mail::Mail> mails = {
        mailFrom("klant@example.com"), mailFrom("Ik@Example.com"), mailFrom("jij@parvel.example")};
    EXPECT_TRUE(sentByUser(mails[1], "  ik@example.com "));
    EXPECT_FALSE(sentByUser(mails[2], "ik@example.com"));
    EXPECT_TRUE(sentByUser(mails[2], ""));
    EXPECT_EQ(latestIncoming(mails, "ik@example.com"), &mails[2]);
    EXPECT_EQ(latestIncoming(mails, ""), &mails[1]);
    EXPECT_EQ(latestIncoming({mailFrom("ik@example.com")}, "ik@example.com"), nullptr);
    EXPECT_EQ(forwardSubject("Offerte"), "Fwd: Offerte");
    EXPECT_EQ(forwardSubject("Fwd: Offerte"), "Fwd: Offerte");
}

// reset(n) opens only the last mail. Collapsing the only open mail keeps the latest open. With
// another mail open the latest can close, and closing the last open one opens the latest again.
// With all open there is no collapsed mail. reset(0) leaves nothing open, and collapse(0) then
// changes nothing.
TEST(ThreadViewRules, OneMailStaysOpenAndTheKeysOpenTheOuterCollapsedOnes) {
    ExpandedMails open;
    open.reset(5);
    EXPECT_EQ(open.openCount(), 1u);
    EXPECT_TRUE(open.isOpen(4));
    EXPECT_EQ(open.firstCollapsed(), 0u); // "n" opens the oldest collapsed mail
    EXPECT_EQ(open.lastCollapsed(), 3u);  // "Shift+n" the newest collapsed one
    open.collapse(4);
    EXPECT_TRUE(open.isOpen(4)) << "collapsing the only open mail keeps the latest open";
    open.expand(0);
    open.collapse(4);
    EXPECT_FALSE(open.isOpen(4));
    EXPECT_TRUE(open.isOpen(0));
    open.collapse(0);
    EXPECT_TRUE(open.isOpen(4));
    for (std::size_t i = 0; i < 5; ++i)
        open.expand(i);
    EXPECT_FALSE(open.firstCollapsed());
    open.reset(0);
    EXPECT_EQ(open.openCount(), 0u);
    open.collapse(0);
    EXPECT_EQ(open.openCount(), 0u);
}

// A body holding only the cancellation notice and its time line gives no message and is hidden. A
// personal sentence after the notice is returned and keeps the body shown. An ordinary mail is not
// hidden.
TEST(ThreadViewRules, ACancellationWithoutWordsOfItsOwnHidesItsBody) {
    auto bare = mailFrom("agenda@example.com", "",
                         "Deze afspraak is geannuleerd.\nWanneer: woensdag 16 december 14:00");
    bare.subject = "Geannuleerde afspraak: Overleg";
    EXPECT_FALSE(cancellationMessage(bare));
    EXPECT_TRUE(hidesBody(bare));

    auto personal = bare;
    personal.bodyText = "Deze afspraak is geannuleerd. Sorry, ik ben ziek en blijf vandaag thuis.";
    EXPECT_EQ(cancellationMessage(personal), "Sorry, ik ben ziek en blijf vandaag thuis.");
    EXPECT_FALSE(hidesBody(personal));

    auto ordinary = mailFrom("klant@example.com", "", "Zullen we morgen bellen?");
    ordinary.subject = "Vraag";
    EXPECT_FALSE(hidesBody(ordinary));
}

TEST(ThreadViewRules, WeekNumbersFollowIsoWeeks) {
    const auto at = [](const char* iso) { return *core::parseIsoInstant(iso); };
    // Noon UTC keeps the local date the same in every zone the tests run in.
    EXPECT_EQ(isoWeekOf(at("2026-12-16T12:00:00.000Z")), 51);
    EXPECT_EQ(isoWeekOf(at("2027-01-01T12:00:00.000Z")), 53); // a Friday in week 53 of 2026
    EXPECT_EQ(isoWeekOf(at("2025-12-29T12:00:00.000Z")), 1);  // a Monday in week 1 of 2026
    // The Monday one week after the 2025-12-29 case falls in week 2.
    EXPECT_EQ(isoWeekOf(at("2026-01-05T12:00:00.000Z")), 2);
}

} // namespace
} // namespace parvel::reading::ui
