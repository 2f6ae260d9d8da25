#include "assistant/summary_cleanup.hpp"

#include <gtest/gtest.h>

using namespace parvel;
using namespace parvel::assistant;

TEST(CleanSummary, TurnsASummaryIntoAtMostFourBulletLines) {
    const mail::Thread thread;
    EXPECT_EQ(cleanSummary("- Jan vraagt om de offerte\n- Deadline vrijdag\n- Budget is "
                           "akkoord\n- Eva belt morgen\n- Nog iets",
                           thread, {}, SummaryLanguage::Dutch),
              "Jan vraagt om de offerte\nDeadline vrijdag\nBudget is akkoord\nEva belt morgen");
    EXPECT_EQ(cleanSummary("Jan vraagt om de offerte. Hij wil hem voor vrijdag.", thread, {},
                           SummaryLanguage::Dutch),
              "Jan vraagt om de offerte.\nHij wil hem voor vrijdag.");
}

TEST(CleanSummary, FallsBackToTheLastMailWhenTheSummaryIsUnusable) {
    mail::Thread thread;
    thread.subject = "Offerte";
    EXPECT_EQ(cleanSummary("From: a\nTo: b", thread, {}, SummaryLanguage::Dutch),
              "Geen berichten in deze thread.");
    mail::Mail last;
    last.from = {"jan@voorbeeld.nl", std::string("Jan de Vries")};
    last.bodyText = "Hoi,\nKun je de offerte voor vrijdag sturen?";
    EXPECT_EQ(cleanSummary("", thread, {last}, SummaryLanguage::Dutch),
              "Jan: Kun je de offerte voor vrijdag sturen?");
    last.bodyText = "Ok";
    EXPECT_EQ(cleanSummary("", thread, {last}, SummaryLanguage::English),
              "Jan wrote about \"Offerte\".");
}

TEST(CleanSummary, SummarisesACancelledAppointment) {
    mail::Thread thread;
    mail::Mail last;
    last.subject = "Geannuleerde afspraak: Kwartaaloverleg op di 3 mrt 2026";
    last.bodyText = "Deze afspraak is geannuleerd. Excuses voor de late melding.";
    EXPECT_EQ(cleanSummary("iets", thread, {last}, SummaryLanguage::Dutch),
              "Afspraak \"Kwartaaloverleg\" is geannuleerd.\nGeen reactie nodig, tenzij je een "
              "nieuwe datum wilt afspreken.\nExcuses voor de late melding.");
    EXPECT_TRUE(isCancelledMeeting(last));
    last.subject = "Overleg";
    last.bodyText = "De vergadering is geannuleerd, kunnen we een nieuwe datum prikken?";
    EXPECT_FALSE(isCancelledMeeting(last));
}
