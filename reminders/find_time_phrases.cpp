#include "reminders/find_time_phrases.hpp"

#include "core/text.hpp"
#include "core/text_folding.hpp"
#include "core/text_pattern.hpp"
#include "reminders/time_phrase.hpp"
#include "reminders/time_token.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <set>
#include <tuple>
#include <unordered_map>
#include <utility>

namespace parvel::reminders {
namespace {

enum class PhraseKind { Weekday, DayWord, MonthDate, NumberPair, IsoDate };

struct PhrasePattern {
    core::Regex regex;
    PhraseKind kind;
};

// Run over the text with only A-Z lowered, which keeps every offset; case-sensitive patterns on
// that text match the phrases in any case, as fast as possible.
const std::array<PhrasePattern, 5>& phrasePatterns() {
    static const std::array<PhrasePattern, 5> patterns = {{
        {core::textPattern(
             R"(\b(maandag|dinsdag|woensdag|donderdag|vrijdag|zaterdag|zondag)(?:\s+(?:(?:om\s+)?(\d{1,2}(?::\d{2}|\.\d{2})|\d{1,2}u\d{0,2})|(\d{1,2})\s*uur))?\b)"),
         PhraseKind::Weekday},
        // Beyond the day keywords, the day parts a plan is made for; "vanochtend" and "vanmorgen"
        // mostly tell what already happened.
        {core::textPattern(
             R"(\b(vandaag|morgen|overmorgen|volgende week|vanmiddag|vanavond|vannacht|morgenochtend|morgenmiddag|morgenavond)(?:\s+(?:om\s+)?(\d{1,2}(?:[:.]\d{2})?u?\d{0,2}))?\b)"),
         PhraseKind::DayWord},
        {core::textPattern(
             R"(\b(\d{1,2}\s+(?:januari|jan|februari|feb|maart|mrt|april|apr|mei|juni|jun|juli|jul|augustus|aug|september|sep|oktober|okt|november|nov|december|dec))(?:\s+(?:om\s+)?(\d{1,2}(?:[:.]\d{2})?u?\d{0,2}))?\b)"),
         PhraseKind::MonthDate},
        {core::textPattern(R"(\b(\d{1,2}[/-]\d{1,2}(?:[/-]\d{2,4})?)\b)"), PhraseKind::NumberPair},
        {core::textPattern(R"(\b(\d{4}-\d{2}-\d{2})\b)"), PhraseKind::IsoDate},
    }};
    return patterns;
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// Part of a longer run of numbers ("2017-13-12", "1.2/3", "138-2010-2015"): a version, an ISO
// date read from the middle, a phone or order number; never a date of its own.
bool isInNumberRun(std::string_view text, std::size_t begin, std::size_t end) {
    auto joins = [](char c) { return c == '/' || c == '-' || c == '.'; };
    const bool before = begin >= 2 && joins(text[begin - 1]) && isDigit(text[begin - 2]);
    const bool after = end + 1 < text.size() && joins(text[end]) && isDigit(text[end + 1]);
    return before || after;
}

// A number pair that names no date where it stands: "24/7" (always), a score "7/10", a fraction
// before "%" ("6 1/4%").
bool isNumberPairWithOtherMeaning(std::string_view lowered, const core::RegexMatch& m) {
    static const core::Regex score = core::textPattern(R"(^(?:[1-9]|10)/10$)");
    static const core::Regex percent = core::textPattern(R"(^\s*(?:%|procent\b))");
    const auto pair = m.str(1);
    if (pair == "24/7" || score.test(pair))
        return true;
    const auto end = m.position() + m.length();
    return percent.test(lowered.substr(end, std::min<std::size_t>(12, lowered.size() - end)));
}

// "vandaag de dag" (nowadays) and "tot op de dag van vandaag" (up to now) name no day.
bool isTodayIdiom(std::string_view lowered, const core::RegexMatch& m) {
    static const core::Regex nowadays = core::textPattern(R"(^\s+de\s+dag\b)");
    static const core::Regex upToNow = core::textPattern(R"(\bdag\s+van\s+$)");
    if (m.str(1) != "vandaag" || m.matched(2))
        return false;
    const auto begin = m.position();
    const auto end = begin + m.length();
    const auto from = begin > 24 ? begin - 24 : 0;
    return nowadays.test(lowered.substr(end, std::min<std::size_t>(24, lowered.size() - end))) ||
           upToNow.test(lowered.substr(from, begin - from));
}

bool namesNoDate(std::string_view lowered, const PhrasePattern& pattern,
                 const core::RegexMatch& m) {
    switch (pattern.kind) {
    case PhraseKind::NumberPair:
        return isInNumberRun(lowered, m.position(), m.position() + m.length()) ||
               isNumberPairWithOtherMeaning(lowered, m);
    case PhraseKind::IsoDate:
        return isInNumberRun(lowered, m.position(), m.position() + m.length());
    case PhraseKind::DayWord:
        return isTodayIdiom(lowered, m);
    default:
        return false;
    }
}

// "14.30" → "14:30", "14 uur" → "14".
std::string normalisedTime(std::string_view written) {
    static const core::Regex uur = core::textPattern(R"(\s*uur)");
    std::string time(written);
    if (const auto dot = time.find('.'); dot != std::string::npos)
        time[dot] = ':';
    return std::string(core::trimmedText(uur.replace(time, "")));
}

bool isYear(std::string_view time) {
    return time.size() == 4 &&
           std::all_of(time.begin(), time.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The written time as a clock time; also "14:30u", which people write but the token forms lack.
std::optional<TimeOfDay> writtenClockTime(std::string_view time) {
    auto token = readTimeToken(time);
    if (!token && time.size() > 1 && time.back() == 'u')
        token = readTimeToken(time.substr(0, time.size() - 1));
    if (token && token->isClockTime())
        return token;
    return std::nullopt;
}

// The phrase's day at the written time, keeping the phrase's own day and month.
core::Instant withTimeOfDay(core::Instant date, TimeOfDay time) {
    const auto l = toLocalDateTime(date);
    return fromWallClock({l.year, l.month, l.day, time.hour, time.minute}).value_or(date);
}

struct Resolved {
    core::Instant date;
    bool hasTime = false;
};

std::optional<core::Instant> parsed(const std::string& phrase, const TimePhraseParser& parser) {
    const auto result = parser.parse(phrase);
    if (!result.ok())
        return std::nullopt;
    return result.phrase->date;
}

std::optional<Resolved> resolve(const std::string& phrase, const std::string& time,
                                const TimePhraseParser& parser) {
    if (time.empty()) {
        if (auto date = parsed(phrase, parser))
            return Resolved{*date, false};
        return std::nullopt;
    }
    // A four-digit number after a date is its year, not a time.
    if (isYear(time)) {
        if (auto date = parsed(phrase + " " + time, parser))
            return Resolved{*date, false};
        if (auto date = parsed(phrase, parser))
            return Resolved{*date, false};
        return std::nullopt;
    }
    for (const char* joint : {" om ", " "})
        if (auto date = parsed(phrase + joint + time, parser))
            return Resolved{*date, true};
    auto date = parsed(phrase, parser);
    if (!date)
        return std::nullopt;
    // Only the bare day parsed ("15 mei om 14 uur"): the written time still counts, not 09:00.
    if (const auto clock = writtenClockTime(time))
        date = withTimeOfDay(*date, *clock);
    return Resolved{*date, true};
}

// Quoted history repeats the same phrases many times; each is resolved once per text.
class Resolver {
public:
    explicit Resolver(core::Instant now) : parser_(now) {}

    std::optional<Resolved> operator()(const std::string& phrase, const std::string& time) {
        std::string key = phrase + '\n' + time;
        if (const auto known = known_.find(key); known != known_.end())
            return known->second;
        auto resolved = resolve(phrase, time, parser_);
        known_.emplace(std::move(key), resolved);
        return resolved;
    }

private:
    TimePhraseParser parser_;
    std::unordered_map<std::string, std::optional<Resolved>> known_;
};

std::string writtenTime(const PhrasePattern& pattern, const core::RegexMatch& m) {
    if (m.matched(2))
        return normalisedTime(m.str(2));
    if (pattern.kind == PhraseKind::Weekday && m.matched(3))
        return normalisedTime(std::string(m.str(3)) + " uur");
    return {};
}

} // namespace

std::vector<TimePhraseHit> findTimePhrases(std::string_view text, core::Instant now) {
    const std::string lowered = core::lowerAscii(text);
    Resolver resolver(now);
    std::vector<TimePhraseHit> hits;
    std::set<std::pair<std::size_t, std::tuple<int, int, int>>> seenDays;
    for (const auto& pattern : phrasePatterns()) {
        for (const auto& m : pattern.regex.searchAll(lowered)) {
            if (namesNoDate(lowered, pattern, m))
                continue;
            const std::string phrase(core::trimmedText(m.str(1)));
            const auto resolved = resolver(phrase, writtenTime(pattern, m));
            if (!resolved)
                continue;
            const auto local = toLocalDateTime(resolved->date);
            const auto day = std::make_tuple(local.year, local.month, local.day);
            if (!seenDays.emplace(m.position(), day).second)
                continue;
            hits.push_back({std::string(text.substr(m.position(), m.length())), m.position(),
                            resolved->date, resolved->hasTime});
        }
    }
    std::stable_sort(hits.begin(), hits.end(), [](const TimePhraseHit& a, const TimePhraseHit& b) {
        return a.startIndex < b.startIndex;
    });
    return hits;
}

} // namespace parvel::reminders
