// Local drafts: the store under "parvel-drafts-v1", the attachment database, drafts as threads
// and mails, the recovery draft of a failed send, and a writer killed in the middle of saving.
#include "compose/draft_attachment_store.hpp"
#include "compose/draft_opening.hpp"
#include "compose/draft_repo.hpp"
#include "compose/local_drafts.hpp"
#include "core/block_on.hpp"
#include "core/sqlite_key_value_store.hpp"
#include "tests/core/storage_test_support.hpp"
#include "tests/mail/cache_fixture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include <csignal>

namespace parvel::compose {
namespace {

using testsupport::TemporaryFolder;

// Builds a user draft in which only the id, save time and account vary. The recipients are fixed
// at one named To and one unnamed Cc, and the subject and body are fixed too. The account defaults
// to "acc-1"; passing "" gives a draft that names no account.
Draft draft(std::string id, std::string savedAt, std::string account = "acc-1") {
    Draft d;
    d.id = std::move(id);
    d.accountId = std::move(account);
    d.lastSavedAt = std::move(savedAt);
    d.to = {{"bas@x.nl", "Bas"}};
    d.cc = {{"eva@x.nl", std::nullopt}};
    d.subject = "Plan";
    d.bodyText = "Hoi";
    return d;
}

// Keeps the drafts' order, so one expectation can check both which drafts are listed and how they
// are sorted.
std::vector<std::string> idsOf(const std::vector<Draft>& drafts) {
    std::vector<std::string> out;
    for (const auto& d : drafts)
        out.push_back(d.id);
    return out;
}

TEST(DraftRepo, LoadsOnlyUsableElementsAndNeverFailsOnBadStoredText) {
    // Each text is stored alone in a fresh store: one that is not JSON, one object instead of an
    // array, and a JSON null. Each must load as an empty list rather than throw.
    for (const char* text : {"niet json", "{\"id\":\"x\"}", "null"}) {
        core::MemoryKeyValueStore kv;
        kv.set(kDraftsKey, text);
        EXPECT_TRUE(DraftRepo(&kv, nullptr).list().empty()) << text;
    }
    core::MemoryKeyValueStore kv;
    // Four elements: one without an id, one with wrong-typed fields, a bare number, and one valid
    // draft. Only elements that carry an id survive loading.
    kv.set(kDraftsKey, R"([{"lastSavedAt":"2026-01-01T00:00:00Z"},
        {"id":"a","lastSavedAt":"2026-01-02T00:00:00Z","to":"kapot","subject":5},
        7, {"id":"b","lastSavedAt":"2026-01-03T00:00:00Z","status":"ready"}])");
    DraftRepo repo(&kv, nullptr);
    // Newest save comes first: "b" (Jan 3) before "a" (Jan 2).
    EXPECT_EQ(idsOf(repo.list()), (std::vector<std::string>{"b", "a"}));
    EXPECT_TRUE(repo.get("a")->to.empty()) << "an odd field reads as its default";
    EXPECT_EQ(repo.get("b")->status, DraftStatus::Ready);
    // A null store pointer is accepted.
    EXPECT_EQ(DraftRepo(nullptr, nullptr).list().size(), 0u) << "no store: starts empty";
}

TEST(DraftRepo, UserDraftsComeBackAfterARestartAndAssistantDraftsDoNot) {
    TemporaryFolder folder;
    const auto file = folder / "kv.sqlite3";
    {
        core::SqliteKeyValueStore kv(file);
        DraftRepo repo(&kv, nullptr);
        // The user draft is stored. The assistant draft that follows is kept in memory only, so it
        // counts in list() but is absent from the stored JSON and gone after reopening.
        repo.upsert(draft("user-1", "2026-01-01T10:00:00Z"));
        auto assistant = draft("draft-auto-rem-1", "2026-01-01T11:00:00Z");
        assistant.source = DraftSource::AiAutoFollowUp;
        assistant.status = DraftStatus::Ready;
        assistant.aiMetadata = AiDraftMetadata{"m-1", 80};
        repo.upsert(assistant);
        // Upserting an existing id replaces that draft, so "user-1" still counts once among the
        // two listed.
        auto changed = draft("user-1", "2026-01-01T12:00:00Z");
        changed.subject = "";
        repo.upsert(changed);
        EXPECT_EQ(repo.list().size(), 2u);
        // Parses the raw stored text to see exactly what was persisted, independent of the repo's
        // own loading.
        const auto stored = nlohmann::json::parse(*kv.get(kDraftsKey));
        ASSERT_EQ(stored.size(), 1u);
        EXPECT_EQ(stored[0]["source"], "user");
    }
    // Opening the same file again with a fresh repo stands in for a restart.
    core::SqliteKeyValueStore kv(file);
    DraftRepo again(&kv, nullptr);
    ASSERT_EQ(idsOf(again.list()), std::vector<std::string>{"user-1"});
    EXPECT_EQ(again.get("user-1")->subject, "") << "the record keeps the empty subject";
    // The placeholder subject is applied only when the draft is shown as a thread.
    EXPECT_EQ(draftAsThread(*again.get("user-1")).subject, "(geen onderwerp)");
}

TEST(DraftAttachmentStore, ThreeFilesComeBackNamedAsBeforeAndAnEmptySaveDeletesThem) {
    TemporaryFolder folder;
    DraftAttachmentStore store(folder / "att.sqlite3");
    core::MemoryKeyValueStore kv;
    DraftRepo repo(&kv, &store);
    const std::vector<mail::SerializedAttachment> files = {
        {"foto.png", "image/png", "iVBORw0KGgo="},
        {"a.txt", "", "aGFsbG8="},
        {"b.bin", "x/y", "AAEC"}};
    // saveDraft writes the record through the repo and the files through the store. Attachment ids
    // follow the pattern att-<draft id>-<index>, so the third file is att-d1-2.
    saveDraft(repo, &store, draft("d1", "2026-01-01T00:00:00Z"), files);
    const auto loaded = store.loadDraftAttachments("d1");
    ASSERT_EQ(loaded.size(), 3u);
    EXPECT_EQ(loaded[0].id, "att-d1-0");
    EXPECT_EQ(loaded[2].id, "att-d1-2");
    EXPECT_EQ(loaded[0].filename, "foto.png");
    EXPECT_EQ(loaded[0].dataUrl, "data:image/png;base64,iVBORw0KGgo=");
    // An empty MIME type falls back to application/octet-stream in the data URL.
    EXPECT_EQ(loaded[1].dataUrl, "data:application/octet-stream;base64,aGFsbG8=");
    EXPECT_EQ(loaded[1].sizeBytes, 6) << "ceil(8 × 3 / 4)";

    // Saving the same draft with an empty file list clears its stored attachments instead of
    // keeping the old ones.
    saveDraft(repo, &store, draft("d1", "2026-01-01T00:01:00Z"), {});
    EXPECT_TRUE(store.loadDraftAttachments("d1").empty());

    saveDraft(repo, &store, draft("d2", "2026-01-01T00:02:00Z"), files);
    // The repo was given the store, so repo.remove also deletes the draft's attachments.
    repo.remove("d2");
    EXPECT_TRUE(store.loadDraftAttachments("d2").empty()) << "removal deletes the contents";
    EXPECT_FALSE(repo.get("d2"));
}

TEST(DraftAttachmentStore, AFailedWriteIsReportedAndTheDraftIsStillSaved) {
    TemporaryFolder folder;
    // A directory at the database path makes the store unusable, which forces every attachment
    // write to fail.
    std::filesystem::create_directory(folder / "geen-bestand.sqlite3"); // cannot be a database
    DraftAttachmentStore store(folder / "geen-bestand.sqlite3");
    // Called directly, the store reports the failure as a DraftAttachmentError.
    EXPECT_THROW(store.saveDraftAttachments("d1", {{"a", "", "AA=="}}), DraftAttachmentError);
    core::MemoryKeyValueStore kv;
    DraftRepo repo(&kv, &store);
    testsupport::LogCapture log;
    // Through saveDraft, the same failure is logged instead of thrown, and the draft record is
    // still upserted.
    saveDraft(repo, &store, draft("d1", "2026-01-01T00:00:00Z"), {{"a", "", "AA=="}});
    EXPECT_TRUE(repo.get("d1"));
    EXPECT_TRUE(log.contains("Bijlagen van het concept opslaan"));
}

TEST(LocalDrafts, DraftsAppearAsThreadsAndMailsOfTheirOwn) {
    auto d = draft("d1", "2026-02-01T08:00:00Z");
    // The leading spaces, blank line and tab collapse into single spaces in the snippet. The 300
    // x's push the snippet past its cap, so it is cut to 200 characters.
    d.bodyText = "  Eerste\n\n\tregel   " + std::string(300, 'x');
    d.attachments = {{"att-1", "a.pdf", "application/pdf", 3, {}, false, {}}};
    const auto t = draftAsThread(d);
    EXPECT_EQ(t.id, "udraft-thr-d1");
    EXPECT_EQ(t.mailIds, std::vector<std::string>{"udraft-mail-d1"});
    // Two participants: the To and the Cc addresses.
    EXPECT_EQ(t.participants.size(), 2u);
    EXPECT_EQ(t.latestSnippet->substr(0, 14), "Eerste regel x");
    EXPECT_EQ(t.latestSnippet->size(), 200u);
    EXPECT_TRUE(t.hasAttachments);
    EXPECT_EQ(t.latestLabels, std::vector<std::string>{"draft"});
    // latestFrom is the first To recipient, because a draft has no sender of its own.
    EXPECT_EQ(t.latestFrom->email, "bas@x.nl");
    const auto m = draftAsMail(d);
    EXPECT_EQ(m.threadId, "udraft-thr-d1");
    EXPECT_EQ(m.from.name, "Concept");
    // The mail shown for a draft uses a placeholder sender under the reserved .invalid domain.
    EXPECT_TRUE(m.from.email.ends_with(".invalid"));
    EXPECT_EQ(m.receivedAt, d.lastSavedAt);

    core::MemoryKeyValueStore kv;
    DraftRepo repo(&kv, nullptr);
    repo.upsert(d);
    repo.upsert(draft("other-account", "2026-02-01T09:00:00Z", "acc-2"));
    auto ready = draft("ready", "2026-02-01T10:00:00Z");
    ready.status = DraftStatus::Ready;
    repo.upsert(ready);
    // editingDraftThreads keeps only drafts of the asked account that are still being edited. The
    // acc-2 draft and the Ready draft drop out, which leaves d1.
    LocalDrafts local(repo);
    const auto listed = local.editingDraftThreads("acc-1");
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].id, "udraft-thr-d1");
    EXPECT_FALSE(local.draftMail("weg"));

    // A draft that names no account shows under whichever account is active, as its own.
    repo.upsert(draft("no-account", "2026-02-01T11:00:00Z", ""));
    // The same draft with no account must appear under both accounts.
    for (const std::string account : {"acc-1", "acc-2"}) {
        const auto shown = local.editingDraftThreads(account);
        const auto it = std::find_if(shown.begin(), shown.end(), [](const mail::Thread& row) {
            return row.id == "udraft-thr-no-account";
        });
        ASSERT_NE(it, shown.end()) << account;
        // The thread takes the id of the account it is shown under.
        EXPECT_EQ(it->accountId, account);
    }
}

