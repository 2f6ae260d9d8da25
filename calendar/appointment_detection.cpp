/*
 * Finds a booked appointment in a mail and returns its title, times, counterpart and matched text.
 * detectAppointment normalises the body and requires confirmation wording in the subject or body.
 * It then looks for a date with a time range in the body, then the subject. Only when the subject
 * names a booking does it accept a date with a single start time, which gets one hour. Matches
 * well in the past, or near the top and followed by a promotion footer, are dropped. The regexes
 * are function statics built from shared pattern pieces, and the group numbers used in findRange
 * and findSingleTime depend on the order of those pieces.
 */
#include "calendar/appointment_detection.hpp"

#include "core/regex.hpp"
#include "core/text.hpp"
#include "core/text_folding.hpp"
#include "core/text_pattern.hpp"
#include "reminders/local_time.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <string_view>
#include <vector>

namespace parvel::calendar {
namespace {

using core::RegexFlag;
constexpr RegexFlag kCi = RegexFlag::CaseInsensitive;
// The length given to an appointment that states only a start time.
constexpr core::Millis kHour{60 * 60'000};

// Longest names first, so "september" is never read as "sep" and a stray "tember".
constexpr const char* kMonth =
    "(januari|january|februari|february|september|augustus|november|december|oktober|october|"
    "august|april|march|maart|juni|june|juli|july|sept|mei|may|jan|feb|mrt|mar|apr|jun|jul|aug|"
    "sep|okt|oct|nov|dec)";
// Two groups, hour and minute; "9.30" and "09:30" both match, and the range check comes later in
// at().
constexpr std::string_view kTime = R"(\b(\d{1,2})[:.](\d{2})\b)";
// Adds no capture groups, so the group numbers after it continue straight on from the time before
// it.
constexpr std::string_view kSeparator = R"(\s*(?:-|–|—|tot\b|to\b|until\b|t/m)\s*)";
// Optional connector words, also without groups, so they do not shift the numbering.
constexpr std::string_view kBeforeDate = R"(\s*,?\s*(?:(?:op|on|at)\s+|@\s*)?)";
constexpr std::string_view kBeforeTime = R"(\s*,?\s*(?:(?:om|at)\s+|@\s*)?)";

// Compiles the pattern the pieces make, case-insensitive.
core::Regex joinedPattern(std::initializer_list<std::string_view> pieces) {
    std::string pattern;
    for (auto piece : pieces)
        pattern.append(piece);
    return core::Regex(core::translateTextPattern(pattern), kCi);
}

// Named: day, month, year (3 groups); numeric: day, month, year (3 groups).
std::string datePattern() {
    // The named form is day, month name and a four-digit year, as in "12 mei 2026". The numeric
    // form is day, month and year separated by /, . or -, with a two- or four-digit year.
    std::string pattern = R"((?:\b(\d{1,2})\.?\s+)";
    pattern.append(kMonth);
    pattern.append(R"(\.?,?\s+(\d{4})\b|\b(\d{1,2})[/.-](\d{1,2})[/.-](\d{4}|\d{2})\b))");
    return pattern;
}
const std::string kDate = datePattern();

int monthNumber(std::string_view name) {
    static constexpr std::array<std::pair<std::string_view, int>, 12> prefixes = {{
        {"jan", 1},
        {"feb", 2},
        {"ma", 3},
        {"apr", 4},
        {"me", 5},
        {"jun", 6},
        {"jul", 7},
        {"aug", 8},
        {"sep", 9},
        {"o", 10},
        {"nov", 11},
        {"dec", 12},
    }};
    const std::string lower = core::lowerAscii(name);
    // "mrt" starts with no prefix in the table and "may" would hit "ma", so both are settled
    // before the loop. An unknown name gives 0, which dayOf rejects.
    if (lower == "mrt" || lower == "mar" || lower.starts_with("maa") || lower == "march")
        return 3;
    if (lower == "may" || lower == "mei")
        return 5;
    for (const auto& [prefix, number] : prefixes)
        if (lower.starts_with(prefix))
            return number;
    return 0;
}

int numberOf(std::string_view digits) {
    // atoi gives 0 for an empty group that did not match.
    return std::atoi(std::string(digits).c_str());
}

struct CalendarDay {
    int year = 0;
    int month = 0;
    int day = 0;
};

// The date groups begin at `first`: three for a named month, then three numeric ones.
std::optional<CalendarDay> dayOf(const core::RegexMatch& m, std::size_t first) {
    CalendarDay d;
    // The month-name group is the second one and matches only in the named form.
    if (m.matched(first + 1)) {
        d = {numberOf(m[first + 2]), monthNumber(m[first + 1]), numberOf(m[first])};
    } else {
        d = {numberOf(m[first + 5]), numberOf(m[first + 4]), numberOf(m[first + 3])};
        // A two-digit year is read as 20xx: "12-05-26" gives 2026.
        if (m[first + 5].size() == 2)
            d.year += 2000;
        // A month above 12 with a day that could be a month is read month-first: "05/13/2026"
        // gives day 5 and month 13, swapped to 13 May.
        if (d.month > 12 && d.day <= 12)
            std::swap(d.month, d.day);
    }
    // The day is only checked against 31, not against the length of its month.
    if (d.month < 1 || d.month > 12 || d.day < 1 || d.day > 31)
        return std::nullopt;
    return d;
}

std::optional<core::Instant> at(const CalendarDay& d, int hour, int minute) {
    // Hour and minute have at most two digits each, so only their upper bounds need checking.
    if (hour > 23 || minute > 59)
        return std::nullopt;
    return reminders::fromWallClock({d.year, d.month, d.day, hour, minute, 0, 0});
}

struct Found {
    core::Instant start;
    core::Instant end;
    // position and endPosition are offsets of the whole match in the searched string, used later
    // for the title, footer and counterpart windows.
    std::size_t position = 0;
    std::size_t endPosition = 0;
};

// Time, separator, time, then the date; or the date, then the range.
std::optional<Found> findRange(std::string_view text) {
    // In timeFirst the times sit at groups 1 and 3 and the date starts at 5. In dateFirst the date
    // takes groups 1 to 6 and the times start at 7 and 9.
    static const core::Regex timeFirst =
        joinedPattern({kTime, kSeparator, kTime, kBeforeDate, kDate});
    static const core::Regex dateFirst =
        joinedPattern({kDate, kBeforeTime, kTime, kSeparator, kTime});
    auto valid = [](const core::RegexMatch& m, std::size_t time1, std::size_t time2,
                    std::size_t date) -> std::optional<Found> {
        const auto day = dayOf(m, date);
        if (!day)
            return std::nullopt;
        const auto start = at(*day, numberOf(m[time1]), numberOf(m[time1 + 1]));
        const auto end = at(*day, numberOf(m[time2]), numberOf(m[time2 + 1]));
        // An end at or before the start, such as "14:00 - 13:00", is rejected rather than read as
        // past midnight, and the next match is tried.
        if (!start || !end || *end <= *start)
            return std::nullopt;
        return Found{*start, *end, m.position(), m.end()};
    };
    // Every time-first match is tried before any date-first one, and the first valid match wins.
    for (const auto& m : timeFirst.searchAll(text))
        if (auto found = valid(m, 1, 3, 5))
            return found;
    for (const auto& m : dateFirst.searchAll(text))
        if (auto found = valid(m, 7, 9, 1))
            return found;
    return std::nullopt;
}

std::optional<Found> findSingleTime(std::string_view text) {
    // Here the date-first form is tried first, with the date at group 1 and the time at 7.
    static const core::Regex dateFirst = joinedPattern({kDate, kBeforeTime, kTime});
    static const core::Regex timeFirst = joinedPattern({kTime, kBeforeDate, kDate});
    auto valid = [](const core::RegexMatch& m, std::size_t time,
                    std::size_t date) -> std::optional<Found> {
        const auto day = dayOf(m, date);
        if (!day)
            return std::nullopt;
        const auto start = at(*day, numberOf(m[time]), numberOf(m[time + 1]));
        if (!start)
            return std::nullopt;
        return Found{*start, *start + kHour, m.position(), m.end()};
    };
    for (const auto& m : dateFirst.searchAll(text))
        if (auto found = valid(m, 7, 1))
            return found;
    for (const auto& m : timeFirst.searchAll(text))
        if (auto found = valid(m, 1, 3))
            return found;
    return std::nullopt;
}

bool confirmsBooking(std::string_view text) {
    static const core::Regex confirmation = core::textPattern(
        R"(afspraakgegevens|afspraakbevestiging|reserveringsdetails?|afspraak\s+bevestiging|voorstel\s+voor\s+(?:service\s+)?afspraak|bevestiging\s+(?:van\s+)?(?:(?:je|uw|jouw|de)\s*)?(?:afspraak|reservering|boeking|booking)|is\s+(?:bevestigd|geboekt|gereserveerd|gepland|ingepland)|(?:je|uw|jouw)\s+(?:afspraak|reservering|boeking|booking)\s+is|reserverings?\s*bevestiging|booking\s+(?:confirmation|details|confirmed)|appointment\s+(?:confirmation|confirmed|details|scheduled)|reservation\s+(?:confirmation|confirmed|details)|your\s+(?:appointment|booking|reservation)\s+is\s+(?:confirmed|booked|scheduled)|we\s+have\s+(?:received|booked|scheduled)\s+your|has\s+been\s+(?:confirmed|scheduled|booked))",
        kCi);
    return confirmation.test(text);
}

// Web addresses out, blanks collapsed, every carriage return a line break.
std::string normalisedText(std::string_view body) {
    static const core::Regex address(R"((?:https?://|www\.)[^\s<>"]+)", kCi);
    static const core::Regex blanks(R"([ \t]+)");
    std::string text(core::trimmedText(body));
    std::string lines;
    // Both a lone CR and a CR LF become one LF, so the line searches below need only look for
    // '\n'.
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            lines.push_back('\n');
            if (i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
        } else {
            lines.push_back(text[i]);
        }
    }
    // Addresses are replaced first, so the space they leave merges with its neighbours when blanks
    // are collapsed.
    return blanks.replace(address.replace(lines, " "), " ");
}

bool promotionFooterFollows(std::string_view text, const Found& found) {
    static const core::Regex footer = core::textPattern(
        R"(uitschrijven|unsubscribe|©\s*\d{4}|all rights reserved|privacybeleid)", kCi);
    const bool fewBefore = found.position < core::advanceCharacters(text, 0, 50);
    if (!fewBefore)
        return false;
    const std::size_t until = core::advanceCharacters(text, found.endPosition, 200);
    return footer.test(text.substr(found.endPosition, until - found.endPosition));
}

std::size_t characterCount(std::string_view text) {
    std::size_t count = 0;
    // Counts the steps advanceCharacters takes to reach the end, the same unit as the 50, 200, 40
    // and 80 windows.
    for (std::size_t i = 0; i < text.size(); i = core::advanceCharacters(text, i, 1))
        ++count;
    return count;
}

// Up to six non-empty lines above the match's own line, nearest first.
std::vector<std::string_view> linesAbove(std::string_view text, std::size_t position) {
    std::vector<std::string_view> lines;
    const auto ownLine = text.substr(0, position).rfind('\n');
    // A match on the first line has nothing above it.
    if (ownLine == std::string_view::npos)
        return lines;
    std::string_view above = text.substr(0, ownLine);
    while (lines.size() < 6 && !above.empty()) {
        const auto cut = above.rfind('\n');
        const auto line =
            core::trimmedText(cut == std::string_view::npos ? above : above.substr(cut + 1));
        if (!line.empty())
            lines.push_back(line);
        // After the top line is taken, above becomes empty and the loop stops.
        above = cut == std::string_view::npos ? std::string_view() : above.substr(0, cut);
    }
    return lines;
}

std::string titleBefore(std::string_view text, std::size_t position, const std::string& subject) {
    static const core::Regex label = core::textPattern(
        R"(^(afspraakgegevens|appointment\s*details|booking\s*details|reservering|details)$)", kCi);
    static const core::Regex greeting =
        core::textPattern(R"(^(beste|hi|hello|dear|geachte|hoi|hey)\b)", kCi);
    for (const auto line : linesAbove(text, position)) {
        const std::size_t characters = characterCount(line);
        // Lines shorter than 3 or longer than 90 characters, section labels, greetings and lines
        // starting with a digit are skipped. The first line left becomes the title; otherwise the
        // subject, or "Afspraak" when the subject is empty.
        if (characters < 3 || characters > 90 || label.test(line) || greeting.test(line) ||
            (line.front() >= '0' && line.front() <= '9'))
            continue;
        return std::string(line);
    }
    return subject.empty() ? "Afspraak" : subject;
}

bool isStopWord(std::string_view word) {
    static constexpr std::array<std::string_view, 30> stopWords = {
        "gewijzigde",   "gewijzigd", "wijziging", "bedankt", "beste", "hartelijke",
        "vriendelijke", "groet",     "groeten",   "kind",    "warm",  "best",
        "regards",      "met",       "with",      "de",      "het",   "een",
        "an",           "the",       "and",       "en",      "of",    "op",
        "voor",         "for",       "aan",       "naar",    "in",    "om"};
    // Lowercased, so capitalised words such as "Kind" in "Kind regards" still match.
    const std::string lower = core::lowerCasedText(word);
    return std::find(stopWords.begin(), stopWords.end(), lower) != stopWords.end();
}

std::optional<std::string> counterpartNear(std::string_view text, const Found& found) {
    // Not case-insensitive: the lead word must be lowercase and each name word must start with a
    // capital, at most three words.
    static const core::Regex with(
        R"(\b(?:met|with|by|door)[ \t]+([A-ZÀ-ÖØ-Þ][\w'’\-]*(?:[ \t]+[A-ZÀ-ÖØ-Þ][\w'’\-]*){0,2}))");
    // Searches from 40 characters before the match to 80 after it.
    const std::size_t from = core::retreatCharacters(text, found.position, 40);
    const std::size_t to = core::advanceCharacters(text, found.endPosition, 80);
    const auto m = with.search(text.substr(from, to - from));
    if (!m)
        return std::nullopt;
    std::vector<std::string> words;
    static const core::Regex word(R"([^ \t]+)");
    for (const auto& w : word.searchAll(m->str(1)))
        words.emplace_back(w.str());
    // Trailing stop words are dropped: "with Support Kind" gives "Support". A lone stop word left
    // over yields no name.
    while (words.size() > 1 && isStopWord(words.back()))
        words.pop_back();
    if (words.empty() || (words.size() == 1 && isStopWord(words[0])))
        return std::nullopt;
    std::string name = words[0];
    for (std::size_t i = 1; i < words.size(); ++i)
        name.append(" ").append(words[i]);
    return name;
}

bool subjectNamesBooking(std::string_view subject) {
    static const core::Regex booking = core::textPattern(
        R"(afspraak|booking|appointment|reservering|reservation|geboekt|gereserveerd)", kCi);
    // Gates the single-time fallback, which is looser than a time range.
    return booking.test(subject);
}

} // namespace

