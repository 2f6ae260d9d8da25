// The agenda's scope and list over loopback (a merged list that loses one mailbox, demo events
// only for guests), the event query's 30 s refresh in virtual time, the optimistic insert after
// a save, and the calendar-permission banner.
#include "calendar/agenda_query.hpp"
#include "calendar/demo_calendar.hpp"
#include "core/block_on.hpp"
#include "core/glib_scheduler.hpp"
#include "core/manual_scheduler.hpp"
#include "mail/provider_error.hpp"
#include "tests/support/loopback_server.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace parvel::calendar {
namespace {

using nlohmann::json;
using session::MailProviderKind;
using testsupport::RecordedRequest;
using testsupport::Reply;

// Parses an ISO timestamp and dereferences the result unchecked, so every literal passed here must
// parse.
core::Instant at(const char* iso) {
    return *core::parseIsoInstant(iso);
}

// The id and the ISO start and end are what the agenda tests sort and match on. The title is the
// same for every event.
CalendarEvent event(std::string id, std::string start, std::string end) {
    CalendarEvent e;
    e.id = std::move(id);
    e.title = "Overleg";
    e.startAt = std::move(start);
    e.endAt = std::move(end);
    return e;
}

mail::Account linkedAccount(std::string connection, std::string colour) {
    mail::Account a;
    a.id = "acc-" + connection;
    a.email = connection + "@werk.nl";
    a.color = std::move(colour);
    a.providerConnectionId = std::move(connection);
    return a;
}

session::Connection connection(std::string id, MailProviderKind provider) {
    session::Connection c;
    c.id = std::move(id);
    c.provider = provider;
    return c;
}

// agendaScope picks from the scope setting, the active mailbox and the linked list, falling back
// to "merged".
TEST(AgendaScope, FollowsTheSettingThenTheActiveMailbox) {
    const std::vector<LinkedMailbox> two = {{"c-1", "Werk", "#111111"},
                                            {"c-2", "Privé", "#222222"}};
    struct Case {
        std::vector<LinkedMailbox> linked;
        std::string setting;
        std::optional<std::string> active;
        std::string scope;
    };
    // Reading the table: with nothing linked the scope is "merged" whatever the setting. With a
    // single linked mailbox, "merged" becomes that mailbox ("c-2"). A setting naming a linked
    // mailbox beats the active one. An unknown setting ("c-weg") falls back to the active mailbox
    // if it is linked, and to "merged" if it is not.
    const std::vector<Case> cases = {
        {{}, "c-1", "c-1", "merged"},     {{two[1]}, "merged", std::nullopt, "c-2"},
        {two, "merged", "c-1", "merged"}, {two, "c-2", "c-1", "c-2"},
        {two, "c-weg", "c-1", "c-1"},     {two, "c-weg", "c-weg", "merged"},
    };
    // The setting is streamed into the failure message so a failing row can be told apart.
    for (const auto& c : cases)
        EXPECT_EQ(agendaScope(c.linked, c.setting, c.active), c.scope) << c.setting;

    // Only accounts whose connection still exists are linked; the label falls back to the address.
    const auto linked = linkedMailboxes(
        {linkedAccount("c-1", "#111111"), linkedAccount("c-9", "#999999"), mail::Account{}},
        {connection("c-1", MailProviderKind::Gmail)});
    // Of the three accounts, "c-9" has no matching connection and the default account has no
    // connection set, so only "c-1" survives.
    ASSERT_EQ(linked.size(), 1u);
    EXPECT_EQ(linked[0].label, "c-1@werk.nl");
}

// The fixture runs real I/O on a glib scheduler against a loopback server. Its world holds three
// connections, and one of them ("c-kapot") always answers 500.
class AgendaOverLoopback : public ::testing::Test {
protected:
    // Blocks on the fixture's scheduler until the task finishes, then returns its value or
    // rethrows its exception.
    template <typename T> T run(core::Task<T> task) {
        return core::blockOn(scheduler, std::move(task));
    }
    // The handler answers by connectionId. "c-kapot" gets a 500. "c-1" gets e-1 at 10:00. Any
    // other connection gets e-2 at 08:00. All events end at 11:00, so e-2 sorts first even though
    // c-2 comes last in the linked list.
    void SetUp() override {
        server.on("GET", "/calendar/events", [](const RecordedRequest& r) {
            // This is a plain substring test on the raw query, not a parsed parameter.
            if (r.query.find("connectionId=c-kapot") != std::string::npos)
                return Reply::json(500, R"({"error":"stuk"})");
            const bool first = r.query.find("connectionId=c-1") != std::string::npos;
            json e = event(first ? "e-1" : "e-2",
                           first ? "2026-12-17T10:00:00.000Z" : "2026-12-17T08:00:00.000Z",
                           "2026-12-17T11:00:00.000Z");
            // The event is tagged with the connection it came from, as a per-mailbox reply would
            // be.
            e["mailboxConnectionId"] = first ? "c-1" : "c-2";
            return Reply::json(200, json::array({e}).dump());
        });
    }

