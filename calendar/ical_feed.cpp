/*
 * Reads iCalendar feeds into calendar events and fetches them over HTTP. readICalFeed parses the
 * text with libical and turns each VEVENT into a start, a length and text fields. It expands RRULE
 * masters into the occurrences inside the window, leaving out EXDATEs and the starts that a
 * RECURRENCE-ID override replaces, and keeps single events that overlap the window. feedEvents
 * takes every address that feedAddress accepts and fetches them together through whenAll, each
 * fetch capped in size and time. A feed that fails to fetch or parse adds no events, and only the
 * caller's cancel turns into an error.
 */
#include "calendar/ical_feed.hpp"

#include "calendar/zone_names.hpp"
#include "core/text.hpp"
#include "core/text_folding.hpp"
#include "reminders/local_time.hpp"

#include <libical/ical.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <random>
#include <set>

// Every awaited task is first held in a variable: GCC 12 destroys temporaries of a co_await
// expression twice when the awaited task throws.

namespace parvel::calendar {
namespace {

// Caps the iterator steps counted from DTSTART, including the steps that fall before the window.
constexpr int kMaxOccurrences = 5000;
constexpr core::Millis kDay{86'400'000};

// Deleters that let unique_ptr free the parsed tree and the recurrence iterator through libical.
struct ComponentDeleter {
    void operator()(icalcomponent* c) const { icalcomponent_free(c); }
};
struct IteratorDeleter {
    void operator()(icalrecur_iterator* i) const { icalrecur_iterator_free(i); }
};

// A resolved start or end: the instant, and whether it came from a DATE value.
struct Moment {
    core::Instant instant;
    bool allDay = false;
};

// Reads the fields as a UTC civil date and time through chrono's calendar types; for a date the
// clock fields are ignored.
core::Instant utcFields(const icaltimetype& t, bool dateOnly) {
    using namespace std::chrono;
    const sys_days day{year{t.year} / month{static_cast<unsigned>(t.month)} /
                       std::chrono::day{static_cast<unsigned>(t.day)}};
    core::Instant at = time_point_cast<core::Millis>(day);
    if (!dateOnly)
        at += hours{t.hour} + minutes{t.minute} + seconds{t.second};
    return at;
}

// The zone a property's TZID names: the calendar's own VTIMEZONE, else a zone libical knows.
icaltimezone* zoneOf(icalproperty* property, icalcomponent* calendar) {
    // No TZID means no zone. Names are tried against the calendar's own VTIMEZONE, then libical's
    // built-in zones, then the IANA zone mapped from a Windows zone name.
    icalparameter* tzid = icalproperty_get_first_parameter(property, ICAL_TZID_PARAMETER);
    if (!tzid)
        return nullptr;
    const char* name = icalparameter_get_tzid(tzid);
    if (!name)
        return nullptr;
    if (icaltimezone* own = icalcomponent_get_timezone(calendar, name))
        return own;
    if (icaltimezone* known = icaltimezone_get_builtin_timezone(name))
        return known;
    if (auto iana = ianaZoneOfWindowsName(name))
        return icaltimezone_get_builtin_timezone(iana->c_str());
    return nullptr;
}

// A date is midnight UTC; a UTC time is itself; a time with a zone is read there; a floating
// time (and a zone nobody knows) is local wall-clock time.
std::optional<Moment> momentOf(icaltimetype t, icaltimezone* zone) {
    // Null or invalid times give nothing, as does a floating time for which fromWallClock gives
    // nothing.
    if (icaltime_is_null_time(t) || !icaltime_is_valid_time(t))
        return std::nullopt;
    if (t.is_date)
        return Moment{utcFields(t, true), true};
    if (icaltime_is_utc(t))
        return Moment{utcFields(t, false), false};
    if (zone)
        return Moment{core::Instant{std::chrono::seconds{icaltime_as_timet_with_zone(t, zone)}},
                      false};
    auto local = reminders::fromWallClock({t.year, t.month, t.day, t.hour, t.minute, t.second, 0});
    if (!local)
        return std::nullopt;
    return Moment{*local, false};
}

// Only the first property of the kind is read.
std::optional<Moment> propertyMoment(icalcomponent* event, icalproperty_kind kind,
                                     icalcomponent* calendar) {
    icalproperty* p = icalcomponent_get_first_property(event, kind);
    if (!p)
        return std::nullopt;
    const icalvalue* value = icalproperty_get_value(p);
    if (!value)
        return std::nullopt;
    return momentOf(icalvalue_get_datetime(value), zoneOf(p, calendar));
}

// A missing property or value gives an empty string; the result is trimmed.
std::string textProperty(icalcomponent* event, icalproperty_kind kind) {
    icalproperty* p = icalcomponent_get_first_property(event, kind);
    if (!p)
        return {};
    const char* text = icalproperty_get_value_as_string(p);
    if (!text)
        return {};
    // libical hands the escaped form of TEXT values back unescaped only through the typed
    // getters; the summary, location and description are TEXT.
    const icalvalue* value = icalproperty_get_value(p);
    if (value && icalvalue_isa(value) == ICAL_TEXT_VALUE)
        text = icalvalue_get_text(value);
    return std::string(core::trimmedText(text ? text : ""));
}

// Twelve characters from the 36 digits and lowercase letters, drawn from one generator seeded once
// from random_device.
std::string randomUid() {
    static std::mt19937 random{std::random_device{}()};
    static constexpr char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::string uid;
    for (int i = 0; i < 12; ++i)
        uid.push_back(digits[random() % 36]);
    return uid;
}

// "20261218T090000": occurrences of one recurring event differ by this suffix.
std::string occurrenceKey(core::Instant at) {
    // Keeps the first 19 characters of the ISO text and drops each '-' and ':', so anything after
    // the seconds is not part of the key.
    std::string iso = core::toIsoString(at);
    std::string key;
    for (char c : iso.substr(0, 19))
        if (c != '-' && c != ':')
            key.push_back(c);
    return key;
}

// Strict on both sides: an event ending exactly at the window start is out, and so is a
// zero-length event at the window start.
bool overlapsWindow(core::Instant start, core::Instant end, const TimeWindow& w) {
    return end > w.start && start < w.end;
}

struct EventParts {
    std::string uid;
    std::string title;
    std::string location;
    std::string description;
    Moment start;
    core::Millis length{0};
    bool allDay = false;
};

// The id is "ical-<feed>-<event>-<uid>", plus "-<occurrence>" for an expanded one: feed 0, third
// VEVENT, uid "abc" gives "ical-0-2-abc-20261218T090000". calendarId carries the feed index alone.
CalendarEvent eventOf(const EventParts& parts, int feedIndex, int eventIndex, core::Instant start,
                      std::optional<std::string> occurrence) {
    CalendarEvent e;
    e.id = "ical-" + std::to_string(feedIndex) + "-" + std::to_string(eventIndex) + "-" + parts.uid;
    if (occurrence)
        e.id += "-" + *occurrence;
    e.calendarId = "ical-" + std::to_string(feedIndex);
    e.title = parts.title.empty() ? "Externe afspraak" : parts.title;
    e.startAt = core::toIsoString(start);
    e.endAt = core::toIsoString(start + parts.length);
    e.allDay = parts.allDay;
    e.organizer = {"", std::string("iCal feed")};
    e.color = "#22d3ee";
    e.source = "external";
    if (!parts.location.empty())
        e.location = parts.location;
    if (!parts.description.empty())
        e.description = parts.description;
    return e;
}

// No readable DTSTART means the event is skipped. The end comes from DTEND, else from DURATION,
// else from the no-end rule below.
std::optional<EventParts> partsOf(icalcomponent* event, icalcomponent* calendar) {
    EventParts parts;
    const auto start = propertyMoment(event, ICAL_DTSTART_PROPERTY, calendar);
    if (!start)
        return std::nullopt;
    std::optional<Moment> end = propertyMoment(event, ICAL_DTEND_PROPERTY, calendar);
    if (!end) {
        if (icalproperty* d = icalcomponent_get_first_property(event, ICAL_DURATION_PROPERTY)) {
            const auto seconds = icaldurationtype_as_int(icalproperty_get_duration(d));
            end = Moment{start->instant + std::chrono::seconds{seconds}, start->allDay};
        } else {
            // Without an end a date lasts its day and a time is a moment.
            end = Moment{start->instant + (start->allDay ? kDay : core::Millis{0}), start->allDay};
        }
    }
    parts.start = *start;
    // The event is all-day when either end is a date. A length that would be negative becomes
    // zero.
    parts.allDay = start->allDay || end->allDay;
    parts.length = std::max(core::Millis{0}, end->instant - start->instant);
    parts.uid = textProperty(event, ICAL_UID_PROPERTY);
    // A missing UID gets a random one, so that event's id differs on each read.
    if (parts.uid.empty())
        parts.uid = randomUid();
    parts.title = textProperty(event, ICAL_SUMMARY_PROPERTY);
    parts.location = textProperty(event, ICAL_LOCATION_PROPERTY);
    parts.description = textProperty(event, ICAL_DESCRIPTION_PROPERTY);
    return parts;
}

// Collects EXDATE starts as epoch milliseconds, matching the occurrence instants exactly.
std::set<long long> excludedStarts(icalcomponent* event, icalcomponent* calendar) {
    std::set<long long> excluded;
    for (icalproperty* p = icalcomponent_get_first_property(event, ICAL_EXDATE_PROPERTY); p;
         p = icalcomponent_get_next_property(event, ICAL_EXDATE_PROPERTY))
        if (auto m = momentOf(icalproperty_get_exdate(p), zoneOf(p, calendar)))
            excluded.insert(core::epochMillis(m->instant));
    return excluded;
}

// The starts of a recurring event inside the window, in its own zone so a weekly 09:00 stays
// 09:00 across a daylight-saving change.
std::vector<core::Instant> occurrences(icalcomponent* event, icalcomponent* calendar,
                                       const EventParts& parts, const TimeWindow& window,
                                       const std::set<long long>& overridden) {
    icalproperty* rrule = icalcomponent_get_first_property(event, ICAL_RRULE_PROPERTY);
    icalproperty* dtstart = icalcomponent_get_first_property(event, ICAL_DTSTART_PROPERTY);
    // Each generated start is read in DTSTART's zone. An iterator that cannot be built gives no
    // starts.
    icaltimezone* zone = zoneOf(dtstart, calendar);
    const icaltimetype first = icalvalue_get_datetime(icalproperty_get_value(dtstart));
    std::unique_ptr<icalrecur_iterator, IteratorDeleter> it(
        icalrecur_iterator_new(icalproperty_get_rrule(rrule), first));
    std::vector<core::Instant> starts;
    if (!it)
        return starts;
    auto excluded = excludedStarts(event, calendar);
    excluded.insert(overridden.begin(), overridden.end());
    // Stops at the end of the rule, at an unreadable time, or at a start at or after the window
    // end. Excluded starts are skipped, and an occurrence that begins before the window but runs
    // into it is kept.
    for (int n = 0; n < kMaxOccurrences; ++n) {
        const icaltimetype next = icalrecur_iterator_next(it.get());
        if (icaltime_is_null_time(next))
            break;
        const auto at = momentOf(next, zone);
        if (!at)
            break;
        if (at->instant >= window.end)
            break;
        if (excluded.count(core::epochMillis(at->instant)))
            continue;
        if (overlapsWindow(at->instant, at->instant + parts.length, window))
            starts.push_back(at->instant);
    }
    return starts;
}

// Starts of occurrences that a later VEVENT with the same UID and a RECURRENCE-ID replaces.
std::map<std::string, std::set<long long>> overriddenOccurrences(icalcomponent* calendar) {
    // Grouped by UID text. Each set holds the RECURRENCE-ID instants that the master's expansion
    // must skip.
    std::map<std::string, std::set<long long>> overridden;
    for (icalcomponent* e = icalcomponent_get_first_component(calendar, ICAL_VEVENT_COMPONENT); e;
         e = icalcomponent_get_next_component(calendar, ICAL_VEVENT_COMPONENT)) {
        icalproperty* p = icalcomponent_get_first_property(e, ICAL_RECURRENCEID_PROPERTY);
        if (!p)
            continue;
        if (auto m = momentOf(icalproperty_get_recurrenceid(p), zoneOf(p, calendar)))
            overridden[textProperty(e, ICAL_UID_PROPERTY)].insert(core::epochMillis(m->instant));
    }
    return overridden;
}

} // namespace

std::vector<CalendarEvent> readICalFeed(std::string_view text, int feedIndex,
                                        const TimeWindow& window) {
    std::vector<CalendarEvent> events;
    // The copy gives the parser the NUL-terminated string it reads. A parse failure yields no
    // events.
    const std::string copy(text);
    std::unique_ptr<icalcomponent, ComponentDeleter> root(icalparser_parse_string(copy.c_str()));
    if (!root)
        return events;
    icalcomponent* calendar = root.get();
    // A feed of one bare VEVENT still reads.
    const bool bareEvent = icalcomponent_isa(calendar) == ICAL_VEVENT_COMPONENT;
    const auto overridden = overriddenOccurrences(calendar);
    int index = 0;
    // eventIndex counts every VEVENT, including the ones skipped, so a later event's id does not
    // shift when an earlier one fails to read.
    auto each = [&](icalcomponent* event) {
        const int eventIndex = index++;
        const auto parts = partsOf(event, calendar);
        if (!parts)
            return;
        // Only an RRULE master without RECURRENCE-ID expands. An override VEVENT takes the
        // single-event path and stands in for the occurrence its master skipped.
        if (icalcomponent_get_first_property(event, ICAL_RRULE_PROPERTY) &&
            !icalcomponent_get_first_property(event, ICAL_RECURRENCEID_PROPERTY)) {
            const auto found = overridden.find(parts->uid);
            // The empty set used when no override names this UID.
            static const std::set<long long> none;
            for (auto start : occurrences(event, calendar, *parts, window,
                                          found == overridden.end() ? none : found->second))
                events.push_back(
                    eventOf(*parts, feedIndex, eventIndex, start, occurrenceKey(start)));
            return;
        }
        if (overlapsWindow(parts->start.instant, parts->start.instant + parts->length, window))
            events.push_back(
                eventOf(*parts, feedIndex, eventIndex, parts->start.instant, std::nullopt));
    };
    if (bareEvent) {
        each(calendar);
    } else {
        for (icalcomponent* e = icalcomponent_get_first_component(calendar, ICAL_VEVENT_COMPONENT);
             e; e = icalcomponent_get_next_component(calendar, ICAL_VEVENT_COMPONENT))
            each(e);
    }
    return events;
}

std::optional<std::string> feedAddress(std::string_view address) {
    std::string trimmed(core::trimmedText(address));
    const std::string lower = core::lowerAscii(trimmed);
    if (lower.starts_with("webcal://"))
        return "https://" + trimmed.substr(9);
    if (lower.starts_with("http://") || lower.starts_with("https://"))
        return trimmed;
    return std::nullopt;
}

namespace {

// The feed's text, or nothing when it failed, was too big or too slow.
core::Task<std::optional<std::string>> fetchFeed(core::HttpClient& http, std::string url,
                                                 FeedLimits limits,
                                                 core::CancellationToken cancel) {
    // One abort source ends the request for three reasons: the deadline timer, the size limit, and
    // the caller's cancel forwarded below.
    core::CancellationSource abort;
    bool tooBig = false;
    std::string body;
    const core::ScopedTimer deadline =
        http.scheduler().after(limits.timeout, [&abort] { abort.cancel(); });
    core::HttpRequest request;
    request.url = std::move(url);
    core::StreamHandlers handlers;
    long status = 0;
    handlers.onResponse = [&status](long s, const core::HttpHeaders&) { status = s; };
    handlers.onChunk = [&](std::string_view chunk) {
        // The check runs before appending, so the body never exceeds maxBytes; the chunk that
        // would cross the limit is dropped and the fetch aborted.
        if (body.size() + chunk.size() > limits.maxBytes) {
            tooBig = true;
            abort.cancel();
            return;
        }
        body.append(chunk);
    };
    // The caller's cancel ends the fetch too.
    auto forward = cancel.onCancel([&abort] { abort.cancel(); });
    try {
        auto streaming = http.stream(std::move(request), std::move(handlers), abort.token());
        const auto response = co_await std::move(streaming);
        status = response.status;
    } catch (const core::Cancelled&) {
        // A cancel that the caller asked for propagates; one from the deadline or the size limit
        // only makes this feed empty.
        if (cancel.isCancelled())
            throw;
        co_return std::nullopt; // too big or too slow
    } catch (const std::exception&) {
        co_return std::nullopt;
    }
    // A non-2xx status gives nothing even when the body arrived.
    if (tooBig || status < 200 || status > 299)
        co_return std::nullopt;
    co_return body;
}

core::Task<std::vector<CalendarEvent>> oneFeed(core::HttpClient& http, std::string url,
                                               int feedIndex, TimeWindow window, FeedLimits limits,
                                               core::CancellationToken cancel) {
    auto fetching = fetchFeed(http, std::move(url), limits, cancel);
    const auto text = co_await std::move(fetching);
    if (!text)
        co_return std::vector<CalendarEvent>{};
    co_return readICalFeed(*text, feedIndex, window);
}

} // namespace

core::Task<std::vector<CalendarEvent>> feedEvents(core::HttpClient& http,
                                                  std::vector<std::string> addresses,
                                                  TimeWindow window, FeedLimits limits,
                                                  core::CancellationToken cancel) {
    std::vector<core::Task<std::vector<CalendarEvent>>> fetches;
    for (std::size_t i = 0; i < addresses.size(); ++i) {
        // Blank and unsupported addresses are skipped but keep their position, so the feed index
        // is the address's place in the list.
        if (core::trimmedText(addresses[i]).empty())
            continue;
        if (auto url = feedAddress(addresses[i]))
            fetches.push_back(oneFeed(http, *url, static_cast<int>(i), window, limits, cancel));
    }
    auto joining = core::whenAll(http.scheduler(), std::move(fetches));
    auto answers = co_await std::move(joining);
    std::vector<CalendarEvent> events;
    // The per-feed event lists are concatenated.
    for (auto& answer : answers)
        std::move(answer.begin(), answer.end(), std::back_inserter(events));
    co_return events;
}

} // namespace parvel::calendar
