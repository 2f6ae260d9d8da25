// Runs the real `parvel text` command in a shell, as scripts and acceptance checks do.

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>
#include <sys/wait.h>

namespace {

// exitCode stays -1 when the pipe cannot be opened or the process does not exit normally; out
// holds standard output only.
struct CommandRun {
    int exitCode = -1;
    std::string out;
};

// `command` follows the binary; `input` (a printf format, octal escapes) goes to standard
// input; standard error is dropped and Amsterdam is the zone.
CommandRun parvel(const std::string& command, const std::string& input = "") {
    // PARVEL_BINARY is a string literal joined to its neighbours at compile time. printf expands
    // the input's octal escapes into raw bytes before they reach the command.
    const std::string line = "printf '" + input + "' | TZ=Europe/Amsterdam '" PARVEL_BINARY "' " +
                             command + " 2>/dev/null";
    CommandRun run;
    FILE* pipe = popen(line.c_str(), "r");
    // If the shell cannot be started, the run keeps exit code -1 and empty output.
    if (!pipe)
        return run;
    std::array<char, 4096> buffer{};
    // Reads in 4096-byte chunks until fread returns 0, so output of any length is kept whole.
    while (const std::size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe))
        run.out.append(buffer.data(), n);
    const int status = pclose(pipe);
    // pclose returns a wait status, so the exit code is only read through WEXITSTATUS when
    // WIFEXITED holds.
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

} // namespace

// Each expected object lists only the fields that must match, and extra fields in the output are
// ignored. A missing key reads as JSON null, which is why a case can expect meetingTime to be
// null.
TEST(TextCommand, PrintsOneJsonObjectPerFunction) {
    struct Case {
        std::string command;
        nlohmann::json expected; // fields that must be present with these values
    };
    const Case cases[] = {
        {"text time-phrase --now 2026-12-15T18:00:00+01:00 morgen 9u",
         {{"ok", true},
          {"date", "2026-12-16T08:00:00.000Z"},
          {"localDate", "2026-12-16T09:00:00.000+01:00"},
          {"rule", "weekday+time"},
          {"confidence", 88}}},
        {"text time-phrase -- ''", {{"ok", false}, {"error", "Lege invoer"}}},
        {"text find-time-phrases --now 2026-12-15T10:00:00+01:00 'Kunnen we vrijdag om 14:00 "
         "bellen?'",
         {{"hits",
           {{{"match", "vrijdag om 14:00"},
             {"startIndex", 10},
             {"hasTime", true},
             {"date", "2026-12-18T13:00:00.000Z"},
             {"localDate", "2026-12-18T14:00:00.000+01:00"}}}}}},
        {"text meeting-time --now 2026-12-15T10:00:00+01:00 'Past dinsdag of donderdag?'",
         {{"meetingTime", {{"mode", "flexible"}, {"preferredWeekdays", {2, 4}}}}}},
        {"text meeting-time 'Actie geldig tot 12 mei'", {{"meetingTime", nullptr}}},
        {"text expects-reply", {{"expectsReply", false}}}, // empty standard input
        {"text informational 'ter info: aan planning doorgegeven, klopt dat?'",
         {{"isInformational", true}}},
        {"text status-update 'Ter info: de release staat live.'", {{"isStatusUpdate", true}}},
        {"text classify-awaiting --locale en --subject 'Re: Kun je de offerte sturen?' --body "
         "Bedankt! "
         "--inbound 'Hier is hij' --position reply",
         {{"shouldTrack", false},
          {"confidence", 24},
          {"method", "heuristic"},
          {"reason", "Looks informational or closing — no auto follow-up."}}},
    };
    for (const auto& c : cases) {
        const CommandRun run = parvel(c.command);
        ASSERT_EQ(run.exitCode, 0) << c.command;
        // Parsing with exceptions off returns a discarded value on bad JSON, which the next line
        // reports together with the raw output.
        const auto result = nlohmann::json::parse(run.out, nullptr, false);
        ASSERT_FALSE(result.is_discarded()) << c.command << ": " << run.out;
        for (const auto& [key, value] : c.expected.items())
            EXPECT_EQ(result.value(key, nlohmann::json()), value) << c.command << ": " << run.out;
    }
}

// The second input carries invalid UTF-8 bytes and a NUL as octal escapes. The command must still
// exit 0 and find exactly two phrases, the second being "vrijdag".
TEST(TextCommand, ReadsStandardInputAndSurvivesBinaryText) {
    const CommandRun asked = parvel("text expects-reply", "Kun je even bellen");
    EXPECT_EQ(asked.exitCode, 0);
    EXPECT_EQ(nlohmann::json::parse(asked.out).at("expectsReply"), true);

    const CommandRun binary = parvel("text find-time-phrases --now 2026-12-15T10:00:00+01:00",
                                     "morgen\\377\\376 om 9u \\000 vrijdag\\303");
    EXPECT_EQ(binary.exitCode, 0);
    const auto hits = nlohmann::json::parse(binary.out).at("hits");
    ASSERT_EQ(hits.size(), 2u);
    EXPECT_EQ(hits[1].at("match"), "vrijdag");
}

// Unknown functions, a bad or offset-less --now, an unknown locale, a flag without its value,
// flags the function does not take and an unknown position must all exit with 2 and print nothing
// to standard output.
TEST(TextCommand, RejectsBadArgumentsWithExitCodeTwo) {
    for (const char* command :
         {"text", "text no-such-function hallo", "text time-phrase --now gisteren morgen",
          "text time-phrase --now 2026-12-15T10:00:00 morgen",
          "text time-phrase --locale de morgen", "text time-phrase --now",
          "text expects-reply --subject x tekst",
          "text classify-awaiting --position middle --body hoi"}) {
        const CommandRun run = parvel(command);
        EXPECT_EQ(run.exitCode, 2) << command;
        EXPECT_TRUE(run.out.empty()) << command << ": " << run.out;
    }
}
