// The rules of the backend provider that need no network: the serial action chain, which listed
// mails are new, the throttling sentences and the manual sync's texts.
#include "core/block_on.hpp"
#include "core/http_client.hpp"
#include "core/key_value_store.hpp"
#include "core/manual_scheduler.hpp"
#include "mail/connection_removed.hpp"
#include "mail/friendly_error.hpp"
#include "mail/manual_sync.hpp"
#include "mail/new_mail_detector.hpp"
#include "mail/serial_queue.hpp"

#include <gtest/gtest.h>

namespace parvel::mail {
namespace {

using namespace std::chrono_literals;

// One simulated action for the queue: a name for the log, how long it takes on the virtual clock,
// and whether it throws once that time has passed.
struct Step {
    std::string name;
    core::Millis takes;
    bool fails = false;
};

// Logs the start and the end around a sleep on the manual clock, so the log shows whether two
// steps overlapped. A failing step throws "<name> mislukt" only after its end is logged.
core::Task<std::string> timedStep(core::ManualScheduler* clock, std::vector<std::string>* log,
                                  Step step) {
    log->push_back(step.name + " start");
    co_await core::sleepFor(*clock, step.takes);
    log->push_back(step.name + " end");
    if (step.fails)
        throw std::runtime_error(step.name + " mislukt");
    co_return step.name;
}

// Sends one step through the queue and records either the returned name or the exception text, so
// failures land in the same outcome list. The step's task is built before run() and awaited after
// it, which puts it in line in the order the callers run.
core::Task<void> caller(SerialQueue* queue, core::ManualScheduler* clock,
                        std::vector<std::string>* log, std::vector<std::string>* outcomes,
                        Step step) {
    try {
        auto queued = queue->run(timedStep(clock, log, step));
        outcomes->push_back(co_await std::move(queued));
    } catch (const std::exception& e) {
        outcomes->push_back(e.what());
    }
}

// The three steps take 500 + 10 + 10 ms when run in turn, so advancing 2 s lets all of them
// finish.
TEST(SerialQueue, StepsRunOneAfterAnotherInCallOrderAndAFailureBlocksNothing) {
    core::ManualScheduler clock;
    SerialQueue queue(clock);
    std::vector<std::string> log, outcomes;
    // The first is slow and fails; the later ones are quick but wait their turn.
    core::spawn(caller(&queue, &clock, &log, &outcomes, {"a", 500ms, true}));
    core::spawn(caller(&queue, &clock, &log, &outcomes, {"b", 10ms}));
    core::spawn(caller(&queue, &clock, &log, &outcomes, {"c", 10ms}));
    clock.advance(2s);
    EXPECT_EQ(log, (std::vector<std::string>{"a start", "a end", "b start", "b end", "c start",
                                             "c end"}));
    // "a" throws, yet "b" and "c" still run and return. The outcomes keep call order.
    EXPECT_EQ(outcomes, (std::vector<std::string>{"a mislukt", "b", "c"}));
    EXPECT_FALSE(queue.busy());
}

TEST(SerialQueue, AWaiterWhoseTaskIsDroppedDoesNotStallTheChain) {
    core::ManualScheduler clock;
    SerialQueue queue(clock);
    std::vector<std::string> log, outcomes;
    core::spawn(caller(&queue, &clock, &log, &outcomes, {"a", 100ms}));
    auto waiting = caller(&queue, &clock, &log, &outcomes, {"weg", 10ms});
    // Resuming by hand runs the caller up to its wait in the queue before "b" is spawned, so it
    // stands second in line.
    waiting.handle().resume(); // now waiting for its turn behind "a"
    core::spawn(caller(&queue, &clock, &log, &outcomes, {"b", 10ms}));
    // Assigning an empty task destroys the suspended caller while it is queued. The expected log
    // shows that its step never starts, and "b" still follows "a".
    waiting = {}; // its owner went away before its turn came
    clock.advance(1s);
    EXPECT_EQ(log, (std::vector<std::string>{"a start", "a end", "b start", "b end"}));
    EXPECT_EQ(outcomes, (std::vector<std::string>{"a", "b"}));
    EXPECT_FALSE(queue.busy());
}

// Builds a thread with only an id, a last-activity timestamp and its mail ids set, which is all
// the detector cases below vary.
Thread listed(std::string id, std::string at, std::vector<std::string> mailIds) {
    Thread t;
    t.id = std::move(id);
    t.lastActiveAt = std::move(at);
    t.mailIds = std::move(mailIds);
    return t;
}

TEST(NewMailDetector, OnlyMailNewerThanTheLastListingAfterAnAnnouncementCounts) {
    NewMailDetector detector;
    const std::vector<Thread> before{listed("t2", "2026-12-15T10:00:00.000Z", {"m2"}),
                                     listed("t1", "2026-12-15T09:00:00.000Z", {"m1"})};
    EXPECT_TRUE(detector.inboxListed("c1", before).empty()) << "the first listing is the base";

    // A new thread and an answer in an existing one, then a listing without announcement.
    const std::vector<Thread> after{
        listed("t3", "2026-12-15T11:00:00.000Z", {"m3"}),
        listed("t1", "2026-12-15T10:30:00.000Z", {"m1", "m1b"}),
        listed("t2", "2026-12-15T10:00:00.000Z", {"m2"}),
    };
    // Even with a new thread "t3" and a new mail "m1b" in this listing, nothing is reported
    // because no announcement came first.
    EXPECT_TRUE(detector.inboxListed("c1", after).empty()) << "no mail.new, no mail-added";

    detector.serverAnnouncedNewMail();
    std::vector<Thread> next = after;
    // "t4" is active later than every thread of the previous listing, so both of its mails count.
    // "t0" is older than that listing and counts as nothing, although its id was not listed
    // before.
    next.insert(next.begin(), listed("t4", "2026-12-15T12:00:00.000Z", {"m4a", "m4b"}));
    // A thread slides into the page from below, another comes back by undo: neither is new.
    next.push_back(listed("t0", "2026-12-14T08:00:00.000Z", {"m0"}));
    EXPECT_EQ(detector.inboxListed("c1", next), (std::vector<std::string>{"m4a", "m4b"}));

    // An archived thread that returns on top is no new mail either.
    detector.serverAnnouncedNewMail();
    // `archived` is `next` without its first thread "t4". The listing after it puts "t4" back on
    // top, and the expected result is empty despite a fresh announcement.
    std::vector<Thread> archived(next.begin() + 1, next.end());
    EXPECT_TRUE(detector.inboxListed("c1", archived).empty());
    detector.serverAnnouncedNewMail();
    EXPECT_TRUE(detector.inboxListed("c1", next).empty());

    // Mailboxes are compared each with its own last listing.
    detector.serverAnnouncedNewMail();
    // "c2" has never been listed, so this listing becomes its base and reports nothing, even
    // though an announcement is pending.
    EXPECT_TRUE(detector.inboxListed("c2", before).empty());
}

TEST(FriendlyError, ThrottlingMessagesReadAsOneCalmSentence) {
    struct Case {
        const char* message;
        const char* shown;
    };
    // Throttling shows up as the marker with seconds, the words "ApplicationThrottled" or "Request
    // limit", or a 429 status. "4290" must not match as 429. A marker with a non-numeric seconds
    // part is shown unchanged. An empty message falls back to the given text.
    const Case cases[] = {
        {"OUTLOOK_THROTTLED:7: wacht even", "Outlook is even druk — probeer het over 7s opnieuw."},
        {"ApplicationThrottled", "Outlook is even druk — probeer het zo meteen opnieuw."},
        {"Application is over its Request limit.",
         "Outlook is even druk — probeer het zo meteen opnieuw."},
        {"API fout (429)", "Outlook is even druk — probeer het zo meteen opnieuw."},
        {"HTTP 429 Too Many Requests: throttled",
         "Outlook is even druk — probeer het zo meteen opnieuw."},
        {"status 4290 throttled", "status 4290 throttled"},
        {"OUTLOOK_THROTTLED:x:", "OUTLOOK_THROTTLED:x:"},
        {"Niet gevonden", "Niet gevonden"},
        {"", "Sync gmail mislukt"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(friendlyErrorMessage(c.message, "Sync gmail mislukt"), c.shown) << c.message;
    // The seconds sit between the marker's two colons, 12 here.
    EXPECT_EQ(throttledSeconds("OUTLOOK_THROTTLED:12:"), 12);
}

TEST(ManualSync, TheResultTextFollowsCountsErrorsAndProvider) {
    FolderCounts counts;
    // Each entry is the email, its inbox count, and its total threads and mails, as the expected
    // text "inbox=7, total=12t/30m" shows.
    counts.connections.push_back({"a@werk.nl", 7, 12, 30});
    counts.connections.push_back({"b@werk.nl", 0, 1, 1});
    FolderCounts totalsOnly;
    totalsOnly.totalThreads = 4;
    totalsOnly.totalMails = 9;
    struct Case {
        const char* name;
        std::string provider;
        ManualSyncAnswer answer;
        std::optional<FolderCounts> counts;
        ManualSyncPlace place;
        std::string text;
    };
    // The text is chosen as follows. Any threads give the counts, with errors appended after "let
    // op:" and joined by "; ". No threads but errors gives "niets opgehaald" plus the errors.
    // Gmail with nothing gives zero counts. Outlook with nothing asks for folder counts and shows
    // them per connection, or as totals when no connections are listed. If the counts cannot be
    // had, it gives advice whose wording depends on the settings place.
    const std::vector<Case> cases{
        {"counts",
         "gmail",
         {3, 5, {}},
         {},
         ManualSyncPlace::MailboxSettings,
         "gmail sync klaar: 3 threads, 5 mails"},
        {"counts with errors",
         "gmail",
         {3, 5, {"a kapot", "b kapot"}},
         {},
         ManualSyncPlace::MailboxSettings,
         "gmail sync klaar: 3 threads, 5 mails — let op: a kapot; b kapot"},
        {"nothing, errors",
         "outlook",
         {0, 0, {"token verlopen"}},
         {},
         ManualSyncPlace::MailboxSettings,
         "outlook sync: niets opgehaald. token verlopen"},
        {"nothing for gmail",
         "gmail",
         {0, 0, {}},
         {},
         ManualSyncPlace::MailboxSettings,
         "gmail sync klaar: 0 threads, 0 mails"},
        {"nothing for outlook, per connection",
         "outlook",
         {0, 0, {}},
         counts,
         ManualSyncPlace::MailboxSettings,
         "Outlook debug: a@werk.nl: inbox=7, total=12t/30m | b@werk.nl: inbox=0, total=1t/1m"},
        {"nothing for outlook, totals",
         "outlook",
         {0, 0, {}},
         totalsOnly,
         ManualSyncPlace::IntegrationSettings,
         "Outlook debug: totaal 4 threads, 9 mails"},
        {"counts failed, mailbox settings",
         "outlook",
         {0, 0, {}},
         std::nullopt,
         ManualSyncPlace::MailboxSettings,
         "Outlook sync: 0 berichten. Is de mailbox leeg, of kijk in Parvel onder Archief. "
         "Ontbreekt er API-rechten, koppel Outlook opnieuw onder Integraties."},
        {"counts failed, integration settings",
         "outlook",
         {0, 0, {}},
         std::nullopt,
         ManualSyncPlace::IntegrationSettings,
         "Outlook sync: 0 berichten. Is de mailbox leeg, of kijk in Archief. Ontbreekt er "
         "API-rechten, koppel Outlook opnieuw."},
    };
    core::ManualScheduler clock;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The counter is shared so the copy of the lambda held by the sync code increments the
        // same int the test reads.
        auto counted = std::make_shared<int>(0);
        // Each call builds a fresh task. The inner coroutine takes the counts by value, so the
        // task owns its own copy rather than referring to the lambda's capture.
        auto ask = [counted, found = c.counts]() -> core::Task<std::optional<FolderCounts>> {
            ++*counted;
            return [](std::optional<FolderCounts> f) -> core::Task<std::optional<FolderCounts>> {
                co_return f;
            }(found);
        };
        const auto notice =
            core::blockOn(clock, manualSyncResult(c.provider, c.answer, c.place, ask));
        // Every result notice in the table stays up for 5200 ms, whatever its text.
        EXPECT_EQ(notice, (SyncNotice{c.text, 5200ms}));
        // Folder counts are asked for exactly once in the Outlook cases with no threads upserted
        // and no connection errors, and never otherwise.
        const bool asked = c.provider == "outlook" && c.answer.threadsUpserted == 0 &&
                           c.answer.connectionErrors.empty();
        EXPECT_EQ(*counted, asked ? 1 : 0);
    }
}

TEST(ManualSync, FailuresReadAsAbortOrFriendlyText) {
    // Aborts and timeouts get a 7000 ms notice; "TIMEOUT" in capitals still counts as a timeout.
    // Other failures get 5000 ms with the friendly text, and an empty message gives "Sync
    // <provider> mislukt".
    EXPECT_EQ(manualSyncFailure("gmail", "The operation was aborted").duration, 7000ms);
    EXPECT_EQ(manualSyncFailure("gmail", "Connection TIMEOUT").duration, 7000ms);
    EXPECT_EQ(manualSyncFailure("gmail", "HTTP 502"), (SyncNotice{"HTTP 502", 5000ms}));
    EXPECT_EQ(manualSyncFailure("outlook", "OUTLOOK_THROTTLED:30:"),
              (SyncNotice{"Outlook is even druk — probeer het over 30s opnieuw.", 5000ms}));
    EXPECT_EQ(manualSyncFailure("outlook", ""), (SyncNotice{"Sync outlook mislukt", 5000ms}));
}

TEST(ConnectionRemoved, ThePendingProviderFollowsTheConnectionsThatRemain) {
    using frame::RealProvider;
    using session::MailProviderKind;
    // The connections differ only in provider kind; the id is the same for all of them.
    auto connection = [](MailProviderKind kind) {
        session::Connection c;
        c.id = "c";
        c.provider = kind;
        return c;
    };
    struct Case {
        RealProvider before;
        std::vector<session::Connection> remaining;
        RealProvider after;
    };
    // A pending Gmail or Outlook provider falls back to Mock when nothing remains, and moves to
    // the other kind when only that kind remains. It stays put while its own kind remains.
    // ImapPending and Mock are left as they are.
    const std::vector<Case> cases{
        {RealProvider::GmailPending, {}, RealProvider::Mock},
        {RealProvider::OutlookPending, {}, RealProvider::Mock},
        {RealProvider::ImapPending, {}, RealProvider::ImapPending},
        {RealProvider::GmailPending,
         {connection(MailProviderKind::Outlook)},
         RealProvider::OutlookPending},
        {RealProvider::OutlookPending,
         {connection(MailProviderKind::Gmail)},
         RealProvider::GmailPending},
        {RealProvider::GmailPending,
         {connection(MailProviderKind::Gmail), connection(MailProviderKind::Outlook)},
         RealProvider::GmailPending},
        {RealProvider::Mock, {connection(MailProviderKind::Gmail)}, RealProvider::Mock},
    };
    core::ManualScheduler clock;
    core::HttpClient http(clock);
    core::MemoryKeyValueStore store;
    for (const auto& c : cases) {
        // A fresh settings store and provider for each case keep one case's state out of the next.
        frame::SettingsStore settings(nullptr, nullptr, clock);
        frame::IntegrationPatch patch;
        patch.realProvider = c.before;
        settings.setIntegrations(patch);
        BackendMailProvider provider(http, store, "http://127.0.0.1:9", clock);
        afterConnectionRemoved(settings, c.remaining, provider);
        EXPECT_EQ(settings.state().integrations.realProvider, c.after)
            << static_cast<int>(c.before);
        // After the removal the provider holds no session provider in any case.
        EXPECT_FALSE(provider.sessionProvider().has_value());
    }
}

} // namespace
} // namespace parvel::mail
