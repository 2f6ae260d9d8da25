// The calendar requests through the client's own calendar client: the seeded week, every
// operation, the failures the control interface arms, and the merged list of two mailboxes
// when one of them lost calendar access.
#include "tests/backend/backend_fixture.hpp"

#include "calendar/agenda_list.hpp"
#include "calendar/backend_calendar_client.hpp"
#include "core/block_on.hpp"
#include "core/key_value_store.hpp"
#include "mail/provider_error.hpp"
#include "session/bearer_interceptor.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace parvel::testing {
namespace {

using calendar::BackendCalendarClient;
using calendar::CalendarEvent;
using nlohmann::json;

// Runs every calendar request against a backend server started for each test, going through the
// client's own calendar client. The fixture registers one user and links two mailboxes, outlook
// and gmail. It then builds one calendar client per mailbox over a shared HTTP client and
// scheduler. The start and end strings bracket a window from 14 days before now to 30 days after.
// SetUp stores the user's session token in the in-memory store and installs the bearer interceptor
// on the shared HTTP client, so both calendar clients' requests pass through it. run drives a
// coroutine task to completion on the scheduler. arm posts a fault rule to the control interface.
class CalendarContract : public ::testing::Test {
protected:
    BackendServerThread server;
    // Members initialise in declaration order: the server must exist before api, api before the
    // user, and the user before either linked mailbox.
    BackendApi api{server.baseUrl()};
    TestUser user = api.registerUser("noor@voorbeeld.nl");
    std::string outlook = api.linkMailbox(user, "outlook", 12, "noor@werk.nl");
    std::string gmail = api.linkMailbox(user, "gmail", 6, "noor@prive.nl");
    core::GlibScheduler scheduler;
    core::HttpClient http{scheduler};
    core::MemoryKeyValueStore store;
    BackendCalendarClient outlookCalendar{http, server.baseUrl(), outlook};
    BackendCalendarClient gmailCalendar{http, server.baseUrl(), gmail};
    // The LL keeps the products in 64-bit arithmetic: 30 × 86'400'000 ms is 2'592'000'000, which
    // is beyond a 32-bit int.
    std::string start = core::toIsoString(scheduler.now() - core::Millis{14LL * 86'400'000});
    std::string end = core::toIsoString(scheduler.now() + core::Millis{30LL * 86'400'000});

    void SetUp() override {
        store.set("parvel_session_token", user.token);
        session::installBearerInterceptor(http, store, server.baseUrl());
    }

    template <typename T> T run(core::Task<T> task) {
        return core::blockOn(scheduler, std::move(task));
    }

