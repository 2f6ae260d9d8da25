/*
 * Drives `runMailboxImport` in virtual time against a loopback server that scripts
 * `/auth/connections` round by round and fakes the Outlook calendar endpoint. The fixture
 * subscribes to the UI store and records every overlay state (phase, progress, stats and virtual
 * time), plus the virtual time at which the overlay closed. Each test scripts the connection
 * rounds and runs the import to its end through `runImport`, which rethrows any failure. It then
 * checks phases, progress values and timings. The cases cover a full Outlook run to "Klaar",
 * stalls that pause, Gmail skipping the calendar, an unknown total hitting the time limit, failed
 * rounds, and cancellation.
 */
#include "core/http_client.hpp"
#include "core/key_value_store.hpp"
#include "core/log.hpp"
#include "core/manual_scheduler.hpp"
#include "frame/state/ui_store.hpp"
#include "session/ui/mailbox_import.hpp"
#include "tests/support/loopback_server.hpp"
#include "tests/support/virtual_loop.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace parvel;
using namespace parvel::core;
using namespace parvel::session;
using namespace parvel::session::ui;
using nlohmann::json;
using parvel::testsupport::LoopbackServer;
using parvel::testsupport::RecordedRequest;
using parvel::testsupport::Reply;

namespace {

// One published overlay state, stamped with the virtual time it appeared at.
struct Shown {
    std::string phase;
    double progress;
    std::optional<std::string> stats;
    Instant at;
};

// Builds one connection item. `totalKnown` false leaves the total key out entirely, while true
// with an empty `total` writes JSON null, and the tests treat these two differently.
json connectionJson(const std::string& provider, std::optional<long long> done,
                    std::optional<long long> total, bool totalKnown, bool completed) {
    json c{{"id", "c1"}, {"provider", provider}, {"email", "a@example.nl"}};
    if (done)
        c["initialSyncMessagesDone"] = *done;
    if (totalKnown)
        c["initialSyncMessagesTotal"] = total ? json(*total) : json(nullptr);
    if (completed)
        c["initialSyncCompletedAt"] = "2026-12-15T12:00:00.000Z";
    return c;
}

// The import in virtual time against a loopback server: real requests are waited for in real
// time, the import's own waits pass on the virtual clock.
class MailboxImportTest : public ::testing::Test {
protected:
    MailboxImportTest() {
        setLogSink([](LogLevel, std::string_view) {});
        // Each empty overlay state overwrites `closedAt`, so it holds the last time the overlay
        // was cleared.
        watch = ui.subscribe([this](const frame::UiState& s) {
            if (s.mailboxImport)
                shown.push_back({s.mailboxImport->phase, s.mailboxImport->progress,
                                 s.mailboxImport->stats, scheduler.now()});
            else
                closedAt = scheduler.now();
        });
    }
    ~MailboxImportTest() override { setLogSink({}); }

    // Answers the connection list from `rounds`, the last one repeating.
    void connectionsInRounds(std::vector<json> rounds) {
        // The counter lives in a shared pointer so every copy of the handler counts the same
        // calls.
        auto calls = std::make_shared<std::size_t>(0);
        server.on("GET", "/auth/connections", [rounds, calls](const RecordedRequest&) {
            // The index is clamped so calls past the last round repeat it. With three rounds, the
            // fourth call reads index 2.
            const auto& c = rounds[std::min(*calls, rounds.size() - 1)];
            ++*calls;
            return Reply::json(200, json{{"items", json::array({c})}}.dump());
        });
    }

    void runImport(MailProviderKind provider, std::optional<std::string> id = "c1") {
        bool done = false;
        std::exception_ptr failure;
        // `finished` is a reference to the local `done`, which outlives the coroutine because
        // `drive` does not return before it is set.
        spawn(
            [](MailboxImportContext ctx, MailProviderKind p, std::optional<std::string> i,
               CancellationToken token, bool& finished) -> Task<void> {
                auto t = runMailboxImport(ctx, p, std::move(i), token);
                co_await std::move(t);
                finished = true;
            }(context(), provider, std::move(id), cancel.token(), done),
            [&](std::exception_ptr e) {
                failure = e;
                done = true;
            });
        drive(done);
        if (failure)
            std::rethrow_exception(failure);
    }

    MailboxImportContext context() { return {scheduler, backend, ui, {}}; }

    void drive(const bool& done) {
        testsupport::driveVirtualLoop(scheduler, http, [&done] { return done; });
    }

