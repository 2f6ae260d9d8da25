// The backend calendar client over loopback: what each operation sends, how every failing
// answer maps to the error the agenda reacts to, and the merged list when a connection fails.
#include "calendar/agenda_list.hpp"
#include "calendar/backend_calendar_client.hpp"
#include "core/block_on.hpp"
#include "core/glib_scheduler.hpp"
#include "core/http_client.hpp"
#include "mail/provider_error.hpp"
#include "tests/support/loopback_server.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace parvel::calendar {
namespace {

using nlohmann::json;
using testsupport::LoopbackServer;
using testsupport::RecordedRequest;
using testsupport::Reply;

// Builds the backend's wire form of an event with every field filled in. Only the id, start and
// connection vary; the end is fixed at 11:00.
json eventJson(std::string id, std::string start, std::string connection) {
    return {{"id", std::move(id)},
            {"calendarId", "primary"},
            {"title", "Overleg"},
            {"startAt", std::move(start)},
            {"endAt", "2026-12-16T11:00:00.000Z"},
            {"allDay", false},
            {"attendees", json::array()},
            {"organizer", {{"email", "a@b.nl"}}},
            {"status", "confirmed"},
            {"visibility", "busy"},
            {"source", "manual"},
            {"mailboxConnectionId", std::move(connection)}};
}

// The connection id holds a slash and a space so that the encoding of the query can be checked.
class CalendarClientTest : public ::testing::Test {
protected:
    template <typename T> T run(core::Task<T> task) {
        return core::blockOn(scheduler, std::move(task));
    }

    // Declaration order matters: the client needs the scheduler, and the calendar client needs the
    // HTTP client and the server's base URL.
    core::GlibScheduler scheduler;
    LoopbackServer server;
    core::HttpClient http{scheduler};
    BackendCalendarClient client{http, server.baseUrl(), std::string("conn/1 a")};
};

TEST_F(CalendarClientTest, EveryOperationSendsItsPathWithTheEncodedIdAndConnection) {
    // The id holds '/' and '?', which would split the path or start a query if they were not
    // encoded.
    const auto event = eventJson("evt/1?x", "2026-12-16T10:00:00.000Z", "conn/1 a");
    // The list answer wraps its events in an "items" object.
    server.on("GET", "/calendar/events", Reply::json(200, json{{"items", {event}}}.dump()));
    server.on("GET", "/calendar/events/*", Reply::json(200, event.dump()));
    server.on("POST", "/calendar/events", Reply::json(201, event.dump()));
    server.on("PATCH", "/calendar/events/*", Reply::json(200, event.dump()));
    // Delete answers 204 with no body, and the client must accept that.
    server.on("DELETE", "/calendar/events/*", Reply::empty(204));

    const auto listed =
        run(client.listEvents("2026-12-14T00:00:00.000Z", "2026-12-21T00:00:00.000Z"));
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].id, "evt/1?x");
    EXPECT_EQ(run(client.getEvent("evt/1?x")).title, "Overleg");
    CalendarEvent draft = event.get<CalendarEvent>();
    EXPECT_EQ(run(client.createEvent(draft)).id, "evt/1?x");
    EXPECT_EQ(run(client.updateEvent("evt/1?x", json{{"title", "Nieuw"}})).id, "evt/1?x");
    EXPECT_NO_THROW(run(client.deleteEvent("evt/1?x")));

    // Requests are recorded in the order sent: list, get, create, update, delete.
    const auto& sent = server.requests();
    ASSERT_EQ(sent.size(), 5u);
    EXPECT_EQ(sent[0].path, "/calendar/events");
    // Colons are encoded as %3A, slashes as %2F and spaces as %20.
    EXPECT_EQ(sent[0].query, "start=2026-12-14T00%3A00%3A00.000Z&end=2026-12-21T00%3A00%3A00.000Z"
                             "&connectionId=conn%2F1%20a");
    // Get, update and delete put the encoded id in the path and the connection in the query.
    for (int i : {1, 3, 4}) {
        EXPECT_EQ(sent[i].path, "/calendar/events/evt%2F1%3Fx") << sent[i].method;
        EXPECT_EQ(sent[i].query, "connectionId=conn%2F1%20a") << sent[i].method;
    }
    EXPECT_EQ(sent[2].path, "/calendar/events");
    // The create body leaves out the draft's id.
    EXPECT_FALSE(json::parse(sent[2].body).contains("id"));
    // The update body is exactly the patch, with no other fields added.
    EXPECT_EQ(json::parse(sent[3].body), (json{{"title", "Nieuw"}}));
}

// Without a connection id the query string is empty, not an empty connectionId parameter.
TEST_F(CalendarClientTest, WithoutAConnectionNoConnectionQueryIsSent) {
    BackendCalendarClient plain{http, server.baseUrl(), std::nullopt};
    server.on("GET", "/calendar/events/*",
              Reply::json(200, eventJson("e", "2026-12-16T10:00:00Z", "c").dump()));
    run(plain.getEvent("e"));
    EXPECT_EQ(server.requests().back().query, "");
}

