// The everyday forms of parseTimePhrase, each against a fixed clock; the week of the change to
// summer time (Sunday 29 March 2026, 02:00 → 03:00) shows which forms keep the wall-clock time.
#include "reminders/find_time_phrases.hpp"
#include "reminders/time_phrase.hpp"

#include "amsterdam_time.hpp"

#include <gtest/gtest.h>

#include <string>

using namespace parvel::reminders;
using namespace parvel::reminders::testing;

using EverydayPhrases = AmsterdamTime;

namespace {

// kTuesdayMorning carries 30 seconds so the rows show which forms keep them. Amounts from now keep
// the :30, while clock times fall to :00.
const char* const kTuesdayMorning = "2026-12-15T10:15:30+01:00";
const char* const kTuesdayEvening = "2026-12-15T20:00:00+01:00";
// The Saturday before summer time starts on Sunday 29 March 2026, in the morning and late at
// night. A next-day or next-hour result from these clocks crosses the change.
const char* const kSaturdayBeforeSummer = "2026-03-28T10:00:00+01:00";
const char* const kSaturdayNight = "2026-03-28T23:00:00+01:00";
// Sunday 20 December: "dit weekend" then resolves to that same Sunday, and "volgende week maandag"
// to the very next day.
const char* const kSunday = "2026-12-20T12:00:00+01:00";

// One row holds the phrase, the clock it is read against, the expected local text with
// milliseconds and offset, and the name of the rule that must produce it.
struct Case {
    const char* phrase;
    const char* now;
    const char* expected;
    const char* rule;
};

// ASSERT returns from this void helper, so one failed parse skips all later rows. A wrong date or
// rule name is only reported, and the loop goes on.
void expectAll(const std::vector<Case>& cases) {
    for (const auto& c : cases) {
        const auto result = parseTimePhrase(c.phrase, at(c.now));
        ASSERT_TRUE(result.ok()) << c.phrase << ": " << result.error;
        // Comparing text made by local() checks the offset, +01:00 or +02:00, along with the
        // wall-clock fields.
        EXPECT_EQ(local(result.phrase->date), c.expected) << c.phrase << " at " << c.now;
        EXPECT_EQ(timePhraseRuleName(result.phrase->rule), c.rule) << c.phrase;
    }
}

} // namespace

// A time with no day takes today if it is still ahead of 10:15, else tomorrow: "9:05" has passed
// and lands on Wednesday. In these rows, bare hours 2 to 4 read as afternoon ("om 2 uur" is
// 14:00), while 7 and 8 stay morning and so move to tomorrow. "tien voor half vier" is 15:30 less
// ten minutes, giving 15:20. "'s nachts" and "in de ochtend" keep the early hour, as in "half vier
// 's nachts", which is 03:30 tomorrow.
TEST_F(EverydayPhrases, ABareTimeIsTheNextSuchMomentInWorkingHours) {
    expectAll({
        {"14:15", kTuesdayMorning, "2026-12-15T14:15:00.000+01:00", "weekday+time"},
        {"9:05", kTuesdayMorning, "2026-12-16T09:05:00.000+01:00", "weekday+time"},
        {"om 10.30", kTuesdayMorning, "2026-12-15T10:30:00.000+01:00", "weekday+time"},
        {"15 uur", kTuesdayMorning, "2026-12-15T15:00:00.000+01:00", "weekday+time"},
        {"om 2 uur", kTuesdayMorning, "2026-12-15T14:00:00.000+01:00", "weekday+time"},
        {"om 8 uur", kTuesdayMorning, "2026-12-16T08:00:00.000+01:00", "weekday+time"},
        {"17u10", kTuesdayMorning, "2026-12-15T17:10:00.000+01:00", "weekday+time"},
        {"17h10", kTuesdayMorning, "2026-12-15T17:10:00.000+01:00", "weekday+time"},
        {"om 7", kTuesdayMorning, "2026-12-16T07:00:00.000+01:00", "weekday+time"},
        {"half vier", kTuesdayMorning, "2026-12-15T15:30:00.000+01:00", "weekday+time"},
        {"om half 4", kTuesdayMorning, "2026-12-15T15:30:00.000+01:00", "weekday+time"},
        {"half vier 's nachts", kTuesdayMorning, "2026-12-16T03:30:00.000+01:00", "weekday+time"},
        {"kwart over drie", kTuesdayMorning, "2026-12-15T15:15:00.000+01:00", "weekday+time"},
        {"kwart voor 12", kTuesdayMorning, "2026-12-15T11:45:00.000+01:00", "weekday+time"},
        {"tien voor half vier", kTuesdayMorning, "2026-12-15T15:20:00.000+01:00", "weekday+time"},
        {"20 over 3", kTuesdayMorning, "2026-12-15T15:20:00.000+01:00", "weekday+time"},
        {"rond drie uur", kTuesdayMorning, "2026-12-15T15:00:00.000+01:00", "weekday+time"},
        {"8 uur 's avonds", kTuesdayMorning, "2026-12-15T20:00:00.000+01:00", "weekday+time"},
        {"4 uur in de ochtend", kTuesdayMorning, "2026-12-16T04:00:00.000+01:00", "weekday+time"},
        {"14 uur 15", kTuesdayMorning, "2026-12-15T14:15:00.000+01:00", "weekday+time"},
        {"middernacht", kTuesdayMorning, "2026-12-16T00:00:00.000+01:00", "weekday+time"},
        // The night of the change: 02:30 does not exist and is read forward.
        {"om 2:30", kSaturdayNight, "2026-03-29T03:30:00.000+02:00", "weekday+time"},
    });
}

