// Free 30-minute slots in Amsterdam time: work hours and days, busy blocks, preferred weekdays,
// the invitation's own slot, and a week with the daylight-saving change.
#include "calendar/free_slot_card.hpp"
#include "calendar/free_slots.hpp"
#include "core/manual_scheduler.hpp"
#include "tests/reminders/amsterdam_time.hpp"

#include <gtest/gtest.h>

namespace parvel::calendar {
namespace {

using reminders::testing::at;
using reminders::testing::local;

// Builds an incoming mail whose body text is what findFreeSlots reads for the request.
mail::Mail asking(std::string text) {
    mail::Mail m;
    m.subject = "Afspraak";
    m.bodyText = std::move(text);
    m.from.email = "pieter@noord.nl";
    return m;
}

// Times are given as Amsterdam-local strings and stored as UTC ISO strings. The id is derived from
// the start.
CalendarEvent busy(const std::string& start, const std::string& end, bool allDay = false) {
    CalendarEvent e;
    e.id = "busy-" + start;
    e.title = "Bezet";
    e.startAt = core::toIsoString(at(start));
    e.endAt = core::toIsoString(at(end));
    e.allDay = allDay;
    return e;
}

// Slot starts are rendered back to Amsterdam local time so the offset (+01:00 or +02:00) shows.
std::vector<std::string> starts(const FreeSlotResult& result) {
    std::vector<std::string> out;
    for (const auto& s : result.slots)
        out.push_back(local(s.start));
    return out;
}

// Workdays are 1–5 (Monday to Friday) and work hours run from 9 to 18.
class FreeSlots : public reminders::testing::AmsterdamTime {
protected:
    WorkWeek week{{1, 2, 3, 4, 5}, 9, 18};
};

// Now is past 18:00, so the search starts on Thursday. Thursday is busy until 12:00. On Friday the
// 10:10–10:30 gap is too short, so the first slot is 11:00. The all-day Monday event does not
// block 09:00. The mail names Thursday, Friday and Monday, so Tuesday and Wednesday are skipped
// and the fourth slot is Thursday the 24th.
TEST_F(FreeSlots, OnePerWorkingDayAfterTheBusyBlocks) {
    const auto now = at("2026-12-16T20:10:00.000+01:00"); // Wednesday evening
    const auto mail = asking("Kunnen we deze of volgende week afspreken? Wanneer kan jij?"
                             " donderdag, vrijdag of maandag");
    const std::vector<CalendarEvent> agenda = {
        busy("2026-12-17T09:00:00.000+01:00", "2026-12-17T12:00:00.000+01:00"),
        // back to back with a gap too small for a slot, then a block that ends off the half hour
        busy("2026-12-18T08:00:00.000+01:00", "2026-12-18T10:10:00.000+01:00"),
        busy("2026-12-18T10:30:00.000+01:00", "2026-12-18T11:00:00.000+01:00"),
        // all-day events never block
        busy("2026-12-21T01:00:00.000+01:00", "2026-12-22T01:00:00.000+01:00", true),
    };
    const auto result = findFreeSlots(true, &mail, agenda, now, week);
    EXPECT_TRUE(result.ready);
    EXPECT_EQ(starts(result), (std::vector<std::string>{
                                  "2026-12-17T12:00:00.000+01:00",
                                  "2026-12-18T11:00:00.000+01:00",
                                  "2026-12-21T09:00:00.000+01:00",
                                  "2026-12-24T09:00:00.000+01:00",
                              }));
    ASSERT_FALSE(result.slots.empty());
    // The full label pairs the weekday name with the 30-minute span.
    EXPECT_EQ(result.slots[0].fullLabel, "donderdag 12:00 – 12:30");
    EXPECT_EQ(result.dayKey, "2026-12-16");
    ASSERT_TRUE(result.range);
    EXPECT_EQ(local(result.range->start), "2026-12-16T00:00:00.000+01:00");
    EXPECT_EQ(local(result.range->end), "2027-01-01T23:59:59.999+01:00"); // 16 days: preferences
}

// Saturday is not a workday, so every workday counts. It is 08:00, before hours, so today at 09:00
// is the first slot.
TEST_F(FreeSlots, PreferencesOutsideTheWorkdaysAreIgnored) {
    const auto now = at("2026-12-16T08:00:00.000+01:00");
    const auto mail = asking("Kunnen we zaterdag afspreken?");
    const auto result = findFreeSlots(true, &mail, {}, now, week);
    EXPECT_EQ(starts(result), (std::vector<std::string>{
                                  "2026-12-16T09:00:00.000+01:00",
                                  "2026-12-17T09:00:00.000+01:00",
                                  "2026-12-18T09:00:00.000+01:00",
                                  "2026-12-21T09:00:00.000+01:00",
                              }));
    EXPECT_EQ(local(result.range->end), "2026-12-24T23:59:59.999+01:00"); // 8 days
}

TEST_F(FreeSlots, LateAfternoonAndWorkHoursEdges) {
    // 17:20 + 30 minutes rounds to 18:00, the end hour: the next day. Missing hours read 9-17.
    const auto now = at("2026-12-17T17:20:00.000+01:00");
    const auto mail = asking("Kunnen we vrijdag afspreken?");
    // Both hours are unset here.
    WorkWeek missing{{1, 2, 3, 4, 5}, std::nullopt, std::nullopt};
    const std::vector<CalendarEvent> agenda = {
        busy("2026-12-18T09:00:00.000+01:00", "2026-12-18T16:45:00.000+01:00")};
    // 16:45 rounds to 17:00; 17:00-17:30 ends after 17:00, so the next Friday.
    EXPECT_EQ(starts(findFreeSlots(true, &mail, agenda, now, missing)),
              (std::vector<std::string>{"2026-12-25T09:00:00.000+01:00"}));
}

// The clocks change on Sunday 28 March. Friday the 26th is a workday but not a preferred one, and
// the later slots already carry +02:00.
TEST_F(FreeSlots, AcrossTheSpringDaylightSavingChange) {
    const auto now = at("2027-03-26T16:00:00.000+01:00"); // Friday before the change
    const auto mail = asking("Kunnen we maandag of dinsdag afspreken?");
    const std::vector<CalendarEvent> agenda = {
        busy("2027-03-29T09:00:00.000+02:00", "2027-03-29T10:00:00.000+02:00")};
    EXPECT_EQ(starts(findFreeSlots(true, &mail, agenda, now, week)),
              (std::vector<std::string>{
                  "2027-03-29T10:00:00.000+02:00",
                  "2027-03-30T09:00:00.000+02:00",
                  "2027-04-05T09:00:00.000+02:00",
                  "2027-04-06T09:00:00.000+02:00",
              }));
}

// The body names a date and time, so only that slot is offered. It is flagged as busy because the
// 14:30 block overlaps it.
TEST_F(FreeSlots, TheInvitationsOwnTime) {
    const auto now = at("2026-12-16T10:00:00.000+01:00");
    const auto invite = asking("Uitnodiging voor het overleg op 18-12-2026 van 14:00 tot 15:00.");
    const std::vector<CalendarEvent> agenda = {
        busy("2026-12-18T14:30:00.000+01:00", "2026-12-18T16:00:00.000+01:00"),
        busy("2026-12-19T14:30:00.000+01:00", "2026-12-19T16:00:00.000+01:00")};
    const auto result = findFreeSlots(true, &invite, agenda, now, week);
    ASSERT_EQ(result.slots.size(), 1u);
    EXPECT_TRUE(result.slots[0].isFixedInvitation);
    EXPECT_TRUE(result.slots[0].isBusyAtSlot);
    EXPECT_EQ(result.slots[0].timeLabel, "14:00 – 15:00");
    // The block on the 19th falls outside the invitation's day and is left out.
    EXPECT_EQ(result.events.size(), 1u); // only the invitation's day
    EXPECT_EQ(local(result.range->start), "2026-12-18T00:00:00.000+01:00");

    // The invitation's date lies before now, so nothing is offered.
    const auto yesterday =
        asking("Uitnodiging voor het overleg op 15-12-2026 van 14:00 tot 15:00.");
    EXPECT_TRUE(findFreeSlots(true, &yesterday, agenda, now, week).slots.empty());
}

// Disabled means not ready. No mail, or a mail without a request, gives no slots, and in the
// latter case no range either.
TEST_F(FreeSlots, NothingWhenDisabledOrNoRequest) {
    const auto now = at("2026-12-16T10:00:00.000+01:00");
    const auto mail = asking("Kunnen we vrijdag afspreken?");
    EXPECT_FALSE(findFreeSlots(false, &mail, {}, now, week).ready);
    EXPECT_TRUE(findFreeSlots(true, nullptr, {}, now, week).slots.empty());
    const auto thanks = asking("Dank je wel!");
    const auto result = findFreeSlots(true, &thanks, {}, now, week);
    EXPECT_TRUE(result.slots.empty());
    EXPECT_FALSE(result.range);
}

// The user's address is passed in lower case while the sender's has capitals, so the match on it
// must ignore case.
TEST_F(FreeSlots, TheCardAnswersTheLatestIncomingRequest) {
    const auto now = at("2026-12-16T10:00:00.000+01:00");
    auto theirs = asking("Kunnen we vrijdag afspreken?");
    auto mine = asking("Ik kijk even.");
    mine.from.email = "Sanne@Jansen.nl";
    const std::vector<mail::Mail> thread = {theirs, mine};
    // The user's reply is not a request, so the earlier incoming request is chosen.
    EXPECT_EQ(freeSlotCardMail(thread, "sanne@jansen.nl", now), &thread[0]);
    const std::vector<mail::Mail> thanks = {asking("Dank je!"), mine};
    // With no request anywhere in the thread, there is no mail to answer.
    EXPECT_EQ(freeSlotCardMail(thanks, "sanne@jansen.nl", now), nullptr);
    auto myRequest = asking("Kunnen we donderdag afspreken?");
    myRequest.from.email = "sanne@jansen.nl";
    const std::vector<mail::Mail> mineLast = {asking("Dank je!"), myRequest};
    // A request sent by the user is still picked when it is the latest mail.
    EXPECT_EQ(freeSlotCardMail(mineLast, "sanne@jansen.nl", now), &mineLast[1]);
}

TEST_F(FreeSlots, TheInvitationCardShowsTheDayWithItsBusyBars) {
    const auto now = at("2026-12-16T10:00:00.000+01:00");
    const auto invite = asking("Uitnodiging voor het overleg op 18-12-2026 van 14:00 tot 15:00.");
    auto meeting = busy("2026-12-18T14:30:00.000+01:00", "2026-12-18T16:00:00.000+01:00");
    meeting.color = "#f97316";
    const auto result = findFreeSlots(true, &invite, {meeting}, now, week);
    const auto card = freeSlotCard(result, now);
    EXPECT_EQ(card.header, "Uitgenodigde dag in je agenda");
    EXPECT_FALSE(card.legend.empty());
    ASSERT_EQ(card.days.size(), 1u);
    const auto& day = card.days[0];
    EXPECT_EQ(day.longDate, "vrijdag 18 december");
    // The hint names the invited time, which overlaps the 14:30 block.
    EXPECT_EQ(day.hint, "Bezet 14:00–15:00");
    ASSERT_EQ(day.bars.size(), 1u);
    EXPECT_EQ(day.bars[0].tooltip, "Bezet · 14:30–16:00");
    // The bar starts 7.5 hours into a 14-hour axis, so the axis begins 7.5 hours before 14:30.
    EXPECT_DOUBLE_EQ(day.bars[0].leftPercent, 7.5 / 14 * 100);
    EXPECT_EQ(day.marker.tooltip, "Voorgestelde tijd uit de mail: 14:00–15:00");

    // Once the slot has begun, the card has nothing left to propose.
    EXPECT_TRUE(freeSlotCard(result, at("2026-12-18T14:05:00.000+01:00")).days.empty());
}

TEST_F(FreeSlots, TheDayKeyChangesAfterMidnight) {
    // The watch starts 30 seconds before midnight.
    core::ManualScheduler scheduler(at("2026-12-16T23:59:30.000+01:00"));
    std::vector<std::string> days;
    DayKeyWatch watch(scheduler, [&](const std::string& key) { days.push_back(key); });
    EXPECT_EQ(watch.dayKey(), "2026-12-16");
    // After 59 s the clock reads 00:00:29 and nothing has been reported yet. The new day is
    // reported at the 60 s mark.
    scheduler.advance(core::Millis{59'000});
    EXPECT_TRUE(days.empty());
    scheduler.advance(core::Millis{1'000});
    EXPECT_EQ(days, std::vector<std::string>{"2026-12-17"});
    // Ten more minutes within the same day bring no further report.
    scheduler.advance(core::Millis{10 * 60'000});
    EXPECT_EQ(days.size(), 1u);
}

} // namespace
} // namespace parvel::calendar
