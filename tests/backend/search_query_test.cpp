// The server's search language and its folding, on single mails.
#include "backend/schema.hpp"
#include "backend/search_fold.hpp"
#include "backend/search_match.hpp"
#include "backend/search_query.hpp"
#include "mail/records_json.hpp"

#include <gtest/gtest.h>

namespace parvel::backend {
namespace {

// A fixed now makes relative terms such as 7d and today resolve the same way on every run.
const core::Instant kNow = core::parseIsoInstant("2025-03-10T12:00:00.000Z").value();

TEST(SearchFold, IgnoresCaseAndAccentsBeyondAscii) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"Café CRÈME", "cafe creme"},
        {"Überweisung", "uberweisung"},
        {"Straße", "strasse"},
        {"ẞ", "ss"},
        {"Ærø Øresund", "aero oresund"},
        {"cœur", "coeur"},
        {"Łódź", "lodz"},
        {"ĳsje", "ijsje"},
        {"ﬁnance", "finance"},
        {"naïve coöperatie", "naive cooperatie"},
        {"e\xCC\x81t\xC3\xA9", "ete"},      // a combining accent and a composed one
        {"Ελλάδα", "ελλαδα"},               // other scripts: lower case, accents gone
        {"bad \xFF byte", "bad \xFF byte"}, // not UTF-8: kept, never dropped
    };
    for (const auto& c : cases)
        EXPECT_EQ(foldForSearch(c.in), c.out) << c.in;

    // Every folded byte knows where its character started in the original.
    const auto folded = foldWithOrigins("Aß é");
    EXPECT_EQ(folded.text, "ass e");
    EXPECT_EQ(folded.origin, (std::vector<std::size_t>{0, 1, 1, 3, 4}));
}

// One mail with accents in subject and sender name, plus the folded columns the matcher reads.
// Subject, sender and body are folded with the same fold used on queries; the attachment column
// holds a file name followed by a newline.
SearchCandidate candidate() {
    SearchCandidate c;
    auto& m = c.mail;
    m.id = "gmail:c1:m1";
    m.subject = "Offerte verbouwing Zürich";
    m.from = {"jan@bouwbedrijf-zuid.nl", std::string("Jan Müller")};
    m.to = {{"sanne@jansen-ontwerp.nl", std::string("Sanne Jansen")}};
    m.bodyText = "Beste Sanne, hierbij de offerte voor de keuken. Groet, Jan";
    m.status = mail::MailStatus::Unread;
    m.labels = {"klanten/bouwbedrijf-zuid", "vip"};
    m.receivedAt = "2025-03-08T09:30:00.000Z";
    c.subject = foldForSearch(m.subject);
    c.from = foldForSearch(m.from.name.value_or("") + " " + m.from.email);
    c.body = foldForSearch(m.bodyText);
    c.attachment = "offerte-keuken.pdf\n";
    c.folder = "inbox";
    return c;
}

TEST(SearchQuery, OperatorsNegationAndAlternatives) {
    // The mail was received a little over two days before kNow. So after:7d, older_than:1d and
    // age:<7d hit, while before:7d, newer_than:1d and after:today miss.
    const auto c = candidate();
    const struct {
        const char* query;
        bool hit;
    } cases[] = {
        {"zurich", true},
        {"ZÜRICH offerte", true},
        {"offerte keukentafel", false},
        {"\"de offerte voor\"", true},
        {"\"offerte de voor\"", false},
        {"from:muller", true},
        {"from:sanne", false},
        {"to:jansen", true},
        {"to:jan@bouwbedrijf", false},
        {"subject:verbouwing", true},
        {"subject:keuken", false},
        {"body:keuken", true},
        {"label:klanten", true},
        {"label:\"klanten/bouwbedrijf-zuid\"", true},
        {"label:klanten/bouw", false},
        {"is:unread", true},
        {"is:read", false},
        {"is:important", true},
        {"has:attachment", true},
        {"-has:attachment", false},
        {"has:pdf", true}, // accepted, filters nothing
        {"in:inbox", true},
        {"in:archive", false},
        {"-in:archive offerte", true},
        {"after:2025-03-01", true},
        {"after:2025/3/9", false},
        {"before:2025-03-09", true},
        {"after:7d", true},
        {"before:7d", false},
        {"newer_than:1d", false},
        {"older_than:1d", true},
        {"age:<7d", true},
        {"age:>30d", false},
        {"after:someday offerte", true}, // an unreadable date filters nothing
        {"after:today", false},
        {"-offerte", false},
        {"NOT from:muller", false},
        {"NOT NOT from:muller", true},
        {"-\"hierbij de\"", false},
        {"from:piet OR from:jan", true},
        {"from:piet OR subject:vakantie", false},
        {"from:piet OR subject:zurich keuken", true},
        {"from:jan AND subject:offerte", true},
        {"ai:newsletter", false},
        {"ai:person", true},
        {"10:30 offerte", false}, // a time is a word, never an operator
        {"foo:bar", false},
        {"- offerte", true},
        {"OR offerte", true}, // nothing before it to join
    };
    for (const auto& t : cases) {
        SCOPED_TRACE(t.query);
        // Each query is parsed against kNow, and only whether the candidate matches is checked.
        const auto q = parseSearchQuery(t.query, kNow);
        EXPECT_EQ(matchSearch(c, q).has_value(), t.hit);
    }
}