// Minutes and hours are added to the exact clock, seconds included: "over anderhalf uur" at
// 10:15:30 gives 11:45:30. Days, weeks and months move the calendar date and keep the time, so
// "over 2 maanden" turns 15 December into 15 February 2027 at 10:15:30.
TEST_F(EverydayPhrases, AnAmountFromNowCountsMinutesAndHoursAndKeepsTheTimeForDays) {
    expectAll({
        {"over een uur", kTuesdayMorning, "2026-12-15T11:15:30.000+01:00", "shorthand"},
        {"in 2 minuten", kTuesdayMorning, "2026-12-15T10:17:30.000+01:00", "shorthand"},
        {"binnen 2 uur", kTuesdayMorning, "2026-12-15T12:15:30.000+01:00", "shorthand"},
        {"over een kwartier", kTuesdayMorning, "2026-12-15T10:30:30.000+01:00", "shorthand"},
        {"over anderhalf uur", kTuesdayMorning, "2026-12-15T11:45:30.000+01:00", "shorthand"},
        {"in 2,5 uur", kTuesdayMorning, "2026-12-15T12:45:30.000+01:00", "shorthand"},
        {"over een half uur", kTuesdayMorning, "2026-12-15T10:45:30.000+01:00", "shorthand"},
        {"over 7 dagen", kTuesdayMorning, "2026-12-22T10:15:30.000+01:00", "shorthand"},
        {"over een week", kTuesdayMorning, "2026-12-22T10:15:30.000+01:00", "shorthand"},
        {"over 2 maanden", kTuesdayMorning, "2027-02-15T10:15:30.000+01:00", "shorthand"},
        {"5 minuten later", kTuesdayMorning, "2026-12-15T10:20:30.000+01:00", "shorthand"},
        {"+15 minuten", kTuesdayMorning, "2026-12-15T10:30:30.000+01:00", "shorthand"},
        // Across the change: 24 hours is elapsed time, a day keeps 10:00 on the clock.
        {"over 24 uur", kSaturdayBeforeSummer, "2026-03-29T11:00:00.000+02:00", "shorthand"},
        {"over 1 dag", kSaturdayBeforeSummer, "2026-03-29T10:00:00.000+02:00", "shorthand"},
    });
}

