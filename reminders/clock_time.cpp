/*
 * Parses Dutch clock phrases such as "14:15", "17u", "half vier" or "kwart over drie" into an
 * hour, a minute and how the hour was written, then turns that into a 24-hour time. readClockTime
 * first splits off a day part such as "'s middags". It then tries five anchored forms in a fixed
 * order, and the first match wins. The HourReading kept with each result says whether the hour is
 * exact, a bare digit hour, or a dial hour. resolvedClockTime uses that reading, together with the
 * day part, to choose between morning and afternoon.
 */
#include "reminders/clock_time.hpp"

#include "core/text_pattern.hpp"

#include <array>
#include <charconv>
#include <string>
#include <utility>

namespace parvel::reminders {
namespace {

// "kwart" maps to 15 so it can stand as a minute count in "kwart over drie".
constexpr std::array<std::pair<std::string_view, int>, 24> kNumberWords = {{
    {"een", 1},       {"\xC3\xA9\xC3\xA9n", 1},
    {"twee", 2},      {"drie", 3},
    {"vier", 4},      {"vijf", 5},
    {"zes", 6},       {"zeven", 7},
    {"acht", 8},      {"negen", 9},
    {"tien", 10},     {"elf", 11},
    {"twaalf", 12},   {"dertien", 13},
    {"veertien", 14}, {"vijftien", 15},
    {"zestien", 16},  {"zeventien", 17},
    {"achttien", 18}, {"negentien", 19},
    {"twintig", 20},  {"kwart", 15},
    {"dertig", 30},   {"veertig", 40},
}};

// A digit number or a number word; -1 when it is neither.
int numberOf(std::string_view word) {
    int value = -1;
    // from_chars must consume the whole word. "9a" fails, falls through to the word table, and
    // ends as -1.
    const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
    if (error == std::errc{} && end == word.data() + word.size())
        return value;
    for (const auto& [name, number] : kNumberWords)
        if (word == name)
            return number;
    return -1;
}

bool isDigits(std::string_view word) {
    // Only the first character is checked. The callers pass only groups the patterns captured,
    // which are either digits or number words.
    return !word.empty() && word.front() >= '0' && word.front() <= '9';
}

// Dial hours are written as words or with "half"/"kwart"; a digit hour above 12 says itself.
HourReading readingOf(std::string_view hourWord, int hour) {
    // Example: "15u" gives Exact, "3u" gives DigitHour, and "drie uur" gives Dial.
    if (hour > 12)
        return HourReading::Exact;
    return isDigits(hourWord) ? HourReading::DigitHour : HourReading::Dial;
}

std::optional<ClockTime> made(int hour, int minute, HourReading reading) {
    // Out-of-range values give nothing, including -1 from an unknown word. For example, "25:00"
    // matches the pattern but is rejected here.
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59)
        return std::nullopt;
    return ClockTime{{hour, minute}, reading, std::nullopt};
}

#define PARVEL_HOUR                                                                                \
    "(\\d{1,2}|een|\xC3\xA9\xC3\xA9n|twee|drie|vier|vijf|zes|zeven|acht|negen|tien|elf|twaalf|"    \
    "dertien|veertien|vijftien|zestien|zeventien|achttien|negentien|twintig)"
#define PARVEL_MINUTES                                                                             \
    "(\\d{1,2}|een|\xC3\xA9\xC3\xA9n|twee|drie|vier|vijf|tien|kwart|twintig|veertien|vijftien|"    \
    "dertig|veertig)"

// "14:15", "9.30", "14:15 uur", "22:10u".
std::optional<ClockTime> digitalTime(std::string_view text) {
    // The minutes need exactly two digits, so "9.3" is not read. An optional "u", " u" or " uur"
    // may follow.
    static const core::Regex pattern = core::textPattern(R"(^(\d{1,2})[:.](\d{2})(?: ?u| uur)?$)");
    const auto m = pattern.search(text);
    if (!m)
        return std::nullopt;
    return made(numberOf(m->str(1)), numberOf(m->str(2)), HourReading::Exact);
}

// "17u10", "17h10", "15u", "15h".
std::optional<ClockTime> letterTime(std::string_view text) {
    static const core::Regex pattern = core::textPattern(R"(^(\d{1,2}) ?[uh](\d{2})?$)");
    const auto m = pattern.search(text);
    if (!m)
        return std::nullopt;
    const int hour = numberOf(m->str(1));
    // With minutes, the hour is exact: "17u10" is 17:10. Without them, "3u" keeps the digit-hour
    // reading so that it can later become 15:00.
    if (m->matched(2))
        return made(hour, numberOf(m->str(2)), HourReading::Exact);
    return made(hour, 0, readingOf(m->str(1), hour));
}

// "15 uur", "drie uur", "14 uur 15", "vijftien uur dertig", and a bare "15" or "drie" (after
// "om", or a day).
std::optional<ClockTime> hourTime(std::string_view text) {
    // Minutes are accepted only after "uur", so "14 15" does not match. The word hours stop at
    // "twintig".
    static const core::Regex pattern =
        core::textPattern("^" PARVEL_HOUR "(?: uur(?: " PARVEL_MINUTES ")?)?$");
    const auto m = pattern.search(text);
    if (!m)
        return std::nullopt;
    const int hour = numberOf(m->str(1));
    return made(hour, m->matched(2) ? numberOf(m->str(2)) : 0, readingOf(m->str(1), hour));
}

// "half vier" is 3:30: the half hour before four.
std::optional<ClockTime> halfTime(std::string_view text) {
    static const core::Regex pattern = core::textPattern("^half " PARVEL_HOUR "(?: uur)?$");
    const auto m = pattern.search(text);
    if (!m)
        return std::nullopt;
    const int hour = numberOf(m->str(1));
    // "half een" becomes 0:30. The hour must be 1-12, so "half 14" gives nothing.
    if (hour < 1 || hour > 12)
        return std::nullopt;
    return made(hour - 1, 30, HourReading::Dial);
}

// "kwart over drie", "tien voor half vier", "20 minuten over 3", "15 over 14".
std::optional<ClockTime> relativeToHour(std::string_view text) {
    static const core::Regex pattern =
        core::textPattern("^" PARVEL_MINUTES
                          R"( (?:minuten |minuut )?(over|voor) (half )?)" PARVEL_HOUR "(?: uur)?$");
    const auto m = pattern.search(text);
    if (!m)
        return std::nullopt;
    const int minutes = numberOf(m->str(1));
    const int hour = numberOf(m->str(4));
    const bool past = m->str(2) == "over";
    const bool half = m->matched(3);
    // The offset may be 1-30, or 1-29 with "half", so "voor half" and "over half" stay within the
    // half hour.
    if (minutes < 1 || minutes > (half ? 29 : 30) || hour < 1 || hour > 23)
        return std::nullopt;
    // Here even a digit hour of 12 or less is a dial hour, unlike in letterTime and hourTime.
    const auto reading = hour > 12 ? HourReading::Exact : HourReading::Dial;
    if (half)
        return made(hour - 1, past ? 30 + minutes : 30 - minutes, reading);
    if (past)
        return made(hour, minutes, reading);
    // "kwart voor drie" gives 2:45; "vijf voor een" gives 0:55.
    return made(hour - 1, 60 - minutes, reading);
}

#undef PARVEL_HOUR
#undef PARVEL_MINUTES

// Splits "half vier 's middags" (or "'s avonds half zes") into the time and its day part.
std::pair<std::string_view, std::optional<DayPart>> withoutDayPart(std::string_view text) {
    // The last " 's " or " in de " is tried first, so a trailing day part wins. The text after it
    // must be a whole day-part phrase; otherwise the leading forms are tried.
    for (std::string_view joint : {" 's ", " in de "}) {
        const auto at = text.rfind(joint);
        if (at == std::string_view::npos)
            continue;
        if (const auto part = dayPartFromWords(text.substr(at + 1)))
            return {text.substr(0, at), part};
    }
    for (std::string_view lead : {"'s ", "in de "}) {
        if (!text.starts_with(lead))
            continue;
        // A leading day part ends at the first space after its lead, so "'s avonds half zes"
        // splits into "'s avonds" and "half zes".
        const auto space = text.find(' ', lead.size());
        if (space == std::string_view::npos)
            continue;
        if (const auto part = dayPartFromWords(text.substr(0, space)))
            return {text.substr(space + 1), part};
    }
    return {text, std::nullopt};
}

} // namespace