TEST(SearchQuery, FolderScopeAndSnippetSources) {
    // A plain query leaves out trash and spam. Naming trash or anywhere widens it to every folder,
    // while a negated in:spam keeps the default.
    EXPECT_EQ(parseSearchQuery("offerte", kNow).scope, FolderScope::WithoutTrashAndSpam);
    EXPECT_EQ(parseSearchQuery("in:trash offerte", kNow).scope, FolderScope::Everywhere);
    EXPECT_EQ(parseSearchQuery("in:anywhere offerte", kNow).scope, FolderScope::Everywhere);
    EXPECT_EQ(parseSearchQuery("-in:spam offerte", kNow).scope, FolderScope::WithoutTrashAndSpam);
    // Only connectors and spaces yield no terms, so the parsed query is empty.
    EXPECT_TRUE(parseSearchQuery("  AND OR ", kNow).empty());

    auto c = candidate();
    const struct {
        const char* query;
        mail::SearchSnippetSource source;
        const char* snippetStart;
    } cases[] = {
        {"zurich", mail::SearchSnippetSource::Subject, "Offerte verbouwing Zürich"},
        {"muller", mail::SearchSnippetSource::From, "Jan Müller <jan@"},
        {"keuken", mail::SearchSnippetSource::Body, "Beste Sanne"},
        {"keuken.pdf", mail::SearchSnippetSource::Attachment, "offerte-keuken.pdf"},
        {"-vakantie keuken", mail::SearchSnippetSource::Body, "Beste Sanne"},
    };
    for (const auto& t : cases) {
        SCOPED_TRACE(t.query);
        const auto match = matchSearch(c, parseSearchQuery(t.query, kNow));
        ASSERT_TRUE(match.has_value());
        EXPECT_EQ(match->source, t.source);
        // rfind at position 0 checks that the snippet begins with the expected text.
        EXPECT_EQ(searchSnippet(c, *match).rfind(t.snippetStart, 0), 0u);
    }

    // The body snippet is cut from the original text around a folded match, at a word.
    std::string words;
    // Twenty repeats of "woord " (120 bytes) put the match far enough in for the snippet to be
    // cut.
    for (int i = 0; i < 20; ++i)
        words += "woord ";
    c.mail.bodyText = words + "en dan de Überweisung van morgen";
    c.body = foldForSearch(c.mail.bodyText);
    // The unaccented query matches the folded body; the snippet must then map back to the original
    // accented bytes.
    const auto match = matchSearch(c, parseSearchQuery("uberweisung", kNow));
    ASSERT_TRUE(match.has_value());
    const auto snippet = searchSnippet(c, *match);
    // The cut falls at a word boundary, never inside a word.
    EXPECT_EQ(snippet.rfind("woord ", 0), 0u);
    EXPECT_NE(snippet.find("de Überweisung van morgen"), std::string::npos);
    EXPECT_LT(snippet.size(), c.mail.bodyText.size());
}

TEST(SearchColumns, ADatabaseWrittenBeforeFoldingIsFoldedOnOpening) {
    // An in-memory database created by the current schema, then filled by hand with unfolded
    // search columns.
    Database db(":memory:");
    createSchema(db);
    db.exec("INSERT INTO users (id, email, email_key, password_hash, created_at) VALUES "
            "(1, 'a@b.nl', 'a@b.nl', 'x', '')");
    db.exec("INSERT INTO connections (id, user_id, provider, email, email_key, created_at) "
            "VALUES ('c1', 1, 'gmail', 'a@b.nl', 'a@b.nl', '')");
    db.exec("INSERT INTO threads (id, connection_id, user_id, folder, last_active_at, "
            "updated_at, json) VALUES ('t1', 'c1', 1, 'inbox', '', '', '{}')");
    mail::Mail m;
    m.subject = "Café Straße";
    m.from = {"x@y.nl", std::string("Zoë")};
    m.bodyText = "Één keer";
    auto insert = db.prepare("INSERT INTO mails (id, thread_id, connection_id, user_id, "
                             "received_at, updated_at, search_subject, search_from, search_body, "
                             "search_attachment, json) VALUES ('m1', 't1', 'c1', 1, '', '', "
                             "'café straße', 'zoë x@y.nl', 'Één keer', 'ÜBER.pdf', ?)");
    insert.bind(1, nlohmann::json(m).dump()).run();
    // Lowering user_version to 1 makes the next createSchema treat the database as older and fold
    // the rows already stored.
    db.exec("PRAGMA user_version = 1"); // as the previous version left it

    createSchema(db);
    auto row =
        db.prepare("SELECT search_subject, search_from, search_body, search_attachment FROM mails");
    ASSERT_TRUE(row.step());
    // Each column now holds folded text, including the attachment name in lower case.
    EXPECT_EQ(row.text(0), "cafe strasse");
    EXPECT_EQ(row.text(1), "zoe x@y.nl");
    EXPECT_EQ(row.text(2), "een keer");
    EXPECT_EQ(row.text(3), "uber.pdf");
}

} // namespace
} // namespace parvel::backend
