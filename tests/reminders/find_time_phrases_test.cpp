/*
 * Tests findTimePhrases, which scans free text for date and time phrases. Each hit carries its
 * matched text, its byte offset, the resolved local moment, and whether a time was written
 * (without one, the moment falls at 09:00). One table reads texts on Tuesday 15 December 2026 at
 * 10:00 and lists every expected hit in order. A second test checks that times in the week summer
 * time starts keep their written clock time.
 */
#include "reminders/find_time_phrases.hpp"

#include "amsterdam_time.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace parvel::reminders;
using namespace parvel::reminders::testing;

using FindingTimePhrases = AmsterdamTime;

namespace {

struct ExpectedHit {
    std::string match;
    // startIndex counts bytes. In "één vrijdagé", each é takes two UTF-8 bytes, which puts
    // "vrijdag" at 6 rather than 4.
    std::size_t startIndex;
    std::string date;
    bool hasTime;
};

} // namespace

TEST_F(FindingTimePhrases, FindsResolvesAndOrdersThePhrasesInText) {
    const auto now = at("2026-12-15T10:00:00+01:00"); // Tuesday
    struct Case {
        std::string text;
        std::vector<ExpectedHit> hits;
    };
    // "31/2" rolls over instead of failing: 31 February 2027 is read as 3 March. By contrast "32
    // mei", "0/4" and "15/13" give no hit. A no-break space may separate day and month, and the
    // match keeps its raw bytes.
    const Case cases[] = {
        {"Kunnen we vrijdag om 14:00 bellen?",
         {{"vrijdag om 14:00", 10, "2026-12-18T14:00:00.000+01:00", true}}},
        {"zie 3/4 en 15 mei",
         {{"3/4", 4, "2027-04-03T09:00:00.000+02:00", false},
          {"15 mei", 11, "2027-05-15T09:00:00.000+02:00", false}}},
        // Sorted by position, whatever pattern found them.
        {"Morgen of Vrijdag 9u30",
         {{"Morgen", 0, "2026-12-16T09:00:00.000+01:00", false},
          {"Vrijdag 9u30", 10, "2026-12-18T09:30:00.000+01:00", true}}},
        {"vrijdag 14 uur", {{"vrijdag 14 uur", 0, "2026-12-18T14:00:00.000+01:00", true}}},
        {"morgen om 9", {{"morgen om 9", 0, "2026-12-16T09:00:00.000+01:00", true}}},
        {"overmorgen 10.15", {{"overmorgen 10.15", 0, "2026-12-17T10:15:00.000+01:00", true}}},
        {"volgende week om 11:00",
         {{"volgende week om 11:00", 0, "2026-12-21T11:00:00.000+01:00", true}}},
        {"op 15 mei om 10:30", {{"15 mei om 10:30", 3, "2027-05-15T10:30:00.000+02:00", true}}},
        // Only the bare date parses, yet the written time is kept instead of 09:00.
        {"15 mei om 14 uur", {{"15 mei om 14", 0, "2027-05-15T14:00:00.000+02:00", true}}},
        {"15 mei 14u30", {{"15 mei 14u30", 0, "2027-05-15T14:30:00.000+02:00", true}}},
        {"morgen om 9.30u", {{"morgen om 9.30u", 0, "2026-12-16T09:30:00.000+01:00", true}}},
        // A four-digit year after a date is its year, never a time.
        {"15 mei 2026", {{"15 mei 2026", 0, "2026-05-15T09:00:00.000+02:00", false}}},
        {"3/4/2026 en 4-5-27",
         {{"3/4/2026", 0, "2026-04-03T09:00:00.000+02:00", false},
          {"4-5-27", 12, "2027-05-04T09:00:00.000+02:00", false}}},
        {"31/2", {{"31/2", 0, "2027-03-03T09:00:00.000+01:00", false}}},
        // Accented letters are no word characters: "dagé" ends the word, "vrijdagmiddag" not.
        {"vrijdagmiddag of overmorgens", {}},
        {"één vrijdagé", {{"vrijdag", 6, "2026-12-18T09:00:00.000+01:00", false}}},
        {"15\u00A0mei", {{"15\u00A0mei", 0, "2027-05-15T09:00:00.000+02:00", false}}},
        // Dates that name no day are skipped.
        {"32 mei, 0/4, 15/13 en 15 sept", {}},
        {"geen datum hier", {}},
        {"", {}},
    };
    for (const auto& c : cases) {
        const auto hits = findTimePhrases(c.text, now);
        // ASSERT on the count ends the test at the first text with the wrong number of hits, so
        // the loop below never indexes past either vector.
        ASSERT_EQ(hits.size(), c.hits.size()) << c.text;
        for (std::size_t i = 0; i < hits.size(); ++i) {
            EXPECT_EQ(hits[i].match, c.hits[i].match) << c.text;
            EXPECT_EQ(hits[i].startIndex, c.hits[i].startIndex) << c.text;
            EXPECT_EQ(local(hits[i].date), c.hits[i].date) << c.text;
            EXPECT_EQ(hits[i].hasTime, c.hits[i].hasTime) << c.text;
        }
    }
}

// From Friday 27 March, "Maandag" is 30 March, after the change, and "29 maart" is the day of the
// change itself. Both keep the written hour at +02:00.
TEST_F(FindingTimePhrases, LandsOnTheWrittenTimeInDaylightSavingWeeks) {
    const auto beforeSummer = at("2026-03-27T12:00:00+01:00"); // Friday
    const auto hits = findTimePhrases("Maandag om 9:00, of 29 maart om 10:00?", beforeSummer);
    ASSERT_EQ(hits.size(), 2u);
    EXPECT_EQ(local(hits[0].date), "2026-03-30T09:00:00.000+02:00");
    EXPECT_EQ(local(hits[1].date), "2026-03-29T10:00:00.000+02:00");
}