// Once a day is named, a digit hour is read as written: "morgen om 3 uur" is 03:00, unlike a bare
// "om 2 uur". Word times stay in the afternoon, so "morgen om half drie" is 14:30 and "kwart voor
// zeven morgen" is 18:45. "vanavond" pushes a digit hour into the evening, so "om 8 uur" gives
// 20:00. The last row lands on the first summer day and keeps 14:30 at +02:00.
TEST_F(EverydayPhrases, ADayWithATimeReadsDigitHoursOnTheTwentyFourHourClock) {
    expectAll({
        {"morgen om 15 uur", kTuesdayMorning, "2026-12-16T15:00:00.000+01:00", "weekday+time"},
        {"morgen om 3 uur", kTuesdayMorning, "2026-12-16T03:00:00.000+01:00", "weekday+time"},
        {"morgen om half drie", kTuesdayMorning, "2026-12-16T14:30:00.000+01:00", "weekday+time"},
        {"vandaag om 20:00", kTuesdayMorning, "2026-12-15T20:00:00.000+01:00", "weekday+time"},
        {"vanavond 22:00", kTuesdayMorning, "2026-12-15T22:00:00.000+01:00", "weekday+time"},
        // Read as it is found in a mail ("morgen 9.30" in text has always been 09:30).
        {"morgen 9.30", kTuesdayMorning, "2026-12-16T09:30:00.000+01:00", "weekday+time"},
        {"vanavond om 8 uur", kTuesdayMorning, "2026-12-15T20:00:00.000+01:00", "weekday+time"},
        {"vrijdag om 14:00", kTuesdayMorning, "2026-12-18T14:00:00.000+01:00", "weekday+time"},
        {"woensdag om 15.30", kTuesdayMorning, "2026-12-16T15:30:00.000+01:00", "weekday+time"},
        {"20:00 vandaag", kTuesdayMorning, "2026-12-15T20:00:00.000+01:00", "weekday+time"},
        {"kwart voor zeven morgen", kTuesdayMorning, "2026-12-16T18:45:00.000+01:00",
         "weekday+time"},
        {"morgenochtend om 7", kTuesdayMorning, "2026-12-16T07:00:00.000+01:00", "weekday+time"},
        {"op zaterdag om 9 uur 's morgens", kTuesdayMorning, "2026-12-19T09:00:00.000+01:00",
         "weekday+time"},
        {"morgen om half drie", kSaturdayBeforeSummer, "2026-03-29T14:30:00.000+02:00",
         "weekday+time"},
    });
}

// A day part alone gets a set hour on its day: morning 09:00, afternoon 14:00, evening 19:00, and
// "vannacht" 23:00 today. Naming today's weekday ("dinsdag" on a Tuesday) moves a full week ahead,
// to the 22nd.
TEST_F(EverydayPhrases, DayPartsHaveTheirOwnHours) {
    expectAll({
        {"vanmiddag", kTuesdayMorning, "2026-12-15T14:00:00.000+01:00", "keyword"},
        {"vanochtend", kTuesdayMorning, "2026-12-15T09:00:00.000+01:00", "keyword"},
        {"vannacht", kTuesdayMorning, "2026-12-15T23:00:00.000+01:00", "keyword"},
        {"morgenochtend", kTuesdayMorning, "2026-12-16T09:00:00.000+01:00", "keyword"},
        {"morgenmiddag", kTuesdayMorning, "2026-12-16T14:00:00.000+01:00", "keyword"},
        {"morgenavond", kTuesdayMorning, "2026-12-16T19:00:00.000+01:00", "keyword"},
        {"morgen 's middags", kTuesdayMorning, "2026-12-16T14:00:00.000+01:00", "keyword"},
        {"vrijdagmiddag", kTuesdayMorning, "2026-12-18T14:00:00.000+01:00", "keyword"},
        {"maandagochtend", kTuesdayMorning, "2026-12-21T09:00:00.000+01:00", "keyword"},
        {"dinsdag in de ochtend", kTuesdayMorning, "2026-12-22T09:00:00.000+01:00", "keyword"},
        {"morgenavond", kSaturdayBeforeSummer, "2026-03-29T19:00:00.000+02:00", "keyword"},
    });
}

