// The backend provider's timers on the virtual clock, with the event stream and requests served
// over loopback: debounce, back-off, watchdog, hidden window, alignment retries, manual sync.
#include "core/key_value_store.hpp"
#include "core/log.hpp"
#include "core/manual_scheduler.hpp"
#include "mail/backend_mail_provider.hpp"
#include "mail/mailbox_alignment.hpp"
#include "mail/manual_sync.hpp"
#include "mail/provider_error.hpp"
#include "tests/support/loopback_server.hpp"
#include "tests/support/virtual_loop.hpp"

#include <gtest/gtest.h>

#include <atomic>

namespace parvel::mail {
namespace {

using namespace std::chrono_literals;
using testsupport::Chunk;
using testsupport::LoopbackServer;
using testsupport::RecordedRequest;
using testsupport::Reply;
using testsupport::ServerStream;
using testsupport::StreamEnd;

// Server-sent event frames: an event name, empty JSON data, and the blank line that ends each
// event.
constexpr const char* kHello = "event: hello\ndata: {}\n\n";
constexpr const char* kPing = "event: ping\ndata: {}\n\n";
constexpr const char* kMailNew = "event: mail.new\ndata: {}\n\n";

// One Gmail account, acc-1, linked to the given connection and made active. The state has no
// connection list yet, and Mock is the real provider.
MailboxState gmailMailbox(std::string connectionId = "c1") {
    Account account;
    account.id = "acc-1";
    account.email = "mila@werk.nl";
    account.providerType = AccountProviderType::Gmail;
    account.providerConnectionId = std::move(connectionId);
    return {{account}, "acc-1", {}, frame::RealProvider::Mock};
}

// A streaming reply that sends its first chunk at once and stays open unless the test asks for
// Drop or Finish.
Reply eventStream(std::string first, StreamEnd end = StreamEnd::KeepOpen) {
    return Reply::stream({Chunk{0ms, std::move(first)}}, end);
}

class SyncTiming : public ::testing::Test {
public:
    SyncTiming() {
        // Every log line is kept so tests can look for a message with logged().
        core::setLogSink(
            [this](core::LogLevel, std::string_view line) { logs.emplace_back(line); });
        // Notes the virtual time of each request to the event stream. These open times are what
        // the reconnect tests compare.
        http.addInterceptor([this](core::HttpRequest& r) {
            if (r.url.find("/mail/events") != std::string::npos)
                streamOpens.push_back(sinceStart());
        });
        // The provider reads the fixture's `mailbox` on each call, so a test that changes
        // `mailbox` changes what the provider sees.
        provider.setMailboxStateSource([this] { return mailbox; });
        // Sync posts are answered with empty JSON unless a test routes them elsewhere.
        server.on("POST", "/mail/sync/*", Reply::json(200, "{}"));
    }
    ~SyncTiming() override { core::setLogSink({}); }

    core::Millis sinceStart() const {
        return std::chrono::duration_cast<core::Millis>(scheduler.now() - start);
    }

    // Runs the loop until `until` after the start (virtual), or until `done` holds.
    void runUntil(
        core::Millis until, const std::function<bool()>& done = [] { return false; }) {
        const auto end = start + until;
        // The no-op timer gives the virtual loop an event due at `end`, so the loop wakes then and
        // checks the stop condition even if no other timer is due.
        core::ScopedTimer stop = scheduler.after(end - scheduler.now(), [] {});
        testsupport::driveVirtualLoop(scheduler, http,
                                      [&] { return done() || scheduler.now() >= end; });
    }

    // The returned Unsubscribe has to be called before the test ends, as each test does.
    Unsubscribe listen() {
        return provider.subscribeToChanges([this](const MailChangeEvent& e) {
            changes.push_back({sinceStart(), e});
        });
    }

    bool logged(std::string_view part) const {
        return std::any_of(logs.begin(), logs.end(),
                           [&](const std::string& l) { return l.find(part) != std::string::npos; });
    }

