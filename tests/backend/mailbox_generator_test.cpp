// The seeded mailboxes: deterministic, realistic in their variety, and made of real files.
#include "backend/attachment_text.hpp"
#include "backend/seed/attachment_files.hpp"
#include "backend/seed/mailbox_generator.hpp"
#include "mail/records_json.hpp"

#include <gtest/gtest.h>

#include <set>

namespace parvel::backend {
namespace {

// Owner, connection id "c1", newest time and a span of 365 days in milliseconds are fixed; only
// the provider, thread count and seed vary between tests.
seed::MailboxSpec spec(session::MailProviderKind provider, int threads, std::uint64_t seedValue) {
    seed::MailboxSpec s;
    s.owner = {"c1", provider, "sanne@jansen-ontwerp.nl", "Sanne Jansen"};
    s.threadCount = threads;
    s.newest = core::instantFromEpochMillis(1'765'800'000'000);
    s.span = core::Millis{365LL * 86'400'000};
    s.seed = seedValue;
    return s;
}

// Serialises every mail of every thread, in order, into one string, so that whole mailboxes can be
// compared with a single equality check.
std::string dump(const std::vector<StoredThread>& threads) {
    nlohmann::json all = nlohmann::json::array();
    for (const auto& t : threads)
        for (const auto& m : t.mails)
            all.push_back(m.mail);
    return all.dump();
}

TEST(MailboxGenerator, TheSameSeedGivesTheSameMailbox) {
    const auto a = seed::generateMailbox(spec(session::MailProviderKind::Gmail, 300, 7));
    const auto b = seed::generateMailbox(spec(session::MailProviderKind::Gmail, 300, 7));
    // Only the seed differs from `a` and `b`, so the output must depend on it.
    const auto c = seed::generateMailbox(spec(session::MailProviderKind::Gmail, 300, 8));
    EXPECT_EQ(dump(a), dump(b));
    EXPECT_NE(dump(a), dump(c));
}

TEST(MailboxGenerator, TimesAreUniqueAndNewestFirstAndIdsCarryTheConnection) {
    const auto threads = seed::generateMailbox(spec(session::MailProviderKind::Outlook, 5000, 3));
    ASSERT_EQ(threads.size(), 5000u);
    std::set<std::string> ids;
    // The string "9999" sorts after any timestamp that starts with a lower digit, so the first
    // thread passes the newest-first check.
    std::string previous = "9999";
    for (const auto& t : threads) {
        const auto& latest = t.mails.back().mail.receivedAt;
        // Threads come newest first, ordered by their latest mail, with no two at the same time.
        EXPECT_LT(latest, previous);
        previous = latest;
        // Thread ids start with the provider and the connection id.
        EXPECT_EQ(t.id.rfind("outlook:c1:", 0), 0u);
        for (std::size_t i = 0; i < t.mails.size(); ++i) {
            const auto& m = t.mails[i].mail;
            // `insert(...).second` is false for an id already seen, so mail ids must be unique
            // across the whole mailbox.
            EXPECT_TRUE(ids.insert(m.id).second) << m.id;
            EXPECT_EQ(m.threadId, t.id);
            EXPECT_EQ(m.accountId, "c1");
            if (i > 0) {
                // Inside a thread, mails run from oldest to newest, so `back()` is the latest
                // mail.
                EXPECT_LT(t.mails[i - 1].mail.receivedAt, m.receivedAt);
            }
        }
    }
}

TEST(MailboxGenerator, ASmallOutlookMailboxHoldsEveryKindOfMail) {
    const auto threads = seed::generateMailbox(spec(session::MailProviderKind::Outlook, 12, 11));
    bool pixel = false, unsubscribe = false, request = false, cancellation = false,
         inlineImage = false, deferred = false, spam = false, draft = false, nested = false,
         unread = false, read = false, dutch = false, english = false;
    std::set<std::string> mimeTypes;
    for (const auto& t : threads)
        for (const auto& m : t.mails) {
            const auto& mail = m.mail;
            // A 1×1 image in the body is taken as a tracking pixel.
            pixel = pixel || mail.bodyHtml.find("width=\"1\" height=\"1\"") != std::string::npos;
            unsubscribe = unsubscribe || m.listUnsubscribe.has_value();
            if (mail.messageMeta && mail.messageMeta->outlook) {
                const auto& type = mail.messageMeta->outlook->meetingMessageType;
                request = request || type == "meetingRequest";
                cancellation = cancellation || type == "meetingCancelled";
            }
            for (const auto& f : m.files) {
                mimeTypes.insert(f.meta.mimeType);
                // An inline image counts only if it has a content id, is marked inline, and the
                // body refers to it by `cid:`.
                inlineImage = inlineImage || (f.meta.contentId && f.meta.isInline == true &&
                                              mail.bodyHtml.find("cid:") != std::string::npos);
            }
            // A deferred mail has files but an empty attachment list, which is the state the
            // refetch test in the contract tests relies on.
            deferred = deferred || (m.delivery == AttachmentDelivery::Deferred &&
                                    mail.attachments.empty() && !m.files.empty());
            spam = spam || mail.status == mail::MailStatus::Spam;
            unread = unread || mail.status == mail::MailStatus::Unread;
            read = read || mail.status == mail::MailStatus::Read;
            for (const auto& label : mail.labels) {
                draft = draft || label == "draft";
                nested = nested || label.find('/') != std::string::npos;
            }
            // Language is detected from greetings in the body, and English also from a seeded
            // subject word.
            dutch = dutch || mail.bodyText.find("Hoi") != std::string::npos ||
                    mail.bodyText.find("Beste") != std::string::npos;
            english = english || mail.bodyText.find("Hi ") != std::string::npos ||
                      mail.bodyText.find("Dear") != std::string::npos ||
                      mail.subject.find("sketches") != std::string::npos;
        }
    EXPECT_TRUE(pixel);
    EXPECT_TRUE(unsubscribe);
    EXPECT_TRUE(request);
    EXPECT_TRUE(cancellation);
    EXPECT_TRUE(inlineImage);
    EXPECT_TRUE(spam);
    EXPECT_TRUE(draft);
    EXPECT_TRUE(nested);
    EXPECT_TRUE(unread);
    EXPECT_TRUE(read);
    EXPECT_TRUE(dutch);
    EXPECT_TRUE(english);
    EXPECT_GE(mimeTypes.size(), 3u);
    // Deferred attachment lists show up in larger mailboxes (every other inline-image mail).
    const auto more = seed::generateMailbox(spec(session::MailProviderKind::Outlook, 400, 11));
    for (const auto& t : more)
        for (const auto& m : t.mails)
            deferred = deferred || (m.delivery == AttachmentDelivery::Deferred &&
                                    m.mail.attachments.empty() && !m.files.empty());
    EXPECT_TRUE(deferred);
}

TEST(SeededFiles, AreValidFilesWhoseTextCanBeFound) {
    const struct {
        seed::FileKind kind;
        std::string magic;
        std::optional<std::string> word;
    } cases[] = {
        {seed::FileKind::Pdf, "%PDF-1.4", "Offerte 2026-014"},
        {seed::FileKind::Docx, "PK\x03\x04", "Notulen projectoverleg"},
        {seed::FileKind::Xlsx, "PK\x03\x04", "Januari"},
        {seed::FileKind::Ics, "BEGIN:VCALENDAR", "Projectoverleg uitbreiding"},
        {seed::FileKind::Eml, "From: ", "Bevestiging van je bestelling"},
        {seed::FileKind::Png, "\x89PNG\r\n\x1a\n", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(seed::mimeTypeOf(c.kind));
        // Index 0 of each kind; the recipe has to survive a round trip through its text form.
        const seed::FileRecipe recipe{c.kind, 0};
        EXPECT_EQ(seed::parseRecipe(seed::recipeText(recipe))->kind, c.kind);
        const auto& bytes = seed::renderFile(recipe);
        EXPECT_EQ(bytes.substr(0, c.magic.size()), c.magic);
        // Rendering the same recipe twice gives the same bytes.
        EXPECT_EQ(bytes, seed::renderFile(recipe));
        // Text must come out of every kind with a word in the table; for PNG there must be none.
        const auto text = extractAttachmentText(bytes, seed::mimeTypeOf(c.kind));
        if (c.word) {
            ASSERT_TRUE(text.has_value());
            EXPECT_NE(text->find(*c.word), std::string::npos) << *text;
        } else {
            EXPECT_FALSE(text.has_value());
        }
    }
    // Each of these recipe strings must be rejected.
    for (const char* bad : {"", "pdf", "pdf:9", "exe:1", "pdf:12"})
        EXPECT_FALSE(seed::parseRecipe(bad).has_value()) << bad;
    // A truncated container yields nothing rather than a crash.
    const auto& docx = seed::renderFile({seed::FileKind::Docx, 1});
    EXPECT_FALSE(extractAttachmentText(docx.substr(0, 40), "application/zip").has_value());
}

} // namespace
} // namespace parvel::backend
