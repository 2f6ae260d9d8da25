// The free-slot suggestions of the open thread on virtual time: which mail they answer, the
// agenda window they ask for, what they draw, the 30 s refresh of a real calendar, a new day,
// and an agenda that cannot be read.
#include "reading/ui/free_slot_suggestions.hpp"

#include "tests/frame/engine_fixture.hpp"
#include "tests/reminders/amsterdam_time.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

namespace parvel::reading::ui {
namespace {

using reminders::testing::at;
using reminders::testing::local;

mail::Mail mailFrom(std::string from, std::string subject, std::string text, std::string id) {
    mail::Mail m;
    m.id = std::move(id);
    m.from.email = std::move(from);
    m.subject = std::move(subject);
    m.bodyText = std::move(text);
    m.receivedAt = "2026-12-16T08:00:00.000Z";
    return m;
}

calendar::CalendarEvent busy(std::string title, const std::string& start, const std::string& end) {
    calendar::CalendarEvent e;
    e.id = "evt-" + start;
    e.title = std::move(title);
    e.startAt = core::toIsoString(at(start));
    e.endAt = core::toIsoString(at(end));
    e.color = "#2563eb";
    return e;
}

core::Task<std::vector<calendar::CalendarEvent>> answer(std::vector<calendar::CalendarEvent> events,
                                                        bool fail) {
    if (fail)
        throw std::runtime_error("agenda niet bereikbaar");
    co_return events;
}

class FreeSlotSuggestionsTest : public frame::testing::EngineFixture {
protected:
    FreeSlotSuggestionsTest() {
        setenv("TZ", "Europe/Amsterdam", 1);
        tzset();
        scheduler.setNow(at("2026-12-16T20:10:00.000+01:00")); // a Wednesday evening
    }

    FreeSlotSources sources() {
        FreeSlotSources s;
        s.events = [this](calendar::TimeWindow window) {
            windows.push_back(window);
            return answer(agenda, failing);
        };
        s.refreshes = [this] { return real; };
        s.userAddress = [] { return std::string("ik@parvel.nl"); };
        s.workWeek = [] { return calendar::WorkWeek{{1, 2, 3, 4, 5}, 9, 18}; };
        return s;
    }
    std::string html(const FreeSlotSuggestions& card) { return frame::renderHtml(card); }

    std::vector<calendar::CalendarEvent> agenda = {
        busy("Overleg", "2026-12-17T09:00:00.000+01:00", "2026-12-17T12:00:00.000+01:00")};
    std::vector<calendar::TimeWindow> windows;
    bool failing = false;
    bool real = false;

    const mail::Mail asking =
        mailFrom("pieter@noord.nl", "Afspraak", "Kunnen we donderdag of vrijdag afspreken?", "m1");
    const mail::Mail myAnswer =
        mailFrom("ik@parvel.nl", "Re: Afspraak", "Prima, ik kijk even.", "m2");
    const mail::Mail plain = mailFrom("anna@zuid.nl", "Factuur", "In de bijlage de factuur.", "m3");
};

TEST_F(FreeSlotSuggestionsTest, AMailThatAsksGetsTheFreeMomentsOfItsDays) {
    FreeSlotSuggestions card(engine, sources());
    // The user's own answer is the latest mail; the card still answers the incoming one.
    card.showMails({asking, myAnswer});
    scheduler.runUntilIdle();
    ASSERT_EQ(windows.size(), 1u);
    EXPECT_EQ(local(windows[0].start), "2026-12-16T00:00:00.000+01:00");
    ASSERT_TRUE(card.card());
    const auto& days = card.card()->days;
    ASSERT_EQ(days.size(), 4u); // Thursdays and Fridays of this week and the next
    EXPECT_EQ(local(days[0].slot.start), "2026-12-17T12:00:00.000+01:00");
    EXPECT_EQ(local(days[1].slot.start), "2026-12-18T09:00:00.000+01:00");
    EXPECT_EQ(days[0].hint, "Vrij om 12:00");
    ASSERT_EQ(days[0].bars.size(), 1u);

    const auto markup = html(card);
    EXPECT_NE(markup.find("Vrije momenten uit je agenda"), std::string::npos);
    EXPECT_NE(markup.find("donderdag 17 december"), std::string::npos);
    EXPECT_NE(markup.find("background:#2563eb"), std::string::npos);
    EXPECT_NE(markup.find("Overleg · 09:00–12:00"), std::string::npos);
    EXPECT_NE(markup.find("Bekijk deze dag in je agenda-paneel"), std::string::npos);
    // No agenda panel exists to open yet, so nothing on the card offers to.
    EXPECT_EQ(markup.find("Open agenda"), std::string::npos);

    // The same mails again (a re-render of the pane) ask nothing new.
    card.showMails({asking, myAnswer});
    scheduler.runUntilIdle();
    EXPECT_EQ(windows.size(), 1u);
}

TEST_F(FreeSlotSuggestionsTest, NothingIsAskedOrDrawnForOtherThreadsOrAnUnreadableAgenda) {
    FreeSlotSuggestions card(engine, sources());
    card.showMails({plain});
    card.showMails({});
    scheduler.runUntilIdle();
    EXPECT_TRUE(windows.empty());
    EXPECT_EQ(html(card), "");

    failing = true;
    card.showMails({asking});
    scheduler.runUntilIdle();
    EXPECT_EQ(windows.size(), 1u);
    EXPECT_FALSE(card.card());
    EXPECT_EQ(html(card), "");

    // Leaving the thread takes the card away.
    failing = false;
    card.showMails({plain});
    card.showMails({asking});
    scheduler.runUntilIdle();
    ASSERT_TRUE(card.card());
    card.showMails({plain});
    EXPECT_FALSE(card.card());
}

TEST_F(FreeSlotSuggestionsTest, ARealCalendarIsAskedAgainEvery30SecondsAndANewDayRecomputes) {
    real = true;
    FreeSlotSuggestions card(engine, sources());
    card.showMails({asking});
    scheduler.runUntilIdle();
    ASSERT_EQ(windows.size(), 1u);
    agenda.push_back(
        busy("Lunch", "2026-12-17T12:00:00.000+01:00", "2026-12-17T13:00:00.000+01:00"));
    scheduler.advance(core::Millis{30'000});
    scheduler.runUntilIdle();
    EXPECT_EQ(windows.size(), 2u);
    ASSERT_TRUE(card.card());
    EXPECT_EQ(local(card.card()->days[0].slot.start), "2026-12-17T13:00:00.000+01:00");

    // Past midnight the request is made again from the new day.
    scheduler.advance(core::Millis{4 * 3'600'000});
    scheduler.runUntilIdle();
    EXPECT_EQ(local(windows.back().start), "2026-12-17T00:00:00.000+01:00");
    ASSERT_TRUE(card.card());
}

} // namespace
} // namespace parvel::reading::ui
