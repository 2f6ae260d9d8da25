// The writing-rule functions of `parvel text`, run through the real executable.

#include "tests/support/text_command_runner.hpp"

#include <gtest/gtest.h>

using parvel::testsupport::runTextCommand;

// Each call runs the real executable with a command line and optional standard input and exposes
// the exit code and the output fields. changedWords is 3 for this sentence.
TEST(WritingTextCommand, CleansTextsFromArgumentsAndStandardInput) {
    const auto clean = runTextCommand("clean", "ok ik kom morgen maar wel laat");
    ASSERT_EQ(clean.exitCode, 0);
    EXPECT_EQ(clean.out.at("text"), "Oké ik kom morgen, maar wel laat.");
    EXPECT_EQ(clean.out.at("changedWords"), 3);

    // The text can come as a quoted argument instead of standard input.
    const auto dictation = runTextCommand("clean-dictation 'uhm ik wou ff vragen'");
    EXPECT_EQ(dictation.out.at("text"), "Ik wilde even vragen");

    const auto finished = runTextCommand("clean-finished", "hoi team,\nkun je dat sturen");
    EXPECT_EQ(finished.out.at("text"), "Hoi team,\n\nKun je dat sturen?");
}

TEST(WritingTextCommand, ReadsHtmlOrTextBodies) {
    const auto html = runTextCommand("readable-text", "<p>Hoi,</p><p>Tot morgen &amp; groet</p>");
    ASSERT_EQ(html.exitCode, 0);
    EXPECT_EQ(html.out.at("text"), "Hoi,\nTot morgen & groet");
    // Plain text containing "<" is read as text, so --max 3 keeps "a <" and appends the ellipsis.
    const auto text = runTextCommand("readable-text --max 3", "a < b is waar");
    EXPECT_EQ(text.out.at("text"), "a <\u2026");
    // A --max that is not a number is a usage error with exit code 2.
    EXPECT_EQ(runTextCommand("readable-text --max nul", "x").exitCode, 2);
}

TEST(WritingTextCommand, CleansSummariesWithTheLastMail) {
    const auto bullets = runTextCommand("clean-summary", "- Offerte gevraagd\n- Deadline vrijdag");
    EXPECT_EQ(bullets.out.at("text"), "Offerte gevraagd\nDeadline vrijdag");
    // With an empty summary on standard input, the locale, subject, sender and last mail given as
    // options feed the fallback line.
    const auto fallback =
        runTextCommand("clean-summary --locale en --subject Offerte --from 'Jan de Vries' "
                       "--last-mail 'Kun je de offerte voor vrijdag sturen?'",
                       "");
    EXPECT_EQ(fallback.out.at("text"), "Jan: Kun je de offerte voor vrijdag sturen?");
}
