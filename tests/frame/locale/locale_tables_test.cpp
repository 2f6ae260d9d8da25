/*
 * Checks the built-in Dutch and English locale tables as data. Both tables must hold the same
 * strictly sorted key set of a fixed size, with a fixed number of keys per area. Lookup must reach
 * exact keys only, placeholders must agree between the two languages, and chosen texts must match
 * verbatim, including leading and trailing blanks. Two helpers split a key into its area and
 * collect the {name} placeholders of a text. Adding, removing or renaming a key changes the totals
 * asserted in several tests at once, so they must be updated together.
 */
#include "frame/locale/locale_tables.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <string_view>

namespace parvel::frame {
namespace {

// The area is the text before the first dot. A key without a dot gives npos, and substr then
// returns the whole key as its area.
std::string_view areaOf(std::string_view key) {
    return key.substr(0, key.find('.'));
}

// The "{name}" placeholders of a text.
std::multiset<std::string> placeholdersIn(std::string_view text) {
    // A multiset keeps repeats, so a placeholder used twice in one language must also be used
    // twice in the other.
    std::multiset<std::string> names;
    for (auto open = text.find('{'); open != std::string_view::npos;
         open = text.find('{', open + 1)) {
        // The closing brace is searched for after each opening one. For example, "{{a}}" yields
        // both "{a" and "a", because the scan restarts one character after each '{'.
        const auto close = text.find('}', open + 1);
        // An unclosed brace ends the scan, and any braces after it are ignored.
        if (close == std::string_view::npos) {
            break;
        }
        names.emplace(text.substr(open + 1, close - open - 1));
    }
    return names;
}

TEST(LocaleTables, BothLanguagesHoldTheSameSortedKeys) {
    const auto &tables = builtInLocaleTables();
    ASSERT_EQ(tables.dutch.size(), kLocaleKeyCount);
    ASSERT_EQ(tables.english.size(), kLocaleKeyCount);
    // The product's tables plus the question before a sign-in link switches accounts (two keys).
    ASSERT_EQ(kLocaleKeyCount, 356u);
    // Comparing by index is valid only because both sizes were asserted equal just above.
    const auto dutch = tables.dutch.entries();
    const auto english = tables.english.entries();
    for (std::size_t i = 0; i < dutch.size(); ++i) {
        EXPECT_EQ(dutch[i].key, english[i].key) << "at " << i;
        if (i > 0) {
            // Strict order also rules out duplicate keys. English follows the same order because
            // every key is checked to be equal.
            EXPECT_LT(dutch[i - 1].key, dutch[i].key) << "keys must be strictly sorted";
        }
        // Neither language may have an empty text.
        EXPECT_FALSE(dutch[i].text.empty()) << dutch[i].key;
        EXPECT_FALSE(english[i].text.empty()) << english[i].key;
    }
}

TEST(LocaleTables, EveryAreaHasItsNumberOfKeys) {
    // These counts add up to 356, the total asserted above, so an unexpected area makes the map
    // comparison fail.
    const std::map<std::string_view, std::size_t> expected{
        {"common", 21}, {"auth", 19},       {"onboarding", 18}, {"sidebar", 52},
        {"inbox", 30},  {"compose", 13},    {"mail", 9},        {"cmdk", 11},
        {"toast", 2},   {"appearance", 20}, {"settings", 161},
    };
    std::map<std::string_view, std::size_t> counted;
    // Only the Dutch keys are counted, because the first test ties the English keys to them.
    for (const auto &entry : builtInLocaleTables().dutch.entries()) {
        ++counted[areaOf(entry.key)];
    }
    EXPECT_EQ(counted, expected);
}

TEST(LocaleTables, FindReachesEveryKeyAndNothingElse) {
    for (const auto *table : {&builtInLocaleTables().dutch, &builtInLocaleTables().english}) {
        for (const auto &entry : table->entries()) {
            const auto found = table->find(entry.key);
            ASSERT_TRUE(found.has_value()) << entry.key;
            EXPECT_EQ(*found, entry.text) << entry.key;
        }
        // These probes cover the empty key, a bare area, a trailing dot, different case, a
        // trailing blank and a prefix of a real key. They show that find matches whole keys
        // exactly and is case-sensitive.
        for (const std::string_view absent :
             {"", "common", "common.", "common.save.", "Common.save", "settings.nav", "zzz",
              "appearance.langNL ", "a"}) {
            EXPECT_FALSE(table->find(absent).has_value()) << '"' << absent << '"';
        }
    }
}

TEST(LocaleTables, ParametersAgreeBetweenLanguagesAndUseOnlyKnownNames) {
    const std::set<std::string> knownNames{"name", "count", "email", "days", "seconds"};
    const std::set<std::string_view> keysWithParameters{
        "auth.success.welcomeName",
        "sidebar.inboxTooltip",
        "sidebar.vipTooltip",
        "sidebar.spamCount",
        "sidebar.spamCountPlural",
        "onboarding.welcome",
        "settings.mailboxes.localOauth",
        "settings.mailboxes.localMock",
        "settings.reminders.followUpLabel",
        "settings.reminders.triggerLoopLabel",
        "settings.reminders.warnFromDays",
        "settings.reminders.urgentFromDays",
    };
    const auto &tables = builtInLocaleTables();
    std::set<std::string_view> seen;
    for (const auto &entry : tables.dutch.entries()) {
        const auto dutch = placeholdersIn(entry.text);
        // The English lookup is dereferenced without a check, relying on the first test's
        // guarantee that both tables hold the same keys.
        const auto english = placeholdersIn(*tables.english.find(entry.key));
        // Multisets are compared, so the placeholders may appear in a different order between
        // languages, but their names and counts must match.
        EXPECT_EQ(dutch, english) << entry.key;
        for (const auto &name : dutch) {
            EXPECT_TRUE(knownNames.contains(name)) << entry.key << " uses {" << name << "}";
        }
        // Comparing the collected keys with the fixed set catches a text that gains or loses
        // placeholders.
        if (!dutch.empty()) {
            seen.insert(entry.key);
        }
    }
    EXPECT_EQ(seen, keysWithParameters);
}

struct VerbatimCase {
    std::string_view key;
    std::string_view dutch;
    std::string_view english;
};

TEST(LocaleTables, TextsStandVerbatimIncludingBlanks) {
    const VerbatimCase cases[] = {
        {"common.loading", "Laden…", "Loading…"},
        {"common.error", "Er ging iets mis. Probeer opnieuw.", "Something went wrong. Try again."},
        {"auth.passwordPlaceholderLogin", "••••••••", "••••••••"},
        {"auth.loginViaWeb", "Inloggen via web ↗", "Log in via web ↗"},
        {"onboarding.welcome", "Welkom {name}. ", "Welcome {name}. "},
        {"onboarding.welcomeAnon", "Welkom. ", "Welcome. "},
        {"sidebar.spamCountPlural", "{count} spam-threads", "{count} spam threads"},
        {"sidebar.myRemindersTooltip",
         "Mijn reminders — eigen snoozes én 'Wacht op reactie'-mails die al terug zijn (tot je "
         "ze afhandelt)",
         "My reminders — own snoozes and 'Awaiting reply' mails that came back (until you handle "
         "them)"},
        {"sidebar.commandPaletteTooltip", "Command palette (⌘K)", "Command palette (⌘K)"},
        {"sidebar.newLabelEmpty", "+ Nieuw label", "+ New label"},
        {"settings.nav.compose", "Verzenden", "Send"},
        {"settings.reminders.triggerLoopLabel", "Trigger-loop frequentie: elke {seconds}s",
         "Trigger-loop frequency: every {seconds}s"},
        {"appearance.interfaceLanguageDesc",
         "Kies Nederlands of Engels voor menu's en knoppen. Niet elk onderdeel is al volledig "
         "vertaald.",
         "Pick Dutch or English for menus and buttons. Not every part is fully translated yet."},
        {"appearance.langEN", "English", "English"},
        {"toast.changesReverted", "Wijzigingen teruggedraaid.", "Changes reverted."},
        {"onboarding.gate.providers", "Google · Microsoft", "Google · Microsoft"},
        // Keys whose Dutch text the screen that shows them quotes.
        {"mail.selectThread", "Selecteer een mail uit de lijst.", "Select a mail from the list."},
        {"settings.reminders.lead", "Wanneer en hoe Parvel je terug-pingt op mails.",
         "When and how Parvel pings you back about mails."},
        {"inbox.empty.waitingTitle", "Niemand laat je wachten — top!",
         "Nobody is keeping you waiting — great!"},
        {"cmdk.statusCopied", "Gekopieerd naar klembord", "Copied to clipboard"},
    };
    const auto &tables = builtInLocaleTables();
    for (const auto &c : cases) {
        // A missing key gives an empty optional, which fails this comparison just as a different
        // text would.
        EXPECT_EQ(tables.dutch.find(c.key), std::optional(c.dutch)) << c.key;
        EXPECT_EQ(tables.english.find(c.key), std::optional(c.english)) << c.key;
    }
}

// Hints that sit around a key cap carry the blank that separates them from it.
TEST(LocaleTables, KeyCapHintsKeepTheirJoiningBlanks) {
    const auto &tables = builtInLocaleTables();
    for (const auto *table : {&tables.dutch, &tables.english}) {
        for (const std::string_view key :
             {"inbox.empty.searchHint.prefix", "inbox.empty.draftsHint.prefix",
              "inbox.empty.remindersHint.prefix", "inbox.empty.defaultHint.before",
              "inbox.empty.defaultHint.middle", "inbox.empty.waitingHint.before"}) {
            // The lookup is dereferenced directly, so each listed key must exist in both tables.
            // middle is in both lists because it sits between two key caps and needs a blank on
            // each side.
            EXPECT_TRUE(table->find(key)->ends_with(' ')) << key;
        }
        for (const std::string_view key :
             {"inbox.empty.searchHint.suffix", "inbox.empty.draftsHint.suffix",
              "inbox.empty.remindersHint.suffix", "inbox.empty.defaultHint.middle",
              "inbox.empty.defaultHint.after", "inbox.empty.waitingHint.after"}) {
            EXPECT_TRUE(table->find(key)->starts_with(' ')) << key;
        }
    }
}

} // namespace
} // namespace parvel::frame
