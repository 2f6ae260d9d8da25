/*
 * Tests isCancelledMeeting and cleanSummary. cleanSummary turns a model's summary of a thread into
 * at most four plain lines and falls back to the thread's mails when the summary is unusable. A
 * cancelled meeting is summarised from the last mail in the chosen language. Its time comes from
 * Outlook meeting metadata when present, else from a time the text names, read relative to kNow,
 * and is left out when none is found. TZ is set to Europe/Amsterdam during static initialisation
 * so the expected local times hold.
 */
#include "assistant/summary_cleanup.hpp"

#include <gtest/gtest.h>

using namespace parvel;
using namespace parvel::assistant;

namespace {

// Times in these tests are read on the Dutch clock.
const bool kAmsterdam = setenv("TZ", "Europe/Amsterdam", 1) == 0;
// This is a Wednesday at 10:00 Dutch winter time, so "morgen" in a mail text resolves to Thursday
// 17 December.
const core::Instant kNow = *core::parseIsoInstant("2026-12-16T10:00:00.000+01:00");

} // namespace

TEST(CleanSummary, TurnsASummaryIntoAtMostFourBulletLines) {
    const mail::Thread thread;
    // Bullets lose their dash and the fifth one is dropped; prose is split into one sentence per
    // line.
    EXPECT_EQ(cleanSummary("- Jan vraagt om de offerte\n- Deadline vrijdag\n- Budget is "
                           "akkoord\n- Eva belt morgen\n- Nog iets",
                           thread, {}, SummaryLanguage::Dutch, kNow),
              "Jan vraagt om de offerte\nDeadline vrijdag\nBudget is akkoord\nEva belt morgen");
    EXPECT_EQ(cleanSummary("Jan vraagt om de offerte. Hij wil hem voor vrijdag.", thread, {},
                           SummaryLanguage::Dutch, kNow),
              "Jan vraagt om de offerte.\nHij wil hem voor vrijdag.");
}

TEST(CleanSummary, FallsBackToTheLastMailWhenTheSummaryIsUnusable) {
    mail::Thread thread;
    thread.subject = "Offerte";
    // Header lines alone count as unusable, and with no mails the fallback says the thread has
    // none.
    EXPECT_EQ(cleanSummary("From: a\nTo: b", thread, {}, SummaryLanguage::Dutch, kNow),
              "Geen berichten in deze thread.");
    mail::Mail last;
    last.from = {"jan@voorbeeld.nl", std::string("Jan de Vries")};
    last.bodyText = "Hoi,\nKun je de offerte voor vrijdag sturen?";
    // With an empty summary the fallback uses the sender's first name and the body line after the
    // greeting.
    EXPECT_EQ(cleanSummary("", thread, {last}, SummaryLanguage::Dutch, kNow),
              "Jan: Kun je de offerte voor vrijdag sturen?");
    last.bodyText = "Ok";
    // A body too short to quote ("Ok") falls back to naming the subject, here in English.
    EXPECT_EQ(cleanSummary("", thread, {last}, SummaryLanguage::English, kNow),
              "Jan wrote about \"Offerte\".");
}

TEST(CleanSummary, SummarisesACancelledAppointment) {
    mail::Thread thread;
    mail::Mail last;
    last.subject = "Geannuleerde afspraak: Kwartaaloverleg op di 3 mrt 2026";
    last.bodyText = "Deze afspraak is geannuleerd. Excuses voor de late melding.";
    // The cancellation wins over the model's summary "iets", and the body sentence that repeats
    // the cancellation is left out in favour of the no-reply line.
    EXPECT_EQ(cleanSummary("iets", thread, {last}, SummaryLanguage::Dutch, kNow),
              "Afspraak \"Kwartaaloverleg\" op dinsdag 3 maart 2026 · 09:00 – 10:00 is "
              "geannuleerd.\nGeen reactie nodig, tenzij je een nieuwe datum wilt afspreken.\n"
              "Excuses voor de late melding.");
    EXPECT_TRUE(isCancelledMeeting(last));

    // When the meeting would have been: the invitation's own time first, else a time the text
    // names, read from now.
    mail::Mail outlook = last;
    mail::OutlookMeetingMeta meta;
    meta.meetingMessageType = "meetingCancelled";
    // 13:00 and 14:30 UTC read as 14:00 and 15:30 on the Amsterdam clock, which is UTC+1 in
    // December.
    meta.startDateTime = mail::OutlookDateTime{"2026-12-18T13:00:00.0000000", "UTC"};
    meta.endDateTime = mail::OutlookDateTime{"2026-12-18T14:30:00.0000000", "UTC"};
    outlook.messageMeta = mail::MessageMeta{meta};
    EXPECT_EQ(cleanSummary("", thread, {outlook}, SummaryLanguage::Dutch, kNow),
              "Afspraak \"Kwartaaloverleg\" op vrijdag 18 december 2026 · 14:00 – 15:30 is "
              "geannuleerd.\nGeen reactie nodig, tenzij je een nieuwe datum wilt afspreken.\n"
              "Excuses voor de late melding.");
    mail::Mail written = last;
    written.bodyText =
        "Deze afspraak is geannuleerd. Het overleg van morgen om 9:00 gaat niet door.";
    // "morgen om 9:00", read from kNow, gives Thursday 17 December from 09:00 to 10:00. The
    // sentence is in English, but the day and month names stay Dutch.
    EXPECT_EQ(cleanSummary("", thread, {written}, SummaryLanguage::English, kNow),
              "Appointment \"Kwartaaloverleg\" on donderdag 17 december 2026 · 09:00 – 10:00 was "
              "cancelled.\nNo reply needed unless you want to reschedule.\nHet overleg van morgen "
              "om 9:00 gaat niet door.");

    mail::Mail timeless = last;
    timeless.subject = "Geannuleerde afspraak: Kwartaaloverleg";
    EXPECT_EQ(cleanSummary("", thread, {timeless}, SummaryLanguage::Dutch, kNow),
              "Afspraak \"Kwartaaloverleg\" is geannuleerd.\nGeen reactie nodig, tenzij je een "
              "nieuwe datum wilt afspreken.\nExcuses voor de late melding.");

    // A subject without the cancellation prefix is not a cancelled meeting, even when the body
    // says "geannuleerd".
    last.subject = "Overleg";
    last.bodyText = "De vergadering is geannuleerd, kunnen we een nieuwe datum prikken?";
    EXPECT_FALSE(isCancelledMeeting(last));
}
