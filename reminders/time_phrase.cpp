/*
 * Turns a short typed phrase into a moment relative to a reference instant. `parse` trims and
 * lower-cases the input, then tries the rules in `kRules` in order, skipping those whose `Opening`
 * does not fit the first character; the first rule that yields a phrase wins. Each rule matches
 * the whole input with one anchored pattern and builds a wall-clock date. `made` turns a date that
 * cannot be built into "no match", so the next rule is tried. `TimePhraseParser` converts `now` to
 * local time once, so many phrases share one reading of the clock.
 */
#include "reminders/time_phrase.hpp"

#include "core/text_folding.hpp"
#include "core/text_pattern.hpp"
#include "reminders/calendar_words.hpp"
#include "reminders/time_token.hpp"

#include <array>
#include <charconv>

namespace parvel::reminders {
namespace {

// Time used when a phrase names a day but no time, as in "morgen" or "15 maart".
constexpr TimeOfDay kMorning{9, 0};
// Beyond this a shorthand number cannot name a moment within the supported years anyway.
constexpr long long kShorthandLimit = 1'000'000'000'000;

// The reference instant together with its local breakdown, so that no rule converts the instant
// again.
struct Reference {
    core::Instant now;
    LocalDateTime local;
};

// Returns -1 for empty input, out-of-range values and trailing characters. Callers reject negative
// results, or let them fail their day and month range checks.
long long toNumber(std::string_view digits) {
    long long value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc{} || end != digits.data() + digits.size())
        return -1;
    return value;
}

// The day is passed on unnormalised. Day 30 plus 7 gives day 37, and `fromWallClock` is left to
// carry that into the next month.
std::optional<core::Instant> onDay(const LocalDateTime& today, long long addDays, TimeOfDay time) {
    return fromWallClock({today.year, today.month, today.day + addDays, time.hour, time.minute});
}

// The result is always 1 to 7, never 0. For example, a target 3 weekdays before today gives (-3 +
// 7) % 7 = 4. The same weekday gives 7, so "vrijdag" typed on a Friday means next week's Friday.
int daysUntilNext(Weekday target, Weekday today) {
    const int days = (static_cast<int>(target) - static_cast<int>(today) + 7) % 7;
    return days == 0 ? 7 : days;
}

// A date that could not be built makes the rule fail rather than the parse, so `parse` goes on to
// the next rule.
std::optional<TimePhrase> made(std::optional<core::Instant> date, int confidence,
                               TimePhraseRule rule) {
    if (!date)
        return std::nullopt;
    return TimePhrase{*date, confidence, rule};
}

// -- shorthand: "2d", "90min", "3mo" ------------------------------------------------------------

std::optional<core::Instant> addShorthand(const Reference& ref, long long n,
                                          std::string_view unit) {
    // Seconds and milliseconds are copied too, so "2d" lands on exactly the current time of day
    // two days on.
    const auto& l = ref.local;
    WallClock clock{l.year, l.month, l.day, l.hour, l.minute, l.second, l.millisecond};
    // Minutes and hours are elapsed time; days and longer keep the wall-clock time of day.
    if (unit == "min" || unit == "m" || unit == "h" || unit == "u") {
        // "h" and "u" count hours, so "90min" and "1u" differ by 30 minutes. `kShorthandLimit`
        // keeps `n * 60` well inside `long long`.
        const auto minutes = std::chrono::minutes{unit == "h" || unit == "u" ? n * 60 : n};
        const core::Instant date = ref.now + minutes;
        // Elapsed time past year 9999 gives no result, matching the range the limit is meant for.
        if (toLocalDateTime(date).year > 9999)
            return std::nullopt;
        return date;
    }
    // Any unit that reaches this branch chain and is not "d" or "w" is "mo" or "maand".
    if (unit == "d")
        clock.day += n;
    else if (unit == "w")
        clock.day += 7 * n;
    else
        clock.month += n; // "mo", "maand": a missing day rolls into the next month
    return fromWallClock(clock);
}

std::optional<TimePhrase> shorthand(std::string_view input, const Reference& ref) {
    // "m" is listed before "mo", but `$` forces backtracking, so "3mo" still takes "mo" as its
    // unit.
    static const core::Regex pattern = core::textPattern(R"(^(\d+)\s*(min|m|h|u|d|w|mo|maand)$)");
    const auto m = pattern.search(input);
    if (!m)
        return std::nullopt;
    const long long n = toNumber(m->str(1));
    // `n` of -1 means the digits did not fit into `long long`.
    if (n < 0 || n > kShorthandLimit)
        return std::nullopt;
    return made(addShorthand(ref, n, m->str(2)), 95, TimePhraseRule::Shorthand);
}

// -- keywords: "morgen", "volgende week", "vrijdag" ---------------------------------------------

struct KeywordDay {
    int addDays;
    TimeOfDay time;
};

// "vandaag" gives 17:00 and "vanavond" 19:00, both on the same day. Every other word gives 9:00.
// "volgende week" is the next Monday, which on a Monday is a week later. After the fixed words,
// only full weekday names are accepted.
std::optional<KeywordDay> keywordDay(std::string_view word, Weekday today) {
    if (word == "morgen")
        return KeywordDay{1, kMorning};
    if (word == "overmorgen")
        return KeywordDay{2, kMorning};
    if (word == "vandaag")
        return KeywordDay{0, {17, 0}};
    if (word == "vanavond")
        return KeywordDay{0, {19, 0}};
    if (word == "volgende week")
        return KeywordDay{daysUntilNext(Weekday::Monday, today), kMorning};
    if (word == "weekend")
        return KeywordDay{daysUntilNext(Weekday::Saturday, today), kMorning};
    if (const auto weekday = weekdayFromFullName(word))
        return KeywordDay{daysUntilNext(*weekday, today), kMorning};
    return std::nullopt;
}

// The whole input must be the keyword, so "morgen 9u" falls through to the rules with a time.
std::optional<TimePhrase> keyword(std::string_view input, const Reference& ref) {
    const auto day = keywordDay(input, ref.local.weekday);
    if (!day)
        return std::nullopt;
    return made(onDay(ref.local, day->addDays, day->time), 90, TimePhraseRule::Keyword);
}

// -- a day with a time: "vrijdag 14:00", "vr 9u30", "morgen 9u", "vandaag 14 uur" ---------------

struct DayAndTime {
    std::string_view day;
    std::string_view time;
};

// The first pattern takes tokens such as "14:00", "9u30" or "14". The second takes "14 uur" with
// an optional space. Group 1 is the day word and group 2 the time in both patterns.
std::optional<DayAndTime> splitDayAndTime(std::string_view input) {
    static const core::Regex withToken =
        core::textPattern(R"(^(\w+)\s+(\d{1,2}(?::\d{2})?u?\d{0,2})$)");
    static const core::Regex withUur = core::textPattern(R"(^(\w+)\s+(\d{1,2})\s*uur$)");
    for (const auto* pattern : {&withToken, &withUur})
        if (auto m = pattern->search(input))
            return DayAndTime{m->str(1), m->str(2)};
    return std::nullopt;
}

// The time is not checked with `isClockTime` here, so an hour such as 24 is passed on to `onDay`
// as written.
std::optional<TimePhrase> weekdayWithTime(std::string_view input, const Reference& ref) {
    const auto parts = splitDayAndTime(input);
    if (!parts)
        return std::nullopt;
    const auto weekday = weekdayFromWord(parts->day);
    const auto time = readTimeToken(parts->time);
    if (!weekday || !time)
        return std::nullopt;
    return made(onDay(ref.local, daysUntilNext(*weekday, ref.local.weekday), *time), 88,
                TimePhraseRule::WeekdayTime);
}

// Group 2 holds the token form and group 3 the "uur" form. Exactly one of them matches, so
// `matched(2)` picks the right one. For example, "volgende week 14 uur" gives next Monday at
// 14:00.
std::optional<TimePhrase> dayKeywordWithTime(std::string_view input, const Reference& ref) {
    static const core::Regex pattern = core::textPattern(
        R"(^(vandaag|morgen|overmorgen|volgende week)\s+(?:(\d{1,2}(?::\d{2})?u?\d{0,2})|(\d{1,2})\s*uur)$)");
    const auto m = pattern.search(input);
    if (!m)
        return std::nullopt;
    const auto time = readTimeToken(m->matched(2) ? m->str(2) : m->str(3));
    const auto day = keywordDay(m->str(1), ref.local.weekday);
    if (!time || !day)
        return std::nullopt;
    return made(onDay(ref.local, day->addDays, *time), 88, TimePhraseRule::WeekdayTime);
}

// -- dates: "15 maart om 10:30", "15 maart 2025", "15/4/26 14u" ----------------------------------

// The date in the reference year, or a year later when that has already passed.
std::optional<core::Instant> nextOccurrence(const Reference& ref, int month, int day,
                                            TimeOfDay time) {
    // A date that has not yet passed this year, including one exactly at `now`, is kept. For
    // example, with `now` on 20 March, "15 maart" gives 15 March of next year at 9:00.
    const auto thisYear = fromWallClock({ref.local.year, month, day, time.hour, time.minute});
    if (!thisYear || *thisYear >= ref.now)
        return thisYear;
    return fromWallClock({ref.local.year + 1LL, month, day, time.hour, time.minute});
}

// Both ":" and "." separate hours from minutes. Only this rule checks `isClockTime`, so "15 maart
// om 25:00" gives no result.
std::optional<TimePhrase> dateWithOmTime(std::string_view input, const Reference& ref) {
    static const core::Regex pattern =
        core::textPattern(R"(^(\d{1,2})\s+(\w+)\s+om\s+(\d{1,2})[:.](\d{2})$)");
    const auto m = pattern.search(input);
    if (!m)
        return std::nullopt;
    const auto month = monthFromWord(m->str(2));
    const auto day = static_cast<int>(toNumber(m->str(1)));
    const TimeOfDay time{static_cast<int>(toNumber(m->str(3))),
                         static_cast<int>(toNumber(m->str(4)))};
    if (!month || day < 1 || day > 31 || !time.isClockTime())
        return std::nullopt;
    return made(nextOccurrence(ref, *month, day, time), 94, TimePhraseRule::AbsoluteOmTime);
}

// A day from 1 to 31 is accepted for any month. The wall-clock conversion decides what "31 april"
// becomes.
std::optional<TimePhrase> date(std::string_view input, const Reference& ref) {
    static const core::Regex pattern = core::textPattern(R"(^(\d{1,2})\s+(\w+)(?:\s+(\d{4}))?$)");
    const auto m = pattern.search(input);
    if (!m)
        return std::nullopt;
    const auto month = monthFromWord(m->str(2));
    const auto day = static_cast<int>(toNumber(m->str(1)));
    if (!month || day < 1 || day > 31)
        return std::nullopt;
    // A written year is kept even when the date has passed.
    const auto moment = m->matched(3)
                            ? fromWallClock({toNumber(m->str(3)), *month, day, kMorning.hour, 0})
                            : nextOccurrence(ref, *month, day, kMorning);
    return made(moment, 92, TimePhraseRule::Absolute);
}

// The rest after a numeric date: a time token, also after "om" ("15/4 om 14:00"); anything
// else ("later") is ignored.
TimeOfDay timeFromRest(std::string_view rest) {
    // An optional leading "om" is stripped, so "15/4 om 14:00" and "15/4 14:00" give the same
    // time.
    static const core::Regex om = core::textPattern(R"(^om\s+)");
    rest = core::trimmedText(rest);
    if (const auto m = om.search(rest))
        rest = core::trimmedText(rest.substr(m->end()));
    // Any rest that is not a time token falls back to 9:00, so "15/4 later" gives 15 April at
    // 9:00.
    return readTimeToken(rest).value_or(kMorning);
}

// "-" and "/" can be mixed, as in "15-4/26". The year takes 2 to 4 digits.
std::optional<TimePhrase> numericDate(std::string_view input, const Reference& ref) {
    static const core::Regex pattern =
        core::textPattern(R"(^(\d{1,2})[/\-](\d{1,2})(?:[/\-](\d{2,4}))?(?:\s+(.+))?$)");
    const auto m = pattern.search(input);
    if (!m)
        return std::nullopt;
    const auto day = static_cast<int>(toNumber(m->str(1)));
    const auto month = static_cast<int>(toNumber(m->str(2)));
    if (day < 1 || day > 31 || month < 1 || month > 12)
        return std::nullopt;
    const TimeOfDay time = timeFromRest(m->str(4));
    if (!m->matched(3))
        return made(nextOccurrence(ref, month, day, time), 90, TimePhraseRule::Numeric);
    long long year = toNumber(m->str(3));
    // Only two-digit years are shifted: "15/4/26" gives 2026, while a three-digit year stays as
    // written.
    if (year < 100)
        year += 2000;
    return made(fromWallClock({year, month, day, time.hour, time.minute}), 90,
                TimePhraseRule::Numeric);
}

using Rule = std::optional<TimePhrase> (*)(std::string_view, const Reference&);

// What the first character of an input must be for a rule to apply at all.
enum class Opening { Digit, Word };

// Pairs each rule with the kind of first character it can start with.
struct RuleEntry {
    Rule rule;
    Opening opening;
};

// In order of precedence. Skipping the rules that cannot apply to the first character keeps
// the result and spares the regular expressions, which matters when a long mail has hundreds
// of phrases.
constexpr std::array<RuleEntry, 7> kRules = {{
    {shorthand, Opening::Digit},
    {keyword, Opening::Word},
    {weekdayWithTime, Opening::Word},
    {dayKeywordWithTime, Opening::Word},
    {dateWithOmTime, Opening::Digit},
    {date, Opening::Digit},
    {numericDate, Opening::Digit},
}};

} // namespace