std::optional<DetectedAppointment> detectAppointment(const mail::Mail& mail, core::Instant now) {
    const std::string subject(core::trimmedText(mail.subject));
    const std::string body(core::trimmedText(mail.bodyText));
    if (subject.empty() && body.empty())
        return std::nullopt;
    const std::string text = normalisedText(body);
    // The subject is tested as it stands and the body after normalisation; either one is enough.
    if (!confirmsBooking(subject) && !confirmsBooking(text))
        return std::nullopt;

    // The text holds the details; a subject alone ("Afspraak bevestigd: 12/05/2026 14:00 - …")
    // is read the same way.
    std::string_view searched = text;
    auto found = findRange(text);
    // searched records which string the match offsets refer to, for the checks and extracts below.
    if (!found && (found = findRange(subject)))
        searched = subject;
    if (!found && subjectNamesBooking(subject)) {
        if ((found = findSingleTime(text)))
            searched = text;
        else if ((found = findSingleTime(subject)))
            searched = subject;
    }
    if (!found)
        return std::nullopt;

    const auto today = reminders::toLocalDateTime(now);
    const auto midnight =
        reminders::fromWallClock({today.year, today.month, today.day, 0, 0, 0, 0});
    // A start more than 14 days before today's local midnight is dropped. When midnight cannot be
    // built, no age check is made.
    if (midnight && found->start < *midnight - core::Millis{14LL * 86'400'000})
        return std::nullopt;
    if (promotionFooterFollows(searched, *found))
        return std::nullopt;

    DetectedAppointment result;
    // Comparing data pointers tells whether the match came from the body, which is the only source
    // with lines above the match to take a title from.
    result.title = searched.data() == text.data() ? titleBefore(text, found->position, subject)
                                                  : (subject.empty() ? "Afspraak" : subject);
    result.start = found->start;
    result.end = found->end;
    result.withName = counterpartNear(searched, *found);
    result.matchedText =
        std::string(searched.substr(found->position, found->endPosition - found->position));
    return result;
}

} // namespace parvel::calendar
