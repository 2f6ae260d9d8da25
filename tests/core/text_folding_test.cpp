/*
 * Checks the full lowering, trimming and character-stepping functions against the simple ASCII
 * rule and UTF-8 cases worked out by hand.
 */
#include "core/text_folding.hpp"

#include <gtest/gtest.h>

#include <string>

using namespace parvel::core;

TEST(TextFolding, LowersEveryByteLikeTheSimpleRuleAtAnyAlignment) {
    std::string all;
    for (int b = 0; b < 256; ++b)
        all.push_back(static_cast<char>(b));
    // Rotating the 256-byte table by zero to seven places puts every byte value at each position
    // modulo eight.
    for (std::size_t offset = 0; offset < 8; ++offset) {
        const std::string text = all.substr(offset) + all.substr(0, offset);
        std::string expected = text;
        for (char& c : expected)
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c + 32);
        // Not valid UTF-8, so the full lowering keeps every non-ASCII byte.
        EXPECT_EQ(lowerCasedText(text), expected) << offset;
    }
}

TEST(TextFolding, LowersUnicodeTrimsUnicodeSpacesAndCountsCharacters) {
    struct Case {
        std::string input;
        std::string lowered;
    };
    const Case cases[] = {
        {"ÉÉN Vóór ÀÖØÞ", "één vóór àöøþ"},
        {"KUN JE", "kun je"},
        {std::string("A\0B\xC3\x89", 4), std::string("a\0b\xC3\xA9", 4)},
        {"\xFF\xC3", "\xFF\xC3"}, // broken sequences stay
    };
    for (const auto& c : cases)
        EXPECT_EQ(lowerCasedText(c.input), c.lowered) << c.input;

    EXPECT_EQ(trimmedText("\u00A0\u2009 morgen\t\u3000\uFEFF\n"), "morgen");
    EXPECT_EQ(trimmedText("\u2028\u2029"), "");
    EXPECT_EQ(trimmedText("é\u00A0"), "é");

    // The five characters take 1, 2, 3, 4 and 1 bytes, eleven in all. Two steps from 0 reach 3,
    // four steps reach 1+2+3+4 = 10, and too many steps stop at the end.
    const std::string text = "aé€😀b";
    EXPECT_EQ(advanceCharacters(text, 0, 2), 3u);
    EXPECT_EQ(advanceCharacters(text, 0, 4), 10u);
    EXPECT_EQ(advanceCharacters(text, 0, 99), text.size());
    // Stepping back two from 11 crosses the 1-byte last letter and the 4-byte emoji and lands on
    // 6. From 3 it cannot go below 0.
    EXPECT_EQ(retreatCharacters(text, text.size(), 2), 6u);
    EXPECT_EQ(retreatCharacters(text, 3, 99), 0u);
}
