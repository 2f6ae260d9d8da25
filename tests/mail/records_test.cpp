// The JSON mapping of the mail records, as both the client and the backend read it.
#include "mail/records_json.hpp"

#include "mail/mail_change_event.hpp"
#include "mail/provider_error.hpp"

#include <gtest/gtest.h>

namespace parvel::mail {
namespace {

using nlohmann::json;

// Fills every member, including a recipient without a name, an attachment, meeting metadata, an AI
// summary and a reminder. A round trip of this value therefore passes through each optional branch
// of the mapping.
Mail fullMail() {
    Mail m;
    m.id = "outlook:c1:m1";
    m.accountId = "c1";
    m.threadId = "outlook:c1:t1";
    m.from = {"ruben@devries.nl", "Ruben"};
    m.to = {{"sanne@jansen.nl", std::nullopt}};
    m.cc = {{"team@jansen.nl", "Team"}};
    m.subject = "Uitnodiging";
    m.bodyHtml = "<p>Hoi</p>";
    m.bodyText = "Hoi";
    m.attachments = {{"att1", "invite.ics", "text/calendar", 300, "<x@y>", true, std::nullopt}};
    m.receivedAt = "2026-12-15T09:30:00.000Z";
    m.status = MailStatus::Unread;
    m.labels = {"klanten/zuid", "vip"};
    m.messageMeta = MessageMeta{
        OutlookMeetingMeta{"meetingRequest", OutlookDateTime{"2027-01-12T09:00:00.0000000", "UTC"},
                           OutlookDateTime{"2027-01-12T10:00:00.0000000", "UTC"}, "Kamer 2"}};
    m.aiSummary = AiSummary{"Kort", 80};
    m.reminderId = "rem-1";
    return m;
}

TEST(MailRecords, RoundTripThroughJson) {
    const auto mail = fullMail();
    // Writing and reading back must give an equal Mail.
    EXPECT_EQ(json(mail).get<Mail>(), mail);

    Thread t;
    t.id = "outlook:c1:t1";
    t.accountId = "c1";
    t.subject = "Uitnodiging";
    t.mailIds = {mail.id};
    t.participants = {mail.from, mail.to[0]};
    t.lastActiveAt = mail.receivedAt;
    t.hasAttachments = true;
    t.latestStatus = MailStatus::Unread;
    t.latestLabels = mail.labels;
    t.latestFrom = mail.from;
    t.latestSnippet = "Hoi";
    t.folder = "inbox_nested";
    t.userActionType = UserActionType::Forwarded;
    t.searchHitCount = 2;
    t.searchSnippet = "Hoi";
    t.searchSnippetSource = SearchSnippetSource::Attachment;
    // Set explicitly because an absent messages list is left out of the JSON, as the sparse case
    // below shows.
    t.messages = std::vector<Mail>{mail};
    const json j = t;
    // Enum members are written as lower-case words, not numbers.
    EXPECT_EQ(j["searchSnippetSource"], "attachment");
    EXPECT_EQ(j["userActionType"], "forwarded");
    EXPECT_EQ(j.get<Thread>(), t);

    // Members that carry no value stay absent, except the always-present nullable ones.
    Thread bare;
    bare.id = "x";
    bare.lastActiveAt = "2026-12-15T09:30:00.000Z";
    // A bare thread leaves out unset optional members such as latestStatus and messages. aiSummary
    // is still written, as null.
    const json sparse = bare;
    EXPECT_FALSE(sparse.contains("latestStatus"));
    EXPECT_FALSE(sparse.contains("messages"));
    EXPECT_TRUE(sparse["aiSummary"].is_null());
    Mail empty;
    empty.from = {"a@b.nl", std::nullopt};
    empty.receivedAt = "t";
    // Even a minimal Mail writes messageMeta and reminderId as null and "to" as an empty array.
    // syncStatus, which was never set, comes out as "synced".
    const json plain = empty;
    EXPECT_TRUE(plain["messageMeta"].is_null());
    EXPECT_TRUE(plain["reminderId"].is_null());
    EXPECT_EQ(plain["to"], json::array());
    EXPECT_EQ(plain["syncStatus"], "synced");
}

TEST(MailRecords, ReadLeniencyAndStrictness) {
    // Absent lists, sizes and mime types read as empty; unknown members are ignored.
    const auto lenient = json::parse(R"({"id":"m","from":{"email":"a@b.nl"},"receivedAt":"t",
        "status":"read","attachments":[{"id":"a","filename":"f"}],"extra":1,
        "readReceipts":[{"by":"x"},"r1"]})")
                             .get<Mail>();
    EXPECT_TRUE(lenient.to.empty());
    EXPECT_EQ(lenient.attachments[0].sizeBytes, 0);
    EXPECT_EQ(lenient.attachments[0].mimeType, "");
    // Only string entries of readReceipts are kept; the object {"by":"x"} is skipped instead of
    // failing the read.
    EXPECT_EQ(lenient.readReceipts, std::vector<std::string>{"r1"});

