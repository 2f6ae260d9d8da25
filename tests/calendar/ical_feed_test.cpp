// iCal feeds as calendar programs publish them (a zone of their own, a weekly series with an
// exception and a moved occurrence, all-day and floating times, folded and escaped text), and
// fetching them over loopback with the failures that must stay silent.
#include "calendar/ical_feed.hpp"
#include "core/manual_scheduler.hpp"
#include "tests/reminders/amsterdam_time.hpp"
#include "tests/support/loopback_server.hpp"
#include "tests/support/virtual_loop.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace parvel::calendar {
namespace {

using reminders::testing::at;
using reminders::testing::local;

std::string feed(const std::string& name) {
    std::string path = PARVEL_FEEDS_DIR;
    path.append("/").append(name);
    // Binary mode hands the fixture to the parser byte for byte, so CRLF endings and folded
    // continuation lines arrive as the calendar program wrote them. A file that cannot be opened
    // leaves the string empty, which the last reading test shows gives no events.
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// The start comes first and the end second, each parsed with its own offset, so a window can open
// in winter time (+01:00) and close in summer time (+02:00).
TimeWindow window(const std::string& start, const std::string& end) {
    return {at(start), at(end)};
}

// Expectations made with `local` carry Amsterdam offsets: +01:00 in winter and +02:00 in summer.
class ICalFeed : public reminders::testing::AmsterdamTime {};

TEST_F(ICalFeed, AnOutlookPublishedEventInItsOwnZoneWithFoldedAndEscapedText) {
    // The second argument is the feed's index. The test expects index 2 to give the calendar id
    // "ical-2" and the colour checked below.
    const auto events =
        readICalFeed(feed("outlook-publish.ics"), 2,
                     window("2026-12-01T00:00:00.000+01:00", "2027-01-01T00:00:00.000+01:00"));
    ASSERT_EQ(events.size(), 1u); // the summer drink lies outside the range
    const auto& e = events[0];
    EXPECT_EQ(e.title, "Teamoverleg");
    // These are UTC instants. The December offset of the feed's own zone applies here, while the
    // summer check below uses its summer offset.
    EXPECT_EQ(e.startAt, "2026-12-18T09:00:00.000Z");
    EXPECT_EQ(e.endAt, "2026-12-18T10:30:00.000Z");
    EXPECT_FALSE(e.allDay);
    EXPECT_EQ(e.location, "Kamer 2, Utrecht");
    // The expected values are the unfolded and unescaped text, so a literal backslash sequence
    // left in the output would fail here.
    EXPECT_EQ(e.description, "Agenda:\n1. Planning; 2. Rondvraag");
    // The id starts with the calendar id and goes on with more parts, so the same event seen
    // through another feed index gets a different id.
    EXPECT_EQ(e.id, "ical-2-0-040000008200E00074C5B7101A82E008000000001");
    EXPECT_EQ(e.calendarId, "ical-2");
    EXPECT_EQ(e.source, "external");
    EXPECT_EQ(e.color, "#22d3ee");
    EXPECT_EQ(e.organizer.name, "iCal feed");
    EXPECT_TRUE(e.attendees.empty());

    // Summer time in the feed's own zone: 17:00 there is 15:00 UTC.
    const auto summer =
        readICalFeed(feed("outlook-publish.ics"), 0,
                     window("2026-07-01T00:00:00.000+02:00", "2026-07-31T00:00:00.000+02:00"));
    ASSERT_EQ(summer.size(), 1u);
    EXPECT_EQ(summer[0].startAt, "2026-07-03T15:00:00.000Z");
}

TEST_F(ICalFeed, AWindowsZoneNameWithoutItsDefinitionIsStillThatZone) {
    const auto events =
        readICalFeed(feed("windows-zone-without-definition.ics"), 0,
                     window("2026-12-01T00:00:00.000+01:00", "2027-01-01T00:00:00.000+01:00"));
    ASSERT_EQ(events.size(), 1u);
    // Only the zone's name is in the feed, yet the start still comes out as a converted UTC
    // instant.
    EXPECT_EQ(events[0].startAt, "2026-12-18T14:00:00.000Z");
}

TEST_F(ICalFeed, EveryOccurrenceInTheRangeWithoutExceptionsAcrossDaylightSaving) {
    const auto events =
        readICalFeed(feed("weekly-rrule-exdate.ics"), 0,
                     window("2027-03-01T00:00:00.000+01:00", "2027-05-01T00:00:00.000+02:00"));
    std::vector<std::string> seen;
    // Each start is turned back into Amsterdam wall time, so 09:00 can be checked on both sides of
    // the clock change. The title is appended to tell the moved occurrence apart.
    for (const auto& e : events)
        seen.push_back(local(*core::parseIsoInstant(e.startAt)) + " " + e.title);
    // The order of the returned events is not part of the contract, so the list is sorted before
    // it is compared.
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, (std::vector<std::string>{
                        "2027-03-15T09:00:00.000+01:00 Weekstart",
                        // 22 March is excepted; 28 March the clocks go forward
                        "2027-03-29T09:00:00.000+02:00 Weekstart",
                        "2027-04-05T11:00:00.000+02:00 Weekstart (later)",
                        "2027-04-12T09:00:00.000+02:00 Weekstart",
                        "2027-04-19T09:00:00.000+02:00 Weekstart",
                    }));
    // All occurrences come from one series, so only a per-occurrence part of the id keeps them
    // apart.
    std::set<std::string> ids;
    for (const auto& e : events)
        ids.insert(e.id);
    EXPECT_EQ(ids.size(), events.size()) << "every occurrence needs its own id";

    // Only the occurrences that overlap a narrower range.
    EXPECT_EQ(readICalFeed(feed("weekly-rrule-exdate.ics"), 0,
                           window("2027-04-10T00:00:00.000+02:00", "2027-04-13T00:00:00.000+02:00"))
                  .size(),
              1u);
}

TEST_F(ICalFeed, AllDayDatesFloatingTimesAndDefaults) {
    const auto events =
        readICalFeed(feed("all-day-and-floating.ics"), 0,
                     window("2027-03-01T00:00:00.000Z", "2027-03-08T00:00:00.000Z"));
    ASSERT_EQ(events.size(), 3u); // the event ending at the range start is left out
    EXPECT_EQ(events[0].title, "Vrije dag");
    EXPECT_TRUE(events[0].allDay);
    // An all-day date starts at 00:00 UTC and ends at the next UTC midnight. It is not placed at
    // local midnight.
    EXPECT_EQ(events[0].startAt, "2027-03-01T00:00:00.000Z");
    EXPECT_EQ(events[0].endAt, "2027-03-02T00:00:00.000Z");
    EXPECT_EQ(events[1].title, "Externe afspraak");
    EXPECT_EQ(events[1].startAt, "2027-03-01T13:00:00.000Z");
    // A time without a zone is local time; the duration gives the end.
    EXPECT_EQ(local(*core::parseIsoInstant(events[2].startAt)), "2027-03-02T14:00:00.000+01:00");
    EXPECT_EQ(local(*core::parseIsoInstant(events[2].endAt)), "2027-03-02T14:45:00.000+01:00");
}

TEST_F(ICalFeed, TextThatIsNoCalendarGivesNothing) {
    const auto w = window("2027-03-01T00:00:00.000Z", "2027-03-08T00:00:00.000Z");
    // The cases are empty text, an HTML error page, and a calendar with a complete VEVENT but no
    // END:VCALENDAR. Every one of them gives nothing.
    EXPECT_TRUE(readICalFeed("", 0, w).empty());
    EXPECT_TRUE(readICalFeed("<html>Niet gevonden</html>", 0, w).empty());
    EXPECT_TRUE(
        readICalFeed("BEGIN:VCALENDAR\nBEGIN:VEVENT\nSUMMARY:x\nEND:VEVENT\n", 0, w).empty());
}

TEST(ICalFeedAddress, OnlyWebAddressesAreFetched) {
    EXPECT_EQ(feedAddress("  https://agenda.example.com/a.ics "),
              "https://agenda.example.com/a.ics");
    EXPECT_EQ(feedAddress("webcal://agenda.example.com/a.ics"), "https://agenda.example.com/a.ics");
    EXPECT_EQ(feedAddress("HTTP://agenda.example.com/a.ics"), "HTTP://agenda.example.com/a.ics");
    // The refused cases are a local file, another scheme, an empty string and a bare file name
    // with no scheme. Each of them gives nullopt.
    for (const char* refused : {"file:///etc/passwd", "ftp://x/a.ics", "", "agenda.ics"})
        EXPECT_EQ(feedAddress(refused), std::nullopt) << refused;
}

TEST(ICalFeedFetch, GoodFeedsJoinWhileFailingSlowAndHugeOnesAddNothing) {
    // This is a plain TEST without the fixture, so it sets the zone itself. tzset makes the C
    // library pick up the new TZ value.
    setenv("TZ", "Europe/Amsterdam", 1);
    tzset();
    // The scheduler's clock only moves when the virtual loop advances it, so the 20 s timeout
    // passes without real waiting.
    core::ManualScheduler scheduler(at("2026-12-16T10:00:00.000+01:00"));
    testsupport::LoopbackServer server;
    core::HttpClient http{scheduler};
    using testsupport::Reply;
    server.on("GET", "/team.ics", Reply::text(200, feed("outlook-publish.ics"), "text/calendar"));
    server.on("GET", "/kapot.ics", Reply::json(500, R"({"error":"stuk"})"));
    // 64 KiB of filler, twice the maxBytes set below, so this feed is cut off as too large.
    server.on("GET", "/groot.ics", Reply::text(200, std::string(64 * 1024, 'x'), "text/calendar"));
    // This reply sends one opening line at once and then keeps the connection open, so only the
    // timeout can end it.
    server.on("GET", "/traag.ics",
              Reply::stream({{core::Millis{0}, "BEGIN:VCALENDAR\r\n"}},
                            testsupport::StreamEnd::KeepOpen, "text/calendar"));
    const std::string base = server.baseUrl();
    FeedLimits limits;
    limits.maxBytes = 32 * 1024;
    limits.timeout = core::Millis{20'000};

    std::optional<std::vector<CalendarEvent>> result;
    // The list also holds a blank entry and a file: address. These still use up index positions,
    // which is why team.ics, the third entry, becomes "ical-2".
    auto task = feedEvents(http,
                           {base + "/kapot.ics", "  ", base + "/team.ics", "file:///etc/passwd",
                            base + "/groot.ics", base + "/traag.ics"},
                           window("2026-12-01T00:00:00.000+01:00", "2027-01-01T00:00:00.000+01:00"),
                           limits);
    // The coroutine captures nothing; the task and the output pointer are its parameters and live
    // in its frame. When the task finishes, the result is stored in the optional and the loop
    // below can stop.
    core::spawn([](core::Task<std::vector<CalendarEvent>> t,
                   std::optional<std::vector<CalendarEvent>>* out) -> core::Task<void> {
        *out = co_await std::move(t);
    }(std::move(task), &result));
    // The virtual loop keeps advancing the scheduler and the HTTP client until the condition sees
    // a result.
    testsupport::driveVirtualLoop(scheduler, http, [&] { return result.has_value(); });
    ASSERT_TRUE(result);
    // The 500 reply, the oversized body, the hanging stream and the two refused addresses add
    // nothing. Only the team feed's single December event is left.
    ASSERT_EQ(result->size(), 1u);
    EXPECT_EQ((*result)[0].calendarId, "ical-2"); // indexes as in the settings' list
    // The virtual clock must have moved at least the 20 s timeout past the start, which proves the
    // hanging stream was waited out and not skipped.
    EXPECT_GE(scheduler.now(), at("2026-12-16T10:00:20.000+01:00")); // the slow one timed out
}

} // namespace
} // namespace parvel::calendar
