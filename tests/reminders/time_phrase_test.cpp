#include "reminders/time_phrase.hpp"

#include "amsterdam_time.hpp"

#include <gtest/gtest.h>

#include <string>

using namespace parvel::reminders;
using namespace parvel::reminders::testing;

using TimePhraseParsing = AmsterdamTime;

namespace {
// Reference moments (Amsterdam).
const char* const kMonday = "2026-03-23T10:15:30.250+01:00";
const char* const kTuesdayEvening = "2026-12-15T18:00:00+01:00";
const char* const kSaturdayBeforeSummer = "2026-03-28T10:00:00+01:00";
const char* const kTuesdayBeforeWinter = "2026-10-20T09:00:00+02:00";
const char* const kNewYearsEve = "2026-12-31T10:00:00+01:00"; // a Thursday
} // namespace

TEST_F(TimePhraseParsing, ResolvesEachRuleWithItsConfidence) {
    struct Case {
        const char* phrase;
        const char* now;
        const char* expected;
        const char* rule;
        int confidence;
    };
    const Case cases[] = {
        // Shorthand keeps the reference's seconds; days keep the wall-clock time.
        {"2d", kMonday, "2026-03-25T10:15:30.250+01:00", "shorthand", 95},
        {"2 d", kMonday, "2026-03-25T10:15:30.250+01:00", "shorthand", 95},
        {" 2D ", kMonday, "2026-03-25T10:15:30.250+01:00", "shorthand", 95},
        {"90min", kMonday, "2026-03-23T11:45:30.250+01:00", "shorthand", 95},
        {"45m", kMonday, "2026-03-23T11:00:30.250+01:00", "shorthand", 95},
        {"90m", kMonday, "2026-03-23T11:45:30.250+01:00", "shorthand", 95}, // as minutes
        {"3h", kMonday, "2026-03-23T13:15:30.250+01:00", "shorthand", 95},
        {"3u", kMonday, "2026-03-23T13:15:30.250+01:00", "shorthand", 95},
        {"1w", kMonday, "2026-03-30T10:15:30.250+02:00", "shorthand", 95}, // across summer time
        {"0d", kMonday, "2026-03-23T10:15:30.250+01:00", "shorthand", 95},
        {"3mo", "2026-01-31T10:00:00+01:00", "2026-05-01T10:00:00.000+02:00", "shorthand", 95},
        {"1maand", "2026-01-31T10:00:00+01:00", "2026-03-03T10:00:00.000+01:00", "shorthand", 95},
        {"1mo", "2028-01-31T10:00:00+01:00", "2028-03-02T10:00:00.000+01:00", "shorthand", 95},
        {"12mo", "2028-02-29T10:00:00+01:00", "2029-03-01T10:00:00.000+01:00", "shorthand", 95},
        {"1d", kSaturdayBeforeSummer, "2026-03-29T10:00:00.000+02:00", "shorthand", 95},
        {"1w", kTuesdayBeforeWinter, "2026-10-27T09:00:00.000+01:00", "shorthand", 95},
        // Hours are elapsed time: two hours after 01:30 on the night the clock jumps.
        {"2h", "2026-03-29T01:30:00+01:00", "2026-03-29T04:30:00.000+02:00", "shorthand", 95},
        // Keywords.
        {"morgen", kTuesdayEvening, "2026-12-16T09:00:00.000+01:00", "keyword", 90},
        {"Morgen", kSaturdayBeforeSummer, "2026-03-29T09:00:00.000+02:00", "keyword", 90},
        {"overmorgen", kTuesdayEvening, "2026-12-17T09:00:00.000+01:00", "keyword", 90},
        {"vandaag", kTuesdayEvening, "2026-12-15T17:00:00.000+01:00", "keyword", 90}, // past
        {"vanavond", kTuesdayEvening, "2026-12-15T19:00:00.000+01:00", "keyword", 90},
        {"morgen", kNewYearsEve, "2027-01-01T09:00:00.000+01:00", "keyword", 90},
        {"volgende week", "2026-12-13T12:00:00+01:00", "2026-12-14T09:00:00.000+01:00", "keyword",
         90},
        {"volgende week", "2026-12-14T12:00:00+01:00", "2026-12-21T09:00:00.000+01:00", "keyword",
         90},
        {"volgende week", kNewYearsEve, "2027-01-04T09:00:00.000+01:00", "keyword", 90},
        {"weekend", "2026-12-19T08:00:00+01:00", "2026-12-26T09:00:00.000+01:00", "keyword", 90},
        {"weekend", kTuesdayEvening, "2026-12-19T09:00:00.000+01:00", "keyword", 90},
        {"vrijdag", "2026-12-18T08:00:00+01:00", "2026-12-25T09:00:00.000+01:00", "keyword", 90},
        {"zondag", kSaturdayBeforeSummer, "2026-03-29T09:00:00.000+02:00", "keyword", 90},
        // A weekday or day keyword with a time.
        {"vrijdag 9u30", kTuesdayEvening, "2026-12-18T09:30:00.000+01:00", "weekday+time", 88},
        {"vr 9:30", kTuesdayEvening, "2026-12-18T09:30:00.000+01:00", "weekday+time", 88},
        {"vri 9u", kTuesdayEvening, "2026-12-18T09:00:00.000+01:00", "weekday+time", 88},
        {"vrijdag 14 uur", kTuesdayEvening, "2026-12-18T14:00:00.000+01:00", "weekday+time", 88},
        {"vrijdag 14uur", kTuesdayEvening, "2026-12-18T14:00:00.000+01:00", "weekday+time", 88},
        {"di 14", kTuesdayEvening, "2026-12-22T14:00:00.000+01:00", "weekday+time", 88},
        {"za 24:00", kTuesdayEvening, "2026-12-20T00:00:00.000+01:00", "weekday+time", 88},
        {"zo 9:60", kTuesdayEvening, "2026-12-20T10:00:00.000+01:00", "weekday+time", 88},
        {"zo 10:00", kSaturdayBeforeSummer, "2026-03-29T10:00:00.000+02:00", "weekday+time", 88},
        {"morgen 9u", kTuesdayEvening, "2026-12-16T09:00:00.000+01:00", "weekday+time", 88},
        {"vandaag 14 uur", kTuesdayEvening, "2026-12-15T14:00:00.000+01:00", "weekday+time", 88},
        {"volgende week 10:30", kTuesdayEvening, "2026-12-21T10:30:00.000+01:00", "weekday+time",
         88},
        // Dates with "om" and a time; passed dates move a year on.
        {"15 maart om 10:30", "2026-03-15T10:31:00+01:00", "2027-03-15T10:30:00.000+01:00",
         "absolute+om-time", 94},
        {"15 maart om 10.30", "2026-03-15T10:29:00+01:00", "2026-03-15T10:30:00.000+01:00",
         "absolute+om-time", 94},
        {"1 april om 9:00", kMonday, "2026-04-01T09:00:00.000+02:00", "absolute+om-time", 94},
        // Dates.
        {"15 maart 2025", kMonday, "2025-03-15T09:00:00.000+01:00", "absolute", 92},
        {"15 maart", kMonday, "2027-03-15T09:00:00.000+01:00", "absolute", 92},
        {"15 mrt", "2026-03-14T10:00:00+01:00", "2026-03-15T09:00:00.000+01:00", "absolute", 92},
        {"31 april", kMonday, "2026-05-01T09:00:00.000+02:00", "absolute", 92},
        {"29 feb", "2027-01-10T10:00:00+01:00", "2027-03-01T09:00:00.000+01:00", "absolute", 92},
        {"29 februari 2028", kMonday, "2028-02-29T09:00:00.000+01:00", "absolute", 92},
        {"1 januari", kNewYearsEve, "2027-01-01T09:00:00.000+01:00", "absolute", 92},
        // Numeric dates: day first, short years in this century, a time or ignored rest.
        {"15/4", kTuesdayEvening, "2027-04-15T09:00:00.000+02:00", "numeric", 90},
        {"15/4", kMonday, "2026-04-15T09:00:00.000+02:00", "numeric", 90},
        {"15/4/26 14u", kTuesdayEvening, "2026-04-15T14:00:00.000+02:00", "numeric", 90},
        {"15/4/2026 later", kMonday, "2026-04-15T09:00:00.000+02:00", "numeric", 90},
        {"15-4-2026 9:30", kMonday, "2026-04-15T09:30:00.000+02:00", "numeric", 90},
        {"15/4 om 14:00", kMonday, "2026-04-15T14:00:00.000+02:00", "numeric", 90},
        {"31/2", "2026-01-10T10:00:00+01:00", "2026-03-03T09:00:00.000+01:00", "numeric", 90},
        {"29/2/2028", kMonday, "2028-02-29T09:00:00.000+01:00", "numeric", 90},
        {"31/12", kNewYearsEve, "2027-12-31T09:00:00.000+01:00", "numeric", 90},
        {"31/12 18:00", kNewYearsEve, "2026-12-31T18:00:00.000+01:00", "numeric", 90},
    };
    for (const auto& c : cases) {
        const auto result = parseTimePhrase(c.phrase, at(c.now));
        ASSERT_TRUE(result.ok()) << c.phrase << ": " << result.error;
        EXPECT_EQ(local(result.phrase->date), c.expected) << c.phrase << " at " << c.now;
        EXPECT_EQ(timePhraseRuleName(result.phrase->rule), c.rule) << c.phrase;
        EXPECT_EQ(result.phrase->confidence, c.confidence) << c.phrase;
        EXPECT_FALSE(result.phrase->needsConfirmation);
    }
}

