/*
 * Tests the conversion between wall-clock fields and moments under Amsterdam time, and back to
 * local calendar fields with the weekday. fromWallClock must roll out-of-range fields over into
 * the next unit and move a time in the skipped hour forward. For the year 0, the year 10000 and a
 * day count of 10^11, it must give no moment.
 */
#include "reminders/local_time.hpp"

#include "amsterdam_time.hpp"

#include <gtest/gtest.h>

using namespace parvel::reminders;
using namespace parvel::reminders::testing;

using LocalTime = AmsterdamTime;

TEST_F(LocalTime, WallClockFieldsRollOverAndKeepTheWrittenTimeAcrossDaylightSaving) {
    struct Case {
        WallClock clock;
        const char* expected; // empty: no moment
    };
    // Worked rollovers: day 59 of January is 28 February, and month 14 of 2026 is February 2027.
    // Hour 24 and minute 60 both carry into the next day. The seventh field is milliseconds, so
    // 1500 gives one and a half seconds.
    const Case cases[] = {
        {{2026, 3, 29, 10, 0}, "2026-03-29T10:00:00.000+02:00"},     // first summer day
        {{2026, 3, 28, 10, 0}, "2026-03-28T10:00:00.000+01:00"},     // last winter day
        {{2026, 10, 25, 9, 30}, "2026-10-25T09:30:00.000+01:00"},    // back to winter
        {{2026, 3, 29, 2, 30}, "2026-03-29T03:30:00.000+02:00"},     // skipped hour moves on
        {{2026, 4, 31, 9, 0}, "2026-05-01T09:00:00.000+02:00"},      // 31 April
        {{2026, 1, 31 + 28, 9, 0}, "2026-02-28T09:00:00.000+01:00"}, // day past month end
        {{2026, 12, 31, 24, 0}, "2027-01-01T00:00:00.000+01:00"},    // hour 24 at year end
        {{2026, 12, 31, 23, 60}, "2027-01-01T00:00:00.000+01:00"},   // minute 60
        {{2026, 14, 1, 9, 0}, "2027-02-01T09:00:00.000+01:00"},      // month 14
        {{2028, 2, 29, 9, 0}, "2028-02-29T09:00:00.000+01:00"},      // leap day
        {{2027, 2, 29, 9, 0}, "2027-03-01T09:00:00.000+01:00"},      // no leap day
        {{2026, 1, 1, 0, 0, 0, 1500}, "2026-01-01T00:00:01.500+01:00"},
        {{10000, 1, 1, 0, 0}, ""},
        {{2026, 1, 100'000'000'000LL, 0, 0}, ""},
        {{0, 1, 1, 0, 0}, ""},
    };
    for (const auto& c : cases) {
        const auto moment = fromWallClock(c.clock);
        if (*c.expected == '\0') {
            EXPECT_FALSE(moment) << c.clock.year << "-" << c.clock.day;
            continue;
        }
        ASSERT_TRUE(moment) << c.expected;
        EXPECT_EQ(local(*moment), c.expected);
        // The moment must also equal the one parsed from the expected text, so the text and the
        // instant agree.
        EXPECT_EQ(*moment, at(c.expected));
    }
}

TEST_F(LocalTime, ReadsTheLocalCalendarAndWeekday) {
    // 23:30 UTC on New Year's Eve is 00:30 on 1 January 2027 locally, a Friday, and the
    // milliseconds are carried along.
    const auto l = toLocalDateTime(at("2026-12-31T23:30:00.250Z")); // already 2027 in Amsterdam
    EXPECT_EQ(l.year, 2027);
    EXPECT_EQ(l.month, 1);
    EXPECT_EQ(l.day, 1);
    EXPECT_EQ(l.hour, 0);
    EXPECT_EQ(l.millisecond, 250);
    EXPECT_EQ(l.weekday, Weekday::Friday);
    // Days are compared on the Amsterdam calendar. 00:30 in winter time and 23:30 in summer time
    // on the 29th are one day. 23:30Z on the 29th is already 01:30 on the 30th locally.
    EXPECT_TRUE(sameLocalDay(at("2026-03-29T00:30:00+01:00"), at("2026-03-29T23:30:00+02:00")));
    EXPECT_FALSE(sameLocalDay(at("2026-03-29T23:30:00Z"), at("2026-03-29T20:00:00Z")));
}