    // Matches on a prefix, because phases carry counts and seconds after their fixed opening.
    // Returns the earliest matching state.
    const Shown* find(std::string_view phase) const {
        for (const auto& s : shown)
            if (s.phase.find(phase) == 0)
                return &s;
        return nullptr;
    }

    // Members are built in declaration order: `http` needs `scheduler`, and `backend` needs
    // `http`, `store` and the server's base URL. `watch` is declared last so it is destroyed
    // first, ending the subscription before `shown` and `ui` go.
    ManualScheduler scheduler;
    LoopbackServer server;
    HttpClient http{scheduler};
    MemoryKeyValueStore store;
    BackendClient backend{http, store, server.baseUrl()};
    frame::UiStore ui{nullptr, scheduler};
    CancellationSource cancel;
    std::vector<Shown> shown;
    std::optional<Instant> closedAt;
    core::Subscription watch;
};

TEST_F(MailboxImportTest, OutlookRunsThroughMailCalendarAndCacheToDone) {
    // Round one has an unknown total, round two is 100 of 200, and round three is 200 of 200 with
    // a completion stamp. Each round shows up as its own phase.
    connectionsInRounds({connectionJson("outlook", {}, {}, true, false),
                         connectionJson("outlook", 100, 200, true, false),
                         connectionJson("outlook", 200, 200, true, true)});
    server.on("GET", "/calendar/outlook/events", Reply::json(200, R"([{"id":"e1"},{"id":"e2"}])"));
    const auto start = scheduler.now();
    runImport(MailProviderKind::Outlook);

    ASSERT_GE(shown.size(), 2u);
    EXPECT_EQ(shown[0].phase, "Verbinding voorbereiden…");
    EXPECT_EQ(shown[0].progress, 8);
    EXPECT_EQ(shown[1].phase, "Mail synchroniseren…");
    ASSERT_TRUE(find("Mailbox voorbereiden — Outlook wordt afgetast (0s)…"));
    const auto* fetching = find("Berichten ophalen — 100 van 200 (3s)…");
    ASSERT_TRUE(fetching);
    // At 100 of 200 the bar is at 40.
    EXPECT_EQ(fetching->progress, 40);
    EXPECT_EQ(fetching->stats, "100 van 200 berichten");
    ASSERT_TRUE(find("Mailbox bijgewerkt"));
    ASSERT_TRUE(find("Agenda synchroniseren…"));
    const auto* agenda = find("Agenda bijgewerkt");
    ASSERT_TRUE(agenda);
    // A loaded calendar puts progress at 84. Compare 80 when the calendar fails in the stalled
    // Outlook test.
    EXPECT_EQ(agenda->progress, 84);
    EXPECT_EQ(agenda->stats, "2 agenda-items");
    EXPECT_TRUE(find("Cache verversen…"));
    const auto* done = find("Klaar");
    ASSERT_TRUE(done);
    EXPECT_EQ(done->progress, 100);
    ASSERT_TRUE(closedAt);
    // The overlay stays up exactly `kImportDoneLinger` after "Klaar" before it closes.
    EXPECT_EQ(*closedAt - done->at, kImportDoneLinger);
    // "Klaar" appears 6 seconds of virtual time after the start.
    EXPECT_EQ(done->at - start, Millis{6'000});
    EXPECT_FALSE(ui.state().mailboxImport);

    const auto calendar = server.requestsTo("/calendar/outlook/events");
    ASSERT_EQ(calendar.size(), 1u);
    // The calendar request must carry the window derived from the start instant, with both ends
    // URI-encoded.
    const auto window = importCalendarWindow(start);
    EXPECT_EQ(calendar[0].query, "start=" + encodeUriComponent(window.start) +
                                     "&end=" + encodeUriComponent(window.end));
}

TEST_F(MailboxImportTest, AStallAtTwelveHundredOfFiveThousandPausesThenGmailSkipsTheCalendar) {
    // Every round repeats 1200 of 5000, so progress never moves.
    connectionsInRounds({connectionJson("gmail", 1200, 5000, true, false)});
    runImport(MailProviderKind::Gmail);
    const auto* paused = find("Synchronisatie gepauzeerd");
    ASSERT_TRUE(paused);
    EXPECT_EQ(paused->phase,
              "Synchronisatie gepauzeerd — 1200 van 5000 geladen. Rest komt later binnen.");
    EXPECT_EQ(paused->stats, "1200 van 5000 berichten");
    // The pause is declared between 240 and 243 seconds after the first overlay state.
    EXPECT_GT(paused->at - shown.front().at, Millis{240'000});
    EXPECT_LE(paused->at - shown.front().at, Millis{243'000});
    // Gmail has no calendar step: no "Agenda" phase appears and no calendar request is made, yet
    // the run still ends with "Klaar" and closes.
    EXPECT_FALSE(find("Agenda"));
    EXPECT_TRUE(server.requestsTo("/calendar/outlook/events").empty());
    EXPECT_TRUE(find("Klaar"));
    EXPECT_TRUE(closedAt);
}

TEST_F(MailboxImportTest, AStalledOutlookImportStillLoadsTheCalendar) {
    connectionsInRounds({connectionJson("outlook", 1200, 5000, true, false)});
    // A 404 from the calendar endpoint is expected to be shown as a soft failure, not to abort the
    // import.
    server.on("GET", "/calendar/outlook/events", Reply::json(404, R"({"error":"Niet gevonden"})"));
    runImport(MailProviderKind::Outlook);
    ASSERT_TRUE(find("Synchronisatie gepauzeerd"));
    const auto* agenda = find("Agenda tijdelijk niet geladen");
    ASSERT_TRUE(agenda);
    EXPECT_EQ(agenda->progress, 80);
    EXPECT_TRUE(find("Klaar"));
}

TEST_F(MailboxImportTest, ATotalThatStaysUnknownForThirtyMinutesFails) {
    // The total key is absent in every round, so the total stays unknown.
    connectionsInRounds({connectionJson("gmail", {}, {}, false, false)});
    const auto start = scheduler.now();
    runImport(MailProviderKind::Gmail);
    const auto& last = shown.back();
    EXPECT_EQ(last.phase, kImportFailedPhase);
    EXPECT_EQ(last.progress, 100);
    EXPECT_FALSE(last.stats);
    // Failure is declared at the first poll at or past `kImportTimeLimit`, so it lands within one
    // poll interval of the limit.
    EXPECT_GE(last.at - start, kImportTimeLimit);
    EXPECT_LT(last.at - start, kImportTimeLimit + kImportPollInterval);
    EXPECT_FALSE(find("Klaar"));
    ASSERT_TRUE(closedAt);
    // A failed import lingers for `kImportFailureLinger`, not the done linger, before the overlay
    // closes.
    EXPECT_EQ(*closedAt - last.at, kImportFailureLinger);
}

TEST_F(MailboxImportTest, ATotalOfZeroAndFailedRoundsStillEndDone) {
    auto calls = std::make_shared<int>(0);
    server.on("GET", "/auth/connections", [calls](const RecordedRequest&) {
        // The first round fails and is skipped; the second finds an empty mailbox.
        if (++*calls == 1)
            return Reply::json(502, R"({"error":"gateway"})");
        return Reply::json(200,
                           json{{"items", {connectionJson("gmail", 0, 0, true, false)}}}.dump());
    });
    // The import is run without a connection id and still follows the connection list.
    runImport(MailProviderKind::Gmail, std::nullopt);
    const auto* done = find("Mailbox bijgewerkt");
    ASSERT_TRUE(done);
    // The failed first round costs exactly one poll interval, and 0 of 0 is then taken as a
    // finished mailbox.
    EXPECT_EQ(done->at - shown.front().at, kImportPollInterval);
    EXPECT_TRUE(find("Klaar"));
    EXPECT_TRUE(closedAt);
}

TEST_F(MailboxImportTest, AnEndedRunStopsTheImportWithoutTouchingTheOverlay) {
    // 10 of 5000 keeps the import polling for the whole test.
    connectionsInRounds({connectionJson("gmail", 10, 5000, true, false)});
    bool done = false;
    spawn(runMailboxImport(context(), MailProviderKind::Gmail, "c1", cancel.token()),
          [&](std::exception_ptr) { done = true; });
    // Let a few rounds pass, then end the run.
    for (int i = 0; i < 3; ++i) {
        bool tick = false;
        // The timer gives `drive` a stopping point 3 seconds later on the virtual clock, so each
        // pass lets about one poll round go by.
        auto timer = scheduler.after(Millis{3'000}, [&] { tick = true; });
        drive(tick);
    }
    const auto seen = shown.size();
    // Cancelling the run token must end the import without any further overlay state and without
    // clearing the overlay.
    cancel.cancel();
    scheduler.runUntilIdle();
    drive(done);
    EXPECT_EQ(shown.size(), seen);
    EXPECT_FALSE(closedAt);
}

} // namespace
