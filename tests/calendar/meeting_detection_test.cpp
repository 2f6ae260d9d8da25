// Reading mails for meetings, in Amsterdam time: newsletters and cancellations never count as
// meeting mails, the spots where a booking confirmation hides its time, and the proposal's
// title, time and description.
#include "calendar/appointment_detection.hpp"
#include "calendar/event_proposal.hpp"
#include "calendar/meeting_detection.hpp"
#include "tests/reminders/amsterdam_time.hpp"

#include <gtest/gtest.h>

namespace parvel::calendar {
namespace {

using reminders::testing::at;
using reminders::testing::local;

// Only the subject, body text and sender address are set, so every other field keeps its default.
// The default sender is an ordinary personal address.
mail::Mail mailWith(std::string subject, std::string text, std::string from = "pieter@noord.nl") {
    mail::Mail m;
    m.subject = std::move(subject);
    m.bodyText = std::move(text);
    m.from.email = std::move(from);
    return m;
}

// `at` and `local` here work in Amsterdam time, like the feed tests.
class MeetingDetection : public reminders::testing::AmsterdamTime {};

TEST_F(MeetingDetection, NewslettersBySenderLabelFooterAndPromotion) {
    struct Case {
        std::string from, subject, text;
        std::vector<std::string> labels;
        bool newsletter;
    };
    // Each row gives a sender, subject, body, labels and the expected verdict. In the first row, a
    // sender address alone makes the mail a newsletter even though the body asks to call.
    const std::vector<Case> cases = {
        {"info@bakker.nl", "Vraag", "Hoi Sanne, zullen we morgen om 10:00 bellen?", {}, true},
        {"no-reply@winkel.nl", "Je bestelling", "Verzonden.", {}, true},
        {"pieter@news.example.com", "Update", "Kort bericht.", {}, true},
        {"jan@us3.mailchimp-app.com", "Weekoverzicht", "Wat er speelt.", {}, true},
        {"jan@noord.nl", "Overleg", "Tot dan.", {"marketing"}, true},
        {"jan@noord.nl", "Nieuws", "Klik hier om je af te melden of unsubscribe.", {}, true},
        {"jan@noord.nl", "Actie", "Nu 25% korting op alles!", {}, true},
        {"jan@noord.nl", "Nieuw aanbod", "Villa te koop in Bergen", {}, true},
        {"hilde@noord.nl", "Overleg", "Kunnen we dinsdag om 14:00 bellen?", {}, false},
        {"pieter@studio-noord.nl", "Offerte", "Zie bijlage, groet Pieter", {}, false},
    };
    // The two rows that are not newsletters show that a personal sender with a question, or a
    // company domain, does not trip the check.
    for (const auto& c : cases) {
        auto m = mailWith(c.subject, c.text, c.from);
        // mailWith takes no labels, so they are set on the copy afterwards.
        m.labels = c.labels;
        // The sender and text are streamed so a failure names its row.
        EXPECT_EQ(isNewsletter(m), c.newsletter) << c.from << " / " << c.text;
    }
}

TEST_F(MeetingDetection, CancellationsUnlessTheyAskForANewTime) {
    struct Case {
        std::string subject, text;
        bool cancelled;
    };
    // A cancellation phrase counts on its own, but asking for a new date or time overrides it. A
    // cancelled order, with no meeting word in it, is not a cancelled meeting.
    const std::vector<Case> cases = {
        {"", "Deze afspraak is geannuleerd", true},
        {"", "De afspraak is geannuleerd, kunnen we een nieuwe datum prikken?", false},
        {"Cancelled: Project sync", "", true},
        {"", "The meeting has been cancelled. Can we find a new time?", false},
        {"Overleg", "Helaas geannuleerd, de meeting gaat niet door.", true},
        {"Levering", "Uw bestelling is geannuleerd.", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(isCancelledMeeting(mailWith(c.subject, c.text)), c.cancelled) << c.text;

    // The text has no cancellation word; only the Outlook meeting data with type
    // "meetingCancelled" makes this mail cancelled.
    auto outlook = mailWith("Projectoverleg", "Zie agenda.");
    outlook.messageMeta =
        mail::MessageMeta{mail::OutlookMeetingMeta{"meetingCancelled", {}, {}, {}}};
    EXPECT_TRUE(isCancelledMeeting(outlook));
}

TEST_F(MeetingDetection, MeetingMailsAndRequests) {
    // Day words in the rows are resolved from this Wednesday, 16 December 2026.
    const auto now = at("2026-12-16T10:00:00.000+01:00"); // a Wednesday
    struct Case {
        std::string subject, text;
        bool meeting, asks;
    };
    // The first two rows differ only in their opening words, and only the second asks. The third
    // and fourth share their text and differ only in subject, so the meeting check also reads the
    // subject. The asking check does not depend on that subject.
    const std::vector<Case> cases = {
        {"", "Zullen we dinsdag koffie drinken?", true, false},
        {"", "Kunnen we dinsdag koffie drinken?", true, true},
        {"Korte call", "Kunnen we vrijdag om 14:00 bellen?", true, true},
        {"Overleg", "Kunnen we vrijdag om 14:00 bellen?", false, true}, // no meeting word
        {"Lunch", "Lunch op 18 dec?", true, true},
        {"Call", "Let's hop on a call sometime", true, false},
        {"Offerte", "Bedankt voor de offerte, ik kijk ernaar.", false, false},
        // a newsletter and a cancellation never ask, whatever they mention
        {"Webinar", "Meeting op dinsdag om 14:00. Unsubscribe", false, false},
        {"", "Deze vergadering is geannuleerd: vrijdag 14:00", false, false},
    };
    // Both checks run on the same mail for each row, so one row pins down how they relate.
    for (const auto& c : cases) {
        const auto m = mailWith(c.subject, c.text);
        EXPECT_EQ(isMeetingMail(m), c.meeting) << c.text;
        EXPECT_EQ(asksForMeeting(m, now), c.asks) << c.text;
    }
}

TEST_F(MeetingDetection, MeetingTimeFromOutlookDataThenTextThenBooking) {
    const auto now = at("2026-12-16T10:00:00.000+01:00");
    // The text names a time of its own (Friday 15:00). That time only wins once the Outlook data
    // is rejected.
    auto invite = mailWith("Uitnodiging: Overleg", "Zie bijlage; vrijdag om 15:00 kan ook.");
    mail::OutlookMeetingMeta meta;
    // 09:00 UTC is 10:00 in Amsterdam in December.
    meta.startDateTime = mail::OutlookDateTime{"2026-12-18T09:00:00.0000000", "UTC"};
    invite.messageMeta = mail::MessageMeta{meta};
    auto span = meetingTimeOfMail(invite, now);
    ASSERT_TRUE(span);
    EXPECT_EQ(local(span->start), "2026-12-18T10:00:00.000+01:00");
    EXPECT_EQ(local(span->end), "2026-12-18T11:00:00.000+01:00"); // an hour without an end

    // An end before the start is no meeting data: the text decides.
    meta.endDateTime = mail::OutlookDateTime{"2026-12-18T08:00:00.0000000", "UTC"};
    invite.messageMeta = mail::MessageMeta{meta};
    span = meetingTimeOfMail(invite, now);
    ASSERT_TRUE(span);
    // Friday from Wednesday 16 December is the 18th, and the text says 15:00.
    EXPECT_EQ(local(span->start), "2026-12-18T15:00:00.000+01:00");

    // A zone name of its own is honoured.
    meta.startDateTime = mail::OutlookDateTime{"2026-12-18T09:00:00", "America/New_York"};
    // Without an end, only the start is compared here.
    meta.endDateTime.reset();
    invite.messageMeta = mail::MessageMeta{meta};
    EXPECT_EQ(local(meetingTimeOfMail(invite, now)->start), "2026-12-18T15:00:00.000+01:00");
    // and so is the Windows name Outlook uses for it
    meta.startDateTime =
        mail::OutlookDateTime{"2026-12-18T09:00:00.0000000", "Eastern Standard Time"};
    invite.messageMeta = mail::MessageMeta{meta};
    EXPECT_EQ(local(meetingTimeOfMail(invite, now)->start), "2026-12-18T15:00:00.000+01:00");

    // A mail with no Outlook data, no time in its text and no booking gives nullopt.
    EXPECT_FALSE(meetingTimeOfMail(mailWith("Hoi", "Dank voor je mail."), now));
    const auto booked = meetingTimeOfMail(
        mailWith("Afspraak", "Je afspraak is bevestigd: 14:00 - 15:00 op 18/12/2026"), now);
    ASSERT_TRUE(booked);
    EXPECT_EQ(local(booked->start), "2026-12-18T14:00:00.000+01:00");
}

TEST_F(MeetingDetection, BookedAppointments) {
    // This clock is in summer time, so the expected local times carry +02:00.
    const auto now = at("2026-05-01T10:00:00.000+02:00");
    struct Case {
        std::string subject, text;
        std::optional<std::string> start, end, with, title;
    };
    // A row whose optionals are all empty expects no appointment at all. When the subject is
    // empty, the title falls back to "Afspraak".
    const std::vector<Case> cases = {
        {"", "Je afspraak is bevestigd: 14:00 - 15:00 op 12/05/2026 met Studio Noord",
         "2026-05-12T14:00:00.000+02:00", "2026-05-12T15:00:00.000+02:00", "Studio Noord",
         "Afspraak"},
        // the title is the nearest usable line above; greetings and labels are skipped
        {"Bevestiging van je afspraak",
         "Beste Sanne,\n\nKnipbeurt dames\nAfspraakgegevens\n12 mei 2026 om 10:30 tot 11:15",
         "2026-05-12T10:30:00.000+02:00", "2026-05-12T11:15:00.000+02:00", std::nullopt,
         "Knipbeurt dames"},
        // month and day swapped when the month cannot be one; "sept" is a month here
        {"Booking confirmed", "Your booking is confirmed.\n09/25/2026 9:00 to 9:45 with Dr Jansen",
         "2026-09-25T09:00:00.000+02:00", "2026-09-25T09:45:00.000+02:00", "Dr Jansen",
         "Your booking is confirmed."},
        {"Reservation confirmation", "Table for two, 3 sept 2026 at 19:00 - 21:00",
         "2026-09-03T19:00:00.000+02:00", "2026-09-03T21:00:00.000+02:00", std::nullopt,
         "Reservation confirmation"},
        // a single time only when the subject names a booking; it lasts an hour
        {"Reservering bevestigd", "Uw tafel is gereserveerd voor 12-05-26 om 19:00.",
         "2026-05-12T19:00:00.000+02:00", "2026-05-12T20:00:00.000+02:00", std::nullopt,
         "Reservering bevestigd"},
        {"Nieuws", "Alles is bevestigd voor 12-05-26 om 19:00.", {}, {}, {}, {}},
        // no confirmation phrase, a promotion footer right after, an end before the start,
        // or more than two weeks ago
        {"Overleg", "Zullen we 14:00 - 15:00 op 12/05/2026 afspreken?", {}, {}, {}, {}},
        {"Boek nu",
         "Je afspraak is bevestigd 14:00 - 15:00 op 12/05/2026. Uitschrijven",
         {},
         {},
         {},
         {}},
        {"", "Je afspraak is bevestigd: 15:00 - 14:00 op 12/05/2026", {}, {}, {}, {}},
        {"", "Je afspraak is bevestigd: 14:00 - 15:00 op 12/04/2026", {}, {}, {}, {}},
    };
    for (const auto& c : cases) {
        const auto found = detectAppointment(mailWith(c.subject, c.text), now);
        // ASSERT ends the whole test at the first row whose presence differs. So the dereferences
        // below only run when both the row and the result hold a value.
        ASSERT_EQ(found.has_value(), c.start.has_value()) << c.text;
        if (!found)
            continue;
        EXPECT_EQ(local(found->start), *c.start) << c.text;
        EXPECT_EQ(local(found->end), *c.end) << c.text;
        EXPECT_EQ(found->withName, c.with) << c.text;
        EXPECT_EQ(found->title, *c.title) << c.text;
    }
}

TEST_F(MeetingDetection, CounterpartDropsTrailingStopWords) {
    const auto now = at("2026-05-01T10:00:00.000+02:00");
    // "Het" at the end of the counterpart is dropped, leaving "Garage".
    const auto found = detectAppointment(
        mailWith("", "Afspraak bevestiging 14:00 - 15:00 op 12/05/2026 met Garage Het"), now);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->withName, "Garage");
    const auto onlyStop = detectAppointment(
        mailWith("", "Afspraak bevestiging 14:00 - 15:00 op 12/05/2026 met Vriendelijke groet"),
        now);
    ASSERT_TRUE(onlyStop);
    // When every word is a stop word, the counterpart is nullopt, not an empty string.
    EXPECT_EQ(onlyStop->withName, std::nullopt);
}

TEST_F(MeetingDetection, ProposalFromTheLastMailOfTheOtherSide) {
    const auto now = at("2026-12-16T10:00:00.000+01:00");
    mail::Thread thread;
    thread.id = "t1";
    // The proposal's subject comes out as "Offerte", so both "Re:" and "Fw:" are stripped. The
    // description below still shows the raw thread subject.
    thread.subject = "Re: Fw: Offerte";
    auto theirs = mailWith("Re: Offerte", "Zullen we vrijdag om 14:00 bellen?\n\n\n\nGroet",
                           "pieter@noord.nl");
    // The " | " splits the display name into a person and a company, which the title shows as
    // "Pieter de Vries (Studio Noord)".
    theirs.from.name = "Pieter de Vries | Studio Noord";
    theirs.receivedAt = "2026-12-15T09:00:00.000Z";
    // The user's own mail is newer and its address is written in mixed case. It still counts as
    // the user's, since the sender must come out as Pieter.
    auto mine = mailWith("Re: Offerte", std::string(900, 'x'), "Sanne@Jansen.nl");
    mine.receivedAt = "2026-12-15T10:00:00.000Z";

    auto p = eventFromThread(thread, {theirs, mine}, "sanne@jansen.nl", "Offerte besproken", now);
    EXPECT_EQ(p.subject, "Offerte");
    EXPECT_EQ(p.title, "Offerte — Pieter de Vries (Studio Noord)");
    EXPECT_EQ(p.primarySender.email, "pieter@noord.nl");
    ASSERT_TRUE(p.suggestedStart && p.suggestedEnd);
    // Friday 14:00 from Wednesday the 16th is 18 December. With no end named, the proposal lasts
    // one hour.
    EXPECT_EQ(local(*p.suggestedStart), "2026-12-18T14:00:00.000+01:00");
    EXPECT_EQ(local(*p.suggestedEnd), "2026-12-18T15:00:00.000+01:00");
    EXPECT_TRUE(p.hasExplicitTime);
    // Each mail gets a header with its sender's name (or address), its subject and its local
    // receive time (09:00Z becomes 10:00). Runs of blank lines shrink to one, so four newlines
    // become two. The 900-character body is cut to 800 characters plus an ellipsis.
    EXPECT_EQ(p.description, "✦ Samenvatting: Offerte besproken\n\n"
                             "Thread: 2 berichten · Re: Fw: Offerte\n\n"
                             "— Pieter de Vries | Studio Noord · Re: Offerte · 15-12-2026 10:00 —\n"
                             "Zullen we vrijdag om 14:00 bellen?\n\nGroet\n\n"
                             "— Sanne@Jansen.nl · Re: Offerte · 15-12-2026 11:00 —\n" +
                                 std::string(800, 'x') + "…");

    // A name without a company: the company comes from the address; a day without a time
    // proposes half an hour.
    auto plain = mailWith("Kennismaking", "Past maandag?", "lotte@bakker-partners.nl");
    p = eventFromThread(thread, {plain}, "sanne@jansen.nl", std::nullopt, now);
    // The thread subject still gives "Offerte". With no name given, the person comes from the
    // address's local part and the company from its domain: the hyphen becomes a space, the words
    // are capitalised and the top-level domain is dropped.
    EXPECT_EQ(p.title, "Offerte — Lotte (Bakker Partners)");
    EXPECT_FALSE(p.hasExplicitTime);
    ASSERT_TRUE(p.suggestedStart);
    // Monday from Wednesday 16 December is the 21st; with no time named, the start is 09:00.
    EXPECT_EQ(local(*p.suggestedStart), "2026-12-21T09:00:00.000+01:00");
    EXPECT_EQ(*p.suggestedEnd - *p.suggestedStart, core::Millis{30 * 60'000});

    // With the thread subject cleared and only the user's own mail, the subject falls back to
    // "Afspraak" and no start is proposed.
    thread.subject.clear();
    p = eventFromThread(thread, {mailWith("", "Dank!", "sanne@jansen.nl")}, "sanne@jansen.nl",
                        std::nullopt, now);
    EXPECT_EQ(p.subject, "Afspraak");
    EXPECT_FALSE(p.suggestedStart);
}

} // namespace
} // namespace parvel::calendar
