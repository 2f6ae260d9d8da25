// The send procedure in virtual time: the undo delay, send later, a send at once, undo bringing
// the message back as a draft, a failure leaving a recovery draft and a retry that cleans up.
#include "compose/draft_attachment_store.hpp"
#include "compose/draft_repo.hpp"
#include "compose/send_procedure.hpp"
#include "core/key_value_store.hpp"
#include "core/local_database.hpp"
#include "core/manual_scheduler.hpp"
#include "mail/provider_error.hpp"
#include "tests/core/storage_test_support.hpp"

#include <gtest/gtest.h>

#include <glib.h>

namespace parvel::compose {
namespace {

using namespace std::chrono_literals;
using testsupport::TemporaryFolder;

// A fake provider on the manual clock: each send sleeps 500 ms of virtual time, so nothing is
// delivered until a test advances the clock that far. While failuresLeft is above zero a call uses
// one up and throws a ProviderError with code "NETWORK"; otherwise it records the subject and
// returns a Mail whose id counts deliveries, so the second success gets "sent-2".
struct Backend {
    core::ManualScheduler& clock;
    std::vector<std::string> delivered;
    int failuresLeft = 0;

    // The Backend behind self is read and written after the suspension, so it must outlive the
    // returned task; the fixture member does.
    static core::Task<mail::Mail> send(Backend* self, mail::OutgoingMessage m) {
        co_await core::sleepFor(self->clock, 500ms);
        if (self->failuresLeft > 0) {
            --self->failuresLeft;
            throw mail::ProviderError("Failed to fetch", "NETWORK");
        }
        self->delivered.push_back(m.subject);
        mail::Mail sent;
        sent.id = "sent-" + std::to_string(self->delivered.size());
        co_return sent;
    }
};

// Members are built in declaration order: folder comes before the two databases kept in it, and
// clock, queue, drafts and attachments come before procedure, which receives references to them.
class SendProcedureTest : public ::testing::Test {
protected:
    // One recipient, a listed 2-byte attachment with a matching base64 file entry, and a typedBody
    // that differs from bodyText, so tests can tell which text lands in a recovered draft; the
    // draft id follows the subject, so "a" gives "draft-a".
    ComposedSend composed(std::string subject) {
        ComposedSend s;
        s.accountId = "acc-1";
        s.message.to = {{"bas@x.nl", std::nullopt}};
        s.message.subject = subject;
        s.message.bodyText = "Hoi Bas\n\nGroet, Eva";
        s.message.attachments = {{"a1", "plan.txt", "text/plain", 2, std::nullopt}};
        s.files = {{"plan.txt", "text/plain", "aGk="}};
        s.typedBody = "Hoi Bas";
        s.draftId = "draft-" + subject;
        return s;
    }
    std::vector<std::string> texts() const {
        std::vector<std::string> out;
        for (const auto& n : notices)
            out.push_back(n.text);
        return out;
    }

