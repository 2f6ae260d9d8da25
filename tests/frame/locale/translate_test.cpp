/*
 * Tests locale parsing, translation lookup with parameter filling, the text form of numeric
 * parameter values, and fallback from English to Dutch and then to the key itself. translateFrom
 * takes explicit tables, which lets a small fixture show the fallback path. translate and
 * localeText read the built-in tables and default to Dutch when no locale is given. fillParams
 * replaces placeholders in a single pass, so inserted values are never scanned again.
 */
#include "frame/locale/translate.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace parvel::frame {
namespace {

// Only the exact code "en" parses as English. Upper case, a region suffix, other languages and the
// empty string all fall back to Dutch, and localeCode round-trips through parseLocale.
TEST(Locale, ParsesOnlyEnglishAsEnglish) {
    const std::pair<std::string_view, Locale> cases[] = {
        {"en", Locale::En}, {"nl", Locale::Nl}, {"", Locale::Nl},
        {"de", Locale::Nl}, {"EN", Locale::Nl}, {"en-GB", Locale::Nl},
    };
    for (const auto &[code, expected] : cases) {
        EXPECT_EQ(parseLocale(code), expected) << '"' << code << '"';
    }
    EXPECT_EQ(localeCode(Locale::Nl), "nl");
    EXPECT_EQ(localeCode(Locale::En), "en");
    EXPECT_EQ(parseLocale(localeCode(Locale::En)), Locale::En);
}

TEST(Translate, FillsParametersInBothLanguages) {
    struct Case {
        std::string_view key;
        std::vector<TranslationParam> params;
        Locale locale;
        std::string expected;
    };
    // Singular and plural are separate keys, so the caller picks spamCount or spamCountPlural from
    // the count.
    const Case cases[] = {
        {"onboarding.welcome", {{"name", "Anna"}}, Locale::Nl, "Welkom Anna. "},
        {"onboarding.welcome", {{"name", "Anna"}}, Locale::En, "Welcome Anna. "},
        {"sidebar.spamCount", {{"count", 1}}, Locale::Nl, "1 spam-thread"},
        {"sidebar.spamCountPlural", {{"count", 12}}, Locale::Nl, "12 spam-threads"},
        {"sidebar.spamCountPlural", {{"count", 12}}, Locale::En, "12 spam threads"},
        {"settings.mailboxes.localOauth",
         {{"email", "jan@voorbeeld.nl"}},
         Locale::Nl,
         "jan@voorbeeld.nl — gekoppeld aan OAuth"},
        {"settings.reminders.triggerLoopLabel",
         {{"seconds", 300}},
         Locale::En,
         "Trigger-loop frequency: every 300s"},
        {"settings.reminders.followUpLabel",
         {{"days", 2.5}},
         Locale::Nl,
         "Standaard follow-up na 2.5 werkdagen"},
        // Parameters the text does not use change nothing; the order of parameters is free.
        {"auth.success.welcomeName", {{"count", 3}, {"name", "Bo"}}, Locale::En, "Welcome, Bo"},
        {"common.save", {{"name", "x"}}, Locale::Nl, "Opslaan"},
        // A placeholder without a parameter stays as written.
        {"sidebar.inboxTooltip", {}, Locale::Nl, "{count} ongelezen in inbox"},
        {"sidebar.vipTooltip", {{"name", "x"}}, Locale::En, "{count} unread VIP messages"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(translateFrom(builtInLocaleTables(), c.key, c.params, c.locale), c.expected)
            << c.key;
    }
    // With no locale argument, translate uses Dutch.
    EXPECT_EQ(translate("onboarding.welcome", {{"name", "Anna"}}), "Welkom Anna. ");
    EXPECT_EQ(translate("sidebar.spamCount", {{"count", 1}}, Locale::En), "1 spam thread");
    EXPECT_EQ(translate("settings.nav.compose"), "Verzenden");
    EXPECT_EQ(translate("settings.nav.compose", {}, Locale::En), "Send");
}

TEST(Translate, ReplacesEveryOccurrenceInOnePass) {
    struct Case {
        std::string_view text;
        std::vector<TranslationParam> params;
        std::string expected;
    };
    const Case cases[] = {
        {"{name} en {name}", {{"name", "Ada"}}, "Ada en Ada"},
        {"{name}{name}", {{"name", "x"}}, "xx"},
        {"{count} van {count} voor {name}", {{"name", "Ada"}, {"count", 2}}, "2 van 2 voor Ada"},
        // A value is shown as typed: placeholders inside it are not filled again.
        {"{name} <{email}>", {{"name", "{email}"}, {"email", "a@b.nl"}}, "{email} <a@b.nl>"},
        {"{name}", {{"name", ""}}, ""},
        // Braces that are no known placeholder stay untouched.
        {"{{name}}", {{"name", "Ada"}}, "{Ada}"},
        {"open { brace", {{"name", "Ada"}}, "open { brace"},
        {"ends with {name", {{"name", "Ada"}}, "ends with {name"},
        {"{} {NAME} { name }", {{"name", "Ada"}}, "{} {NAME} { name }"},
        {"", {{"name", "Ada"}}, ""},
    };
    for (const auto &c : cases) {
        // Only names present in params are replaced, and only when spelled exactly; different case
        // or inner blanks leave the braces as written.
        EXPECT_EQ(fillParams(c.text, c.params), c.expected) << c.text;
    }
}

TEST(Translate, WritesNumbersInTheirShortestForm) {
    struct Case {
        ParamValue value;
        std::string_view expected;
    };
    // The expected texts follow the JavaScript number-to-string form. Integral doubles drop ".0"
    // and -0 prints as "0". The shortest digits that round-trip are used, so 0.1 + 0.2 needs
    // seventeen. Exponent notation starts below 1e-6 and at 1e21.
    const Case cases[] = {
        {0, "0"},
        {-42, "-42"},
        {std::numeric_limits<std::int64_t>::max(), "9223372036854775807"},
        {7u, "7"},
        {3.0, "3"},
        {2.5, "2.5"},
        {-1.5, "-1.5"},
        {-0.0, "0"},
        {0.1 + 0.2, "0.30000000000000004"},
        {1.0 / 3.0, "0.3333333333333333"},
        {0.000001, "0.000001"},
        {1e-7, "1e-7"},
        {1.5e-10, "1.5e-10"},
        {123456789012345680000.0, "123456789012345680000"},
        {1e21, "1e+21"},
        {2.5e25, "2.5e+25"},
        {1234.5f, "1234.5"},
        {std::nan(""), "NaN"},
        {std::numeric_limits<double>::infinity(), "Infinity"},
        {-std::numeric_limits<double>::infinity(), "-Infinity"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.value.text(), c.expected);
    }
}

// A small pair of tables where English lacks entries, to show where the fallback goes.
const LocaleEntry kFixtureDutch[] = {
    {"a.both", "Beide"},
    {"b.dutchOnly", "Alleen {name} in het Nederlands"},
};
// English lacks b.dutchOnly, so looking it up in English must take the Dutch text.
const LocaleEntry kFixtureEnglish[] = {
    {"a.both", "Both"},
};

TEST(Translate, FallsBackToDutchThenToTheKey) {
    const LocaleTables withEnglish{LocaleTable(kFixtureDutch), LocaleTable(kFixtureEnglish)};
    // A default-constructed LocaleTable is empty, so every English lookup here falls back to
    // Dutch.
    const LocaleTables withoutEnglish{LocaleTable(kFixtureDutch), LocaleTable()};
    const std::vector<TranslationParam> params{{"name", "Ada"}};
    struct Case {
        const LocaleTables *tables;
        std::string_view key;
        Locale locale;
        std::string expected;
    };
    const Case cases[] = {
        {&withEnglish, "a.both", Locale::En, "Both"},
        {&withEnglish, "a.both", Locale::Nl, "Beide"},
        {&withEnglish, "b.dutchOnly", Locale::En, "Alleen Ada in het Nederlands"},
        {&withoutEnglish, "a.both", Locale::En, "Beide"},
        {&withEnglish, "c.nowhere", Locale::En, "c.nowhere"},
        {&withEnglish, "c.nowhere", Locale::Nl, "c.nowhere"},
        {&withEnglish, "", Locale::Nl, ""},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(translateFrom(*c.tables, c.key, params, c.locale), c.expected) << c.key;
    }
    EXPECT_EQ(translate("no.such.key", {}, Locale::En), "no.such.key");
    // localeText falls back to the key in the same way, even when Dutch is asked for directly.
    EXPECT_EQ(localeText("no.such.key", Locale::Nl), "no.such.key");
}

} // namespace
} // namespace parvel::frame
