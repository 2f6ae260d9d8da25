// The queue of waiting sends in virtual time: undo inside the delay, sends when due, failures,
// and a restart with entries still due, overdue and on their way.
#include "compose/draft_attachment_store.hpp"
#include "compose/local_drafts.hpp"
#include "compose/pending_send_queue.hpp"
#include "core/local_database.hpp"
#include "core/manual_scheduler.hpp"
#include "mail/provider_error.hpp"
#include "tests/core/storage_test_support.hpp"

#include <gtest/gtest.h>

#include <map>

namespace parvel::compose {
namespace {

using namespace std::chrono_literals;
using testsupport::TemporaryFolder;

// A provider stand-in that takes 1 s per send and, like the backend, answers a repeated
// idempotency key with the first mail instead of sending again.
struct FakeBackend {
    // The virtual clock on which the 1 s send delay runs.
    core::ManualScheduler& clock;
    std::vector<std::string> delivered; // subjects, in order
    // The first mail answered for each idempotency key, handed back for every repeat.
    std::map<std::string, mail::Mail> byKey;
    // Counts every call, including refused and replayed ones.
    int requests = 0;

    // Adapts the static coroutine to the queue's sender signature; the first string argument is
    // ignored.
    PendingSendQueue::Sender sender() {
        return [this](std::string, mail::OutgoingMessage m, mail::SendOptions o) {
            return send(this, m, o);
        };
    }
    // Static with an explicit self pointer, so the coroutine frame holds that pointer and its own
    // copies of the message and options rather than anything inside the lambda.
    static core::Task<mail::Mail> send(FakeBackend* self, mail::OutgoingMessage m,
                                       mail::SendOptions o) {
        ++self->requests;
        // The refusal and the key lookup both happen after the delay, so every request costs 1 s
        // of virtual time.
        co_await core::sleepFor(self->clock, 1000ms);
        if (m.subject.starts_with("weiger"))
            throw mail::ProviderError("Ontvanger bestaat niet", "API_ERROR");
        // A repeated key returns the stored mail before the mode check, and adds nothing to
        // delivered.
        if (o.idempotencyKey)
            if (auto it = self->byKey.find(*o.idempotencyKey); it != self->byKey.end())
                co_return it->second;
        EXPECT_EQ(o.mode, mail::SendMode::Now) << "the client holds the wait, not the backend";
        mail::Mail sent;
        // Ids follow the delivery count, so the first real send is "sent-1".
        sent.id = "sent-" + std::to_string(self->delivered.size() + 1);
        sent.subject = m.subject;
        self->delivered.push_back(m.subject);
        if (o.idempotencyKey)
            self->byKey[*o.idempotencyKey] = sent;
        co_return sent;
    }
};

mail::OutgoingMessage message(std::string subject) {
    mail::OutgoingMessage m;
    m.to = {{"bas@x.nl", std::nullopt}};
    m.subject = std::move(subject);
    // The body is derived from the subject so kept drafts can be checked against it.
    m.bodyText = "Tekst van " + m.subject;
    return m;
}

class PendingSendQueueTest : public ::testing::Test {
protected:
    // The fallback records "subject:reason" and keeps the entry as a draft, attachments included,
    // in the test's draft stores.
    std::unique_ptr<PendingSendQueue> newQueue() {
        return std::make_unique<PendingSendQueue>(
            clock, database.get(), backend.sender(),
            [this](const PendingSend& entry, FallbackReason reason) {
                fallbacks.push_back(entry.message.subject + ":" +
                                    (reason == FallbackReason::Overdue ? "te laat" : "mislukt"));
                keepPendingSendAsDraft(drafts, &attachments, entry, clock.now());
            });
    }
    // Rows still held in the pending-send store.
    std::size_t onDisk() { return database->store(kPendingSendStore).count(); }

    TemporaryFolder folder;
    core::ManualScheduler clock;
    std::unique_ptr<core::LocalDatabase> database =
        std::make_unique<core::LocalDatabase>(folder / "outbox.sqlite3");
    FakeBackend backend{clock, {}, {}, 0};
    core::MemoryKeyValueStore kv;
    DraftAttachmentStore attachments{folder / "att.sqlite3"};
    DraftRepo drafts{&kv, &attachments};
    std::vector<std::string> fallbacks;
    std::vector<std::string> events;
    // Declared last because members initialise in declaration order, and newQueue uses clock,
    // database, backend, drafts and attachments.
    std::unique_ptr<PendingSendQueue> queue = newQueue();