    TemporaryFolder folder;
    core::ManualScheduler clock;
    core::LocalDatabase database{folder / "outbox.sqlite3"};
    Backend backend{clock, {}, 0};
    // The send function drops the account id and options and hands the message to backend; the
    // trailing {} passes a value-initialised last argument.
    PendingSendQueue queue{clock,
                           &database,
                           [this](std::string, mail::OutgoingMessage m, mail::SendOptions) {
                               return Backend::send(&backend, std::move(m));
                           },
                           {}};
    core::MemoryKeyValueStore kv;
    DraftAttachmentStore attachments{folder / "att.sqlite3"};
    DraftRepo drafts{&kv, &attachments};
    std::vector<SendNotice> notices;
    std::vector<std::string> reopened;
    int sentCount = 0;
    bool linked = true;
    // Hooks in order: notices are collected, reopened drafts are recorded by id with the flag
    // ignored, successful sends are counted, and the linked query reads the flag a test can switch
    // off.
    SendProcedure procedure{clock, queue, drafts, &attachments,
                            SendProcedureHooks{
                                [this](SendNotice n) { notices.push_back(std::move(n)); },
                                [this](const Draft& d, bool) { reopened.push_back(d.id); },
                                [this] { ++sentCount; },
                                [this] { return linked; },
                            }};
};

TEST_F(SendProcedureTest, UndoInsideTheDelaySendsNothingAndReopensTheMessageAsADraft) {
    EXPECT_EQ(procedure.dispatch(composed("a")), DispatchResult::Queued);
    ASSERT_EQ(texts(), std::vector<std::string>{"Mail wordt verzonden over 5s…"});
    EXPECT_EQ(notices[0].duration, 5000ms);
    // 4900 ms is 100 ms before the 5000 ms delay runs out, so the undo lands inside it.
    clock.advance(4900ms);
    notices[0].action();
    // Ten more seconds outlast both the delay and the backend's 500 ms, so a send still scheduled
    // would have shown up in delivered.
    clock.advance(10s);
    EXPECT_TRUE(backend.delivered.empty());
    EXPECT_EQ(texts().back(), "Verzending geannuleerd");
    ASSERT_EQ(reopened, std::vector<std::string>{"draft-a"});
    const auto draft = drafts.get("draft-a");
    ASSERT_TRUE(draft);
    EXPECT_EQ(draft->bodyText, "Hoi Bas") << "the text as typed, without what sending adds";
    EXPECT_EQ(draft->to, composed("a").message.to);
    EXPECT_EQ(attachments.loadSerialized("draft-a").size(), 1u);
}

TEST_F(SendProcedureTest, WithoutADelayItSendsAtOnceAndReportsTheOutcome) {
    auto s = composed("nu");
    s.undoDelay = 0ms;
    std::vector<bool> outcomes;
    EXPECT_EQ(procedure.dispatch(s, [&](bool ok) { outcomes.push_back(ok); }),
              DispatchResult::Sending);
    EXPECT_TRUE(outcomes.empty()) << "the inline composer waits for the provider";
    // Advancing exactly the backend's 500 ms is enough for the callback to report success.
    clock.advance(500ms);
    EXPECT_EQ(outcomes, std::vector<bool>{true});
    EXPECT_EQ(backend.delivered, std::vector<std::string>{"nu"});
    EXPECT_EQ(texts(), std::vector<std::string>{"Verzonden"});
    EXPECT_EQ(sentCount, 1);
}

TEST_F(SendProcedureTest, SendLaterWaitsForItsTimeAndRefusesMoreThanAWeek) {
    // Formats now plus the offset as local "YYYY-MM-DDTHH:MM" through GLib, dividing milliseconds
    // by 1000 for Unix seconds and leaving seconds out of the text; the string is freed with
    // g_free and the GDateTime unreffed.
    auto field = [&](core::Millis ahead) {
        GDateTime* t =
            g_date_time_new_from_unix_local((core::epochMillis(clock.now() + ahead)) / 1000);
        char* text = g_date_time_format(t, "%Y-%m-%dT%H:%M");
        std::string out(text);
        g_free(text);
        g_date_time_unref(t);
        return out;
    };
    auto far = composed("ver");
    far.sendLaterText = field(std::chrono::hours(24 * 8));
    EXPECT_EQ(procedure.dispatch(far), DispatchResult::Refused);
    EXPECT_EQ(texts(), std::vector<std::string>{"Kies een verzendtijd binnen 7 dagen."});

    auto past = composed("verleden");
    // A time two minutes past is not refused: the dispatch queues it under the ordinary undo
    // delay.
    past.sendLaterText = field(-2min);
    EXPECT_EQ(procedure.dispatch(past), DispatchResult::Queued);
    EXPECT_EQ(texts().back(), "Mail wordt verzonden over 5s…") << "the undo rule instead";

    auto later = composed("later");
    later.sendLaterText = field(1h);
    EXPECT_EQ(procedure.dispatch(later), DispatchResult::Queued);
    EXPECT_TRUE(texts().back().starts_with("Wordt verzonden rond "));
    EXPECT_EQ(notices.back().duration, 28000ms);
    // Because field drops seconds, the requested time lies later than 59 and at most 60 minutes
    // ahead: at 59 min only "verleden" (queued behind 5 s plus the 500 ms send) has gone, and two
    // more minutes cover the remainder and the backend's 500 ms.
    clock.advance(59min);
    EXPECT_EQ(backend.delivered, std::vector<std::string>{"verleden"});
    clock.advance(2min);
    EXPECT_EQ(backend.delivered, (std::vector<std::string>{"verleden", "later"}));
}

TEST_F(SendProcedureTest, AFailureLeavesARecoveryDraftAndARetryThatCleansItUp) {
    // One failure only: the first attempt throws after 500 ms and the retry finds the counter at
    // zero and succeeds.
    backend.failuresLeft = 1;
    auto s = composed("mis");
    s.undoDelay = 0ms;
    std::vector<bool> outcomes;
    procedure.dispatch(s, [&](bool ok) { outcomes.push_back(ok); });
    clock.advance(500ms);
    EXPECT_EQ(outcomes, std::vector<bool>{false});
    ASSERT_EQ(texts().back(), "Verbinding verbroken (vaak bij grote bijlagen) — concept bewaard "
                              "Concept staat in Concepten — niets verloren.");
    EXPECT_EQ(notices.back().duration, 15000ms);
    EXPECT_EQ(notices.back().actionLabel, "Probeer opnieuw");
    ASSERT_TRUE(drafts.get("draft-mis"));
    EXPECT_EQ(attachments.loadSerialized("draft-mis").size(), 1u);

    notices.back().action();
    clock.advance(500ms);
    EXPECT_EQ(backend.delivered, std::vector<std::string>{"mis"});
    EXPECT_FALSE(drafts.get("draft-mis")) << "sent after all: no draft to send a second time";
    // The retry sends straight from the notice action, and no reopen hook fires.
    EXPECT_TRUE(reopened.empty());
}

TEST_F(SendProcedureTest, WithoutAMailboxTheMessageIsKeptAsADraft) {
    linked = false;
    EXPECT_EQ(procedure.dispatch(composed("gast")), DispatchResult::Kept);
    clock.advance(10s);
    EXPECT_TRUE(backend.delivered.empty());
    // Nothing reaches the queue when the linked hook reports false, so the message survives only
    // as the stored draft.
    EXPECT_EQ(queue.size(), 0u);
    EXPECT_TRUE(drafts.get("draft-gast"));
    EXPECT_TRUE(texts().front().starts_with("Verzenden kan pas met een gekoppelde mailbox"));
}

TEST_F(SendProcedureTest, OutcomesAfterTheComposerWentAreNotReported) {
    // This procedure has only the notice hook; reopen, sent and linked are left empty, and the
    // dispatch still queues.
    auto gone = std::make_unique<SendProcedure>(
        clock, queue, drafts, &attachments,
        SendProcedureHooks{
            [this](SendNotice n) { notices.push_back(std::move(n)); },
            {},
            {},
            {},
        });
    gone->dispatch(composed("weg"));
    // Destroyed before the clock moves, so the 5 s delay and the 500 ms send both complete without
    // it, and no "Verzonden" notice arrives.
    gone.reset();
    clock.advance(10s);
    EXPECT_EQ(backend.delivered, std::vector<std::string>{"weg"}) << "the queue still sends it";
    EXPECT_EQ(texts(), std::vector<std::string>{"Mail wordt verzonden over 5s…"});
}

} // namespace
} // namespace parvel::compose