    // Each document breaks a different rule: an unknown status word, "to" given as a string
    // instead of an array, a missing "from", and a numeric id. Each must throw rather than read a
    // default.
    const char* broken[] = {
        R"({"id":"m","from":{"email":"a@b.nl"},"receivedAt":"t","status":"gelezen"})",
        R"({"id":"m","from":{"email":"a@b.nl"},"receivedAt":"t","status":"read","to":"x"})",
        R"({"id":"m","receivedAt":"t","status":"read"})",
        R"({"id":5,"from":{"email":"a@b.nl"},"receivedAt":"t","status":"read"})",
    };
    for (const auto* text : broken)
        EXPECT_THROW(json::parse(text).get<Mail>(), json::exception) << text;
    // An unknown searchSnippetSource word also throws, so Thread enums are read as strictly as
    // Mail's.
    EXPECT_THROW(json::parse(R"({"id":"t","lastActiveAt":"x","searchSnippetSource":"nergens"})")
                     .get<Thread>(),
                 json::exception);
}

// Any run of spaces, tabs, CR or LF becomes one space and both ends are trimmed. With 199 'a's
// plus " bcd" (203 characters), the cut at 200 leaves 199 'a's and a space, and the trailing space
// is then trimmed.
TEST(MailRecords, SnippetsCollapseWhiteSpaceAndStopAtTwoHundredCharacters) {
    const struct {
        std::string text;
        std::string snippet;
    } cases[] = {
        {"  Hoi\n\n  Sanne,\tdank\r\nje ", "Hoi Sanne, dank je"},
        {"", ""},
        {" \n\t ", ""},
        {std::string(250, 'a'), std::string(200, 'a')},
        {std::string(199, 'a') + " bcd", std::string(199, 'a')},
        // 200 characters of two bytes each: never cut inside a character.
        {[] {
             // 210 two-byte characters give 200 characters (400 bytes), so the limit counts
             // characters, not bytes.
             std::string s;
             for (int i = 0; i < 210; ++i)
                 s += "é";
             return s;
         }(),
         [] {
             std::string s;
             for (int i = 0; i < 200; ++i)
                 s += "é";
             return s;
         }()},
    };
    for (const auto& c : cases)
        EXPECT_EQ(snippetOf(c.text), c.snippet) << c.text;
}

TEST(MailRecords, AccountsRoundTripAndRejectUnknownKinds) {
    // Aggregate order: id, email, name, colour, provider type, connection status, external id and
    // connection id.
    Account linked{"acc-1-abcd",
                   "ria@firma.example",
                   "Ria",
                   "#22d3ee",
                   AccountProviderType::Outlook,
                   ConnectionStatus::Connected,
                   "outlook:ria@firma.example",
                   "c1"};
    EXPECT_EQ(json(linked).get<Account>(), linked);
    // The four empty braces leave the provider type, status, external id and connection id unset.
    // Those members are then left out of the JSON and still read back equal.
    Account bare{"acc-personal", "jij@parvel.example", "Persoonlijk", "#14b8a6", {}, {}, {}, {}};
    const json sparse = bare;
    EXPECT_FALSE(sparse.contains("providerType"));
    EXPECT_FALSE(sparse.contains("providerConnectionId"));
    EXPECT_EQ(sparse.get<Account>(), bare);
    // A provider kind outside the known set throws instead of reading as unset.
    EXPECT_THROW(json::parse(R"({"id":"a","email":"b","providerType":"imap"})").get<Account>(),
                 json::exception);
}

TEST(MailRecords, ErrorKindsAndChangeEventNames) {
    // The error is inspected through a PermissionError reference. what, code and name must still
    // report the derived error's message, which includes the provider, and its own code and class
    // name.
    const ScopeMissingError scope("outlook");
    const PermissionError& permission = scope;
    EXPECT_STREQ(permission.what(), "Calendar-toestemming ontbreekt voor outlook");
    EXPECT_EQ(permission.code(), "CALENDAR_SCOPE_MISSING");
    EXPECT_STREQ(permission.name(), "ScopeMissingError");
    EXPECT_EQ(NotFoundError().code(), "NOT_FOUND");
    EXPECT_STREQ(NotFoundError().what(), "Niet gevonden");
    EXPECT_STREQ(PermissionError().what(), "Geen toestemming");

    // Each change event maps to a dashed, lower-case name.
    EXPECT_STREQ(mailChangeTypeName(ThreadUpdated{}), "thread-updated");
    EXPECT_STREQ(mailChangeTypeName(MailAdded{}), "mail-added");
    EXPECT_STREQ(mailChangeTypeName(MailUpdated{}), "mail-updated");
    // MailRemoved carries a mail id, here the sync-signal id.
    EXPECT_STREQ(mailChangeTypeName(MailRemoved{std::string(kSyncSignalMailId)}), "mail-removed");
}

} // namespace
} // namespace parvel::mail
