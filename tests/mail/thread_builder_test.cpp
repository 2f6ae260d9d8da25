// Threads built from their mails where no backend does it.
#include "mail/thread_builder.hpp"

#include <gtest/gtest.h>

namespace parvel::mail {
namespace {

// Builds a read mail in thread thr-1 whose subject has a "Re:" prefix followed by extra blanks, so
// every built thread exercises the subject trimming.
Mail mailAt(std::string id, std::string at, Participant from, std::vector<Participant> to = {}) {
    Mail m;
    m.id = std::move(id);
    m.threadId = "thr-1";
    m.accountId = "acc-default";
    m.from = std::move(from);
    m.to = std::move(to);
    m.receivedAt = std::move(at);
    m.subject = "Re:   Offerte";
    m.bodyText = "tekst van " + m.id;
    m.status = MailStatus::Read;
    return m;
}

// The answer differs from the first mail in sender address case and trailing blank, in status,
// labels, body spacing and attachments.
TEST(ThreadBuilder, BuildsFromMailsInTimeOrder) {
    auto first = mailAt("m1", "2026-12-01T09:00:00.000Z", {"henk@zuid.example", "Henk"},
                        {{"jij@parvel.example", std::nullopt}});
    auto answer = mailAt("m2", "2026-12-01T10:00:00.000Z", {"JIJ@parvel.example ", "Jij"},
                         {{"Henk@Zuid.example", "H. Brouwer"}, {"ria@zuid.example", "Ria"}});
    answer.status = MailStatus::Unread;
    answer.labels = {"SENT"};
    answer.bodyText = "  Dank je,\n\n  tot  vrijdag ";
    answer.attachments = {{"a1", "offerte.pdf", "application/pdf", 10, {}, {}, {}}};

    // Given newest first: the builder sorts oldest first.
    const auto thread = buildThreadFromMails("thr-1", "acc-default", {answer, first});
    // m1 comes first because it is older. The latest fields all come from m2, the newest mail,
    // even though it was passed first.
    ASSERT_TRUE(thread);
    EXPECT_EQ(thread->subject, "Offerte"); // one leading "Re:" and its blanks removed
    EXPECT_EQ(thread->mailIds, (std::vector<std::string>{"m1", "m2"}));
    EXPECT_EQ(thread->lastActiveAt, "2026-12-01T10:00:00.000Z");
    EXPECT_EQ(thread->latestStatus, MailStatus::Unread);
    EXPECT_EQ(thread->latestLabels, std::vector<std::string>{"SENT"});
    EXPECT_EQ(thread->latestFrom, answer.from);
    // The snippet trims the ends and collapses every run of blanks and newlines into one space.
    EXPECT_EQ(thread->latestSnippet, "Dank je, tot vrijdag");
    EXPECT_TRUE(thread->hasAttachments);
    EXPECT_FALSE(thread->isMuted);
    EXPECT_FALSE(thread->aiSummary);
    // Unique by address (any case); the first sighting keeps its place, the last its value.
    ASSERT_EQ(thread->participants.size(), 3u);
    // Sightings in order: Henk as m1's sender, jij as m1's recipient, JIJ with a trailing blank as
    // m2's sender (same slot as jij), Henk again as m2's recipient with a name (same slot as the
    // first), then Ria. Matching therefore ignores case and the trailing blank.
    EXPECT_EQ(thread->participants[0], (Participant{"Henk@Zuid.example", "H. Brouwer"}));
    EXPECT_EQ(thread->participants[1], (Participant{"JIJ@parvel.example ", "Jij"}));
    EXPECT_EQ(thread->participants[2].email, "ria@zuid.example");
}

// With an existing thread, the rebuilt thread keeps its subject, mute flag and summary instead of
// deriving them from the mails.
TEST(ThreadBuilder, RebuildKeepsSubjectMuteAndSummary) {
    Thread existing;
    existing.subject = "Oude titel";
    existing.isMuted = true;
    existing.aiSummary = AiSummary{"samenvatting", 70};
    auto other = mailAt("m3", "2026-12-02T08:00:00.000Z", {"x@y.example", std::nullopt});
    other.subject = "Heel ander onderwerp";
    const auto thread = buildThreadFromMails("thr-1", "acc-default", {other}, &existing);
    ASSERT_TRUE(thread);
    EXPECT_EQ(thread->subject, "Oude titel");
    EXPECT_TRUE(thread->isMuted);
    EXPECT_EQ(thread->aiSummary, existing.aiSummary);

    // An empty mail list yields no thread, even when an existing one is given.
    EXPECT_FALSE(buildThreadFromMails("thr-1", "acc-default", {}, &existing));
}

TEST(ThreadBuilder, SubjectTable) {
    // Exactly one leading "Re:" is removed, in any case, together with the blanks or tab after it.
    // "Fwd:", a leading blank or a word without the colon leave the subject as it is.
    const std::pair<std::string, std::string> cases[] = {
        {"Re: Offerte", "Offerte"},       {"RE:Offerte", "Offerte"},
        {"re: \t Offerte", "Offerte"},    {"Re: Re: Offerte", "Re: Offerte"},
        {"Fwd: Offerte", "Fwd: Offerte"}, {" Re: Offerte", " Re: Offerte"},
        {"Reactie", "Reactie"},           {"", ""},
    };
    for (const auto& [subject, title] : cases)
        EXPECT_EQ(threadSubjectFrom(subject), title) << subject;
}

} // namespace
} // namespace parvel::mail
