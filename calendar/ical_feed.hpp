#pragma once
// Read-only iCal feeds merged into the agenda: fetched over http(s) with a size and time limit,
// read with libical (folded lines, escapes, time zones, recurrences), kept when they overlap the
// range. A feed that fails in any way contributes nothing.

#include "calendar/calendar_event.hpp"
#include "core/cancellation.hpp"
#include "core/http_client.hpp"
#include "core/scheduler.hpp"
#include "core/task.hpp"
#include "core/time.hpp"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace parvel::calendar {

struct TimeWindow {
    core::Instant start;
    core::Instant end;
};

// Events of one feed's text that overlap the window (end after its start, start before its
// end); every occurrence of a recurring event. Nothing for text that is no calendar.
std::vector<CalendarEvent> readICalFeed(std::string_view text, int feedIndex,
                                        const TimeWindow& window);

struct FeedLimits {
    std::size_t maxBytes = 5 * 1024 * 1024;
    core::Millis timeout{20'000};
};

// The feed's address as it is fetched: trimmed, "webcal://" read as "https://"; nothing for
// any scheme but http and https.
std::optional<std::string> feedAddress(std::string_view address);

// Every feed of `addresses` at once (empty ones skipped, indexes as in the list), joined.
core::Task<std::vector<CalendarEvent>> feedEvents(core::HttpClient& http,
                                                  std::vector<std::string> addresses,
                                                  TimeWindow window, FeedLimits limits = {},
                                                  core::CancellationToken cancel = {});

} // namespace parvel::calendar