// The members are built in declaration order, and each one uses the previous: kv, then the repo
// over kv, then LocalDrafts over the repo, then a cache that consults &local. Reordering them
// would hand a member an unbuilt object.
class DraftsInTheCache : public mail::testing::CacheFixture {
protected:
    core::MemoryKeyValueStore kv;
    DraftRepo repo{&kv, nullptr};
    LocalDrafts local{repo};
    mail::ThreadCache withDrafts{clock, selector, accounts, &local};
};

TEST_F(DraftsInTheCache, TheThreadQueryAnswersTheDraftOrSaysItIsGone) {
    repo.upsert(draft("d1", "2026-02-01T08:00:00Z"));
    // The cache answers a draft thread id by asking LocalDrafts at query time, so the removal just
    // below shows at once.
    EXPECT_EQ(withDrafts.readThread("udraft-thr-d1")->subject, "Plan");
    repo.remove("d1");
    EXPECT_FALSE(withDrafts.readThread("udraft-thr-d1"));
}

TEST(DraftFromFailedSend, KeepsTheMessageAndEscapesTheTypedText) {
    FailedSend failed;
    failed.id = "r1";
    failed.accountId = "acc-1";
    failed.message.to = {{"bas@x.nl", std::nullopt}};
    failed.message.subject = "Offerte";
    failed.message.inReplyToMailId = "gmail:c1:m9";
    failed.typedBody = "  <b>Let op</b> & zo\nregel 2 ";
    // Epoch instant 0 fixes the save time, which is formatted as ISO with milliseconds.
    const auto d = draftFromFailedSend(failed, core::instantFromEpochMillis(0));
    // The plain text is trimmed only at its ends; the inner newline stays.
    EXPECT_EQ(d.bodyText, "<b>Let op</b> & zo\nregel 2");
    // The HTML escapes <, > and &, turns each newline into <br>, and wraps everything in one
    // paragraph.
    EXPECT_EQ(d.bodyHtml, "<p>&lt;b&gt;Let op&lt;/b&gt; &amp; zo<br>regel 2</p>");
    EXPECT_EQ(d.inReplyToMailId, "gmail:c1:m9");
    EXPECT_EQ(d.status, DraftStatus::Editing);
    EXPECT_EQ(d.lastSavedAt, "1970-01-01T00:00:00.000Z");
    failed.typedBody = "  ";
    // A whitespace-only body gives empty HTML, not an empty paragraph.
    EXPECT_EQ(draftFromFailedSend(failed, {}).bodyHtml, "");
}