TEST_F(TimePhraseParsing, TheNextWeekdayIsAlwaysAfterTodayAndWithinAWeek) {
    const char* const names[] = {"zondag",    "maandag", "dinsdag", "woensdag",
                                 "donderdag", "vrijdag", "zaterdag"};
    // Sunday 13 December to Saturday 19 December 2026, each in turn as today.
    for (int today = 0; today < 7; ++today) {
        const auto now = at("2026-12-" + std::to_string(13 + today) + "T12:00:00+01:00");
        for (int target = 0; target < 7; ++target) {
            const auto result = parseTimePhrase(names[target], now);
            ASSERT_TRUE(result.ok());
            const auto l = toLocalDateTime(result.phrase->date);
            const int ahead = l.day - (13 + today);
            EXPECT_EQ(static_cast<int>(l.weekday), target) << names[target];
            EXPECT_GE(ahead, 1) << names[target] << " on day " << today;
            EXPECT_LE(ahead, 7) << names[target] << " on day " << today;
            EXPECT_EQ(l.hour, 9);
        }
    }
}

TEST_F(TimePhraseParsing, GivesTheDutchErrorTexts) {
    struct Case {
        const char* phrase;
        std::string_view error;
    };
    const Case cases[] = {
        {"", kEmptyPhraseError},
        {"   ", kEmptyPhraseError},
        {"\u00A0\t\n", kEmptyPhraseError},
        {"vr 9.30", kUnparsedPhraseError}, // a dotted time is not read after an abbreviation
        {"15 sept", kUnparsedPhraseError},
        {"32 maart", kUnparsedPhraseError},
        {"0 mei", kUnparsedPhraseError},
        {"15 maart om 24:00", kUnparsedPhraseError},
        {"15 maart om 10:60", kUnparsedPhraseError},
        {"15/13", kUnparsedPhraseError},
        {"0/4", kUnparsedPhraseError},
        {"vrijdag 930", kUnparsedPhraseError},
        {"2d extra", kUnparsedPhraseError},
        {"volgende maand", kUnparsedPhraseError},
        // Numbers too large for any calendar are refused instead of wrapping around.
        {"99999999999999999999d", kUnparsedPhraseError},
        {"999999999d", kUnparsedPhraseError},
        {"99999999mo", kUnparsedPhraseError},
        {"999999999999h", kUnparsedPhraseError},
    };
    for (const auto& c : cases) {
        const auto result = parseTimePhrase(c.phrase, at(kMonday));
        EXPECT_FALSE(result.ok()) << c.phrase;
        EXPECT_EQ(result.error, c.error) << c.phrase;
    }
    EXPECT_EQ(kUnparsedPhraseError,
              "Niet geparseerd — typ bijvoorbeeld \"2d\", \"morgen 9u\" of \"vrijdag 14:00\".");
}
