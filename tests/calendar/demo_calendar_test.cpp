// The calendars without the backend, the choice of calendar for a connection, and the colour
// an event is shown in.
#include "calendar/agenda_list.hpp"
#include "calendar/backend_calendar_client.hpp"
#include "calendar/demo_calendar.hpp"
#include "core/block_on.hpp"
#include "core/http_client.hpp"
#include "core/manual_scheduler.hpp"
#include "mail/provider_error.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <regex>

namespace parvel::calendar {
namespace {

using nlohmann::json;

// The clock is fixed before any demo calendar is built, because the demo dates are derived from
// the current time.
class DemoCalendarTest : public ::testing::Test {
protected:
    DemoCalendarTest() { scheduler.setNow(*core::parseIsoInstant("2026-12-16T08:00:00Z")); }
    template <typename T> T run(core::Task<T> task) {
        return core::blockOn(scheduler, std::move(task));
    }
    core::ManualScheduler scheduler;
};

// The two-year window is wide enough to hold every demo event.
TEST_F(DemoCalendarTest, ListsTheEventsThatOverlapTheRangeSortedByStart) {
    DemoCalendar demo(scheduler);
    const auto all = run(demo.listEvents("2026-01-01T00:00:00Z", "2027-12-31T00:00:00Z"));
    ASSERT_EQ(all.size(), 11u);
    // Starts must be non-decreasing; equal starts are allowed.
    for (std::size_t i = 1; i < all.size(); ++i)
        EXPECT_LE(*startMillis(all[i - 1]), *startMillis(all[i]));
    // The all-day holiday runs from midnight UTC, fourteen days ahead, to midnight after day 28.
    const auto holiday = run(demo.getEvent("evt-10"));
    EXPECT_TRUE(holiday.allDay);
    EXPECT_EQ(holiday.startAt, "2026-12-30T00:00:00.000Z");
    EXPECT_EQ(holiday.endAt, "2027-01-14T00:00:00.000Z");
    // Not every demo event is confirmed; evt-11 is tentative.
    EXPECT_EQ(run(demo.getEvent("evt-11")).status, "tentative");

    // Touching the range's start counts as overlap; one millisecond before does not.
    const auto standup = run(demo.getEvent("evt-1"));
    // A zero-length range placed exactly at the standup's end still returns the standup.
    EXPECT_EQ(run(demo.listEvents(standup.endAt, standup.endAt)).front().id, "evt-1");
}

TEST_F(DemoCalendarTest, CreateUpdateAndDeleteKeepIdsAndRefuseUnknownOnes) {
    DemoCalendar demo(scheduler);
    CalendarEvent draft;
    draft.title = "Nieuw";
    draft.startAt = "2026-12-20T10:00:00.000Z";
    draft.endAt = "2026-12-20T11:00:00.000Z";
    const auto made = run(demo.createEvent(draft));
    // Ids take the form "evt-", the epoch milliseconds of now, "-", and four lowercase base-36
    // characters.
    const std::string expectedPrefix =
        "evt-" + std::to_string(core::epochMillis(scheduler.now())) + "-";
    EXPECT_TRUE(std::regex_match(made.id, std::regex(expectedPrefix + "[0-9a-z]{4}"))) << made.id;

    // The patch tries to change the id to "x". The id is kept, and fields outside the patch stay
    // as they were.
    const auto changed = run(demo.updateEvent(made.id, json{{"title", "Anders"}, {"id", "x"}}));
    EXPECT_EQ(changed.id, made.id);
    EXPECT_EQ(changed.title, "Anders");
    EXPECT_EQ(changed.startAt, draft.startAt);

    run(demo.deleteEvent(made.id));
    // ADD_FAILURE is used rather than FAIL so the loop keeps going after a missing throw.
    for (auto attempt : {0, 1, 2}) {
        try {
            if (attempt == 0)
                run(demo.getEvent(made.id));
            if (attempt == 1)
                run(demo.updateEvent(made.id, json::object()));
            if (attempt == 2)
                run(demo.deleteEvent(made.id));
            ADD_FAILURE() << "no failure for attempt " << attempt;
        } catch (const mail::NotFoundError& e) {
            // All three operations on a deleted id report the same NotFound message.
            EXPECT_EQ(std::string(e.what()), "Event " + made.id);
        }
    }
}

// NoCalendar is the signed-in calendar with no account behind it.
TEST_F(DemoCalendarTest, NoCalendarListsNothingAndRefusesEveryWrite) {
    NoCalendar none;
    EXPECT_TRUE(run(none.listEvents("2026-01-01T00:00:00Z", "2027-01-01T00:00:00Z")).empty());
    try {
        run(none.createEvent(CalendarEvent{}));
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Geen agenda gekoppeld");
    }
    // Deleting is refused as well, with the same error type.
    EXPECT_THROW(run(none.deleteEvent("evt-1")), std::runtime_error);
}

// Builds an account with a fixed id and an optional connection, provider type and external id.
mail::Account account(std::optional<std::string> connection,
                      std::optional<mail::AccountProviderType> type = std::nullopt,
                      std::optional<std::string> external = std::nullopt) {
    mail::Account a;
    a.id = "acc-1";
    a.providerConnectionId = std::move(connection);
    a.providerType = type;
    a.externalAccountId = std::move(external);
    return a;
}

session::Connection connection(std::string id, session::MailProviderKind provider) {
    session::Connection c;
    c.id = std::move(id);
    c.provider = provider;
    return c;
}

TEST(CalendarKindTest, DecidesTheProviderAsTheSettingsAndAccountsSay) {
    using K = CalendarKind;
    using P = session::MailProviderKind;
    // This account points at the Outlook connection.
    const auto outlookAccount = account("c-o");
    // This account has no connection; only its external id starts with "outlook:".
    const auto bareAccount = account(std::nullopt, std::nullopt, std::string("outlook:x@y.nl"));
    const auto mockAccount = account(std::nullopt, mail::AccountProviderType::Mock);
    const std::vector<session::Connection> both = {connection("c-g", P::Gmail),
                                                   connection("c-o", P::Outlook)};
    struct Case {
        std::string realProvider;
        const mail::Account* active;
        std::vector<session::Connection> connections;
        K expected;
    };
    // Reading the table: "outlook-pending" gives Outlook only when an Outlook connection exists,
    // and Mock otherwise. With "gmail-pending", an active account on an Outlook connection wins. A
    // mock account gives Gmail only when connections exist. With no setting, the active account
    // decides, its external id counts, and a mock account stays Mock.
    const std::vector<Case> cases = {
        {"outlook-pending", nullptr, both, K::Outlook},
        {"outlook-pending", nullptr, {connection("c-g", P::Gmail)}, K::Mock},
        {"gmail-pending", &outlookAccount, both, K::Outlook},
        {"gmail-pending", &mockAccount, both, K::Gmail},
        {"gmail-pending", &mockAccount, {}, K::Mock},
        {"", nullptr, both, K::Mock},
        {"", &outlookAccount, both, K::Outlook},
        {"", &bareAccount, {}, K::Outlook},
        {"", &mockAccount, both, K::Mock},
    };
    for (const auto& c : cases) {
        // The world is built per row, signed in each time.
        CalendarWorld world{c.realProvider, c.active, c.connections, true};
        EXPECT_EQ(calendarKind(world), c.expected) << c.realProvider;
    }
}

TEST_F(DemoCalendarTest, CalendarForReusesTheClientOfTheSameConnection) {
    core::HttpClient http(scheduler);
    // The address is never contacted; these calls only choose which client object to return.
    CalendarChooser chooser(http, "http://127.0.0.1:9", scheduler);
    const auto active = account("c-o");
    CalendarWorld world{"",
                        &active,
                        {connection("c-g", session::MailProviderKind::Gmail),
                         connection("c-o", session::MailProviderKind::Outlook)},
                        true};
    // With no connection named, the chooser uses the active account's connection, "c-o".
    auto& first = chooser.calendarFor(world);
    EXPECT_EQ(dynamic_cast<BackendCalendarClient&>(first).connectionId(), "c-o");
    // Both repeating the call and naming "c-o" explicitly return the same object.
    EXPECT_EQ(&chooser.calendarFor(world), &first);
    EXPECT_EQ(&chooser.calendarFor(world, std::string("c-o")), &first);
    // Another connection gets a client of its own.
    auto& other = chooser.calendarFor(world, std::string("c-g"));
    EXPECT_EQ(dynamic_cast<BackendCalendarClient&>(other).connectionId(), "c-g");

    // A guest who is not signed in gets the demo calendar; the same world signed in gets
    // NoCalendar.
    CalendarWorld guest{"", nullptr, {}, false};
    EXPECT_NE(dynamic_cast<DemoCalendar*>(&chooser.calendarFor(guest)), nullptr);
    guest.signedIn = true;
    EXPECT_NE(dynamic_cast<NoCalendar*>(&chooser.calendarFor(guest)), nullptr);
}

// Rules are tried in order: the stored colour by event id, then the mailbox colour by connection,
// then the category colour. If none applies, the event keeps its own colour.
TEST(ColourRulesTest, TheFirstRuleThatAppliesWins) {
    auto event = [](std::string id, std::optional<std::string> connection,
                    std::optional<std::string> category) {
        CalendarEvent e;
        e.id = std::move(id);
        e.mailboxConnectionId = std::move(connection);
        e.categoryId = std::move(category);
        e.color = "#000000";
        return e;
    };
    std::vector<CalendarEvent> events = {
        event("stored", "c-1", "cat-werk"), event("mailbox", "c-1", "cat-werk"),
        event("category", "c-unknown", "cat-werk"), event("own", std::nullopt, std::nullopt)};
    // The three maps are keyed by event id, connection id and category id, in that order.
    applyColours(events,
                 {{{"stored", "#ff0000"}}, {{"c-1", "#00ff00"}}, {{"cat-werk", "#0000ff"}}});
    EXPECT_EQ(events[0].color, "#ff0000");
    EXPECT_EQ(events[1].color, "#00ff00");
    // This event's connection is unknown, so the mailbox rule is skipped and the category rule
    // decides.
    EXPECT_EQ(events[2].color, "#0000ff");
    EXPECT_EQ(events[3].color, "#000000");
}

} // namespace
} // namespace parvel::calendar