    struct Change {
        core::Millis at;
        MailChangeEvent event;
    };

    // Members start up in the order they are declared. `start` reads the scheduler declared above
    // it, and the provider needs the http client and the server's base URL, so the scheduler,
    // server and http client must stay above it.
    core::ManualScheduler scheduler;
    core::Instant start = scheduler.now();
    LoopbackServer server;
    core::HttpClient http{scheduler};
    core::MemoryKeyValueStore store;
    MailboxState mailbox = gmailMailbox();
    BackendMailProvider provider{http, store, server.baseUrl(), scheduler};
    std::vector<core::Millis> streamOpens;
    std::vector<Change> changes;
    std::vector<std::string> logs;
};

TEST_F(SyncTiming, ClosedStreamsBackOffToThirtySecondsAndAHelloStartsOver) {
    auto calls = std::make_shared<int>(0);
    server.on("GET", "/mail/events", [calls](const RecordedRequest&) {
        ++*calls;
        if (*calls == 8) // greets, then the connection drops: the stream client re-opens by itself
            return Reply::stream({Chunk{0ms, kHello}}, StreamEnd::Drop);
        return Reply::json(500, R"({"error":"kapot"})");
    });
    auto stop = listen();
    runUntil(200s, [&] { return streamOpens.size() >= 10; });

    // After failed opens the delay doubles from 2 s and is capped at 30 s: 2, 4, 8, 16, then 30,
    // 30, 30. The open at 120 s greets and then drops, and the stream client reopens 3 s later at
    // 123 s. That open fails again, and back-off starts over at 2 s because of the hello, which
    // gives 125 s.
    const std::vector<core::Millis> expected{0s, 2s, 6s, 14s, 30s, 60s, 90s, 120s, 123s, 125s};
    EXPECT_EQ(streamOpens, expected);
    EXPECT_TRUE(logged("[parvel] SSE gesloten — plan reconnect"));
    stop();
}

TEST_F(SyncTiming, SilenceForcesAReconnectOnlyAfterTheStreamHasPinged) {
    struct Case {
        const char* name;
        std::string opening;
        bool reconnects;
    };
    for (const auto& c :
         std::vector<Case>{{"pings, then silent", std::string(kHello) + kPing, true},
                           {"never pings", kHello, false}}) {
        SCOPED_TRACE(c.name);
        // Each case uses its own provider and resets `start`, so the open times count from the
        // start of that case.
        server.on("GET", "/mail/events", eventStream(c.opening));
        BackendMailProvider local{http, store, server.baseUrl(), scheduler};
        streamOpens.clear();
        logs.clear();
        start = scheduler.now();
        auto stop = local.subscribeToChanges([](const MailChangeEvent&) {});
        std::optional<core::Millis> pingSeen;
        // Notes when the provider first reports that the server sends pings. The callback always
        // returns false, so the loop runs the full 39 s.
        runUntil(39s, [&] {
            if (!pingSeen && local.serverSendsPings())
                pingSeen = sinceStart();
            return false;
        });
        // Within 39 s nothing reopens the stream, whether or not it pinged.
        EXPECT_EQ(streamOpens.size(), 1u);
        runUntil(120s, [&] { return streamOpens.size() >= 2; });
        if (!c.reconnects) {
            EXPECT_EQ(streamOpens.size(), 1u);
            EXPECT_FALSE(logged("SSE stil"));
            stop();
            continue;
        }
        ASSERT_TRUE(pingSeen.has_value());
        ASSERT_EQ(streamOpens.size(), 2u);
        // The 5 s watchdog finds 40 s of silence, then the back-off's first 2 s.
        EXPECT_GE(streamOpens[1] - *pingSeen, 42s);
        EXPECT_LE(streamOpens[1] - *pingSeen, 47s);
        EXPECT_TRUE(logged("[parvel] SSE stil 40s — forceer reconnect"));
        stop();
    }
}

TEST_F(SyncTiming, AStreamThatDropsAfterOpeningIsReopenedByTheStreamClient) {
    auto calls = std::make_shared<int>(0);
    server.on("GET", "/mail/events", [calls](const RecordedRequest&) {
        ++*calls;
        // The first open greets and drops; every later open stays up.
        return *calls == 1 ? Reply::stream({Chunk{0ms, kHello}}, StreamEnd::Drop)
                           : eventStream(kHello);
    });
    auto stop = listen();
    runUntil(30s);
    // The reopen comes 3 s after the drop. Nothing is logged as closed and the reconnect attempt
    // stays 0, so the provider's own back-off is not used.
    EXPECT_EQ(streamOpens, (std::vector<core::Millis>{0s, 3s}));
    EXPECT_FALSE(logged("SSE gesloten"));
    EXPECT_EQ(provider.reconnectAttempt(), 0);
    stop();
}

TEST_F(SyncTiming, TheStreamClientKeepsTheServersRetryTimeAndLastEventId) {
    std::vector<std::optional<std::string>> lastIds;
    server.on("GET", "/mail/events", [&lastIds](const RecordedRequest& r) {
        lastIds.push_back(r.headers.get("Last-Event-ID"));
        // The first reply sets a retry time of 500 ms and event id 7, then ends normally. The
        // second request comes 500 ms later and sends that id back.
        return Reply::stream({Chunk{0ms, "retry: 500\nid: 7\nevent: hello\ndata: {}\n\n"}},
                             lastIds.size() == 1 ? StreamEnd::Finish : StreamEnd::KeepOpen);
    });
    auto stop = listen();
    runUntil(10s);
    EXPECT_EQ(streamOpens, (std::vector<core::Millis>{0ms, 500ms}));
    ASSERT_EQ(lastIds.size(), 2u);
    EXPECT_FALSE(lastIds[0].has_value());
    EXPECT_EQ(lastIds[1], "7");
    stop();
}

TEST_F(SyncTiming, ABurstOfNewMailGivesOneChangeEvent) {
    std::shared_ptr<ServerStream> open;
    Reply reply = eventStream(kHello);
    reply.onStreamOpen = [&open](std::shared_ptr<ServerStream> s) { open = std::move(s); };
    server.on("GET", "/mail/events", reply);
    auto stop = listen();
    // Waits until the server side of the stream exists, so events can be pushed into it.
    runUntil(1s, [&] { return open != nullptr; });
    ASSERT_TRUE(open);
    const auto burstAt = sinceStart();
    std::string burst;
    for (int i = 0; i < 5; ++i)
        burst += kMailNew;
    open->push(burst);
    runUntil(burstAt + 2s);
    ASSERT_EQ(changes.size(), 1u);
    // The single event is a MailRemoved that carries the sync-signal id, whatever the number of
    // mail.new events.
    const auto* removed = std::get_if<MailRemoved>(&changes[0].event);
    ASSERT_NE(removed, nullptr);
    EXPECT_EQ(removed->mailId, kSyncSignalMailId);

    // The next signal after the window opens a new one.
    open->push(kMailNew);
    runUntil(burstAt + 4s, [&] { return changes.size() >= 2; });
    EXPECT_EQ(changes.size(), 2u);
    stop();
}

TEST_F(SyncTiming, CompletedRequestsInOneWindowGiveOneChangeEvent) {
    server.on("GET", "/mail/events", eventStream(kHello));
    server.on("POST", "/mail/messages/*", Reply::json(200, "{}"));
    auto stop = listen();
    runUntil(500ms);
    // The session alignment, a read marking and a label change all signal within one window.
    const auto signalledAt = sinceStart();
    core::spawn(provider.markRead(core::MailId("gmail:c1:m1"), true));
    core::spawn(provider.addLabel(core::MailId("gmail:c1:m1"), "klanten"));
    runUntil(5s);
    ASSERT_EQ(changes.size(), 1u);
    // Three signals in a row collapse into one event 250 ms after they start.
    EXPECT_EQ(changes[0].at - signalledAt, 250ms);
    // The mail id is URL-encoded in the path, with each colon written as %3A.
    EXPECT_EQ(server.requestsTo("/mail/messages/gmail%3Ac1%3Am1/read").size(), 1u);
    EXPECT_EQ(server.requestsTo("/mail/messages/gmail%3Ac1%3Am1/labels").size(), 1u);
    stop();
}

TEST_F(SyncTiming, AReturnAfterTenSecondsHiddenChecksTheStreamAndRefreshes) {
    server.on("GET", "/mail/events", eventStream(std::string(kHello) + kPing));
    auto stop = listen();
    runUntil(1s);
    ASSERT_TRUE(changes.empty());

    provider.windowVisibilityChanged(false);
    runUntil(10s);
    // Being hidden for 9 s is below the threshold, so no refresh follows.
    provider.windowVisibilityChanged(true); // hidden for 9 s
    runUntil(11s);
    EXPECT_TRUE(changes.empty());

    provider.windowVisibilityChanged(false);
    runUntil(21s);
    provider.windowVisibilityChanged(true); // hidden for 10 s
    const auto shown = sinceStart();
    runUntil(22s);
    ASSERT_EQ(changes.size(), 1u);
    // At 10 s hidden, a refresh comes through the same 250 ms window.
    EXPECT_EQ(changes[0].at - shown, 250ms);

    // Without listeners the handler is unregistered.
    stop();
    provider.windowVisibilityChanged(false);
    runUntil(40s);
    provider.windowVisibilityChanged(true);
    runUntil(41s);
    EXPECT_EQ(changes.size(), 1u);
}

// ---- session alignment on a change of mailbox

class AlignmentTiming : public SyncTiming {
protected:
    // With the account's provider type cleared, the provider can learn the mailbox only from the
    // connection list, which holds c1 only after a reload.
    AlignmentTiming() {
        server.on("GET", "/mail/events", eventStream(kHello));
        // The active account names its mailbox only through its connection, which the provider
        // learns of when the connection list is reloaded.
        mailbox.accounts[0].providerType.reset();
    }