    // Members initialise in declaration order. The HTTP client needs the scheduler, and the
    // chooser needs the client and server.baseUrl(), so this order must be kept.
    core::GlibScheduler scheduler;
    testsupport::LoopbackServer server;
    core::HttpClient http{scheduler};
    CalendarChooser chooser{http, server.baseUrl(), scheduler};
    // The world stores a pointer to this account, so it has to be declared before the world and
    // outlive it.
    mail::Account active = linkedAccount("c-1", "#111111");
    // The fields are the real-provider setting (empty), the active account, the known connections
    // and the signed-in flag.
    CalendarWorld world{"",
                        &active,
                        {connection("c-1", MailProviderKind::Gmail),
                         connection("c-2", MailProviderKind::Outlook),
                         connection("c-kapot", MailProviderKind::Gmail)},
                        true};
    // The failing mailbox sits between the two working ones, so the merge must skip it without
    // losing the mailbox listed after it.
    std::vector<LinkedMailbox> linked = {
        {"c-1", "Werk", "#111111"}, {"c-kapot", "Oud", "#333333"}, {"c-2", "Privé", "#222222"}};
    // This window covers the 17 December events the handler returns.
    TimeWindow week{at("2026-12-14T00:00:00Z"), at("2026-12-21T00:00:00Z")};
};

// In merged scope every linked mailbox is fetched. The 500 from "c-kapot" is dropped, and the two
// answers are merged and sorted by start.
TEST_F(AgendaOverLoopback, MergedScopeShowsTheMailboxesThatAnswered) {
    const auto events = run(agendaEvents(chooser, world, linked, "merged", week));
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].id, "e-2"); // sorted by start across mailboxes
    EXPECT_EQ(events[1].id, "e-1");
    // Each linked mailbox is asked once, the failing one included, and none is asked again.
    EXPECT_EQ(server.requests().size(), 3u);

    // One mailbox on its own: its failure is the agenda's.
    EXPECT_THROW(run(agendaEvents(chooser, world, linked, "c-kapot", week)), mail::ProviderError);
    // A single-mailbox scope makes exactly one request and returns that mailbox's one event.
    EXPECT_EQ(run(agendaEvents(chooser, world, linked, "c-2", week)).size(), 1u);
}

