/*
 * Tests cleanFinishedText, the last pass over a written mail. It capitalises sentences and gives
 * them a closing full stop or question mark, adds a blank line after the greeting and before the
 * closing, and breaks after a question that a new sentence follows. A bold heading is kept only on
 * a long mail whose next line doesn't repeat it, and a forwarded quote is left as it is.
 */
#include "assistant/finished_text.hpp"

#include <gtest/gtest.h>

#include <string>

using namespace parvel::assistant;

namespace {

// Builds count words with a full stop and newline after every twelfth word; for example, words(24)
// gives two lines of twelve words. The sizes 60 and 200 make the short and the long mail.
std::string words(int count) {
    std::string text;
    for (int i = 0; i < count; ++i)
        text += i % 12 == 11 ? "regel.\n" : "woord ";
    return text;
}

} // namespace

TEST(CleanFinishedText, SpacesGreetingAndClosing) {
    EXPECT_EQ(
        cleanFinishedText("hoi team,\nik stuur de planning morgen\nMet vriendelijke groet,\nEva"),
        "Hoi team,\n\nIk stuur de planning morgen.\n\nMet vriendelijke groet,\nEva");
}

TEST(CleanFinishedText, DropsBoldHeadingsOfShortMailsAndRepeatsOfLongOnes) {
    const std::string shortMail = "**Planning**\n" + words(60);
    EXPECT_EQ(cleanFinishedText(shortMail).find("**Planning**"), std::string::npos);

    const std::string longMail = "**Planning**\n" + words(200);
    EXPECT_NE(cleanFinishedText(longMail).find("**Planning**"), std::string::npos);
    const std::string repeated = "**Planning**\nPlanning van de week staat klaar.\n" + words(200);
    EXPECT_EQ(cleanFinishedText(repeated).find("**Planning**"), std::string::npos);
}

TEST(CleanFinishedText, BreaksAfterAQuestionThatANewSentenceFollows) {
    EXPECT_EQ(cleanFinishedText("Kun je dat sturen? Het is voor morgen."),
              "Kun je dat sturen?\n\nHet is voor morgen.");
}

TEST(CleanFinishedText, LeavesTheQuoteAsItIs) {
    const std::string quote =
        "---------- Doorgestuurd bericht ----------\nVan: jan@x.nl\nik wou ff weten";
    EXPECT_EQ(cleanFinishedText("zie hieronder\n\n" + quote), "Zie hieronder.\n\n" + quote);
    EXPECT_EQ(cleanFinishedText(quote), quote);
    EXPECT_EQ(cleanFinishedText("  "), "  ");
}
