/*
 * Reads the everyday Dutch time phrases that the compact rules leave over and turns them into one
 * moment. parseEverydayPhrase tidies the input and retries the compact parser on the tidied or
 * filler-stripped text. It then tries, in order, an amount from now, a day alone at its default
 * time, a bare clock time, and a split into a day half and a time half at each space. Days are
 * gathered as a Day record and become an instant in atTime. Every reader takes the present from
 * the parser's now() and localNow().
 */
#include "reminders/everyday_time_phrase.hpp"

#include "core/text_pattern.hpp"
#include "reminders/calendar_words.hpp"
#include "reminders/clock_time.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

namespace parvel::reminders {
namespace {

// A typed phrase is short; longer input is no phrase, and the bound keeps the work of the
// word-by-word split below constant however hostile the input.
constexpr std::size_t kMaxPhraseBytes = 120;
// The default time for a day that names no time, and the time of the morning day part.
constexpr TimeOfDay kMorning{9, 0};

// -- tidying: "Maandag, 18 feb." → "maandag 18 feb" --------------------------------------------

std::string tidied(std::string_view input) {
    // Patterns compile once, on first use. Quotes are made straight first, so later steps and
    // readers see the plain "'s" form.
    static const core::Regex curlyQuote = core::textPattern("\xE2\x80\x98|\xE2\x80\x99|`");
    // "12-08, 2015": the year after a comma belongs to the date.
    static const core::Regex numericYear =
        core::textPattern(R"(^(\d{1,2})([/-])(\d{1,2}), ?(\d{4})\b)");
    // Matches a comma with a non-digit on at least one side, so a comma between two digits
    // survives: "in 2,5 uur" keeps the decimal comma that amountOf reads.
    static const core::Regex listComma = core::textPattern(R"((?<!\d),|,(?!\d))");
    static const core::Regex abbreviationDot = core::textPattern(
        R"(\b(jan|feb|mrt|apr|jun|jul|aug|sep|okt|nov|dec|ma|di|wo|do|vr|za|zo|vrij|zon)\.)");
    static const core::Regex september = core::textPattern(R"(\bsept\.)");
    // Drops an ordinal ending before a month: "18de feb" becomes "18 feb", "1ste jan" becomes "1
    // jan". The lookahead leaves the month in place.
    static const core::Regex ordinal = core::textPattern(
        R"(\b(\d{1,2})(?:ste|de|e) (?=jan|feb|mrt|maa|apr|mei|jun|jul|aug|sep|okt|nov|dec))");
    static const core::Regex spaces = core::textPattern(R"(\s+)");
    std::string text = curlyQuote.replace(input, "'");
    // Group 2 repeats the separator before the year: "12-08, 2015" becomes "12-08-2015" and "3/4,
    // 2016" becomes "3/4/2016". This must run before listComma, which would turn that comma into a
    // space.
    text = numericYear.replace(text, "$1$2$3$2$4");
    text = listComma.replace(text, " ");
    text = september.replace(text, "sep");
    text = abbreviationDot.replace(text, "$1");
    text = ordinal.replace(text, "$1 ");
    text = spaces.replace(text, " ");
    // Strips the full stops and spaces at the end, such as a sentence end. Leading spaces go in
    // the next loop.
    while (!text.empty() && (text.back() == '.' || text.back() == ' '))
        text.pop_back();
    while (!text.empty() && text.front() == ' ')
        text.erase(0, 1);
    return text;
}

// Words before a time or a day that add nothing to its meaning.
std::string_view withoutFillers(std::string_view text, bool& saidOm) {
    // "ca. " comes before "ca " so the dotted form goes whole.
    static constexpr std::array<std::string_view, 10> kFillers = {
        "op ",    "stipt ", "rond ", "omstreeks ", "ongeveer ",
        "circa ", "ca. ",   "ca ",   "tegen ",     "om ",
    };
    // Passes repeat until none strips anything, so stacked fillers such as "om ongeveer" all go,
    // in any order. A filler that is the whole text stays.
    for (bool again = true; again;) {
        again = false;
        for (auto filler : kFillers) {
            if (text.size() > filler.size() && text.starts_with(filler)) {
                // Every filler except "op " counts as "om": "rond 7" allows a bare number, as "om
                // 7" does.
                saidOm = saidOm || filler != "op ";
                text.remove_prefix(filler.size());
                again = true;
            }
        }
    }
    return text;
}

// -- amounts from now: "over een uur", "in 2,5 uur", "5 dagen later" ----------------------------

std::optional<double> amountOf(std::string_view word) {
    // Number words are tried first, then the spellings of two and a half. After that the word is
    // read as a number.
    static constexpr std::array<std::pair<std::string_view, double>, 22> kWords = {{
        {"een", 1},      {"\xC3\xA9\xC3\xA9n", 1},
        {"twee", 2},     {"drie", 3},
        {"vier", 4},     {"vijf", 5},
        {"zes", 6},      {"zeven", 7},
        {"acht", 8},     {"negen", 9},
        {"tien", 10},    {"elf", 11},
        {"twaalf", 12},  {"vijftien", 15},
        {"twintig", 20}, {"dertig", 30},
        {"veertig", 40}, {"vijftig", 50},
        {"zestig", 60},  {"een half", 0.5},
        {"half", 0.5},   {"anderhalf", 1.5},
    }};
    for (const auto& [name, value] : kWords)
        if (word == name)
            return value;
    if (word == "twee en een half" || word == "tweeënhalf" || word == "tweeenhalf")
        return 2.5;
    // Only the first comma becomes a dot, so "2,5" reads 2.5. "1,2,3" leaves a comma that
    // from_chars stops at, and the end check then rejects it.
    std::string digits(word);
    if (const auto comma = digits.find(','); comma != std::string::npos)
        digits[comma] = '.';
    double value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc{} || end != digits.data() + digits.size())
        return std::nullopt;
    return value;
}

// fromNow compares spans with Hour and indexes its millisecond table by this order, so Second to
// Hour must stay the first four.
enum class Span { Second, Minute, Quarter, Hour, Day, Week, Month, Year };

std::optional<Span> spanOf(std::string_view unit) {
    static constexpr std::array<std::pair<std::string_view, Span>, 19> kUnits = {{
        {"seconde", Span::Second},  {"seconden", Span::Second},  {"sec", Span::Second},
        {"minuut", Span::Minute},   {"minuten", Span::Minute},   {"min", Span::Minute},
        {"minuutje", Span::Minute}, {"kwartier", Span::Quarter}, {"uur", Span::Hour},
        {"uren", Span::Hour},       {"uurtje", Span::Hour},      {"dag", Span::Day},
        {"dagen", Span::Day},       {"week", Span::Week},        {"weken", Span::Week},
        {"maand", Span::Month},     {"maanden", Span::Month},    {"jaar", Span::Year},
        {"jaren", Span::Year},
    }};
    for (const auto& [name, span] : kUnits)
        if (unit == name)
            return span;
    return std::nullopt;
}

std::optional<core::Instant> fromNow(const TimePhraseParser& parser, double amount, Span span) {
    // Zero, negative and very large amounts give nothing.
    if (amount <= 0 || amount > 100'000)
        return std::nullopt;
    static constexpr std::array<double, 4> kMillis = {1'000, 60'000, 900'000, 3'600'000};
    if (span <= Span::Hour) {
        // Short spans are elapsed time: "2,5 uur" is 2.5 × 3,600,000 = 9,000,000 ms, and "een
        // kwartier" is 900,000 ms.
        const auto millis = std::llround(amount * kMillis[static_cast<int>(span)]);
        const core::Instant date = parser.now() + std::chrono::milliseconds{millis};
        if (toLocalDateTime(date).year > 9999)
            return std::nullopt;
        return date;
    }
    // Days and longer add to the wall-clock fields and keep the time of day.
    if (amount != std::floor(amount))
        return std::nullopt; // "2,5 dag" has no one wall-clock meaning
    const auto n = static_cast<long long>(amount);
    const auto& l = parser.localNow();
    // The fields are raised without a check here: "5 dagen later" on the 28th gives day 33. The
    // result rests on fromWallClock.
    WallClock clock{l.year, l.month, l.day, l.hour, l.minute, l.second, l.millisecond};
    if (span == Span::Day)
        clock.day += n;
    else if (span == Span::Week)
        clock.day += 7 * n;
    else if (span == Span::Month)
        clock.month += n;
    else
        clock.year += n;
    return fromWallClock(clock);
}

std::optional<TimePhrase> amountFromNow(std::string_view text, const TimePhraseParser& parser) {
    // "over 2 minuten" gives "2" and "minuten". "in 2,5 uur" gives "2,5" and "uur". "+5min" gives
    // "5" and "min", since both spaces are optional.
    static const core::Regex ahead =
        core::textPattern(R"(^(?:over|in|binnen(?: de)?|\+) ?(.+?) ?([a-z]+)$)");
    static const core::Regex later = core::textPattern(R"(^(.+?) ([a-z]+) (?:later|vanaf nu)$)");
    // A match whose amount or unit does not read falls through to the next pattern instead of
    // ending the search.
    for (const auto* pattern : {&ahead, &later}) {
        const auto m = pattern->search(text);
        if (!m)
            continue;
        const auto amount = amountOf(m->str(1));
        const auto span = spanOf(m->str(2));
        if (!amount || !span)
            continue;
        if (auto date = fromNow(parser, *amount, *span))
            return TimePhrase{*date, 90, TimePhraseRule::Shorthand};
    }
    return std::nullopt;
}

// -- days: "vanmiddag", "morgenavond", "volgende week dinsdag", "maandag 18 februari" ----------

struct Day {
    // The year, month and day are plain counts. dayFromToday can put the day past the month's end.
    long long year;
    long long month;
    long long day;
    TimeOfDay time;              // when the phrase names no time
    std::optional<DayPart> part; // decides how an hour on the dial is read
    // dayFromToday fills only the first five fields, so its days keep the Keyword rule and
    // confidence 88.
    TimePhraseRule rule = TimePhraseRule::Keyword;
    int confidence = 88;
    // A date written without a year: with a time, it moves a year on when that moment passed.
    bool rollsOver = false;
};

// The enumerator with value 1 maps to 0, and value 0 maps to 6.
int isoIndex(Weekday w) { // Monday 0 … Sunday 6
    return (static_cast<int>(w) + 6) % 7;
}

int daysUntilNext(Weekday target, Weekday today) {
    // Never 0: the same weekday is 7 days on. For a target of 3 and today 5: (3 − 5 + 7) % 7 = 5.
    const int days = (static_cast<int>(target) - static_cast<int>(today) + 7) % 7;
    return days == 0 ? 7 : days;
}

Day dayFromToday(const TimePhraseParser& parser, long long addDays, TimeOfDay time,
                 std::optional<DayPart> part = std::nullopt) {
    const auto& l = parser.localNow();
    return {l.year, l.month, l.day + addDays, time, part};
}

TimeOfDay partTime(DayPart part) {
    switch (part) {
    case DayPart::Morning:
        return kMorning;
    case DayPart::Afternoon:
        return {14, 0};
    case DayPart::Evening:
        return {19, 0};
    case DayPart::Night:
        return {23, 0};
    }
    return kMorning;
}

std::optional<int> dayOffsetOfWord(std::string_view word, Weekday today) {
    // "van" is the day part of "vanavond" as dayWithPart splits it: "van" plus "avond" is this
    // evening.
    if (word == "vandaag" || word == "van")
        return 0;
    if (word == "morgen")
        return 1;
    if (word == "overmorgen")
        return 2;
    // A weekday name means its next occurrence, 1 to 7 days on.
    if (const auto weekday = weekdayFromFullName(word))
        return daysUntilNext(*weekday, today);
    return std::nullopt;
}

// Declared ahead because dayWithPart reads a date before the part.
std::optional<Day> dateDay(std::string_view text, const TimePhraseParser& parser);

// "vanmiddag", "morgenavond", "dinsdagochtend", "morgen 's middags", "vandaag avond",
// "15 februari 's morgens".
std::optional<Day> dayWithPart(std::string_view text, const TimePhraseParser& parser) {
    // Group 1 is the day words, group 2 the optional space, and group 3 the part. "morgenavond"
    // gives "morgen", "" and "avond". "15 februari 's morgens" gives "15 februari", " " and "'s
    // morgens".
    static const core::Regex pattern = core::textPattern(
        R"(^([a-z0-9 ]+?)( ?)((?:'s |in de )?(?:ochtend|morgen|middag|namiddag|avond|nacht)s?)$)");
    // An earlier time than kMorning.
    if (text == "morgenvroeg")
        return dayFromToday(parser, 1, {8, 0}, DayPart::Morning);
    if (text == "deze ochtend" || text == "deze morgen")
        return dayFromToday(parser, 0, kMorning, DayPart::Morning);
    if (text == "deze middag" || text == "deze namiddag")
        return dayFromToday(parser, 0, partTime(DayPart::Afternoon), DayPart::Afternoon);
    if (text == "deze avond")
        return dayFromToday(parser, 0, partTime(DayPart::Evening), DayPart::Evening);
    if (text == "deze nacht")
        return dayFromToday(parser, 0, partTime(DayPart::Night), DayPart::Night);
    const auto m = pattern.search(text);
    if (!m)
        return std::nullopt;
    std::string partWords(m->str(3));
    // A loose "morgen" after a day is tomorrow, not its morning: only "dinsdagmorgen" is.
    if (partWords == "morgen" && m->matched(2) && !m->str(2).empty())
        return std::nullopt;
    // "'s avonds" becomes "avonds" and then "avond". Group 3 always holds a part word, so the
    // string is never empty at the back() call.
    if (partWords.starts_with("in de "))
        partWords.erase(0, 6);
    else if (partWords.starts_with("'s "))
        partWords.erase(0, 3);
    if (partWords.back() == 's')
        partWords.pop_back();
    // "morgen" after a day word is its morning ("vandaag morgen", "dinsdagmorgen").
    const auto part = dayPartFromWords(partWords == "morgen" ? "ochtend" : partWords);
    if (!part)
        return std::nullopt;
    // A day word comes first. Otherwise the left side must be a date, and the part then replaces
    // its time: "15 februari 's morgens" is 09:00 on that date.
    if (const auto offset = dayOffsetOfWord(m->str(1), parser.localNow().weekday))
        return dayFromToday(parser, *offset, partTime(*part), part);
    auto date = dateDay(m->str(1), parser);
    if (!date)
        return std::nullopt;
    date->part = part;
    date->time = partTime(*part);
    return date;
}

// "komende maandag", "volgende week dinsdag", "vrijdag deze week", "dit weekend".
std::optional<Day> qualifiedWeekday(std::string_view text, const TimePhraseParser& parser) {
    static const core::Regex before = core::textPattern(
        R"(^(komende|aanstaande|aankomende|deze|volgende)(?: (week))?(?: op)? ([a-z]+)$)");
    static const core::Regex after =
        core::textPattern(R"(^([a-z]+) (deze|volgende|komende) week$)");
    static const core::Regex weekend =
        core::textPattern(R"(^(dit|komend|aanstaand|aankomend|volgend) weekend$)");
    const Weekday today = parser.localNow().weekday;
    // From 1 to 7, so on a Monday it is a week on.
    const int toNextMonday = daysUntilNext(Weekday::Monday, today);
    if (const auto m = weekend.search(text)) {
        // Next Monday plus 5 is the Saturday of next week. On a Wednesday that is 5 + 5 = 10 days
        // on, not the Saturday 3 days away.
        if (m->str(1) == "volgend")
            return dayFromToday(parser, toNextMonday + 5, kMorning);
        const bool inWeekend = today == Weekday::Saturday || today == Weekday::Sunday;
        return dayFromToday(parser, inWeekend ? 0 : daysUntilNext(Weekday::Saturday, today),
                            kMorning);
    }
    std::string_view qualifier;
    std::string_view dayWord;
    bool week = false;
    if (const auto m = before.search(text)) {
        qualifier = m->str(1);
        week = m->matched(2);
        dayWord = m->str(3);
    } else if (const auto a = after.search(text)) {
        qualifier = a->str(2);
        week = true;
        dayWord = a->str(1);
    } else {
        return std::nullopt;
    }
    const auto target = weekdayFromFullName(dayWord);
    if (!target)
        return std::nullopt;
    // "volgende X" and "komende week X" are X in the week after this one.
    if (qualifier == "volgende" || (qualifier == "komende" && week))
        return dayFromToday(parser, toNextMonday + isoIndex(*target), kMorning);
    // Can be negative: on a Thursday "deze week maandag" is 0 − 3 = −3 days.
    if (qualifier == "deze" && week)
        return dayFromToday(parser, isoIndex(*target) - isoIndex(today), kMorning);
    // 0 to 6 days on, so today's own weekday is today.
    if (qualifier == "deze")
        return dayFromToday(parser, (static_cast<int>(*target) - static_cast<int>(today) + 7) % 7,
                            kMorning);
    // "komende", "aanstaande" and "aankomende" without "week" give the next occurrence, 1 to 7
    // days on.
    return dayFromToday(parser, daysUntilNext(*target, today), kMorning);
}

bool writesYear(std::string_view date) {
    // "15/4/26" writes a year but "15/4" does not.
    static const core::Regex year = core::textPattern(R"(\d{4}|^\d{1,2}[/-]\d{1,2}[/-]\d{2})");
    return year.search(date).has_value();
}

// A date the compact rules read ("18 februari", "15/4/2026"), or an ISO date "2024-05-12".
std::optional<Day> dateDay(std::string_view text, const TimePhraseParser& parser) {
    static const core::Regex iso = core::textPattern(R"(^(\d{4})-(\d{2})-(\d{2})$)");
    if (const auto m = iso.search(text)) {
        auto number = [&](int group) { return std::stoll(std::string(m->str(group))); };
        const long long month = number(2);
        const long long day = number(3);
        // Only the ranges 1–12 and 1–31 are checked here.
        if (month < 1 || month > 12 || day < 1 || day > 31)
            return std::nullopt;
        return Day{number(1), month, day, kMorning, std::nullopt, TimePhraseRule::Numeric, 90};
    }
    // The compact rules are asked only for text that starts with a digit. Word days go to
    // keywordDay.
    if (text.empty() || text.front() < '0' || text.front() > '9')
        return std::nullopt;
    const auto compact = parser.parseCompact(text);
    // An amount from now is no day.
    if (!compact || compact->rule == TimePhraseRule::Shorthand)
        return std::nullopt;
    const auto l = toLocalDateTime(compact->date);
    Day day{l.year,
            l.month,
            l.day,
            {l.hour, l.minute},
            std::nullopt,
            compact->rule,
            compact->confidence,
            !writesYear(text)};
    // Without a year the compact rules moved the date on by 09:00; with a time written the
    // moment itself decides, as "15 maart om 10:30" does.
    if (day.rollsOver)
        day.year = parser.localNow().year;
    return day;
}

// "ma", "woens", "vrij": the start of exactly one weekday name.
bool isWeekdayAbbreviation(std::string_view word) {
    static constexpr std::array<std::string_view, 7> kNames = {
        "maandag", "dinsdag", "woensdag", "donderdag", "vrijdag", "zaterdag", "zondag"};
    // Two letters at least. The word must start exactly one name: "di" picks dinsdag and "zon"
    // picks zondag.
    if (word.size() < 2)
        return false;
    int found = 0;
    for (auto name : kNames)
        found += name.starts_with(word) ? 1 : 0;
    return found == 1;
}

// "maandag 18 februari", "vrij 18 juli 2014", "dinsdag 11/3/2015", "zondag feb 10": the date
// decides.
std::optional<Day> weekdayAndDate(std::string_view text, const TimePhraseParser& parser) {
    static const core::Regex monthFirst = core::textPattern(R"(^([a-z]+) (\d{1,2})$)");
    const auto space = text.find(' ');
    if (space == std::string_view::npos || !isWeekdayAbbreviation(text.substr(0, space)))
        return std::nullopt;
    const auto date = text.substr(space + 1);
    // "zondag feb 10" is turned to "10 feb" before dateDay reads it. The swap happens only when
    // the first word is a month.
    if (const auto m = monthFirst.search(date); m && monthFromWord(m->str(1)))
        return dateDay(std::string(m->str(2)) + " " + std::string(m->str(1)), parser);
    return dateDay(date, parser);
}

// A day word of the compact rules: "morgen", "vrijdag", "vanavond" (with its evening).
std::optional<Day> keywordDay(std::string_view text, const TimePhraseParser& parser) {
    if (text.empty() || (text.front() >= '0' && text.front() <= '9'))
        return std::nullopt;
    const auto compact = parser.parseCompact(text);
    // Only the compact rules' day keywords. Their moment's time becomes the default time.
    if (!compact || compact->rule != TimePhraseRule::Keyword)
        return std::nullopt;
    const auto l = toLocalDateTime(compact->date);
    std::optional<DayPart> part;
    // The Evening part makes a dial hour after "vanavond" read in the evening.
    if (text == "vanavond")
        part = DayPart::Evening;
    return Day{l.year, l.month, l.day, {l.hour, l.minute}, part};
}

std::optional<Day> dayOf(std::string_view text, const TimePhraseParser& parser) {
    bool saidOm = false;
    text = withoutFillers(text, saidOm);
    if (text == "vanochtend" || text == "vanmorgen")
        return dayFromToday(parser, 0, kMorning, DayPart::Morning);
    if (text == "vanmiddag")
        return dayFromToday(parser, 0, partTime(DayPart::Afternoon), DayPart::Afternoon);
    if (text == "vannacht")
        return dayFromToday(parser, 0, partTime(DayPart::Night), DayPart::Night);
    if (text == "volgende dag" || text == "de volgende dag")
        return dayFromToday(parser, 1, kMorning);
    // The first reader that reads the text wins. keywordDay runs first, so the compact rules'
    // keywords keep their moment.
    for (auto reader : {keywordDay, dayWithPart, qualifiedWeekday, weekdayAndDate, dateDay})
        if (auto day = reader(text, parser))
            return day;
    return std::nullopt;
}

std::optional<core::Instant> atTime(const Day& day, TimeOfDay time,
                                    const TimePhraseParser& parser) {
    auto moment = fromWallClock({day.year, day.month, day.day, time.hour, time.minute});
    // Only a date written without a year moves a year on.
    if (moment && day.rollsOver && *moment < parser.now())
        moment = fromWallClock({day.year + 1, day.month, day.day, time.hour, time.minute});
    return moment;
}

// -- a day with a time, either way round: "morgen om 15 uur", "20:00 vandaag" -------------------

std::optional<ClockTime> clockAfterDay(std::string_view text) {
    // "morgen voor 16:00", "6 jan 2017 - 6:37": the time the day is about.
    for (std::string_view lead : {"voor ", "na ", "vanaf ", "- "})
        if (text.starts_with(lead))
            text.remove_prefix(lead.size());
    // The fillers also go, so "om 15 uur" after a day reads as "15 uur".
    bool saidOm = false;
    return readClockTime(withoutFillers(text, saidOm));
}

std::optional<TimePhrase> dayAndTime(const Day& day, const ClockTime& clock,
                                     const TimePhraseParser& parser) {
    // true keeps a digit hour after a day word on the 24-hour clock: "morgen 3 uur" is 03:00. The
    // day's part still moves a dial hour.
    const auto time = resolvedClockTime(clock, day.part, true);
    const auto moment = atTime(day, time, parser);
    if (!moment)
        return std::nullopt;
    // The day's rule picks the confidence: 94 for absolute dates, 90 for numeric ones and 88
    // otherwise.
    if (day.rule == TimePhraseRule::Absolute || day.rule == TimePhraseRule::AbsoluteOmTime)
        return TimePhrase{*moment, 94, TimePhraseRule::AbsoluteOmTime};
    if (day.rule == TimePhraseRule::Numeric)
        return TimePhrase{*moment, 90, TimePhraseRule::Numeric};
    return TimePhrase{*moment, 88, TimePhraseRule::WeekdayTime};
}

// The text has single spaces after tidying and is at most kMaxPhraseBytes long, so this list stays
// short.
std::vector<std::size_t> wordBreaks(std::string_view text) {
    std::vector<std::size_t> breaks;
    for (std::size_t i = 0; i < text.size(); ++i)
        if (text[i] == ' ')
            breaks.push_back(i);
    return breaks;
}

std::optional<TimePhrase> splitDayAndTime(std::string_view text, const TimePhraseParser& parser) {
    // Splits are tried from the leftmost space. At each one, the order day-then-time is tried
    // before time-then-day.
    for (const auto at : wordBreaks(text)) {
        const auto left = text.substr(0, at);
        const auto right = text.substr(at + 1);
        if (const auto day = dayOf(left, parser))
            if (const auto clock = clockAfterDay(right))
                return dayAndTime(*day, *clock, parser);
        if (const auto clock = clockAfterDay(left))
            if (const auto day = dayOf(right, parser))
                return dayAndTime(*day, *clock, parser);
    }
    return std::nullopt;
}

// -- a bare time: the next such moment ---------------------------------------------------------

// "7", "zeven", "vijftien": a number alone, no time without "om" before it.
bool isBareNumber(std::string_view text) {
    // One or two digits, or a single word. "middernacht" is left out, so it reads without "om".
    static const core::Regex number = core::textPattern(R"(^(?:\d{1,2}|[a-z\xC3\xA9]+)$)");
    return text != "middernacht" && number.test(text);
}

// "op 10.10" is a date written with dots ("om 10.10" is the time).
bool isDottedDateAfterOp(std::string_view text, bool saidOm) {
    static const core::Regex dotted = core::textPattern(R"(^\d{1,2}\.\d{1,2}$)");
    // With "om" the dotted form is a time, and without it a date.
    return !saidOm && dotted.test(text);
}

std::optional<TimePhrase> bareTime(std::string_view text, bool saidOm,
                                   const TimePhraseParser& parser) {
    // "7" alone is no time; "om 7" is.
    if ((isBareNumber(text) && !saidOm) || isDottedDateAfterOp(text, saidOm))
        return std::nullopt;
    const auto clock = readClockTime(text);
    if (!clock)
        return std::nullopt;
    // No day part applies, so a dial hour reads in working hours.
    const auto time = resolvedClockTime(*clock, std::nullopt, false);
    const auto today = dayFromToday(parser, 0, time);
    auto moment = atTime(today, time, parser);
    // A moment already past today moves to tomorrow: at 16:00, "half vier" is 15:30 tomorrow.
    if (moment && *moment < parser.now())
        moment = atTime(dayFromToday(parser, 1, time), time, parser);
    if (!moment)
        return std::nullopt;
    return TimePhrase{*moment, 85, TimePhraseRule::WeekdayTime};
}

} // namespace

std::optional<TimePhrase> parseEverydayPhrase(std::string_view input,
                                              const TimePhraseParser& parser) {
    // Checked before any pattern runs.
    if (input.size() > kMaxPhraseBytes)
        return std::nullopt;
    const std::string text = tidied(input);
    if (text.empty())
        return std::nullopt;
    // The compact rules are retried only when tidying changed the text.
    if (text != input)
        if (auto compact = parser.parseCompact(text))
            return compact;
    if (auto amount = amountFromNow(text, parser))
        return amount;
    bool saidOm = false;
    const auto rest = withoutFillers(text, saidOm);
    if (rest != text)
        if (auto compact = parser.parseCompact(rest); compact && !saidOm)
            return compact; // "op 15-2", "op vrijdag"
    if (const auto day = dayOf(rest, parser)) {
        // A day alone takes its default time, rule and confidence.
        if (auto moment = atTime(*day, day->time, parser))
            return TimePhrase{*moment, day->confidence, day->rule};
    }
    if (auto time = bareTime(rest, saidOm, parser))
        return time;
    return splitDayAndTime(rest, parser);
}

} // namespace parvel::reminders
