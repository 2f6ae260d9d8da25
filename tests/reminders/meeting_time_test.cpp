/*
 * Tests findMeetingTime, which reads a meeting from mail text as nothing, a fixed start and end,
 * or a list of preferred weekdays. Expected rows are built with none, fixed and flexible. Each
 * result is first checked for which alternative its variant holds. Then the local start and end
 * texts, or the weekday list, are compared.
 */
#include "reminders/meeting_time.hpp"

#include "amsterdam_time.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace parvel::reminders;
using namespace parvel::reminders::testing;

using FindingMeetingTimes = AmsterdamTime;

namespace {

struct Expected {
    // Weekdays are numbered from Monday as 1: "dinsdag of donderdag" gives 2 and 4.
    enum class Kind { None, Fixed, Flexible } kind;
    std::string start;
    std::string end;
    std::vector<int> weekdays;
};

Expected none() {
    return {Expected::Kind::None, {}, {}, {}};
}
Expected fixed(std::string start, std::string end) {
    return {Expected::Kind::Fixed, std::move(start), std::move(end), {}};
}
Expected flexible(std::vector<int> weekdays) {
    return {Expected::Kind::Flexible, {}, {}, std::move(weekdays)};
}

} // namespace

TEST_F(FindingMeetingTimes, ReadsFixedTimesWeekdayPreferencesOrNothing) {
    const auto now = at("2026-12-15T10:00:00+01:00"); // Tuesday
    // 170 dots between the date and "om 14:30" put the time too far after "12 mei" to be taken, so
    // the meeting starts at 09:00.
    const std::string farTime = "12 mei, aanvang " + std::string(170, '.') + " om 14:30";
    struct Case {
        std::string text;
        Expected expected;
    };
    // A time with no end gets one hour, as in "Morgen om 10:00". Repeated weekdays appear once, in
    // order of first mention, so "Vrijdagmiddag ... maandag ... vrijdag" gives 5 then 1. In the
    // invitation rows, "11am - 12am" ends at 12:00 on the same day. A first line with no date
    // gives nothing, even when "vrijdag" follows on the next line.
    const Case cases[] = {
        {"Kunnen we donderdag om 14:00 tot 15:30 bellen?",
         fixed("2026-12-17T14:00:00.000+01:00", "2026-12-17T15:30:00.000+01:00")},
        // The weekday carries no time of its own, so only the day is a preference.
        {"Kunnen we donderdag van 14:00 tot 15:30 bellen?", flexible({4})},
        {"Past dinsdag of donderdag?", flexible({2, 4})},
        {"Vrijdagmiddag, of anders maandag? Of toch vrijdag.", flexible({5, 1})},
        {"Does Tuesday or Monday work for you?", flexible({2, 1})},
        {"Morgen om 10:00?",
         fixed("2026-12-16T10:00:00.000+01:00", "2026-12-16T11:00:00.000+01:00")},
        // An end not after the start gives an hour.
        {"Morgen om 15:00 tot 14:00",
         fixed("2026-12-16T15:00:00.000+01:00", "2026-12-16T16:00:00.000+01:00")},
        // A price is no time range.
        {"Morgen om 10:00, kosten 35.00 - 40.00 euro",
         fixed("2026-12-16T10:00:00.000+01:00", "2026-12-16T11:00:00.000+01:00")},
        // A date without a time: a time shortly after it, else 09:00; the latest date wins.
        {"Zullen we 12 mei afspreken? Aanvang om 14:30.",
         fixed("2027-05-12T14:30:00.000+02:00", "2027-05-12T15:30:00.000+02:00")},
        {farTime, fixed("2027-05-12T09:00:00.000+02:00", "2027-05-12T10:00:00.000+02:00")},
        {"Overleg op 3 mei of 10 mei",
         fixed("2027-05-10T09:00:00.000+02:00", "2027-05-10T10:00:00.000+02:00")},
        {"Overleg 20/12 van 13.00 tot 14.15 uur",
         fixed("2026-12-20T13:00:00.000+01:00", "2026-12-20T14:15:00.000+01:00")},
        // Dates that end an offer, and promotions naming a weekday.
        {"Actie geldig tot 12 mei", none()},
        {"Aanbieding: 20% korting tot en met 3/1", none()},
        {"Alleen deze vrijdag: 20% korting op alles!", none()},
        {"Korting besproken. Wanneer kan je vrijdag langskomen?", flexible({5})},
        // A calendar invitation: only its first line counts.
        {"Uitnodiging: Overleg 16 dec 2026 10:00 - 11:00\nAgenda: morgen om 15:00 bespreken",
         fixed("2026-12-16T10:00:00.000+01:00", "2026-12-16T11:00:00.000+01:00")},
        {"Invitation: Sync 17 dec 2026 12pm - 1pm (CET)\nDial in at 09:00",
         fixed("2026-12-17T12:00:00.000+01:00", "2026-12-17T13:00:00.000+01:00")},
        {"Invitation: Sync 17 dec 2026 11am - 12am\nNotes",
         fixed("2026-12-17T11:00:00.000+01:00", "2026-12-17T12:00:00.000+01:00")},
        {"Uitnodiging: Overleg @ 2pm - 3pm\nvrijdag", none()},
        // Daylight-saving Sunday keeps the written times.
        {"Zondag 28 maart om 10:00 tot 11:00",
         fixed("2027-03-28T10:00:00.000+02:00", "2027-03-28T11:00:00.000+02:00")},
        {"Geen afspraak nodig.", none()},
        {"", none()},
    };
    for (const auto& c : cases) {
        const auto result = findMeetingTime(c.text, now);
        // A row expecting a time stops at ASSERT when there is no result, or when the variant
        // holds the other alternative. Fields are read only after both checks pass.
        switch (c.expected.kind) {
        case Expected::Kind::None:
            EXPECT_FALSE(result) << c.text;
            break;
        case Expected::Kind::Fixed: {
            ASSERT_TRUE(result) << c.text;
            const auto* f = std::get_if<FixedMeetingTime>(&*result);
            ASSERT_NE(f, nullptr) << c.text;
            EXPECT_EQ(local(f->start), c.expected.start) << c.text;
            EXPECT_EQ(local(f->end), c.expected.end) << c.text;
            break;
        }
        case Expected::Kind::Flexible: {
            ASSERT_TRUE(result) << c.text;
            const auto* f = std::get_if<FlexibleMeetingTime>(&*result);
            ASSERT_NE(f, nullptr) << c.text;
            EXPECT_EQ(f->preferredWeekdays, c.expected.weekdays) << c.text;
            break;
        }
        }
    }
}
