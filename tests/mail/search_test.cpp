// The search language: parsing with its position and negation rules, local matching, snippets,
// highlighting and the Dutch phrases, as tables of what users type.
#include "core/key_value_store.hpp"
#include "mail/search_query.hpp"
#include "mail/search_text.hpp"
#include "mail/search_translation.hpp"

#include <gtest/gtest.h>

namespace parvel::mail {
namespace {

using Strings = std::vector<std::string>;

// Plain text is lower-cased and its white space collapsed; operator values are lower-cased too.
// isRaw is true in every row without a from, to, label or has:attachment operator, including rows
// with has:pdf, subject: or in:.
TEST(SearchParse, OperatorsWordsAndTheirPlaces) {
    struct Case {
        std::string query;
        std::string text;
        Strings from, to, label;
        bool attachment;
        bool raw;
    };
    const std::vector<Case> cases{
        {"", "", {}, {}, {}, false, true},
        {"   ", "", {}, {}, {}, false, true},
        {"Offerte  Zomer", "offerte zomer", {}, {}, {}, false, true},
        {"from:support offerte", "offerte", {"support"}, {}, {}, false, false},
        {"FROM:Jan to:Eva@X.nl", "", {"jan"}, {"eva@x.nl"}, {}, false, false},
        {"label:\"klanten/klantbedrijf\" x", "x", {}, {}, {"klanten/klantbedrijf"}, false, false},
        {"label:\"mijn klanten\" offerte", "offerte", {}, {}, {"mijn klanten"}, false, false},
        {"has:attachment", "", {}, {}, {}, true, false},
        {"has:pdf factuur", "factuur", {}, {}, {}, false, true},
        // Not at the start or after white space: text, not an operator.
        {"e-mailfrom:jan", "e-mailfrom:jan", {}, {}, {}, false, true},
        {"a from:x b", "a b", {"x"}, {}, {}, false, false},
        // Operators only the server evaluates stay out of the local text.
        {"subject:offerte in:inbox factuur", "factuur", {}, {}, {}, false, true},
        {"https://voorbeeld.nl/pad", "https://voorbeeld.nl/pad", {}, {}, {}, false, true},
        {"\"exacte zin\"", "exacte zin", {}, {}, {}, false, true},
        {"Café Ñandú", "café ñandú", {}, {}, {}, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        const auto q = parseSearchQuery(c.query);
        EXPECT_EQ(q.text, c.text);
        EXPECT_EQ(q.from, c.from);
        EXPECT_EQ(q.to, c.to);
        EXPECT_EQ(q.label, c.label);
        EXPECT_EQ(q.hasAttachment, c.attachment);
        EXPECT_EQ(q.isRaw, c.raw);
    }
}

TEST(SearchParse, NegationsStatesDatesAndAlternatives) {
    // Both a "-" prefix and the word NOT negate the next term. A negated plain word goes to
    // notWords and stays out of text.
    auto q = parseSearchQuery("-from:nieuwsbrief NOT label:spam -has:attachment -reclame offerte");
    EXPECT_EQ(q.notFrom, Strings{"nieuwsbrief"});
    EXPECT_EQ(q.notLabel, Strings{"spam"});
    EXPECT_TRUE(q.notHasAttachment);
    EXPECT_EQ(q.notWords, Strings{"reclame"});
    EXPECT_EQ(q.text, "offerte");
    EXPECT_TRUE(q.from.empty());

    // is:unread sets unread to true, while -is:unread and is:read set it to false. is:important
    // leaves the text without setting any field checked here.
    EXPECT_EQ(parseSearchQuery("is:unread").unread, true);
    EXPECT_EQ(parseSearchQuery("-is:unread").unread, false);
    EXPECT_EQ(parseSearchQuery("is:read").unread, false);
    EXPECT_EQ(parseSearchQuery("is:important x").text, "x");
    // Dates keep their typed form and are read at match time; they still make the query non-raw.
    q = parseSearchQuery("after:14d before:7d");
    EXPECT_EQ(q.after, "14d");
    EXPECT_EQ(q.before, "7d");
    EXPECT_FALSE(q.isRaw);

    // OR splits the query into alternatives and AND is dropped, so the last branch keeps
    // "offerte". The top-level from list collects every branch's values. A leading OR gives no
    // alternatives.
    q = parseSearchQuery("from:jan OR from:piet AND offerte");
    ASSERT_EQ(q.anyOf.size(), 2u);
    EXPECT_EQ(q.anyOf[0].from, Strings{"jan"});
    EXPECT_EQ(q.anyOf[1].from, Strings{"piet"});
    EXPECT_EQ(q.anyOf[1].text, "offerte");
    EXPECT_EQ(q.from, (Strings{"jan", "piet"}));
    EXPECT_EQ(parseSearchQuery("OR x").anyOf.size(), 0u);
}

TEST(SearchParse, TermsAreDistinctWordsOfTwoCharactersOrMore) {
    // Operators are dropped and words lower-cased. One-character words ("a", "é") are skipped,
    // since length is counted in characters, and the repeated "offerte" appears once.
    EXPECT_EQ(searchTerms("from:jan Offerte a offerte zo é ÉÉ"), (Strings{"offerte", "zo", "éé"}));
    EXPECT_EQ(searchTerms("label:x"), Strings{});
}

// Builds an unread thread last active on 2026-12-10 at 10:00, which the date cases measure
// against.
Thread thread(std::string subject, std::vector<Participant> people, bool attachment = false) {
    Thread t;
    t.id = "t";
    t.subject = std::move(subject);
    t.participants = std::move(people);
    t.hasAttachments = attachment;
    t.lastActiveAt = "2026-12-10T10:00:00.000Z";
    t.latestStatus = MailStatus::Unread;
    return t;
}

// Builds the latest loaded mail, the only place recipients, labels and body are known.
Mail mailTo(std::vector<Participant> to, Strings labels, std::string body) {
    Mail m;
    m.to = std::move(to);
    m.labels = std::move(labels);
    m.bodyText = std::move(body);
    return m;
}

TEST(SearchMatch, EveryConditionAsTheUserMeansIt) {
    // Six days and two hours after the thread's activity, so after:7d matches and after:3d does
    // not.
    const auto now = core::parseIsoInstant("2026-12-16T12:00:00.000Z").value();
    const auto t = thread("Offerte zomerfeest",
                          {{"support@leverancier.nl", std::string("Team Support")},
                           {"eva@example.com", std::string("Eva Café")}},
                          true);
    const auto latest =
        mailTo({{"eva@example.com", std::string("Eva")}}, {"Klanten/KlantBedrijf/2024", "INBOX"},
               "Zie de bijlage voor de prijs.");
    struct Case {
        std::string query;
        bool withLatest;
        bool matches;
    };
    // With no loaded mail, to: and label: cannot be checked and do not exclude. A label matches as
    // a whole path or a parent of one, not as a bare prefix. Text must appear in order, and values
    // the local matcher cannot read, such as has:pdf and after:someday, pass.
    const std::vector<Case> cases{
        {"from:support offerte", true, true},
        {"from:support factuur", true, false},
        {"from:team", true, true}, // the name counts
        {"from:piet", true, false},
        {"to:eva", true, true},
        {"to:jan", true, false},
        {"to:jan", false, true}, // the recipients are not known yet
        {"label:\"klanten/klantbedrijf\"", true, true},
        {"label:klanten/klantbedrijf/2024", true, true},
        {"label:klanten/klant", true, false}, // a prefix that is not a parent
        {"label:klanten/klantbedrijf2", false, true},
        {"has:attachment", true, true},
        {"has:pdf", true, true},
        {"prijs", true, true}, // the latest mail's body
        {"prijs", false, false},
        {"cafe", true, true}, // accents and case fold
        {"CAFÉ", true, true},
        {"offerte zomer", true, true},
        {"zomer offerte", true, false}, // the whole text, in order
        {"-from:support", true, false},
        {"-reclame offerte", true, true},
        {"NOT offerte", true, false},
        {"-has:attachment", true, false},
        {"is:unread", true, true},
        {"is:read", true, false},
        {"after:7d", true, true},
        {"after:3d", true, false},
        {"before:2026-12-01", true, false},
        {"after:2026/12/01 before:2026-12-11", true, true},
        {"after:someday", true, true}, // the server's to read
        {"from:piet OR from:support", true, true},
        {"from:piet OR label:spam", true, false},
        {"subject:iets offerte", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query + (c.withLatest ? " (mail loaded)" : ""));
        EXPECT_EQ(
            matchesLocally(t, c.withLatest ? &latest : nullptr, parseSearchQuery(c.query), now),
            c.matches);
    }
    auto unknown = t;
    unknown.latestStatus.reset();
    // An unknown read state does not exclude a thread from is:unread.
    EXPECT_TRUE(matchesLocally(unknown, nullptr, parseSearchQuery("is:unread"), now));
}

// The subject is checked first, then the participants as "Name <email>", then the body.
TEST(SearchSnippet, SubjectThenPeopleThenTheCutBody) {
    const auto t = thread("Factuur december", {{"jan@bakker.nl", std::string("Jan Bakker")}});
    EXPECT_EQ(searchSnippetOf(t, nullptr, {"factuur"}),
              (SearchSnippet{"Factuur december", SearchSnippetSource::Subject}));
    EXPECT_EQ(searchSnippetOf(t, nullptr, {"bakker"}),
              (SearchSnippet{"Jan Bakker <jan@bakker.nl>", SearchSnippetSource::From}));

    const std::string body =
        std::string(40, 'a') + " de   sleutel\nligt onder de mat " + std::string(60, 'b');
    const auto latest = mailTo({}, {}, body);
    // The window runs from 30 characters before the body's first hit to 50 after its end. The hit
    // is "sleutel", 46 characters in, so the window starts at 16 with 24 'a's and " de   ". The 19
    // characters "\nligt onder de mat " plus 31 'b's make the 50 after.
    const auto cut = searchSnippetOf(t, &latest, {"mat", "sleutel"});
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->source, SearchSnippetSource::Body);
    // 30 characters before "sleutel", 50 after its end, blanks collapsed, both ends marked.
    EXPECT_EQ(cut->snippet, "…" + std::string(24, 'a') + " de sleutel ligt onder de mat " +
                                std::string(31, 'b') + "…");
    // The order of the terms does not matter; the earliest hit in the body sets the window.
    EXPECT_EQ(searchSnippetOf(t, &latest, {"sleutel", "mat"}), cut);

    // With no mail loaded, latestSnippet stands in for the body, and folding lets "cafe" find
    // "café".
    auto snippetOnly = t;
    snippetOnly.latestSnippet = "Kort: de café-rekening";
    EXPECT_EQ(searchSnippetOf(snippetOnly, nullptr, {"cafe"}),
              (SearchSnippet{"Kort: de café-rekening", SearchSnippetSource::Body}));
    EXPECT_FALSE(searchSnippetOf(t, nullptr, {"niets"}));
    EXPECT_FALSE(searchSnippetOf(t, nullptr, {}));
}

// Matching ignores case and accents, but each part keeps the original text.
TEST(SearchHighlight, SplitsAtEveryTermKeepingTheOriginalText) {
    using P = HighlightPart;
    EXPECT_EQ(highlightTerms("Offerte voor OFFERTE", {"offerte"}),
              (std::vector<P>{{"Offerte", true}, {" voor ", false}, {"OFFERTE", true}}));
    EXPECT_EQ(highlightTerms("Café Zuid", {"cafe"}),
              (std::vector<P>{{"Café", true}, {" Zuid", false}}));
    // Overlapping terms: at one position the first in the list wins, then the scan goes on.
    EXPECT_EQ(highlightTerms("offertes", {"of", "offerte"}),
              (std::vector<P>{{"of", true}, {"fertes", false}}));
    EXPECT_EQ(highlightTerms("offertes", {"offerte", "of"}),
              (std::vector<P>{{"offerte", true}, {"s", false}}));
    // With no hit or no terms, the whole text is one plain part, even when the text is empty.
    EXPECT_EQ(highlightTerms("niets", {"x"}), (std::vector<P>{{"niets", false}}));
    EXPECT_EQ(highlightTerms("niets", {}), (std::vector<P>{{"niets", false}}));
    EXPECT_EQ(highlightTerms("", {"x"}), (std::vector<P>{{"", false}}));
}

// Dutch phrases map to operators: "van X" to from:X, "aan X" to to:X, "in X" or "gelabeld X" to
// label:X, "met bijlage" and "zonder bijlage" to has:attachment and its negation, "ongelezen" to
// is:unread and "belangrijk" to is:important. Operators come before the leftover words in an order
// of their own, not the typed one. "van deze week" naively gives from:deze. Values are
// lower-cased, while leftover words keep their case.
TEST(SearchTranslate, DutchPhrasesBecomeOperators) {
    struct Case {
        std::string typed;
        std::string dsl;
        bool matched;
    };
    const std::vector<Case> cases{
        {"mails van support met bijlage", "from:support has:attachment mails", true},
        {"mails van deze week", "from:deze mails week", true},
        {"in klanten met bijlage", "has:attachment label:klanten", true},
        {"gelabeld klanten/zuid ongelezen", "label:klanten/zuid is:unread", true},
        {"offerte aan Eva@Voorbeeld.nl", "to:eva@voorbeeld.nl offerte", true},
        {"zonder bijlage belangrijk", "-has:attachment is:important", true},
        {"Mails Van José", "from:josé Mails", true},
        {"factuur   december ", "factuur december", false},
        {"vanavond", "vanavond", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        const auto t = translateSearchPhrase(c.typed);
        EXPECT_EQ(t.dsl, c.dsl);
        EXPECT_EQ(t.matched, c.matched);
    }
    // rest holds the words no phrase consumed.
    EXPECT_EQ(translateSearchPhrase("mails van vandaag").rest, "mails");
}

TEST(SearchText, FoldedPositionsMapBackToTheOriginal) {
    // Letters with accents lose them and are lower-cased; æ and ø stay as they are.
    EXPECT_EQ(foldedForSearch("Café ÉÉN Ærø"), "cafe een ærø");
    const auto folded = foldedWithOrigins("aé b");
    EXPECT_EQ(folded.text, "ae b");
    // Positions are byte offsets. Folded "e" at 1 starts at the original "é" at 1, and folded end
    // 2 maps to original 3 because "é" takes two bytes.
    EXPECT_EQ(folded.originalBegin(1), 1u);
    EXPECT_EQ(folded.originalEnd(2), 3u);
}

} // namespace
} // namespace parvel::mail