// A mock account that is signed in gets an empty agenda. Only a guest who is not signed in gets
// demo events.
TEST_F(AgendaOverLoopback, DemoEventsOnlyForGuests) {
    mail::Account mock;
    mock.providerType = mail::AccountProviderType::Mock;
    // This world keeps the fixture's connections but swaps the active account for the mock one.
    CalendarWorld signedInMock{"", &mock, world.connections, true};
    EXPECT_TRUE(run(agendaEvents(chooser, signedInMock, linked, "merged", week)).empty());
    // The guest has no account, no connections and is not signed in.
    CalendarWorld guest{"", nullptr, {}, false};
    // Demo events are placed relative to the scheduler's current time, so the window runs from one
    // day (86,400,000 ms) before now to 30 days after it.
    const TimeWindow around{scheduler.now() - core::Millis{86'400'000},
                            scheduler.now() + core::Millis{30LL * 86'400'000}};
    EXPECT_FALSE(run(agendaEvents(chooser, guest, {}, "merged", around)).empty());
    // Neither the mock account nor the guest sent anything to the backend.
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(AgendaOverLoopback, FeedsAndColoursJoinTheList) {
    // The feed serves one VEVENT at 12:00–13:00 UTC on 15 December, two days before e-1.
    server.on("GET", "/feed.ics",
              Reply::text(200,
                          "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nUID:u\r\nSUMMARY:Feed\r\n"
                          "DTSTART:20261215T120000Z\r\nDTEND:20261215T130000Z\r\nEND:VEVENT\r\n"
                          "END:VCALENDAR\r\n",
                          "text/calendar"));
    // The sources are the chooser, the HTTP client, the world, the linked mailboxes, the scope
    // "c-1", one feed URL and the colour tables.
    AgendaSources sources{&chooser, &http, world, linked, "c-1", {server.baseUrl() + "/feed.ics"},
                          {}};
    sources.colours.accountColourByConnection = {{"c-1", "#111111"}};
    sources.colours.eventColorById = {{"e-1", "#ff0000"}};
    // With scope "c-1", only e-1 comes from the backend, and the feed event joins it sorted by
    // start.
    const auto events = run(agendaEventsWithFeeds(sources, week));
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].title, "Feed");
    // The feed event gets this fixed colour; the mailbox and per-event maps do not apply to it.
    EXPECT_EQ(events[0].color, "#22d3ee");
    EXPECT_EQ(events[1].color, "#ff0000"); // the stored colour beats the mailbox's
}

// A fetch that answers the n-th time with n events, or fails with what `failure` holds.
core::Task<std::vector<CalendarEvent>> counted(int* calls, std::exception_ptr* failure) {
    ++*calls;
    if (*failure)
        std::rethrow_exception(*failure);
    std::vector<CalendarEvent> events;
    // The n-th call returns n identical-time events with ids e-0 to e-(n-1), so the event count
    // shows which fetch produced the current list.
    for (int i = 0; i < *calls; ++i)
        events.push_back(event("e-" + std::to_string(i), "2026-12-16T09:00:00.000Z",
                               "2026-12-16T10:00:00.000Z"));
    co_return events;
}

