/*
 * Pins down cleanText and cleanDictation by example. The cases cover capital letters, end marks
 * chosen by the form of the sentence, commas only where a conjunction joins clauses, and slang
 * replaced. Text is left as it is when it is already correct Dutch, when it is English, inside
 * protected spans such as addresses, code, quotes and file names, and in mail layout. Most tests
 * send before/after pairs through expectCleaned. A few also read changedWords, the count that
 * cleanText returns next to the text. cleanDictation applies the same cleaning but adds no end
 * mark.
 */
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

// Compares only the cleaned text. Tests that care about changedWords read it directly instead.
void expectCleaned(const std::vector<Case>& cases) {
    for (const auto& c : cases)
        EXPECT_EQ(cleanText(c.before).text, c.after) << c.before;
}

} // namespace

TEST(CleanText, CountsChangedWords) {
    const auto cleaned = cleanText("ok ik kom morgen maar wel laat");
    EXPECT_EQ(cleaned.text, "Oké ik kom morgen, maar wel laat.");
    // The count is compared exactly. Any change to what counts as a changed word must update the
    // expected 3.
    EXPECT_EQ(cleaned.changedWords, 3);
}

TEST(CleanText, EndsSentencesAsTheyAreMeant) {
    // A question mark goes only where the words read as a question. Openings such as wat, heb,
    // moet or "ik kan" also start statements, and those get a period. A single word gets no mark
    // at all. A question mark already inside the text is kept, and the text after it still gets
    // its own end mark.
    expectCleaned({
        {"kun je het sturen", "Kun je het sturen?"},
        {"top gedaan", "Top gedaan!"},
        {"wat een mooie dag", "Wat een mooie dag!"},
        {"is de offerte al binnen", "Is de offerte al binnen?"},
        {"of je me even wilt bellen", "Of je me even wilt bellen?"},
        // Statements that start like questions.
        {"ik kan je om 10 uur bellen", "Ik kan je om 10 uur bellen."},
        {"heb het gisteren gestuurd", "Heb het gisteren gestuurd."},
        {"wat ik bedoel is dit", "Wat ik bedoel is dit."},
        {"moet nog even kijken", "Moet nog even kijken."},
        {"ik weet niet of je komt", "Ik weet niet of je komt."},
        // One word, an existing mark, or a question mark inside: nothing added.
        {"prima", "Prima"},
        {"komt dat goed? ik denk het wel", "Komt dat goed? Ik denk het wel."},
    });
}

// Only dus and want joining two full clauses get a comma. When dus or maar sit inside one clause,
// nothing is added. "nvm" is replaced by a whole phrase that already ends in a period.
TEST(CleanText, CommasOnlyWhereAConjunctionJoinsClauses) {
    expectCleaned({
        {"ik ben ziek dus ik kom niet", "Ik ben ziek, dus ik kom niet."},
        {"ik kom niet want ik ben ziek", "Ik kom niet, want ik ben ziek."},
        {"nvm", "Laat maar."},
        {"laat maar zitten", "Laat maar zitten."},
        {"het is dus goed", "Het is dus goed."},
        {"het is maar een idee", "Het is maar een idee."},
        // A comma before a subordinate clause is optional, so correct Dutch keeps its choice.
        {"ik kom niet omdat ik ziek ben", "Ik kom niet omdat ik ziek ben."},
    });
}

// The inputs hold salutations, signatures, amounts, abbreviations, times, file names, a domain and
// a list. Both the text and a zero changedWords are required, so the cleaner must neither alter
// these nor report a change.
TEST(CleanText, LeavesProfessionalDutchUnchanged) {
    const std::vector<std::string> texts = {
        "Beste Sanne,\n\nIk vind dat we het voorstel kunnen accepteren. Laat het me weten als je "
        "vragen hebt.\n\nMet vriendelijke groet,\nJan de Vries",
        "Wat is er gebeurd vandaag? Ik word morgen gebeld door de leverancier.",
        "De prijs is € 1.250,- excl. btw en i.p.v. dinsdag leveren we donderdag.",
        "Zie offerte.pdf en bol.com voor versie 2.5 van het product.",
        "Hoi Mark,\n\nBedankt voor je bericht. Ik kom om 10:30 langs.\n\nGroet,\nEva",
        "Agenda:\n- begroting\n- planning",
    };
    for (const auto& text : texts) {
        const auto cleaned = cleanText(text);
        EXPECT_EQ(cleaned.text, text);
        EXPECT_EQ(cleaned.changedWords, 0) << text;
    }
}