// Each case holds the status, the body (empty means no body at all), the expected error name, the
// message and the code.
struct FailureCase {
    unsigned status;
    std::string body;
    std::string errorName;
    std::string message;
    std::string code;
};

class CalendarFailureTest : public CalendarClientTest,
                            public ::testing::WithParamInterface<FailureCase> {};

TEST_P(CalendarFailureTest, AFailingAnswerBecomesTheErrorTheAgendaReactsTo) {
    const auto& c = GetParam();
    // Non-empty bodies are sent as JSON even when they are not JSON, as in the 502 case.
    server.on("GET", "/calendar/events/*",
              c.body.empty() ? Reply::empty(c.status)
                             : Reply::text(c.status, c.body, "application/json"));
    try {
        run(client.getEvent("evt-1"));
        // Reaching this line means getEvent returned instead of throwing.
        FAIL() << "no failure";
    } catch (const mail::ProviderError& e) {
        EXPECT_EQ(e.name(), c.errorName);
        EXPECT_EQ(std::string(e.what()), c.message);
        EXPECT_EQ(e.code(), c.code);
    }
}

// Reading the table: 404 gives a fixed message whatever the body says. A 403 with
// CALENDAR_SCOPE_MISSING takes its message from "error" or else from the provider. Any other 403
// is a permission error with the body's "error" or a fixed text. Other statuses use the body's
// "error" and "code", fall back to the raw text, and on an empty body use "API fout (500)". The
// code defaults to API_ERROR.
INSTANTIATE_TEST_SUITE_P(
    Statuses, CalendarFailureTest,
    ::testing::Values(
        FailureCase{404, R"({"error":"weg"})", "NotFoundError", "Niet gevonden", "NOT_FOUND"},
        FailureCase{403, R"({"code":"CALENDAR_SCOPE_MISSING","provider":"outlook"})",
                    "ScopeMissingError", "Calendar-toestemming ontbreekt voor outlook",
                    "CALENDAR_SCOPE_MISSING"},
        FailureCase{403, R"({"code":"CALENDAR_SCOPE_MISSING","error":"Geen agenda-rechten"})",
                    "ScopeMissingError", "Geen agenda-rechten", "CALENDAR_SCOPE_MISSING"},
        FailureCase{403, R"({"error":"Niet jouw afspraak"})", "PermissionError",
                    "Niet jouw afspraak", "PERMISSION_DENIED"},
        FailureCase{403, "", "PermissionError", "Geen toegang tot deze afspraak",
                    "PERMISSION_DENIED"},
        FailureCase{500, R"({"error":"Provider stuk","code":"UPSTREAM"})", "ProviderError",
                    "Provider stuk", "UPSTREAM"},
        FailureCase{502, "Bad gateway", "ProviderError", "Bad gateway", "API_ERROR"},
        FailureCase{500, "", "ProviderError", "API fout (500)", "API_ERROR"}));

// calendarFailure returns an exception_ptr; rethrowing it lets the concrete type be caught.
TEST(CalendarFailureMapping, ScopeMissingDefaultsToGmailAndKeepsTheProvider) {
    try {
        std::rethrow_exception(calendarFailure(403, R"({"code":"CALENDAR_SCOPE_MISSING"})"));
    } catch (const mail::ScopeMissingError& e) {
        // Without a "provider" field in the body, the provider falls back to "gmail".
        EXPECT_EQ(e.provider(), "gmail");
        EXPECT_STREQ(e.what(), "Calendar-toestemming ontbreekt voor gmail");
    }
}

TEST_F(CalendarClientTest, MergedListSkipsTheConnectionThatFails) {
    // The handler answers by connectionId. "broken" gets a 500. "late" gets an event at 12:00.
    // Anything else is treated as "early" and gets an event at 08:00.
    server.on("GET", "/calendar/events", [](const RecordedRequest& r) {
        if (r.query.find("connectionId=broken") != std::string::npos)
            return Reply::json(500, R"({"error":"kapot"})");
        const std::string connection =
            r.query.find("connectionId=late") != std::string::npos ? "late" : "early";
        const std::string start =
            connection == "late" ? "2026-12-16T12:00:00.000Z" : "2026-12-16T08:00:00.000Z";
        return Reply::json(
            200, json{{"items", {eventJson("e-" + connection, start, connection)}}}.dump());
    });
    // The clients are passed late-first, so a correct order can only come from sorting.
    BackendCalendarClient late{http, server.baseUrl(), std::string("late")};
    BackendCalendarClient broken{http, server.baseUrl(), std::string("broken")};
    BackendCalendarClient early{http, server.baseUrl(), std::string("early")};

    // The failing client is skipped, and the other two events come back ordered by start.
    const auto events = run(mergedEvents(scheduler, {&late, &broken, &early},
                                         "2026-12-16T00:00:00.000Z", "2026-12-17T00:00:00.000Z"));
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].id, "e-early");
    EXPECT_EQ(events[1].id, "e-late");
    // Each of the three connections is asked once, including the one that failed.
    EXPECT_EQ(server.requests().size(), 3u);
}

} // namespace
} // namespace parvel::calendar
