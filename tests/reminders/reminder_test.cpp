// The reminder record: its transition table, the JSON every store shares, the view filters and
// the line a thread row shows.
#include "reminders/reminder.hpp"

#include "tests/reminders/amsterdam_time.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace parvel::reminders {
namespace {

using testing::at;
using S = ReminderState;
using R = CancelReason;

// Builds a bare record with a fixed creation time and a default target and return time; tests
// override only what they check.
Reminder reminder(std::string id, S state, ReminderSource source = ReminderSource::Manual,
                  std::string target = "t1", std::string returnAt = "2026-12-16T09:00:00.000Z") {
    Reminder r;
    r.id = std::move(id);
    r.targetId = std::move(target);
    r.returnAt = std::move(returnAt);
    r.createdAt = "2026-12-10T09:00:00.000Z";
    r.source = source;
    r.state = state;
    return r;
}

// Tries all 25 ordered pairs of the five states. Each refused pair must carry a message naming
// both states.
TEST(ReminderTransition, OnlyTheRowsOfTheTable) {
    const auto now = at("2026-12-16T10:00:00.000+01:00");
    const std::vector<S> all{S::Pending, S::Returned, S::CancelledReplied, S::CancelledUser,
                             S::CancelledDeleted};
    int allowed = 0;
    for (auto from : all)
        for (auto to : all) {
            SCOPED_TRACE(std::string(reminderStateName(from)) + " → " + reminderStateName(to));
            try {
                transitionReminder(reminder("r", from), to, std::nullopt, now);
                ++allowed;
            } catch (const IllegalReminderTransition& e) {
                EXPECT_EQ(std::string(e.what()), std::string("Illegal reminder transition: ") +
                                                     reminderStateName(from) + " → " +
                                                     reminderStateName(to));
            }
        }
    // 13 of the 25 pairs are allowed; the remaining 12 throw.
    EXPECT_EQ(allowed, 13);
    // A returned reminder cannot go back to pending.
    EXPECT_THROW(transitionReminder(reminder("r", S::Returned), S::Pending, std::nullopt, now),
                 IllegalReminderTransition);
    // The reason is checked too: Replied is refused when the target is CancelledUser.
    EXPECT_THROW(transitionReminder(reminder("r", S::Pending), S::CancelledUser, R::Replied, now),
                 IllegalReminderTransition);
    // One cancelled state cannot turn into another.
    EXPECT_THROW(
        transitionReminder(reminder("r", S::CancelledUser), S::CancelledReplied, std::nullopt, now),
        IllegalReminderTransition);
}

// cancelledAt is written in UTC: ten o'clock at +01:00 becomes 09:00:00.000Z. A missing reason
// stays unset.
TEST(ReminderTransition, CancellingStampsAndRestoringClears) {
    const auto now = at("2026-12-16T10:00:00.000+01:00");
    const auto cancelled =
        transitionReminder(reminder("r", S::Pending), S::CancelledUser, R::UserRemoved, now);
    EXPECT_EQ(cancelled.cancelledAt, "2026-12-16T09:00:00.000Z");
    EXPECT_EQ(cancelled.cancelReason, R::UserRemoved);
    const auto noReason =
        transitionReminder(reminder("r", S::Pending), S::CancelledUser, std::nullopt, now);
    EXPECT_EQ(noReason.cancelReason, std::nullopt);
    // Leaving a cancelled state for Returned clears both the stamp and the reason.
    const auto restored = transitionReminder(cancelled, S::Returned, std::nullopt, now);
    EXPECT_EQ(restored.cancelledAt, std::nullopt);
    EXPECT_EQ(restored.cancelReason, std::nullopt);
    auto returned = reminder("r", S::Pending);
    returned.cancelledAt = "kept";
    // A Pending to Returned move leaves an existing cancelledAt as it was.
    EXPECT_EQ(transitionReminder(returned, S::Returned, std::nullopt, now).cancelledAt, "kept");
}

// An automatic record writes its unset optional fields as explicit nulls and reads back equal.
TEST(ReminderRecord, JsonKeepsEveryFieldAndItsNulls) {
    auto r = reminder("auto-m1-1765000000000", S::Returned, ReminderSource::Auto);
    r.confidence = 78;
    r.reminderText = "Opvolgen: introductie";
    r.autoReason = "vraagt om een reactie";
    r.autoMethod = "heuristic";
    r.awaitedRecipientEmail = "jan@klant.nl";
    r.followUpSentCount = 1;
    const nlohmann::json j = r;
    EXPECT_TRUE(j.at("cancelledAt").is_null());
    EXPECT_TRUE(j.at("autoDraftId").is_null());
    EXPECT_EQ(j.at("state"), "returned");
    EXPECT_EQ(j.at("source"), "auto");
    EXPECT_EQ(j.get<Reminder>(), r);

    const auto manual = reminder("rem-1", S::Pending);
    const nlohmann::json m = manual;
    // A manual record omits the automatic-only fields entirely, yet still reads back equal.
    EXPECT_FALSE(m.contains("confidence"));
    EXPECT_FALSE(m.contains("followUpSentCount"));
    EXPECT_EQ(m.get<Reminder>(), manual);
    // An unknown state name and a missing id both fail to read.
    EXPECT_THROW(nlohmann::json({{"id", "x"}, {"state", "snoozed"}}).get<Reminder>(),
                 std::exception);
    EXPECT_THROW(nlohmann::json({{"state", "pending"}}).get<Reminder>(), std::exception);
}

TEST(ReminderViews, FiltersAndTheReminderThatCounts) {
    using Src = ReminderSource;
    const std::vector<Reminder> list{
        reminder("late-manual", S::Pending, Src::Manual, "t1", "2026-12-18T09:00:00.000Z"),
        reminder("auto-returned", S::Returned, Src::Auto, "t1", "2026-12-17T09:00:00.000Z"),
        reminder("auto-pending", S::Pending, Src::Auto, "t1", "2026-12-15T09:00:00.000Z"),
        reminder("cancelled", S::CancelledUser, Src::Manual, "t1", "2026-12-01T09:00:00.000Z"),
        reminder("tie-a", S::Pending, Src::Manual, "t2", "2026-12-20T09:00:00.000Z"),
        reminder("tie-b", S::Pending, Src::Manual, "t2", "2026-12-20T09:00:00.000Z"),
    };
    EXPECT_TRUE(inMyReminders(list[0]));
    EXPECT_TRUE(inMyReminders(list[1])); // an automatic one that came back shows in both views
    EXPECT_TRUE(inAwaitingReply(list[1]));
    EXPECT_FALSE(inMyReminders(list[2]));
    EXPECT_FALSE(inMyReminders(list[3]));
    // In the My reminders view, thread t1 yields the returned automatic reminder, while the
    // cancelled one never counts.
    EXPECT_EQ(activeReminderForThread("t1", list, kMyRemindersView)->id, "auto-returned");
    // The other views yield auto-pending, which has the earliest return time of t1's active
    // reminders.
    EXPECT_EQ(activeReminderForThread("t1", list, kAwaitingReplyView)->id, "auto-pending");
    EXPECT_EQ(activeReminderForThread("t1", list, "inbox")->id, "auto-pending");
    // tie-a and tie-b share a return time, and the one listed first is chosen.
    EXPECT_EQ(activeReminderForThread("t2", list, "inbox")->id, "tie-a");
    EXPECT_EQ(activeReminderForThread("t3", list, "inbox"), nullptr);
    // Thread t2 holds only manual reminders, so the awaiting-reply view finds none.
    EXPECT_EQ(activeReminderForThread("t2", list, kAwaitingReplyView), nullptr);
}

class ReminderLine : public testing::AmsterdamTime {};

// A return time at or before now reads "nu". Later the same day gives "vandaag" plus the time, and
// the next day gives "morgen". Up to six days ahead gives the weekday; seven days ahead (the 23rd)
// switches to day and month. A later year shows a two-digit year instead of a time.
TEST_F(ReminderLine, RelativeTimesInDutch) {
    const auto now = at("2026-12-16T10:00:00.000+01:00"); // a Wednesday
    struct Case {
        std::string returnAt;
        std::string text;
    };
    const std::vector<Case> cases{
        {"2026-12-16T10:00:00.000+01:00", "nu"},
        {"2026-12-15T08:00:00.000+01:00", "nu"},
        {"2026-12-16T23:59:00.000+01:00", "vandaag 23:59"},
        {"2026-12-17T00:05:00.000+01:00", "morgen 00:05"},
        {"2026-12-18T09:00:00.000+01:00", "vrijdag 09:00"},
        {"2026-12-22T14:30:00.000+01:00", "dinsdag 14:30"},
        {"2026-12-23T09:00:00.000+01:00", "23 dec 09:00"},
        {"2027-03-03T09:00:00.000+01:00", "3 mrt 27"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.returnAt);
        EXPECT_EQ(reminderRelativeTime(at(c.returnAt), now), c.text);
    }
}

// 08:00Z is 09:00 at +01:00, hence "morgen 09:00".
TEST_F(ReminderLine, TheRowsLineLabelIconAndLane) {
    const auto now = at("2026-12-16T10:00:00.000+01:00");
    auto manual =
        reminder("m", S::Pending, ReminderSource::Manual, "t", "2026-12-17T08:00:00.000Z");
    auto line = reminderSummaryLine(manual, now);
    EXPECT_EQ(line.text, "Reminder morgen 09:00");
    EXPECT_EQ(line.icon, ReminderIcon::Clock);
    EXPECT_FALSE(line.lane);

    // Text starting with "Ingepland:" swaps the label and the icon; once returned, the line drops
    // the time.
    manual.reminderText = "Ingepland: demo bij klant";
    line = reminderSummaryLine(manual, now);
    EXPECT_EQ(line.text, "In agenda morgen 09:00");
    EXPECT_EQ(line.icon, ReminderIcon::Calendar);
    manual.state = S::Returned;
    EXPECT_EQ(reminderSummaryLine(manual, now).text, "In agenda — terug");

    auto waiting = reminder("a", S::Pending, ReminderSource::Auto, "t", "2026-12-18T08:00:00.000Z");
    waiting.createdAt = "2026-12-16T08:00:00.000Z";
    // The automatic reason is trimmed and then cut: 200 characters between spaces become 140.
    waiting.autoReason = "  " + std::string(200, 'x') + "  ";
    line = reminderSummaryLine(waiting, now);
    EXPECT_EQ(line.text, std::string(140, 'x'));
    EXPECT_EQ(line.lane, (ReminderLane{"nieuw", LaneTone::Ok}));
    // A sent follow-up replaces the reason with the count and the next check time.
    waiting.followUpSentCount = 1;
    line = reminderSummaryLine(waiting, now);
    EXPECT_EQ(line.text, "1× follow-up verstuurd · volgende check vrijdag 09:00");
    EXPECT_EQ(line.icon, ReminderIcon::ReturnArrow);

    struct Lane {
        std::string createdAt;
        ReminderLane lane;
    };
    // The lane comes from the age since createdAt: two days is Ok, three days Warn, seven days
    // Urgent. A creation time after now reads "nieuw".
    for (const auto& c : std::vector<Lane>{
             {"2026-12-14T09:00:00.000+01:00", {"2d", LaneTone::Ok}},
             {"2026-12-13T09:00:00.000+01:00", {"3d open", LaneTone::Warn}},
             {"2026-12-09T09:00:00.000+01:00", {"7d open", LaneTone::Urgent}},
             {"2026-12-20T09:00:00.000+01:00", {"nieuw", LaneTone::Ok}},
         }) {
        SCOPED_TRACE(c.createdAt);
        waiting.createdAt = c.createdAt;
        EXPECT_EQ(reminderSummaryLine(waiting, now).lane, c.lane);
    }
}

} // namespace
} // namespace parvel::reminders