// On Tuesday 15 December, "deze dinsdag" is today and "deze week maandag" is the Monday already
// past, the 14th. "aanstaande dinsdag" skips to the 22nd. "volgende vrijdag" and "volgende week
// vrijdag" both give the 25th, not this week's 18th. With no time given, the day gets 09:00. Only
// a written time switches the rule to "weekday+time".
TEST_F(EverydayPhrases, QualifiedWeekdaysNameOneDay) {
    expectAll({
        {"komende maandag", kTuesdayMorning, "2026-12-21T09:00:00.000+01:00", "keyword"},
        {"aanstaande dinsdag", kTuesdayMorning, "2026-12-22T09:00:00.000+01:00", "keyword"},
        {"deze vrijdag", kTuesdayMorning, "2026-12-18T09:00:00.000+01:00", "keyword"},
        {"deze dinsdag", kTuesdayMorning, "2026-12-15T09:00:00.000+01:00", "keyword"},
        {"volgende week dinsdag", kTuesdayMorning, "2026-12-22T09:00:00.000+01:00", "keyword"},
        {"volgende week vrijdag", kTuesdayMorning, "2026-12-25T09:00:00.000+01:00", "keyword"},
        {"volgende vrijdag", kTuesdayMorning, "2026-12-25T09:00:00.000+01:00", "keyword"},
        {"vrijdag volgende week", kTuesdayMorning, "2026-12-25T09:00:00.000+01:00", "keyword"},
        {"deze week maandag", kTuesdayMorning, "2026-12-14T09:00:00.000+01:00", "keyword"},
        {"dit weekend", kTuesdayMorning, "2026-12-19T09:00:00.000+01:00", "keyword"},
        {"dit weekend", kSunday, "2026-12-20T09:00:00.000+01:00", "keyword"},
        {"volgend weekend", kTuesdayMorning, "2026-12-26T09:00:00.000+01:00", "keyword"},
        {"volgende week maandag", kSunday, "2026-12-21T09:00:00.000+01:00", "keyword"},
        {"volgende week maandag om 10:00", kTuesdayMorning, "2026-12-21T10:00:00.000+01:00",
         "weekday+time"},
        {"komende zondag", kSaturdayBeforeSummer, "2026-03-29T09:00:00.000+02:00", "keyword"},
    });
}

// Dates without a year take today or a later day: "15 december 12:00" stays on 15 December 2026,
// while "2 okt." and "5 mei" move on to 2027. A written year is kept even when it has passed, as
// in "16 nov. 2016". Digit forms report "numeric" even with a time, while a worded month with a
// time reports "absolute+om-time".
TEST_F(EverydayPhrases, DatesTakeAWeekdayBeforeAndATimeAfter) {
    expectAll({
        {"maandag 18 januari", kTuesdayMorning, "2027-01-18T09:00:00.000+01:00", "absolute"},
        {"Maandag, 18 jan.", kTuesdayMorning, "2027-01-18T09:00:00.000+01:00", "absolute"},
        {"vr 18 december 2026", kTuesdayMorning, "2026-12-18T09:00:00.000+01:00", "absolute"},
        {"vrijdag 18/12", kTuesdayMorning, "2026-12-18T09:00:00.000+01:00", "numeric"},
        {"5 mei 12:00", kTuesdayMorning, "2027-05-05T12:00:00.000+02:00", "absolute+om-time"},
        {"15 december 12:00", kTuesdayMorning, "2026-12-15T12:00:00.000+01:00", "absolute+om-time"},
        {"14 oktober, 8:00", kTuesdayMorning, "2027-10-14T08:00:00.000+02:00", "absolute+om-time"},
        {"16 nov. 2027 10:38", kTuesdayMorning, "2027-11-16T10:38:00.000+01:00",
         "absolute+om-time"},
        {"2 okt.", kTuesdayMorning, "2027-10-02T09:00:00.000+02:00", "absolute"},
        {"16 nov. 2016", kTuesdayMorning, "2016-11-16T09:00:00.000+01:00", "absolute"},
        {"20 sept.", kTuesdayMorning, "2027-09-20T09:00:00.000+02:00", "absolute"},
        {"12de juli om 19:00", kTuesdayMorning, "2027-07-12T19:00:00.000+02:00",
         "absolute+om-time"},
        {"2024-05-12", kTuesdayMorning, "2024-05-12T09:00:00.000+02:00", "numeric"},
        {"2027-03-29 om 14:00", kSaturdayBeforeSummer, "2027-03-29T14:00:00.000+02:00", "numeric"},
    });
}