// Falls back to an empty name for values outside the enumeration.
std::string_view timePhraseRuleName(TimePhraseRule rule) {
    switch (rule) {
    case TimePhraseRule::Shorthand:
        return "shorthand";
    case TimePhraseRule::Keyword:
        return "keyword";
    case TimePhraseRule::WeekdayTime:
        return "weekday+time";
    case TimePhraseRule::AbsoluteOmTime:
        return "absolute+om-time";
    case TimePhraseRule::Absolute:
        return "absolute";
    case TimePhraseRule::Numeric:
        return "numeric";
    }
    return "";
}

// The local breakdown is taken once here and reused by every `parse` call.
TimePhraseParser::TimePhraseParser(core::Instant now)
    : now_(now), localNow_(toLocalDateTime(now)) {}

// Builds a new parser for each call. Batches of phrases should share one `TimePhraseParser`
// instead.
TimePhraseResult parseTimePhrase(std::string_view phrase, core::Instant now) {
    return TimePhraseParser(now).parse(phrase);
}

// Input that is empty after trimming gets its own error text, before any rule runs.
TimePhraseResult TimePhraseParser::parse(std::string_view phrase) const {
    const std::string input = core::lowerCasedText(core::trimmedText(phrase));
    if (input.empty())
        return {std::nullopt, std::string(kEmptyPhraseError)};
    const Reference ref{now_, localNow_};
    // Only ASCII digits count, so any other first character sends the input to the word rules.
    const Opening opening =
        input.front() >= '0' && input.front() <= '9' ? Opening::Digit : Opening::Word;
    for (const auto& entry : kRules) {
        if (entry.opening != opening)
            continue;
        // Order decides between rules that both fit. For example, "15 maart om 10:30" is read by
        // `dateWithOmTime` before `date` is tried.
        if (auto result = entry.rule(input, ref))
            return {result, {}};
    }
    // No rule matched, so the caller gets the Dutch hint text to show as it stands.
    return {std::nullopt, std::string(kUnparsedPhraseError)};
}

} // namespace parvel::reminders
