// Public Dutch date-parser corpora (tests/corpora/dutch-time, with their sources and licences):
// every phrase and text in scope resolves exactly as expected, no negative text yields a date,
// and every hit found in a text is read the same when it is typed.

#include "reminders/find_time_phrases.hpp"
#include "reminders/time_phrase.hpp"

#include "amsterdam_time.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <fstream>
#include <iostream>
#include <string>

using namespace parvel::reminders;
using namespace parvel::reminders::testing;
using nlohmann::json;

namespace {

json corpus(const std::string& name) {
    std::ifstream in(std::string(PARVEL_CORPORA_DIR) + "/dutch-time/" + name);
    if (!in)
        throw std::runtime_error("corpus missing: " + name);
    return json::parse(in);
}

// "2013-02-12T04:30:00": Amsterdam wall-clock time.
parvel::core::Instant wallClock(const std::string& text) {
    auto number = [&](std::size_t at, std::size_t length) {
        return std::stoll(text.substr(at, length));
    };
    const auto moment = fromWallClock(
        {number(0, 4), number(5, 2), number(8, 2), number(11, 2), number(14, 2), number(17, 2), 0});
    if (!moment)
        throw std::invalid_argument("bad moment in corpus: " + text);
    return *moment;
}

std::string wallClockText(parvel::core::Instant moment) {
    return local(moment).substr(0, 19);
}

using DutchCorpora = AmsterdamTime;

} // namespace

TEST_F(DutchCorpora, EveryWholePhraseResolvesToItsMomentAndRule) {
    const auto rows = corpus("dutch_cases.json")["whole"]["rows"];
    ASSERT_GT(rows.size(), 100u);
    for (const auto& row : rows) {
        const auto phrase = row[0].get<std::string>();
        const auto result = parseTimePhrase(phrase, wallClock(row[1]));
        ASSERT_TRUE(result.ok()) << phrase << ": " << result.error;
        EXPECT_EQ(wallClockText(result.phrase->date), row[2].get<std::string>()) << phrase;
        EXPECT_EQ(timePhraseRuleName(result.phrase->rule), row[3].get<std::string>()) << phrase;
    }
}

TEST_F(DutchCorpora, EveryTextYieldsExactlyItsHitsAndEachHitReadsTheSameWhenTyped) {
    const auto rows = corpus("dutch_cases.json")["in_text"]["rows"];
    ASSERT_GT(rows.size(), 100u);
    for (const auto& row : rows) {
        const auto text = row[0].get<std::string>();
        const auto now = wallClock(row[1]);
        const auto hits = findTimePhrases(text, now);
        const auto& want = row[2];
        ASSERT_EQ(hits.size(), want.size()) << text;
        for (std::size_t i = 0; i < hits.size(); ++i) {
            EXPECT_EQ(hits[i].match, want[i][0].get<std::string>()) << text;
            EXPECT_EQ(wallClockText(hits[i].date), want[i][1].get<std::string>()) << text;
            if (!want[i][2].is_null()) {
                EXPECT_EQ(hits[i].hasTime, want[i][2].get<bool>()) << text;
            }
            const auto typed = parseTimePhrase(hits[i].match, now);
            ASSERT_TRUE(typed.ok()) << hits[i].match << " in " << text;
            EXPECT_EQ(typed.phrase->date, hits[i].date) << hits[i].match << " in " << text;
        }
    }
}

TEST_F(DutchCorpora, NegativeTextsYieldNoDate) {
    const auto cases = corpus("dutch_cases.json");
    const auto now = wallClock(cases["check_now_for_negatives"]);
    for (const auto& row : cases["negative"]["rows"]) {
        const auto text = row[0].get<std::string>();
        const auto hits = findTimePhrases(text, now);
        EXPECT_TRUE(hits.empty()) << text << ": " << (hits.empty() ? "" : hits[0].match);
        if (row[2].get<bool>()) {
            EXPECT_FALSE(parseTimePhrase(text, now).ok()) << text;
        }
    }
}
