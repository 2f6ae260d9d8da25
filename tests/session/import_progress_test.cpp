/*
 * Checks importRound, which turns one connection's first-import counters into the overlay's phase
 * text, a progress percentage, a stats line and a mail-part state. Each test feeds timed snapshots
 * in order through one ImportWatch, which carries state between rounds, so a round's result
 * depends on the rounds before it. A connection moves from not listed, to counting without a
 * total, to fetching with done and total, and then to complete or paused. All times are offsets
 * from a fixed start instant.
 */
#include "session/import_progress.hpp"

#include <gtest/gtest.h>

#include <vector>

using namespace parvel;
using namespace parvel::session;
using core::Millis;

namespace {

const core::Instant kStart = core::instantFromEpochMillis(1'765'800'000'000);

// The total is doubly optional: the tests pass an explicitly empty inner value to mean a count
// whose total is not known yet. A completion timestamp marks the import as finished.
Connection progress(std::optional<long long> done, std::optional<std::optional<long long>> total,
                    std::optional<std::string> completed = std::nullopt) {
    Connection c;
    c.id = "c1";
    c.provider = MailProviderKind::Outlook;
    c.email = "a@outlook.com";
    c.initialSyncMessagesDone = done;
    c.initialSyncMessagesTotal = total;
    c.initialSyncCompletedAt = std::move(completed);
    return c;
}

struct Step {
    Millis at;
    std::optional<Connection> connection; // nothing: not listed yet
    ImportRound expected;
};

// One watch is shared by all steps, so stall timing follows the earlier steps; each round is
// computed at kStart plus the step's offset.
void runRounds(MailProviderKind provider, const std::vector<Step>& steps) {
    ImportWatch watch(kStart);
    for (const auto& s : steps) {
        SCOPED_TRACE(std::to_string(s.at.count()) + " ms");
        // A null connection stands for one that is not listed yet.
        const auto round =
            importRound(watch, s.connection ? &*s.connection : nullptr, provider, kStart + s.at);
        EXPECT_EQ(round.phase, s.expected.phase);
        EXPECT_EQ(round.progress, s.expected.progress);
        EXPECT_EQ(round.stats, s.expected.stats);
        EXPECT_EQ(round.mail, s.expected.mail);
    }
}

const auto kRunning = MailPart::Running;
const auto kComplete = MailPart::Complete;

// The elapsed seconds in the text are truncated, so 6,999 ms shows as 6s. While fetching, progress
// is 10 plus done/total of 60, rounded to the nearest whole number.
TEST(ImportRound, CountsThenFetchesThenCompletes) {
    runRounds(
        MailProviderKind::Gmail,
        {
            {Millis{0},
             std::nullopt,
             {"Mailbox voorbereiden — Gmail wordt afgetast (0s)…", 10, {}, kRunning}},
            {Millis{3'000},
             progress({}, std::optional<long long>{}),
             {"Mailbox voorbereiden — Gmail wordt afgetast (3s)…", 10, {}, kRunning}},
            {Millis{6'999},
             progress(0, 200),
             {"Berichten ophalen — 0 van 200 (6s)…", 10, "0 van 200 berichten", kRunning}},
            // 1/200 of 60 is 0.3 → 0; 3/200 of 60 is 0.9 → 1; half way rounds up.
            {Millis{9'000},
             progress(1, 200),
             {"Berichten ophalen — 1 van 200 (9s)…", 10, "1 van 200 berichten", kRunning}},
            {Millis{12'000},
             progress(3, 200),
             {"Berichten ophalen — 3 van 200 (12s)…", 11, "3 van 200 berichten", kRunning}},
            {Millis{15'000},
             progress(5, 120),
             {"Berichten ophalen — 5 van 120 (15s)…", 13, "5 van 120 berichten", kRunning}},
            // More done than the total never passes 70.
            {Millis{18'000},
             progress(250, 200),
             {"Berichten ophalen — 250 van 200 (18s)…", 70, "250 van 200 berichten", kRunning}},
            {Millis{21'000},
             progress(250, 200, "2026-12-15T12:00:00.000Z"),
             {"Mailbox bijgewerkt", 70, {}, kComplete}},
        });
}

// A total of zero leaves nothing to fetch, so the very first round already reports complete at 70.
TEST(ImportRound, ATotalOfZeroCompletesAtOnce) {
    runRounds(MailProviderKind::Outlook,
              {{Millis{0}, progress(0, 0), {"Mailbox bijgewerkt", 70, {}, kComplete}}});
}

// Growth last happens at 30 s. 240,000 ms later is exactly four minutes and still running; one
// millisecond more pauses the mail part, marks it complete and sets progress to 70. 600/5000 of 60
// is 7.2, so the first step shows 17.
TEST(ImportRound, ACountStalledForMoreThanFourMinutesPausesTheMailPart) {
    const Millis stalledSince{30'000};
    runRounds(
        MailProviderKind::Outlook,
        {
            {Millis{3'000},
             progress(600, 5000),
             {"Berichten ophalen — 600 van 5000 (3s)…", 17, "600 van 5000 berichten", kRunning}},
            {stalledSince,
             progress(1200, 5000),
             {"Berichten ophalen — 1200 van 5000 (30s)…", 24, "1200 van 5000 berichten", kRunning}},
            // Exactly four minutes without growth is not yet "more than".
            {stalledSince + Millis{240'000},
             progress(1200, 5000),
             {"Berichten ophalen — 1200 van 5000 (270s)…", 24, "1200 van 5000 berichten",
              kRunning}},
            {stalledSince + Millis{240'001},
             progress(1200, 5000),
             {"Synchronisatie gepauzeerd — 1200 van 5000 geladen. Rest komt later binnen.", 70,
              "1200 van 5000 berichten", kComplete}},
        });
}

// Even at 300 s, past four minutes, a count without a total stays in the counting phase at 10.
TEST(ImportRound, AStallWithoutAKnownTotalKeepsWaiting) {
    runRounds(MailProviderKind::Outlook,
              {{Millis{300'000},
                progress(0, std::optional<long long>{}),
                {"Mailbox voorbereiden — Outlook wordt afgetast (300s)…", 10, {}, kRunning}}});
}

// The count is first seen at 200 s and grows at 430 s. From that growth, 660 s is only 230 s on,
// so the import keeps running; measured from 200 s it would be 460 s and paused.
TEST(ImportRound, GrowthRestartsTheStallClock) {
    runRounds(
        MailProviderKind::Gmail,
        {
            {Millis{200'000},
             progress(100, 1000),
             {"Berichten ophalen — 100 van 1000 (200s)…", 16, "100 van 1000 berichten", kRunning}},
            {Millis{430'000},
             progress(101, 1000),
             {"Berichten ophalen — 101 van 1000 (430s)…", 16, "101 van 1000 berichten", kRunning}},
            {Millis{660'000},
             progress(101, 1000),
             {"Berichten ophalen — 101 van 1000 (660s)…", 16, "101 van 1000 berichten", kRunning}},
        });
}

} // namespace
