#pragma once
// The machine's local wall-clock time: day boundaries, "09:00 tomorrow" and calendar arithmetic
// that lands on the written time even across a daylight-saving change.

#include "core/time.hpp"

#include <optional>
#include <string>

namespace parvel::reminders {

// Sunday 0 to Saturday 6, the numbering the weekday rules count with.
enum class Weekday : int { Sunday = 0, Monday, Tuesday, Wednesday, Thursday, Friday, Saturday };

struct LocalDateTime {
    int year = 1970;
    int month = 1; // 1-12
    int day = 1;
    int hour = 0;
    int minute = 0;
    int second = 0;
    int millisecond = 0;
    Weekday weekday = Weekday::Thursday;
};

// Wall-clock fields that may lie outside their range (hour 24, minute 60, 31 April, month 14,
// day 40): they roll over the way calendar arithmetic does.
struct WallClock {
    long long year = 1970;
    long long month = 1; // 1-based
    long long day = 1;
    long long hour = 0;
    long long minute = 0;
    long long second = 0;
    long long millisecond = 0;
};

core::Instant systemNow();

LocalDateTime toLocalDateTime(core::Instant moment);

// The moment the local clock shows these fields. A time skipped by a daylight-saving change
// resolves as the C library does (forward). Nothing when the result falls outside the years
// 1-9999, so absurd input never wraps around or overflows.
std::optional<core::Instant> fromWallClock(const WallClock& clock);

// Same wall-clock day (local).
bool sameLocalDay(core::Instant a, core::Instant b);

// "2026-12-16T09:00:00.000+01:00": the local reading of a moment, for people and scripts.
std::string toLocalIsoString(core::Instant moment);

} // namespace parvel::reminders