// A body whose every character tells which save wrote it, so a mix of two saves shows.
std::string bodyFor(std::uint32_t revision) {
    // 64 KiB of one letter chosen by revision mod 26, followed by the revision number. For
    // example, revision 27 gives 65536 'b' characters followed by "27". The large size widens the
    // window in which a kill lands mid-write.
    return std::string(64 * 1024, static_cast<char>('a' + revision % 26)) +
           std::to_string(revision);
}

TEST(DraftRepo, ASaveKilledHalfWayLeavesTheOldOrTheNewDraft) {
    TemporaryFolder folder;
    const auto file = folder / "kv.sqlite3";
    // Carries revision numbers across rounds, so each child writes numbers above anything a
    // previous round may have stored.
    std::uint32_t next = 1;
    for (std::uint32_t killAfter : {3u, 40u, 170u}) {
        int progress[2];
        // The child reports each finished round over this pipe.
        ASSERT_EQ(::pipe(progress), 0);
        const std::uint32_t first = next;
        const pid_t pid = ::fork();
        // Child: it opens the database itself and saves forever until it is killed.
        if (pid == 0) {
            ::close(progress[0]);
            core::SqliteKeyValueStore kv(file);
            DraftRepo repo(&kv, nullptr);
            // Round i writes revision i to both drafts; the subject holds the number that the
            // checks below compare with the body.
            for (std::uint32_t i = first;; ++i) {
                for (const char* id : {"d-a", "d-b"}) {
                    auto d = draft(id, "2026-01-01T00:00:00Z");
                    d.bodyText = bodyFor(i);
                    d.subject = std::to_string(i);
                    repo.upsert(d);
                }
                // A round is reported only after both upserts have returned. If the write fails,
                // the child exits with code 1, which the WIFSIGNALED check catches.
                if (::write(progress[1], &i, sizeof i) != sizeof i)
                    std::_Exit(1);
            }
        }
        ::close(progress[1]);
        std::uint32_t reported = 0;
        // Waits for killAfter reports, or stops early if the pipe closes.
        for (std::uint32_t seen = 0;
             seen < killAfter &&
             ::read(progress[0], &reported, sizeof reported) == sizeof reported;)
            ++seen;
        ::kill(pid, SIGKILL);
        // Drains reports already in the pipe, so reported ends as the last round the child
        // finished. read returns 0 once the dead child's write end is closed.
        for (std::uint32_t more = 0; ::read(progress[0], &more, sizeof more) == sizeof more;)
            reported = more;
        ::close(progress[0]);
        int status = 0;
        ::waitpid(pid, &status, 0);
        // The child must have died by the signal, not by exiting.
        ASSERT_TRUE(WIFSIGNALED(status));

        core::SqliteKeyValueStore kv(file);
        DraftRepo repo(&kv, nullptr);
        // Both drafts must exist after the reopen.
        ASSERT_EQ(repo.list().size(), 2u) << "round " << killAfter;
        for (const char* id : {"d-a", "d-b"}) {
            const auto d = repo.get(id);
            const auto revision = static_cast<std::uint32_t>(std::stoul(d->subject));
            // Each draft must hold the last reported revision or the next one, whose save may have
            // completed unreported. With reported 40, only 40 or 41 pass.
            EXPECT_GE(revision, reported) << "a reported save is never lost";
            EXPECT_LE(revision, reported + 1);
            EXPECT_EQ(d->bodyText, bodyFor(revision)) << "subject and body of one save";
        }
        // Revision reported + 1 may already be stored, so the next round starts at reported + 2.
        next = reported + 2;
    }
}

} // namespace
} // namespace parvel::compose

