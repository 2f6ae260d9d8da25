/*
 * Formats instants as fixed-width UTC ISO-8601 text and parses ISO-8601 text with an offset back
 * into instants. Parsing walks a small forward-only Cursor over the input, with helper readers for
 * the optional fraction and the required offset. Each reader returns false on a mismatch, and the
 * parse then gives up with no value. Calendar and clock ranges are checked only after the whole
 * text has been read.
 */
#include "core/time.hpp"

#include <cctype>
#include <cstdio>

namespace parvel::core {

std::string toIsoString(Instant t) {
    using namespace std::chrono;
    // floor, not a cast: for an instant before 1970 it still picks the day that contains it, so
    // the time of day stays within 0 to 24 hours.
    const auto day = floor<days>(t);
    const year_month_day ymd{day};
    const hh_mm_ss<Millis> tod{t - day};
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ",
                  static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                  static_cast<unsigned>(ymd.day()), static_cast<int>(tod.hours().count()),
                  static_cast<int>(tod.minutes().count()), static_cast<int>(tod.seconds().count()),
                  static_cast<int>(tod.subseconds().count()));
    return buffer;
}

namespace {

class Cursor {
public:
    explicit Cursor(std::string_view text) : text_(text) {}

    // Reads exactly `count` digits. On short or non-digit input it returns false and leaves the
    // position where it was.
    bool digits(int count, int& out) {
        if (pos_ + static_cast<std::size_t>(count) > text_.size()) return false;
        int value = 0;
        for (int i = 0; i < count; ++i) {
            const char c = text_[pos_ + static_cast<std::size_t>(i)];
            if (!std::isdigit(static_cast<unsigned char>(c))) return false;
            value = value * 10 + (c - '0');
        }
        pos_ += static_cast<std::size_t>(count);
        out = value;
        return true;
    }
    bool accept(char c) {
        if (pos_ < text_.size() && text_[pos_] == c) {
            ++pos_;
            return true;
        }
        return false;
    }
    bool acceptAnyOf(std::string_view set, char& which) {
        if (pos_ < text_.size() && set.find(text_[pos_]) != std::string_view::npos) {
            which = text_[pos_++];
            return true;
        }
        return false;
    }
    bool atEnd() const { return pos_ == text_.size(); }
    char peek() const { return pos_ < text_.size() ? text_[pos_] : '\0'; }

private:
    std::string_view text_;
    std::size_t pos_ = 0;
};

// Fractions of a second: up to any number of digits, milliseconds kept.
bool readFraction(Cursor& cur, int& millis) {
    millis = 0;
    if (!cur.accept('.')) return true;
    int digit = 0;
    int count = 0;
    // Digits past the third are consumed but dropped, so ".12345" gives 123 ms (truncated, not
    // rounded). ".5" gives 5 here and is scaled to 500 below.
    while (std::isdigit(static_cast<unsigned char>(cur.peek()))) {
        cur.digits(1, digit);
        if (count < 3) millis = millis * 10 + digit;
        ++count;
    }
    // A dot with no digits after it fails the whole parse.
    if (count == 0) return false;
    for (int i = count; i < 3; ++i) millis *= 10;
    return true;
}

bool readOffset(Cursor& cur, int& offsetMinutes) {
    if (cur.accept('Z') || cur.accept('z')) {
        offsetMinutes = 0;
        return true;
    }
    char sign = 0;
    int hh = 0;
    int mm = 0;
    if (!cur.acceptAnyOf("+-", sign) || !cur.digits(2, hh)) return false;
    // The colon is optional: "+0130" and "+01:30" both give 90, and "-05:00" gives -300.
    cur.accept(':');
    if (!cur.digits(2, mm) || hh > 23 || mm > 59) return false;
    offsetMinutes = (sign == '-' ? -1 : 1) * (hh * 60 + mm);
    return true;
}

} // namespace

std::optional<Instant> parseIsoInstant(std::string_view text) {
    using namespace std::chrono;
    Cursor cur(text);
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, ms = 0, offset = 0;
    char sep = 0;
    if (!cur.digits(4, y) || !cur.accept('-') || !cur.digits(2, mo) || !cur.accept('-') ||
        !cur.digits(2, d) || !cur.acceptAnyOf("Tt ", sep) || !cur.digits(2, h) ||
        !cur.accept(':') || !cur.digits(2, mi))
        return std::nullopt;
    // Seconds are optional, but a colon promises them. A fraction is only read after seconds.
    if (cur.accept(':') && (!cur.digits(2, s) || !readFraction(cur, ms))) return std::nullopt;
    if (!readOffset(cur, offset) || !cur.atEnd()) return std::nullopt;
    const year_month_day ymd{year{y}, month{static_cast<unsigned>(mo)}, day{static_cast<unsigned>(d)}};
    // ymd.ok() rejects dates such as the 30th of February. Second 60 is refused too.
    if (!ymd.ok() || h > 23 || mi > 59 || s > 59) return std::nullopt;
    const auto local = sys_days{ymd} + hours{h} + minutes{mi} + seconds{s} + Millis{ms};
    // Subtracting the offset turns local time into UTC: 10:30 at +01:00 (offset 60) becomes
    // 09:30Z.
    return Instant{local - minutes{offset}};
}

} // namespace parvel::core