std::optional<DayPart> dayPartFromWords(std::string_view words) {
    static constexpr std::array<std::pair<std::string_view, DayPart>, 16> kParts = {{
        {"'s ochtends", DayPart::Morning},
        {"'s morgens", DayPart::Morning},
        {"in de ochtend", DayPart::Morning},
        {"in de morgen", DayPart::Morning},
        {"ochtend", DayPart::Morning},
        {"'s middags", DayPart::Afternoon},
        {"in de middag", DayPart::Afternoon},
        {"middag", DayPart::Afternoon},
        {"in de namiddag", DayPart::Afternoon},
        {"namiddag", DayPart::Afternoon},
        {"'s avonds", DayPart::Evening},
        {"in de avond", DayPart::Evening},
        {"avond", DayPart::Evening},
        {"'s nachts", DayPart::Night},
        {"in de nacht", DayPart::Night},
        {"nacht", DayPart::Night},
    }};
    // Matching is on the whole phrase only, so "'s middags laat" gives nothing.
    for (const auto& [name, part] : kParts)
        if (words == name)
            return part;
    return std::nullopt;
}

std::optional<ClockTime> readClockTime(std::string_view text) {
    // Exact midnight, so neither the day-part rules nor the dial rules move it to 12.
    if (text == "middernacht")
        return ClockTime{{0, 0}, HourReading::Exact, std::nullopt};
    const auto [time, part] = withoutDayPart(text);
    for (auto form : {digitalTime, letterTime, hourTime, halfTime, relativeToHour}) {
        if (auto clock = form(time)) {
            // The day part that was split off is attached to whichever form matches.
            clock->part = part;
            return clock;
        }
    }
    return std::nullopt;
}

