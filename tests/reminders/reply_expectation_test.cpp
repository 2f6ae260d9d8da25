/*
 * Table tests for the reply heuristics. expectsReply judges whether a text asks for an answer,
 * while isInformational and isStatusUpdate judge whether it only informs. Each row streams its
 * text on failure, so the failing case is named.
 */
#include "reminders/reply_expectation.hpp"

#include <gtest/gtest.h>

#include <string>

using namespace parvel::reminders;

// Empty or blank text is never an ask. Any question counts except a short acknowledgement
// question, and soft asks match whatever the case. A cue word only counts at ASCII word ends, so a
// longer word that contains it does not match.
TEST(ExpectsReply, AsksStronglyByQuestionOrSoftly) {
    struct Case {
        std::string text;
        bool expected;
    };
    const Case cases[] = {
        {"", false},
        {"  \n ", false},
        // Strong asks.
        {"Ik moet echt een reactie hebben voor vrijdag.", true},
        {"Moet ik nog iets doen of wacht ik jouw reactie af", true},
        {"Antwoord nodig.", true},
        {"We wachten op jullie reactie", true},
        // Any question, except a short acknowledgement question.
        {"Klopt dat?", true},
        {"ok?", false},
        {"Oké ?", false},
        {"Past dat?", false},
        {"Is dat goed? En morgen?", true},
        // Soft asks, in any case and language.
        {"Kun je dit bevestigen", true},
        {"KUN JE DIT BEVESTIGEN", true},
        {"wat vind je ervan", true},
        {"Laat me weten.", true},
        {"Ik hoop snel van je te horen", true},
        {"Look forward to hearing from you", true},
        {"Könnten Sie das prüfen.", true},
        {"Graag vóór maandag.", true},
        {"Reageer vóór vrijdag.", true},
        {"Belangrijk: kun jij dit bevestigen", true},
        {"Dit is dringend, dat we dit zo snel mogelijk oppakken.", true},
        // Informing only; word ends are ASCII, so longer words do not count.
        {"Hierbij de offerte.", false},
        {"Dank je wel.", false},
        {"Ik heb het bevestigd.", false},
        {"Ik wil jeweetwel niet storen.", false},
        {"Bijgaand het rapport", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(expectsReply(c.text), c.expected) << c.text;
}

// The two flags part when a question is present. Enough informing signals keep a text
// informational despite a question, yet a question stops it being a status update, and a plain ask
// outweighs a single signal.
TEST(IsInformational, CountsSignalsAndWeighsThemAgainstAnAsk) {
    struct Case {
        std::string text;
        bool informational;
        bool statusUpdate;
    };
    const Case cases[] = {
        {"", true, true},
        {"   ", true, true},
        // Three signals outweigh the question.
        {"ter info: aan planning doorgegeven, klopt dat?", true, false},
        {"Ter info: de release staat live.", true, true},
        {"Ter info: kun je dit bekijken?", false, false},
        {"Bedankt!", true, true},
        {"Oké, bedankt", true, true},
        {"Ik heb het aan Jan doorgegeven", true, true},
        {"Hij moet dat zelf doen", true, true},
        {"Het is belangrijk dat zij dit weet", true, true},
        {"Hoe gaat het?", false, false},
        {"Vergadering verplaatst naar morgen", false, false},
        // An attachment note counts only without a question after it on its line.
        {"Bijgaand de factuur.", true, true},
        {"FYI bijgaand de factuur.\nKlopt het bedrag?", true, false},
        {"FYI bijgaand de factuur. Klopt het bedrag?", false, false},
        {"FYI: klopt het bedrag? Bijgaand de factuur.", true, false},
    };
    // Both flags are checked on every row, with empty text counting as informational and as a
    // status update.
    for (const auto& c : cases) {
        EXPECT_EQ(isInformational(c.text), c.informational) << c.text;
        EXPECT_EQ(isStatusUpdate(c.text), c.statusUpdate) << c.text;
    }
}
