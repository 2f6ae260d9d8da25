/*
 * Converts between core::Instant moments and the machine's local wall-clock fields through the C
 * library's localtime_r and mktime. toLocalDateTime and toLocalIsoString both floor the moment to
 * whole seconds, read the fields from localtime_r and add back the millisecond remainder.
 * fromWallClock goes the other way, letting mktime normalise out-of-range fields and choose the
 * daylight-saving offset. sameLocalDay compares two moments by their local year, month and day
 * only.
 */
#include "reminders/local_time.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace parvel::reminders {
namespace {

// Keeps every field inside `int` before it reaches the C library.
constexpr long long kFieldLimit = 100'000'000;
// Checked against the year after mktime has normalised, so month 14 of year 9999 rolls into 10000
// and is rejected.
constexpr int kFirstYear = 1;
constexpr int kLastYear = 9999;

bool fitsField(long long v) {
    return v >= -kFieldLimit && v <= kFieldLimit;
}

std::tm localTm(std::time_t seconds) {
    std::tm tm{};
    localtime_r(&seconds, &tm);
    return tm;
}

} // namespace

core::Instant systemNow() {
    return std::chrono::time_point_cast<core::Millis>(std::chrono::system_clock::now());
}

LocalDateTime toLocalDateTime(core::Instant moment) {
    using namespace std::chrono;
    // floor rather than truncation keeps the remainder in 0-999 for moments before the epoch:
    // -1500 ms becomes -2 s plus 500 ms.
    const auto secs = floor<seconds>(moment);
    const std::tm tm = localTm(static_cast<std::time_t>(secs.time_since_epoch().count()));
    return LocalDateTime{tm.tm_year + 1900,
                         tm.tm_mon + 1,
                         tm.tm_mday,
                         tm.tm_hour,
                         tm.tm_min,
                         tm.tm_sec,
                         static_cast<int>((moment - secs).count()),
                         static_cast<Weekday>(tm.tm_wday)};
}

std::optional<core::Instant> fromWallClock(const WallClock& clock) {
    if (!fitsField(clock.year) || !fitsField(clock.month) || !fitsField(clock.day) ||
        !fitsField(clock.hour) || !fitsField(clock.minute) || !fitsField(clock.second) ||
        !fitsField(clock.millisecond))
        return std::nullopt;
    // Milliseconds are carried into seconds first so that only whole seconds meet mktime.
    long long second = clock.second + clock.millisecond / 1000;
    long long millisecond = clock.millisecond % 1000;
    // C++ % keeps the dividend's sign, so a negative remainder borrows a second: second 0 with
    // millisecond -250 becomes second -1 with millisecond 750.
    if (millisecond < 0) {
        millisecond += 1000;
        --second;
    }
    std::tm tm{};
    tm.tm_year = static_cast<int>(clock.year - 1900);
    tm.tm_mon = static_cast<int>(clock.month - 1);
    tm.tm_mday = static_cast<int>(clock.day);
    tm.tm_hour = static_cast<int>(clock.hour);
    tm.tm_min = static_cast<int>(clock.minute);
    tm.tm_sec = static_cast<int>(second);
    tm.tm_isdst = -1; // let the zone decide, so the wall-clock time is what counts
    // mktime also returns -1 for the real moment one second before the epoch, so errno is cleared
    // first and -1 counts as failure only when errno was set.
    errno = 0;
    const std::time_t seconds = std::mktime(&tm);
    if (seconds == static_cast<std::time_t>(-1) && errno != 0)
        return std::nullopt;
    const int year = tm.tm_year + 1900;
    if (year < kFirstYear || year > kLastYear)
        return std::nullopt;
    return core::Instant{std::chrono::seconds{seconds}} + core::Millis{millisecond};
}

bool sameLocalDay(core::Instant a, core::Instant b) {
    const auto x = toLocalDateTime(a);
    const auto y = toLocalDateTime(b);
    return x.year == y.year && x.month == y.month && x.day == y.day;
}

std::string toLocalIsoString(core::Instant moment) {
    using namespace std::chrono;
    const auto secs = floor<seconds>(moment);
    const std::tm tm = localTm(static_cast<std::time_t>(secs.time_since_epoch().count()));
    // tm_gmtoff is the offset east of UTC in seconds; -12600 gives offsetMinutes -210, absOffset
    // 210 and prints as "-03:30".
    const int offsetMinutes = static_cast<int>(tm.tm_gmtoff / 60); // zone offsets are < 24 h
    const int absOffset = std::abs(offsetMinutes);
    char buffer[96];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d.%03d%c%02d:%02d",
                  tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                  static_cast<int>((moment - secs).count()), offsetMinutes < 0 ? '-' : '+',
                  absOffset / 60, absOffset % 60);
    return buffer;
}

} // namespace parvel::reminders