    void arm(const json& rule) { api.control("POST", "/faults", rule); }
};

TEST_F(CalendarContract, TheSeededWeekAndEveryOperation) {
    const auto events = run(outlookCalendar.listEvents(start, end));
    ASSERT_GE(events.size(), 10u);
    EXPECT_TRUE(std::is_sorted(events.begin(), events.end(),
                               [](const auto& a, const auto& b) { return a.startAt < b.startAt; }));
    auto has = [&](auto predicate) { return std::any_of(events.begin(), events.end(), predicate); };
    EXPECT_TRUE(has([](const CalendarEvent& e) {
        // Comparing ISO strings orders them by time only because the server returns every time in
        // one normalised UTC form, as the createEvent check below shows.
        return e.allDay && e.startAt.ends_with("T00:00:00.000Z") && e.endAt > e.startAt;
    }));
    EXPECT_TRUE(has([](const CalendarEvent& e) { return e.source == "invite"; }));
    EXPECT_TRUE(has([](const CalendarEvent& e) { return e.title.starts_with("Geannuleerd: "); }));
    for (const auto& e : events)
        EXPECT_EQ(e.mailboxConnectionId, outlook) << e.title;

    CalendarEvent draft;
    draft.title = "Afspraak uit mail";
    draft.calendarId = "outlook";
    // The start carries a +01:00 offset and the end is in UTC, so the server must normalise the
    // start: 10:00+01:00 comes back as 09:00:00.000Z.
    draft.startAt = "2026-12-20T10:00:00+01:00";
    draft.endAt = "2026-12-20T11:00:00.000Z";
    const auto stored = run(outlookCalendar.createEvent(draft));
    EXPECT_FALSE(stored.id.empty());
    EXPECT_EQ(stored.startAt, "2026-12-20T09:00:00.000Z"); // the one form lists sort by
    EXPECT_EQ(stored.mailboxConnectionId, outlook);

    const auto moved =
        run(outlookCalendar.updateEvent(stored.id, json{{"title", "Verzet"}, {"id", "anders"}}));
    EXPECT_EQ(moved.id, stored.id);
    EXPECT_EQ(moved.title, "Verzet");
    EXPECT_EQ(run(outlookCalendar.getEvent(stored.id)).title, "Verzet");

    run(outlookCalendar.deleteEvent(stored.id));
    EXPECT_THROW(run(outlookCalendar.getEvent(stored.id)), mail::NotFoundError);
    // Deleting is not idempotent: a second delete of the same id throws NotFoundError.
    EXPECT_THROW(run(outlookCalendar.deleteEvent(stored.id)), mail::NotFoundError);
    // An end before the start is refused, not stored.
    draft.endAt = "2026-12-20T08:00:00.000Z";
    // The draft still starts at 10:00+01:00, which is 09:00 UTC, so an 08:00 UTC end lies an hour
    // before its start.
    EXPECT_THROW(run(outlookCalendar.createEvent(draft)), mail::ProviderError);
}

TEST_F(CalendarContract, ArmedFailuresReachTheAgendaAsTheirErrors) {
    // A 403 whose body has the CALENDAR_SCOPE_MISSING code maps to ScopeMissingError with the
    // provider taken from the body; times 1 limits the rule to a single request.
    arm({{"method", "GET"},
         {"path", "/calendar/events"},
         {"status", 403},
         {"body", {{"code", "CALENDAR_SCOPE_MISSING"}, {"provider", "outlook"}}},
         {"times", 1}});
    try {
        run(outlookCalendar.listEvents(start, end));
        ADD_FAILURE() << "no error";
    } catch (const mail::ScopeMissingError& e) {
        EXPECT_EQ(e.provider(), "outlook");
        EXPECT_STREQ(e.what(), "Calendar-toestemming ontbreekt voor outlook");
    }
    // A plain 403 without the scope code maps to the broader PermissionError; the star matches the
    // event id segment.
    arm({{"path", "/calendar/events/*"}, {"status", 403}, {"times", 1}});
    EXPECT_THROW(run(outlookCalendar.getEvent("x")), mail::PermissionError);
    arm({{"path", "/calendar/events"}, {"status", 500}, {"times", 1}});
    try {
        run(outlookCalendar.listEvents(start, end));
        ADD_FAILURE() << "no error";
    } catch (const mail::ProviderError& e) {
        // A 500 surfaces as a ProviderError carrying the generic API_ERROR code.
        EXPECT_EQ(e.code(), "API_ERROR");
    }
    arm({{"path", "/calendar/events"}, {"status", 404}, {"times", 1}});
    EXPECT_THROW(run(outlookCalendar.listEvents(start, end)), mail::NotFoundError);
    EXPECT_FALSE(run(outlookCalendar.listEvents(start, end)).empty()); // rules used up
}

TEST_F(CalendarContract, MergedListKeepsTheMailboxThatStillHasAccess) {
    // Revokes calendar access for the gmail mailbox only; outlook keeps it.
    api.control("POST", "/calendar-scope", {{"connectionId", gmail}, {"granted", false}});
    EXPECT_THROW(run(gmailCalendar.listEvents(start, end)), mail::ScopeMissingError);
    const auto connections = api.connections(user);
    for (const auto& c : connections)
        EXPECT_EQ(c["hasCalendarScope"], c["id"] != gmail) << c.dump();

    const auto merged =
        run(calendar::mergedEvents(scheduler, {&outlookCalendar, &gmailCalendar}, start, end));
    ASSERT_FALSE(merged.empty());
    for (const auto& e : merged)
        EXPECT_EQ(e.mailboxConnectionId, outlook);

    // A reconnect grants access again.
    api.linkMailbox(user, "gmail", 6, "noor@prive.nl");
    EXPECT_FALSE(run(gmailCalendar.listEvents(start, end)).empty());
}

TEST_F(CalendarContract, TheOutlookImportCountsOnlyOutlookCalendars) {
    // The provider route is called directly with the raw token; its event count must equal what
    // the outlook client lists for the same window.
    const auto reply =
        api.call("GET", "/calendar/outlook/events?start=" + start + "&end=" + end, user.token);
    ASSERT_EQ(reply.status, 200) << reply.body;
    const auto outlookOnly = run(outlookCalendar.listEvents(start, end));
    EXPECT_EQ(reply.json().size(), outlookOnly.size());
}

} // namespace
} // namespace parvel::testing