    // Returns callbacks for sent (with the mail id), cancelled and failed (with the message), each
    // logging an event prefixed by the name.
    PendingSendCallbacks record(const std::string& name) {
        return {[this, name](const std::string& id) { events.push_back(name + " sent " + id); },
                [this, name] { events.push_back(name + " cancelled"); },
                [this, name](const std::string& e) { events.push_back(name + " failed: " + e); }};
    }
};

TEST_F(PendingSendQueueTest, IsOnDiskBeforeEnqueueReturnsAndSendsWhenDue) {
    // The entry is already on disk when enqueue returns.
    const auto id = queue->enqueue(message("a"), 5000ms, {}, record("a"));
    // The prefix pins the numeric part of the id, and the size check pins a four-character suffix.
    EXPECT_TRUE(id.starts_with("send-1765800000000-")) << id;
    EXPECT_EQ(id.size(), std::string("send-1765800000000-abcd").size());
    EXPECT_EQ(onDisk(), 1u);
    // One millisecond before the due time nothing has been requested; at exactly 5000 ms the send
    // starts.
    clock.advance(4999ms);
    EXPECT_EQ(backend.requests, 0);
    clock.advance(1ms);
    EXPECT_EQ(backend.requests, 1);
    EXPECT_FALSE(queue->cancel(id)) << "on its way: too late to undo";
    // The fake backend answers 1 s after the request, and then both the row and the queue entry
    // are gone.
    clock.advance(1000ms);
    EXPECT_EQ(events, std::vector<std::string>{"a sent sent-1"});
    EXPECT_EQ(onDisk(), 0u);
    EXPECT_EQ(queue->size(), 0u);
}

TEST_F(PendingSendQueueTest, UndoInsideTheDelaySendsNothing) {
    const auto a = queue->enqueue(message("a"), 5000ms, {}, record("a"));
    const auto b = queue->enqueue(message("b"), 5000ms, {}, record("b"));
    clock.advance(4999ms);
    // At 4999 ms cancel still succeeds; it removes a's row and leaves b's.
    EXPECT_TRUE(queue->cancel(a));
    EXPECT_FALSE(queue->cancel(a)) << "already cancelled";
    EXPECT_FALSE(queue->cancel("send-onbekend"));
    EXPECT_EQ(onDisk(), 1u);
    clock.advance(10s);
    EXPECT_EQ(backend.delivered, std::vector<std::string>{"b"});
    // The cancel callback fires at once; b's result arrives at 6000 ms, after the backend's 1 s.
    EXPECT_EQ(events, (std::vector<std::string>{"a cancelled", "b sent sent-1"}));
}

TEST_F(PendingSendQueueTest, AFailureReachesTheComposerAndIsLogged) {
    testsupport::LogCapture log;
    // With zero delay the send starts on the next advance, and the fake refuses it after its 1 s.
    queue->enqueue(message("weiger mij"), 0ms, {}, record("w"));
    clock.advance(1s);
    EXPECT_EQ(events, std::vector<std::string>{"w failed: Ontvanger bestaat niet"});
    EXPECT_TRUE(log.contains("Send failed"));
    EXPECT_EQ(onDisk(), 0u);
    // A failure in a running session reaches only the failure callback, not the fallback, and its
    // row is removed.
    EXPECT_TRUE(fallbacks.empty()) << "the composer keeps it as a recovery draft";
}

TEST_F(PendingSendQueueTest, RefusesWhenItCannotKeepTheEntry) {
    // Without a database, enqueue throws instead of holding an entry that a restart would lose;
    // nothing is sent later either.
    PendingSendQueue memoryOnly(clock, nullptr, backend.sender(), {});
    EXPECT_THROW(memoryOnly.enqueue(message("a")), PendingSendNotStored);
    clock.advance(10s);
    EXPECT_EQ(backend.requests, 0);
}

TEST_F(PendingSendQueueTest, ARestartSendsWhatIsDueKeepsTheOverdueAsDraftsAndNeverSendsTwice) {
    mail::SendOptions withFile;
    withFile.serializedAttachments =
        std::vector<mail::SerializedAttachment>{{"a.txt", "text/plain", "aGk="}};
    // Due at 5000 ms and carrying a file, so the draft it becomes must keep the attachment.
    queue->enqueue(message("te laat"), 5000ms, withFile, record("x"), "acc-1");
    queue->enqueue(message("later"), 60000ms, {}, record("x"), "acc-1");
    // Due at 2000 ms: the request starts then, and the fake answers at 3000 ms.
    queue->enqueue(message("onderweg"), 2000ms, {}, record("x"), "acc-1");
    clock.advance(2500ms); // "onderweg" is with the backend, which delivers it at 3000 ms
    queue.reset();         // the app is killed; its answer is never heard
    // The backend's coroutine still finishes at 3000 ms, so one delivery happens. Virtual time
    // ends at 10500 ms with all three rows still on disk.
    clock.advance(8s);
    ASSERT_EQ(backend.delivered, std::vector<std::string>{"onderweg"});
    EXPECT_EQ(onDisk(), 3u);

    queue = newQueue();
    // "later" is still ahead, so it is armed. "onderweg" had already started, so it is sent again
    // under its key. "te laat" fell due while no queue ran, so it goes to the fallback as Overdue.
    const auto restored = queue->restore();
    EXPECT_EQ(restored.armed, 1);
    EXPECT_EQ(restored.resent, 1);
    EXPECT_EQ(restored.keptAsDrafts, 1);
    EXPECT_EQ(fallbacks, std::vector<std::string>{"te laat:te laat"});
    const auto kept = drafts.list();
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_TRUE(kept[0].id.starts_with("send-"));
    EXPECT_EQ(kept[0].subject, "te laat");
    EXPECT_EQ(kept[0].bodyText, "Tekst van te laat");
    EXPECT_EQ(kept[0].accountId, "acc-1");
    EXPECT_EQ(attachments.loadDraftAttachments(kept[0].id).size(), 1u);

    // The resend reuses the idempotency key, so the fake replays its first answer; the request
    // count rises to 2 without a second delivery.
    clock.advance(1s);
    EXPECT_EQ(backend.delivered, std::vector<std::string>{"onderweg"})
        << "answered, not sent again";
    EXPECT_EQ(backend.requests, 2);
    // "later" goes out once virtual time reaches its 60000 ms due time.
    clock.advance(60s);
    EXPECT_EQ(backend.delivered, (std::vector<std::string>{"onderweg", "later"}));
    EXPECT_EQ(onDisk(), 0u);

    queue = newQueue();
    // Both restore calls must find nothing, neither armed nor resent.
    EXPECT_EQ(queue->restore().armed + queue->restore().resent, 0) << "nothing left over";
}

TEST_F(PendingSendQueueTest, AFailedSendOfAnEarlierRunBecomesADraft) {
    // Uses the default options and callbacks.
    queue->enqueue(message("weiger na herstart"), 5000ms);
    clock.advance(5000ms);
    // Reset at 5000 ms, just as the request started.
    queue.reset(); // killed while it was on its way
    queue = newQueue();
    EXPECT_EQ(queue->restore().resent, 1);
    // The resent request is refused after 1 s. No composer from the earlier run is listening, so
    // the failure goes to the fallback with reason other than Overdue ("mislukt") and becomes a
    // draft.
    clock.advance(5s);
    EXPECT_EQ(fallbacks, std::vector<std::string>{"weiger na herstart:mislukt"});
    EXPECT_EQ(drafts.list().size(), 1u);
    EXPECT_EQ(onDisk(), 0u);
}

TEST(PendingSendNotice, SaysWhereTheMailIs) {
    PendingSend entry;
    // A subject of only whitespace is shown as having no subject.
    entry.message.subject = " ";
    EXPECT_EQ(pendingSendNotice(entry, FallbackReason::Overdue),
              "Je mail \"(geen onderwerp)\" is niet verzonden: Parvel was gesloten op het moment "
              "van verzenden. Hij staat in Concepten.");
}

} // namespace
} // namespace parvel::compose
