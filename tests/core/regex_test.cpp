#include "core/regex.hpp"

#include <gtest/gtest.h>

using namespace parvel::core;

TEST(Regex, FollowsTheHouseConventions) {
    struct Case {
        const char* pattern;
        RegexFlag flags;
        const char* subject;
        bool matches;
    };
    const Case cases[] = {
        // \b and \w are ASCII: an accented letter is not a word character.
        {R"(v\bóór)", RegexFlag::None, "vóór", true}, // boundary before ó
        {R"(\bcaf)", RegexFlag::None, "café", true},
        {R"(caf\w)", RegexFlag::None, "café", false},
        {R"(\d)", RegexFlag::None, "٣", false}, // Arabic-Indic digit is not \d
        // Unicode letters are still reachable explicitly, and caseless works beyond ASCII.
        {R"(^\p{L}+$)", RegexFlag::None, "Ëlla", true},
        {R"(^één$)", RegexFlag::CaseInsensitive, "ÉÉN", true},
        // Case-sensitive unless asked.
        {R"(morgen)", RegexFlag::None, "Morgen", false},
        {R"(morgen)", RegexFlag::CaseInsensitive, "Morgen", true},
        // "." never crosses any line break.
        {R"(a.b)", RegexFlag::None, "a\nb", false},
        {R"(a.b)", RegexFlag::None, "a\rb", false},
        {R"(a.b)", RegexFlag::None, "a\u2028b", false},
        {R"(a.b)", RegexFlag::None, "a b", true},
        // Multiline anchors.
        {R"(^tweede$)", RegexFlag::Multiline, "eerste\ntweede\nderde", true},
        {R"(^tweede$)", RegexFlag::None, "eerste\ntweede\nderde", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Regex(c.pattern, c.flags).test(c.subject), c.matches)
            << c.pattern << " on " << c.subject;
    }
}

TEST(Regex, GroupsSearchAllAndReplace) {
    const Regex time(R"((\d{1,2})[:.](\d{2})(?:u)?)");
    auto m = time.search("om 9:30 of 14.45u");
    ASSERT_TRUE(m);
    EXPECT_EQ(m->str(0), "9:30");
    EXPECT_EQ(m->str(1), "9");
    EXPECT_EQ(m->position(), 3u);

    const auto all = time.searchAll("om 9:30 of 14.45u");
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[1].str(0), "14.45u");

    const Regex optional(R"(a(x)?b)");
    auto o = optional.search("ab");
    ASSERT_TRUE(o);
    EXPECT_FALSE(o->matched(1));
    EXPECT_EQ(o->str(1), "");

    EXPECT_EQ(time.replace("9:30 en 10:15", "$2 over $1 ($&) $$"),
              "30 over 9 (9:30) $ en 15 over 10 (10:15) $");
    EXPECT_EQ(time.replace("9:30 en 10:15", "X", false), "X en 10:15");
    // Empty matches advance by whole characters, never splitting UTF-8.
    EXPECT_EQ(Regex("x*").replace("éa", "-"), "-é-a-");
}

TEST(Regex, HostileInputIsBoundedAndSafe) {
    EXPECT_THROW(Regex("(unclosed"), std::invalid_argument);

    // Invalid UTF-8 and NUL bytes are searched, not rejected.
    const std::string binary("\xff\xfe\x00morgen\xc3", 10);
    EXPECT_TRUE(Regex("morgen").test(binary));

    // Catastrophic backtracking gives up at the match limit instead of hanging.
    const std::string evil(40, 'a');
    EXPECT_FALSE(Regex("^(a+)+$").test(evil + "!"));
}

TEST(Rounded, RoundsHalfUp) {
    EXPECT_EQ(rounded(2.5), 3.0);
    EXPECT_EQ(rounded(-2.5), -2.0);
    EXPECT_EQ(rounded(2.4999), 2.0);
}
