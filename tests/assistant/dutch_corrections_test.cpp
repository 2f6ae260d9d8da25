/*
 * Table-driven tests for the Dutch correction rules and for filler removal. Each case pairs an
 * input with the exact text that applyDutchCorrections or removeFillers must return. The first
 * table covers fixes for spelling, verb endings, shorthand, doubled words and abbreviations. The
 * second lists correct sentences that resemble those errors and must mostly come back unchanged.
 * The third shows shorthand verbs taking the form that fits their pronoun.
 */
#include "assistant/dutch_corrections.hpp"
#include "assistant/writing_rules.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace parvel::assistant;

namespace {

struct Case {
    std::string before;
    std::string after;
};

// The input is streamed into each failure message so a failing case names its own sentence.
void expectCorrections(const std::vector<Case>& cases) {
    for (const auto& c : cases)
        EXPECT_EQ(applyDutchCorrections(c.before), c.after) << c.before;
}

} // namespace

// The verb ending follows the pronoun in both directions: "ik wordt" loses its t while "je word"
// gains one, and the same holds for gebeurt/gebeurd depending on whether a participle or a present
// tense is needed.
TEST(DutchCorrections, FixTheErrorsTheyAreFor) {
    expectCorrections({
        {"ik wou ff vragen of je me mail hebt gehad",
         "ik wilde even vragen of je mijn mail hebt gehad"},
        {"ok dan", "oké dan"},
        {"okei prima", "oké prima"},
        {"de fotos en autos", "de foto's en auto's"},
        {"sowiezo gezelig", "sowieso gezellig"},
        {"ik wordt gebeld", "ik word gebeld"},
        {"je word gebeld", "je wordt gebeld"},
        {"ik vindt het goed", "ik vind het goed"},
        {"ik hebt tijd", "ik heb tijd"},
        {"je heb gelijk", "je hebt gelijk"},
        {"idd, mschien morgen", "inderdaad, misschien morgen"},
        {"Ff kijken", "Even kijken"},
        {"het is gebeurt is", "het is gebeurd is"},
        {"ik weet niet wat er gebeurt is", "ik weet niet wat er gebeurd is"},
        {"het gebeurd vandaag", "het gebeurt vandaag"},
        {"Btw, ik kom later", "Overigens, ik kom later"},
        {"ik bel je om om 10 uur", "ik bel je om 10 uur"},
        {"ik denk dat dat ik gelijk heb", "ik denk dat ik gelijk heb"},
        {"ik zl morgen bellen", "ik zal morgen bellen"},
        {"ik kn morgen", "ik kan morgen"},
        {"hij hb tijd", "hij heeft tijd"},
        {"me auto is kapot", "mijn auto is kapot"},
        {"dit is voor me.", "dit is voor mij."},
        {"stuur een email", "stuur een e-mail"},
        {"de auto ' s", "de auto's"},
    });
}

// Near-misses of the fixes above: "dat dat" and "om om" are grammatical here, and "me" stays in
// "met me mee" and "met me auto" although "me auto" alone becomes "mijn auto". "excl" is still
// expanded while lowercase "btw" after it is kept, and "' s" is only rejoined into "'s".
TEST(DutchCorrections, LeaveCorrectDutchAlone) {
    expectCorrections({
        {"ik vind dat we moeten beginnen", "ik vind dat we moeten beginnen"},
        {"laat het me weten.", "laat het me weten."},
        {"hij belde me gisteren.", "hij belde me gisteren."},
        {"wat is er gebeurd vandaag", "wat is er gebeurd vandaag"},
        {"ik word morgen gebeld", "ik word morgen gebeld"},
        {"ik denk dat dat klopt", "ik denk dat dat klopt"},
        {"zodat dat probleem weg is", "zodat dat probleem weg is"},
        {"draai het om om te kijken", "draai het om om te kijken"},
        {"het werk van Van Gogh", "het werk van Van Gogh"},
        {"ik wou dat het zomer was", "ik wou dat het zomer was"},
        {"nadat ik je heb gebeld", "nadat ik je heb gebeld"},
        {"ga je met me mee", "ga je met me mee"},
        {"ik rij met me auto naar huis", "ik rij met me auto naar huis"},
        {"wat er gebeurt is dat we wachten", "wat er gebeurt is dat we wachten"},
        {"het WK begint", "het WK begint"},
        {"bedrag excl btw", "bedrag exclusief btw"},
        {"21% btw", "21% btw"},
        {"Jan Smit jr komt", "Jan Smit jr komt"},
        {"tot ' s avonds", "tot 's avonds"},
        {"open je Word-bestand", "open je Word-bestand"},
    });
}

TEST(DutchCorrections, ShorthandVerbsAgreeWithTheirPronoun) {
    expectCorrections({
        {"we kn morgen", "we kunnen morgen"},
        {"wij wrk thuis", "wij werken thuis"},
        {"we hb tijd", "we hebben tijd"},
        {"we md gaan", "we moeten gaan"},
        {"we zl zien", "we zullen zien"},
        {"je wrk hard", "je werkt hard"},
        // "ze" is she or they: left as written rather than guessed.
        {"ze kn komen", "ze kn komen"},
    });
}

// A filler goes together with a following comma and one space, a newline after it is kept, and
// "zeg maar" or "weet je wel" stay where they open a sentence or a question. A trailing filler can
// leave its space behind, as in "morgen " and "leuk .".
TEST(DutchCorrections, FillersGoWithoutTakingLinesOrQuestions) {
    EXPECT_EQ(removeFillers("ik ga uhm, morgen"), "ik ga morgen");
    EXPECT_EQ(removeFillers("ehm\nHoi"), "\nHoi");
    EXPECT_EQ(removeFillers("het is zeg maar een soort plan"), "het is een soort plan");
    EXPECT_EQ(removeFillers("zeg maar wanneer het past"), "zeg maar wanneer het past");
    EXPECT_EQ(removeFillers("Weet je wel wat je doet?"), "Weet je wel wat je doet?");
    EXPECT_EQ(removeFillers("het was leuk weet je wel."), "het was leuk .");
    EXPECT_EQ(removeFillers("morgen ofzo"), "morgen ");
}