TEST(EventQueryRefresh, EveryThirtySecondsWithARealProviderOnly) {
    // Virtual time only moves on advance() or runUntilIdle(), which makes the 30 s boundary exact.
    core::ManualScheduler scheduler(at("2026-12-16T08:00:00Z"));
    int calls = 0;
    std::exception_ptr failure;
    EventQueryOptions options;
    options.range = {at("2026-12-14T00:00:00Z"), at("2026-12-21T00:00:00Z")};
    options.providerIsReal = true;
    options.feeds = {"https://a/x.ics", "https://b/y.ics"};
    options.scope = "merged";
    // The fetch lambda captures calls and failure by reference, so both must outlive the query.
    EventQuery query(scheduler, options, [&] { return counted(&calls, &failure); });
    // The key holds "calendar", the range's start date and, at index 3, the feed URLs joined by
    // "|". Index 2 is not checked.
    EXPECT_EQ(query.key()[0], "calendar");
    EXPECT_EQ(query.key()[1], "2026-12-14");
    EXPECT_EQ(query.key()[3], "https://a/x.ics|https://b/y.ics");
    // start() only schedules the first fetch; runUntilIdle() lets it complete.
    query.start();
    scheduler.runUntilIdle();
    EXPECT_EQ(calls, 1);
    // At 29,999 ms no refresh has happened. One more millisecond reaches 30,000 and triggers the
    // second call, which returns two events.
    scheduler.advance(core::Millis{29'999});
    EXPECT_EQ(calls, 1);
    scheduler.advance(core::Millis{1});
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(query.events().size(), 2u);

    // A failing refresh keeps the events and tells why; the banner reads it.
    failure = std::make_exception_ptr(mail::ScopeMissingError("gmail"));
    scheduler.advance(core::Millis{30'000});
    EXPECT_EQ(calls, 3);
    // After the failed third call the list from call two is kept rather than cleared.
    EXPECT_EQ(query.events().size(), 2u);
    // Passing no connection means the banner comes from the stored error alone.
    const auto banner = permissionBanner(query.error(), nullptr, CalendarKind::Gmail);
    ASSERT_TRUE(banner);
    EXPECT_EQ(banner->text, "Geef Parvel toegang tot je Gmail-agenda om events te zien.");
    EXPECT_EQ(banner->button, "Verbinding bijwerken");
    // Clearing the failure lets the fourth refresh succeed, and that success clears the stored
    // error.
    failure = nullptr;
    scheduler.advance(core::Millis{30'000});
    EXPECT_FALSE(query.error());

    // With providerIsReal false there is a single fetch and no interval. 120 s covers four
    // intervals and still gives one call.
    EventQueryOptions demo = options;
    demo.providerIsReal = false;
    int demoCalls = 0;
    std::exception_ptr none;
    EventQuery once(scheduler, demo, [&] { return counted(&demoCalls, &none); });
    once.start();
    scheduler.advance(core::Millis{120'000});
    EXPECT_EQ(demoCalls, 1);
}

// The two queries share one call counter.
TEST(EventQueryUpsert, ASavedEventLandsInEveryOverlappingListSorted) {
    core::ManualScheduler scheduler(at("2026-12-16T08:00:00Z"));
    int calls = 0;
    std::exception_ptr none;
    EventQueryOptions thisWeek;
    thisWeek.range = {at("2026-12-14T00:00:00Z"), at("2026-12-21T00:00:00Z")};
    EventQueryOptions nextWeek;
    nextWeek.range = {at("2026-12-21T00:00:00Z"), at("2026-12-28T00:00:00Z")};
    // a starts first, so its fetch is call 1 (e-0). b's fetch is call 2 (e-0 and e-1). All of
    // these sit on 16 December at 09:00 whatever the range.
    EventQuery a(scheduler, thisWeek, [&] { return counted(&calls, &none); });
    EventQuery b(scheduler, nextWeek, [&] { return counted(&calls, &none); });
    a.start();
    b.start();
    scheduler.runUntilIdle();

    // The new event at 07:00 on 16 December lies only in a's week, and it sorts before e-0 at
    // 09:00.
    upsertEverywhere({&a, &b},
                     event("nieuw", "2026-12-16T07:00:00.000Z", "2026-12-16T07:30:00.000Z"));
    ASSERT_EQ(a.events().size(), 2u);
    EXPECT_EQ(a.events()[0].id, "nieuw");
    EXPECT_EQ(b.events().size(), 2u); // b's own two; the event is not in its week

    // The same id moved to 18 December replaces the earlier copy instead of adding one. It now
    // sorts after e-0, at index 1.
    auto moved = event("nieuw", "2026-12-18T07:00:00.000Z", "2026-12-18T07:30:00.000Z");
    moved.title = "Verzet";
    upsertEverywhere({&a, &b}, moved);
    ASSERT_EQ(a.events().size(), 2u);
    EXPECT_EQ(a.events()[1].title, "Verzet");
}

TEST(PermissionBannerTest, OnlyForRealCalendarsWithoutAccess) {
    auto outlook = connection("c-2", MailProviderKind::Outlook);
    // The connection lacks calendar scope, which alone is enough for a banner when there is no
    // error.
    outlook.hasCalendarScope = false;
    const auto banner = permissionBanner(nullptr, &outlook, CalendarKind::Outlook);
    ASSERT_TRUE(banner);
    EXPECT_EQ(banner->text, "Geef Parvel toegang tot je Outlook-agenda om events te zien.");
    // A mock calendar never shows the banner, even when the scope is missing.
    EXPECT_FALSE(permissionBanner(nullptr, &outlook, CalendarKind::Mock));
    outlook.hasCalendarScope = true;
    EXPECT_FALSE(permissionBanner(nullptr, &outlook, CalendarKind::Outlook));
    // A plain permission error, unlike a scope-missing one, produces no banner.
    EXPECT_FALSE(permissionBanner(std::make_exception_ptr(mail::PermissionError("nee")), &outlook,
                                  CalendarKind::Outlook));
}

} // namespace
} // namespace parvel::calendar
