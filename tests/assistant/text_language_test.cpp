/*
 * Checks detectLanguage against a table of short, mixed and empty texts. Each row expects Dutch,
 * English or Undecided, and a failing row prints its own text in the message.
 */
#include "assistant/text_language.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace parvel::assistant;

TEST(TextLanguage, DecidesShortAndMixedTexts) {
    struct Case {
        std::string text;
        TextLanguage expected;
    };
    const std::vector<Case> cases = {
        {"ok ik kom morgen", TextLanguage::Dutch},
        {"ik wou ff vragen", TextLanguage::Dutch},
        {"Hoi", TextLanguage::Dutch},
        {"Thanks!", TextLanguage::English},
        {"I want to check the plan", TextLanguage::English},
        {"Can you send it tomorrow?", TextLanguage::English},
        {"Hi Mark, thanks voor je mail. Ik kom morgen maar wel laat.", TextLanguage::Dutch},
        {"Hi Mark, thanks for the update. I will send it to you.", TextLanguage::English},
        // Words both languages share decide nothing.
        {"Hi, is in", TextLanguage::Undecided},
        {"", TextLanguage::Undecided},
    };
    // EXPECT_EQ does not stop the test when it fails, so the loop carries on and a single run
    // reports every wrong row, not just the first one.
    for (const auto& c : cases)
        EXPECT_EQ(detectLanguage(c.text), c.expected) << c.text;
}
