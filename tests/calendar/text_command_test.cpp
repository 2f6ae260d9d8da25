// The meeting readings through `parvel text`, as scripts and acceptance checks call them: a mail
// as JSON or as text with options, an agenda file, and the clock from --now.
#include "tests/support/text_command_runner.hpp"

#include <cstdlib>
#include <fstream>

namespace {

using nlohmann::json;
using parvel::testsupport::runTextCommand;

// Every relative day word in these commands resolves from Wednesday 16 December, 20:10 Amsterdam
// time.
const std::string kNow = "--now 2026-12-16T20:10:00+01:00";
// The command inherits the zone: day boundaries and labels are Amsterdam's.
const bool kAmsterdam = setenv("TZ", "Europe/Amsterdam", 1) == 0;

TEST(MeetingTextCommand, EachReadingPrintsItsVerdict) {
    struct Case {
        std::string arguments, input;
        // Only the listed members are compared, so the answer may hold more.
        json expected; // the members that must be in the answer
    };
    // Input is either a plain body with options such as --from, or a mail as JSON, as in the
    // cancellation row.
    const std::vector<Case> cases = {
        {"is-newsletter --from info@bakker.nl",
         "Hoi Sanne, bellen we morgen?",
         {{"isNewsletter", true}}},
        {"is-cancelled-meeting",
         R"({"subject":"Projectoverleg","bodyText":"Deze afspraak is geannuleerd"})",
         {{"isCancelledMeeting", true}}},
        {"is-meeting-mail", "Zullen we dinsdag koffie drinken?", {{"isMeetingMail", true}}},
        {"asks-for-meeting " + kNow,
         "Zullen we dinsdag koffie drinken?",
         {{"asksForMeeting", false}}},
        {"asks-for-meeting " + kNow,
         "Kunnen we dinsdag koffie drinken?",
         {{"asksForMeeting", true}}},
        {"detect-appointment --now 2026-05-01T10:00:00+02:00",
         "Je afspraak is bevestigd: 14:00 - 15:00 op 12/05/2026 met Studio Noord",
         {{"appointment",
           {{"startAt", "2026-05-12T12:00:00.000Z"},
            {"endAt", "2026-05-12T13:00:00.000Z"},
            {"withName", "Studio Noord"},
            {"matchedText", "14:00 - 15:00 op 12/05/2026"},
            {"title", "Afspraak"},
            {"start", "2026-05-12T12:00:00.000Z"},
            {"end", "2026-05-12T13:00:00.000Z"},
            {"localStart", "2026-05-12T14:00:00.000+02:00"},
            {"localEnd", "2026-05-12T15:00:00.000+02:00"}}}}},
        {"meeting-time-of-mail " + kNow, "Dank je wel!", {{"meetingTime", nullptr}}},
    };
    for (const auto& c : cases) {
        const auto run = runTextCommand(c.arguments, c.input);
        ASSERT_EQ(run.exitCode, 0) << c.arguments;
        // items() walks the expected object's keys, and a missing key in the output compares as
        // null.
        for (const auto& [key, value] : c.expected.items())
            EXPECT_EQ(run.out[key], value) << c.arguments << " → " << run.out.dump();
    }
}

TEST(MeetingTextCommand, FreeSlotsFromAnAgendaFileAndWorkHours) {
    const std::string agenda = ::testing::TempDir() + "/parvel-agenda.json";
    // The one busy block runs from 08:00 to 11:00 UTC on Thursday 17 December, which is 09:00 to
    // 12:00 local time. So within work hours 9 to 18, the first free Thursday slot starts at
    // 12:00.
    std::ofstream(agenda) << R"([{"id":"b","title":"Blok","startAt":"2026-12-17T08:00:00.000Z",
        "endAt":"2026-12-17T11:00:00.000Z","allDay":false}])";
    const auto run = runTextCommand("find-free-slots " + kNow + " --agenda " + agenda +
                                        " --workdays 1,2,3,4,5 --work-start 9 --work-end 18",
                                    "Kunnen we morgen of vrijdag afspreken? donderdag past ook");
    ASSERT_EQ(run.exitCode, 0);
    ASSERT_FALSE(run.out["slots"].empty()) << run.out.dump();
    EXPECT_EQ(run.out["slots"][0]["fullLabel"], "donderdag 12:00 – 12:30");
    EXPECT_EQ(run.out["ready"], true);
    // The agenda file's single event is echoed back under "events".
    EXPECT_EQ(run.out["events"].size(), 1u);

    // With --disabled, the slot list is an empty JSON array, even though the text asks for Friday.
    EXPECT_EQ(
        runTextCommand("find-free-slots --disabled " + kNow, "Kunnen we vrijdag?").out["slots"],
        json::array());
}

TEST(MeetingTextCommand, ProposalFromAThread) {
    const json thread = {
        {"thread", {{"id", "t1"}, {"subject", "Re: Offerte"}}},
        {"userAddress", "sanne@jansen.nl"},
        {"mails",
         {{{"from", {{"email", "pieter@studio-noord.nl"}, {"name", "Pieter de Vries"}}},
           {"subject", "Re: Offerte"},
           {"bodyText", "Zullen we vrijdag om 14:00 bellen?"},
           {"receivedAt", "2026-12-15T09:00:00.000Z"}}}}};
    // The thread is passed on standard input as one JSON object holding the thread, the user's
    // address and the mails.
    const auto run = runTextCommand("event-from-thread " + kNow, thread.dump());
    ASSERT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.out["title"], "Offerte — Pieter de Vries (Studio Noord)");
    // Friday 18 December at 14:00 Amsterdam time is 13:00Z.
    EXPECT_EQ(run.out["suggestedStart"], "2026-12-18T13:00:00.000Z");
    EXPECT_EQ(run.out["hasExplicitTime"], true);
}

TEST(MeetingTextCommand, UnreadableInputIsAUsageError) {
    // Exit code 2 is expected for workdays that are not numbers, an end hour of 30, a missing
    // agenda file, text that is not JSON, and a sender that is not a string.
    EXPECT_EQ(runTextCommand("find-free-slots --workdays ma,di", "x").exitCode, 2);
    EXPECT_EQ(runTextCommand("find-free-slots --work-end 30", "x").exitCode, 2);
    EXPECT_EQ(runTextCommand("find-free-slots --agenda /nergens/agenda.json", "x").exitCode, 2);
    EXPECT_EQ(runTextCommand("event-from-thread", "geen json").exitCode, 2);
    EXPECT_EQ(runTextCommand("is-newsletter", R"({"from": 12})").exitCode, 2);
}

} // namespace