    session::Connection gmailConnection() const {
        session::Connection c;
        c.id = "c1";
        c.provider = session::MailProviderKind::Gmail;
        c.email = "mila@werk.nl";
        return c;
    }

    // The first hook reloads the connections; the second records when the lists are marked stale.
    MailboxAlignment alignment{
        provider, scheduler,
        MailboxAlignmentHooks{[this]() -> core::Task<void> { return reload(this); },
                              [this] { staleMarks.push_back(sinceStart()); }}};

    // Notes the time of each reload, and, unless the test turned it off, puts the Gmail connection
    // c1 into the mailbox the provider reads.
    static core::Task<void> reload(AlignmentTiming* self) {
        self->reloads.push_back(self->sinceStart());
        if (self->connectionsAfterReload)
            self->mailbox.connections = {self->gmailConnection()};
        co_return;
    }

    // What the alignment sees always has Gmail as the provider type, even though the provider's
    // own mailbox source lacks it.
    MailboxState inputs() const {
        auto state = mailbox;
        state.accounts[0].providerType = AccountProviderType::Gmail;
        return state;
    }

    bool connectionsAfterReload = true;
    std::vector<core::Millis> reloads;
    std::vector<core::Millis> staleMarks;
};

TEST_F(AlignmentTiming, TheThirdAttemptSucceedsAfterTheConnectionsAreReloaded) {
    alignment.inputsChanged(inputs());
    runUntil(10s);
    // Attempts run at 0 and 450 ms. At 1650 ms (450 + 1200) the connections are reloaded and the
    // lists marked stale, and the third attempt then aligns to "gmail:c1".
    EXPECT_EQ(reloads, (std::vector<core::Millis>{1650ms}));
    EXPECT_EQ(staleMarks, (std::vector<core::Millis>{1650ms}));
    EXPECT_EQ(provider.alignedSessionKey(), "gmail:c1");
    EXPECT_EQ(alignment.runsStarted(), 1);
    // The reloaded connections are a change of their own; the same inputs again start nothing.
    alignment.inputsChanged(inputs());
    alignment.inputsChanged(inputs());
    EXPECT_EQ(alignment.runsStarted(), 2);
}

TEST_F(AlignmentTiming, FourFailedAttemptsForgetTheAlignmentAndMarkTheListsStale) {
    connectionsAfterReload = false;
    alignment.inputsChanged(inputs());
    runUntil(10s);
    // Without a connection after the reload, the third attempt fails too. The fourth, at 4050 ms,
    // fails as well and ends the run.
    EXPECT_EQ(reloads, (std::vector<core::Millis>{1650ms}));
    // 0 + 450 + 1200 + 2400 ms: the last attempt, then the give-up.
    EXPECT_EQ(staleMarks, (std::vector<core::Millis>{4050ms}));
    EXPECT_FALSE(provider.alignedSessionKey().has_value());
}

TEST_F(AlignmentTiming, ANewerChangeCancelsTheRunningAttempts) {
    connectionsAfterReload = false;
    alignment.inputsChanged(inputs());
    runUntil(1s);
    auto other = inputs();
    other.activeAccountId = "acc-1";
    other.accounts[0].providerConnectionId = "c2";
    connectionsAfterReload = true;
    // The new run starts at 1000 ms, so its reload and stale mark fall at 1000 + 1650 = 2650 ms.
    // The first run's own reload at 1650 ms never happens.
    alignment.inputsChanged(other); // starts again at 1 s; the first run never marks anything
    runUntil(10s);
    EXPECT_EQ(alignment.runsStarted(), 2);
    EXPECT_EQ(reloads, (std::vector<core::Millis>{2650ms}));
    EXPECT_EQ(staleMarks, (std::vector<core::Millis>{2650ms}));
}

// ---- manual sync

TEST_F(SyncTiming, AManualSyncIsAbortedAfter240Seconds) {
    // This reply opens but never sends a byte or ends, so the sync request hangs until the 240 s
    // limit.
    server.on("POST", "/mail/sync/outlook",
              Reply::stream({}, StreamEnd::KeepOpen, "application/json"));
    std::vector<std::pair<core::Millis, SyncNotice>> notices;
    bool done = false;
    // The coroutine lambda takes what it needs as parameters, which are copied into the coroutine
    // frame. Captures would live in the lambda temporary, which is gone once spawn's full
    // expression ends.
    core::spawn([](SyncTiming* self, auto* out, bool* finished) -> core::Task<void> {
        ManualSyncHooks hooks;
        hooks.notify = [self, out](const SyncNotice& n) {
            out->emplace_back(self->sinceStart(), n);
        };
        auto syncing = runManualSync(&self->provider, "outlook", ManualSyncPlace::MailboxSettings,
                                     std::move(hooks));
        co_await std::move(syncing);
        *finished = true;
    }(this, &notices, &done));
    runUntil(300s, [&] { return done; });
    ASSERT_EQ(notices.size(), 2u);
    // A start notice at 0 s for 2200 ms, then a timeout notice at 240 s for 7000 ms, the same
    // length as an aborted sync.
    EXPECT_EQ(notices[0].first, 0s);
    EXPECT_EQ(notices[0].second, (SyncNotice{"Sync outlook gestart…", 2200ms}));
    EXPECT_EQ(notices[1].first, 240s);
    EXPECT_EQ(notices[1].second,
              (SyncNotice{"Sync outlook duurt langer dan verwacht. Hij kan op de server nog "
                          "doorlopen; probeer over 1-2 minuten opnieuw.",
                          7000ms}));
    // The manual sync carries no connection and needs no aligned session.
    const auto sent = server.requestsTo("/mail/sync/outlook");
    ASSERT_EQ(sent.size(), 1u);
    // The request goes out with an empty query string, so no connection is named.
    EXPECT_EQ(sent[0].query, "");
}

} // namespace
} // namespace parvel::mail