// Inside addresses, URLs, version numbers, file names, backtick code, quoted speech and "> " reply
// lines, the text keeps its content. Only the words around them are cleaned. Note that "ff"
// survives inside the quote, while straight double quotes become curly ones and "ff" outside a
// quote becomes "even".
TEST(CleanText, NeverTouchesProtectedSpans) {
    expectCleaned({
        {"mail naar jan.de.vries@bol.com graag", "Mail naar jan.de.vries@bol.com graag."},
        {"zie https://voorbeeld.nl/a.b?x=1 voor info",
         "Zie https://voorbeeld.nl/a.b?x=1 voor info."},
        {"versie 2.5 is klaar", "Versie 2.5 is klaar."},
        // No mark after a file name or an address, where it would read as part of it.
        {"stuur ff het bestand fotos_2024.zip", "Stuur even het bestand fotos_2024.zip"},
        {"de code `if (ok) email()` werkt", "De code `if (ok) email()` werkt."},
        {"hij zei \"ik wou ff weg\" en ging", "Hij zei “ik wou ff weg” en ging."},
        {"mijn iPhone doet het", "Mijn iPhone doet het."},
        {"> ik wou ff vragen\nok prima", "> ik wou ff vragen\nOké prima."},
    });
}

// A missing space after "!" is inserted, a space before a comma moves after it, and runs of spaces
// shrink to one.
TEST(CleanText, SpacesPunctuationOutsideAddresses) {
    expectCleaned({
        {"hoi!hoe gaat het", "Hoi! Hoe gaat het?"},
        {"ja ,dat klopt", "Ja, dat klopt."},
        {"dat  is   mooi", "Dat is mooi."},
    });
}

// English gets no capital letter and no end mark. The last case shows that a Dutch sentence is
// still cleaned while the English sentence after it in the same text is not.
TEST(CleanText, LeavesEnglishAlone) {
    const std::vector<std::string> texts = {
        "I want to check the plan but we can do it later",
        "Can you send it tomorrow",
        "thanks for the email, see you at the meeting",
    };
    for (const auto& text : texts)
        EXPECT_EQ(cleanText(text).text, text);
    // An English sentence inside a Dutch mail is left as well.
    EXPECT_EQ(cleanText("ik kom morgen maar wel laat. I want to discuss the plan but later").text,
              "Ik kom morgen, maar wel laat. I want to discuss the plan but later");
}

// A line break after a greeting, a list item or a signature ends the line without a mark. A
// sentence wrapped over two lines gets one period, at its real end. "' s" is joined to "'s", and
// 't is kept. A phrase in single quotes gets curly quotes and no period, and neither does text
// ending in an emoji.
TEST(CleanText, MailLayoutIsNotASentence) {
    expectCleaned({
        {"hoi mark\nik kom morgen", "Hoi mark\nIk kom morgen."},
        {"ik wil je vragen of je\nmorgen kunt komen", "Ik wil je vragen of je\nmorgen kunt komen."},
        {"boodschappen\n- melk\n- brood halen", "Boodschappen\n- melk\n- brood halen"},
        {"tot morgen\n\ngroetjes\nJan Peter", "Tot morgen\n\nGroetjes\nJan Peter"},
        {"tot ' s avonds", "Tot 's avonds."},
        {"dat is 't", "Dat is 't."},
        {"de foto's van 'de baas'", "De foto's van ‘de baas’"},
        {"leuk 😊", "Leuk 😊"},
    });
}

// Text of only whitespace comes back byte for byte. Trailing blank lines after real text shrink to
// one newline.
TEST(CleanText, BlankTextComesBackUnchanged) {
    EXPECT_EQ(cleanText("").text, "");
    EXPECT_EQ(cleanText("  \n ").text, "  \n ");
    EXPECT_EQ(cleanText("ok\n\n").text, "Oké\n");
}

// The filler "uhm" is dropped and "wou ff" becomes "wilde even". The comma rule still applies, no
// end mark is added, and the input's trailing space survives. English passes through unchanged
// here too.
TEST(CleanDictation, CleansWithoutEndMarksAndKeepsTheTrailingSpace) {
    EXPECT_EQ(cleanDictation("uhm ik wou ff vragen "), "Ik wilde even vragen ");
    EXPECT_EQ(cleanDictation("ik kom morgen maar wel laat"), "Ik kom morgen, maar wel laat");
    EXPECT_EQ(cleanDictation("I want to go"), "I want to go");
}