// Each phrase here must fail to parse. They include bare numbers, a shortened "sept", a weekday
// with a dotted time, hours and minutes out of range, half days, month 13, and greetings or
// questions that contain time words.
TEST_F(EverydayPhrases, WhatStaysAnError) {
    for (const char* phrase :
         {"7", "15 sept", "vr 9.30", "een paar uur", "fijn weekend!", "goedemorgen paul",
          "om 25:00", "half dertien", "over 2,5 dag", "2017-13-12", "heb je 5 min?",
          "deze week zondagen", "over een jaar of wat", "maandag 31 februari 9:75"}) {
        const auto result = parseTimePhrase(phrase, at(kTuesdayMorning));
        // gtest only streams this message when the expectation fails, that is when parsing wrongly
        // succeeded, so a phrase is there to print.
        EXPECT_FALSE(result.ok()) << phrase << " → " << local(result.phrase->date);
    }
}

// Scores, fractions, versions and the set phrase "vandaag de dag" must give no hit. The only hit
// allowed in these texts is the valid ISO date 2024-05-12; "2017-13-12" beside it is rejected.
TEST_F(EverydayPhrases, RunningTextHasNoFalseDates) {
    for (const char* text : {
             "Ik ben 24/7 bereikbaar.",
             "Cijfer: 7/10, en voor het tweede deel 10/10.",
             "De rente steeg tot 6 1/4% en daarna 3/4 procent.",
             "Release 2024-05-12 staat klaar; 2017-13-12 is geen datum.",
             "Versie 1.2/3 en build 3-4-5-6.",
             "Vandaag de dag doet niemand dat meer.",
             "Zo is het tot op de dag van vandaag gebleven.",
         }) {
        // Every hit must be that one ISO date. A text with no hits passes without any check.
        for (const auto& hit : findTimePhrases(text, at(kTuesdayMorning)))
            EXPECT_EQ(hit.match, "2024-05-12") << text << ": " << hit.match;
    }
    // The ISO date gets 09:00, and since 12 May falls in summer time the offset is +02:00.
    const auto iso = findTimePhrases("Release 2024-05-12 staat klaar", at(kTuesdayMorning));
    ASSERT_EQ(iso.size(), 1u);
    EXPECT_EQ(local(iso[0].date), "2024-05-12T09:00:00.000+02:00");
    // Still dates: a pair with a year, a pair that is no score, a pair before other words.
    const auto kept = findTimePhrases("Zie 14/10, 7/10/2027 en 24/7/2027.", at(kTuesdayMorning));
    // "24/7" alone was dismissed above, but "24/7/2027" with a year counts. Hits come back in text
    // order, so "14/10" comes first.
    ASSERT_EQ(kept.size(), 3u);
    EXPECT_EQ(kept[0].match, "14/10");
}

// At 20:00 on Tuesday, "vanavond om 9" is 21:00 today, not 09:00 tomorrow. "morgenochtend" gives
// 09:00 tomorrow.
TEST_F(EverydayPhrases, DayPartsInTextReadAsTyped) {
    const auto now = at(kTuesdayEvening);
    const auto hits = findTimePhrases("Bel je vanavond om 9 of morgenochtend?", now);
    ASSERT_EQ(hits.size(), 2u);
    EXPECT_EQ(hits[0].match, "vanavond om 9");
    EXPECT_EQ(local(hits[0].date), "2026-12-15T21:00:00.000+01:00");
    EXPECT_TRUE(hits[0].hasTime);
    EXPECT_EQ(local(hits[1].date), "2026-12-16T09:00:00.000+01:00");
    // Each hit's matched text, parsed alone against the same clock, must give the same moment as
    // finding it in the text did.
    for (const auto& hit : hits)
        EXPECT_EQ(parseTimePhrase(hit.match, now).phrase->date, hit.date) << hit.match;
}