TimeOfDay resolvedClockTime(const ClockTime& clock, std::optional<DayPart> dayPart,
                            bool digitHourIsExact) {
    // A day part written in the clock phrase overrides the one passed in.
    const auto part = clock.part ? clock.part : dayPart;
    const int hour = clock.time.hour;
    const int minute = clock.time.minute;
    // Day parts apply only to hours up to 12. "15:00 's ochtends" is exact and stays 15:00.
    if (part && hour <= 12) {
        switch (*part) {
        case DayPart::Morning:
            // In the morning, 12 becomes 0, so "twaalf uur 's ochtends" is 0:00.
            return {hour % 12, minute};
        case DayPart::Afternoon:
            return {hour < 12 ? hour + 12 : hour, minute};
        case DayPart::Evening:
            return {hour < 12 ? hour + 12 : hour, minute};
        case DayPart::Night:
            // At night, 12 becomes 0, 7 to 11 become 19 to 23, and 1 to 6 stay as they are: "elf
            // uur 's nachts" is 23:00, "drie uur 's nachts" is 3:00.
            return {hour == 12 ? 0 : (hour >= 7 ? hour + 12 : hour), minute};
        }
    }
    // digitHourIsExact decides whether a bare "3" or "3u" means 3:00 or is treated as a dial hour.
    const bool dial = clock.reading == HourReading::Dial ||
                      (clock.reading == HourReading::DigitHour && !digitHourIsExact);
    // Exact times, and digit hours the caller takes as exact, come back unchanged.
    if (!dial)
        return clock.time;
    // Working hours, 07:00 to 18:59: nobody means "om 3 uur" in the middle of the night.
    if (hour == 0)
        return {12, minute};
    // Hour 0 reaches here from "half een" or "vijf voor een" and becomes 12, so 12:30 or 12:55.
    // Hours 1 to 6 become 13 to 18 and 7 to 12 stay: dial 3 is 15:00, dial 9 stays 9:00.
    return {hour <= 6 ? hour + 12 : hour, minute};
}

} // namespace parvel::reminders