namespace parvel::compose {
namespace {

// Stands in for fetching a mail from the provider. The id "kapot" throws to model a failed
// request.
core::Task<mail::Mail> providerDraftMail(std::string id) {
    if (id == "kapot")
        throw std::runtime_error("HTTP 500");
    mail::Mail m;
    m.id = id;
    m.to = {{"a@x.nl", std::nullopt}, {"b@x.nl", "B"}};
    m.subject = "Concept bij de provider";
    m.bodyText = "tekst";
    co_return m;
}

TEST(OpenDraftInComposer, LocalDraftsOpenAsSavedAndProviderDraftsReplaceThemselves) {
    core::ManualScheduler clock;
    core::MemoryKeyValueStore kv;
    DraftRepo repo(&kv, nullptr);
    auto d = draft("d1", "2026-02-01T08:00:00Z");
    d.inReplyToMailId = "gmail:c1:m1";
    repo.upsert(d);
    mail::Thread local;
    local.id = "udraft-thr-d1";
    // A local draft thread opens the stored draft: recipients joined as text, its draft id, and
    // its reply target.
    EXPECT_EQ(
        core::blockOn(clock, openDraftInComposer(&repo, local, std::nullopt, providerDraftMail)),
        (ComposerInitial{"bas@x.nl", "eva@x.nl", "Plan", "Hoi", "d1", "gmail:c1:m1",
                         std::nullopt}));
    // An unknown local draft id gives an empty result.
    local.id = "udraft-thr-weg";
    EXPECT_FALSE(
        core::blockOn(clock, openDraftInComposer(&repo, local, std::nullopt, providerDraftMail)));

    mail::Thread remote;
    remote.id = "gmail:c1:t9";
    remote.mailIds = {"m1", "m2"};
    // Any other thread is treated as a provider draft: its mail is fetched and opened.
    const auto opened =
        core::blockOn(clock, openDraftInComposer(&repo, remote, std::nullopt, providerDraftMail));
    // Recipients are joined with ", ".
    EXPECT_EQ(opened->to, "a@x.nl, b@x.nl");
    // The provider thread id is carried along so the server draft can be removed after sending; no
    // reply target is set.
    EXPECT_EQ(opened->removeServerDraftThreadIdAfterSend, "gmail:c1:t9");
    EXPECT_FALSE(opened->replyToMailId);
    remote.mailIds = {"kapot"};
    testsupport::LogCapture log;
    try {
        core::blockOn(clock, openDraftInComposer(&repo, remote, std::nullopt, providerDraftMail));
        ADD_FAILURE() << "opened";
    } catch (const DraftOpenError& error) {
        // The provider's error is logged and replaced by a DraftOpenError with a fixed user-facing
        // message.
        EXPECT_STREQ(error.what(), "Concept laden mislukt — probeer opnieuw.");
    }
    EXPECT_TRUE(log.contains("HTTP 500"));
}

} // namespace
} // namespace parvel::compose
