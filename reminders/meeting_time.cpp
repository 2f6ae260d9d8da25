/*
 * Finds the meeting time a mail proposes by filtering and ranking the hits of findTimePhrases.
 * findMeetingTime narrows the search to an invitation's first line when one is recognised. It
 * prefers any hit with a written time, then explicit dates that are not offer deadlines, and
 * builds a FixedMeetingTime from the chosen hit plus a clock range, a nearby time or 09:00. Only
 * when no date is usable and there is no invitation line does it fall back to the weekdays named,
 * and it returns nothing when the text reads as a promotion. The regexes are function-local
 * statics, compiled once.
 */
#include "reminders/meeting_time.hpp"

#include "core/text_folding.hpp"
#include "core/text_pattern.hpp"
#include "reminders/find_time_phrases.hpp"
#include "reminders/time_token.hpp"

#include <algorithm>
#include <charconv>
#include <utility>

namespace parvel::reminders {
namespace {

using core::RegexFlag;

// Window sizes passed to retreatCharacters and advanceCharacters around a hit.
constexpr std::size_t kValidityCharsBefore = 55;
constexpr std::size_t kValidityCharsAfter = 25;
constexpr std::size_t kTimeLookAheadChars = 160;
constexpr auto kDefaultDuration = std::chrono::minutes{60};
constexpr TimeOfDay kMorning{9, 0};

// from_chars leaves value at 0 when parsing fails; the callers only pass regex groups of one or
// two digits.
int toNumber(std::string_view digits) {
    int value = 0;
    std::from_chars(digits.data(), digits.data() + digits.size(), value);
    return value;
}

const core::Regex& amPmRange() {
    static const core::Regex pattern =
        core::textPattern(R"(\b(\d{1,2})\s*(am|pm)\s*[-–—]\s*(\d{1,2})\s*(am|pm)\b)");
    return pattern;
}

// -- where to look ------------------------------------------------------------------------------

// A calendar invitation puts the meeting's date or time in its first line; the rest of such a
// mail (agenda, dial-in details) names times that are not the meeting's.
bool isInvitationLine(std::string_view line) {
    static const core::Regex invitation =
        core::textPattern(R"(\b(uitnodiging|invitation)\b)", RegexFlag::CaseInsensitive);
    static const core::Regex datedLine = core::textPattern(
        R"(\b\d{1,2}\s+(?:jan|feb|mrt|apr|mei|jun|jul|aug|sep|okt|nov|dec)[a-z]*\s+\d{4}\b)",
        RegexFlag::CaseInsensitive);
    // Both are needed: the word "uitnodiging" or "invitation" and either an am/pm range or a
    // day-month-year date.
    return invitation.test(line) && (amPmRange().test(line) || datedLine.test(line));
}

std::optional<std::string_view> invitationLine(std::string_view text) {
    // A text without a newline has no separate first line, so the whole text is searched.
    const std::size_t lineEnd = text.find('\n');
    if (lineEnd == std::string_view::npos)
        return std::nullopt;
    const std::string_view first = text.substr(0, lineEnd);
    if (!isInvitationLine(first))
        return std::nullopt;
    return first;
}

// -- which hits count ---------------------------------------------------------------------------

bool isExplicitDate(std::string_view match) {
    static const core::Regex written = core::textPattern(
        R"(\b\d{1,2}\s+(?:januari|februari|maart|april|mei|juni|juli|augustus|september|oktober|november|december|jan|feb|mrt|apr|jun|jul|aug|sep|okt|nov|dec)\b)",
        RegexFlag::CaseInsensitive);
    static const core::Regex numeric =
        core::textPattern(R"(\b\d{1,2}[/-]\d{1,2}(?:[/-]\d{2,4})?\b)", RegexFlag::CaseInsensitive);
    // Only the matched phrase is tested, so hits such as weekdays or "morgen" are dropped while
    // "15 mei" and "3/4" pass.
    return written.test(match) || numeric.test(match);
}

// "geldig tot 12 mei", "actie t/m 3/4": the date ends an offer, it is no appointment.
bool isValidityDate(std::string_view text, const TimePhraseHit& hit) {
    // No case flag here; the pattern is tested against lowercased text below.
    static const core::Regex validity = core::textPattern(
        R"(\b(tot en met|geldig tot|t\/m|uiterlijk|until|before|vervalt|loopt af|aanbieding(?:en)?|korting|actie|sale|bespaar|kortings)\b)");
    // A hit with a written time is taken as an appointment whatever offer words surround it.
    if (hit.hasTime)
        return false;
    const std::size_t from = core::retreatCharacters(text, hit.startIndex, kValidityCharsBefore);
    const std::size_t to =
        core::advanceCharacters(text, hit.startIndex + hit.match.size(), kValidityCharsAfter);
    return validity.test(core::lowerCasedText(text.substr(from, to - from)));
}

std::vector<TimePhraseHit> appointmentDates(std::string_view text,
                                            const std::vector<TimePhraseHit>& hits) {
    std::vector<TimePhraseHit> kept;
    for (const auto& hit : hits)
        if (isExplicitDate(hit.match) && !isValidityDate(text, hit))
            kept.push_back(hit);
    return kept;
}

// -- the fixed result ---------------------------------------------------------------------------

using TimeRange = std::pair<TimeOfDay, TimeOfDay>;

// Ranges with impossible clock times ("35.00 - 40.00" is a price) are passed over.
std::optional<TimeRange> clockRange(std::string_view text) {
    static const core::Regex pattern = core::textPattern(
        R"(\b(?:van\s+)?(\d{1,2})[:.](\d{2})\s*(?:uur\s*)?(?:tot|t\/m|–|-|tot en met)\s*(\d{1,2})[:.](\d{2})\b)",
        RegexFlag::CaseInsensitive);
    // The first range whose two ends are both clock times wins: in "35.00 - 40.00, 14:00-15:00"
    // the result is 14:00-15:00.
    for (const auto& m : pattern.searchAll(text)) {
        const TimeOfDay start{toNumber(m.str(1)), toNumber(m.str(2))};
        const TimeOfDay end{toNumber(m.str(3)), toNumber(m.str(4))};
        if (start.isClockTime() && end.isClockTime())
            return TimeRange{start, end};
    }
    return std::nullopt;
}

std::optional<int> hourOfAmPm(std::string_view hour, std::string_view half) {
    const int h = toNumber(hour);
    // Hours above 12 are rejected. Traced: 12am gives 0, 12pm gives 12, 3pm gives 15, and 0 gives
    // 0 as am or 12 as pm.
    if (h > 12)
        return std::nullopt;
    if (half == "am")
        return h == 12 ? 0 : h;
    return h == 12 ? 12 : h + 12;
}

std::optional<TimeRange> amPmClockRange(std::string_view text) {
    for (const auto& m : amPmRange().searchAll(text)) {
        const auto start = hourOfAmPm(m.str(1), m.str(2));
        const auto end = hourOfAmPm(m.str(3), m.str(4));
        if (start && end)
            return TimeRange{{*start, 0}, {*end, 0}};
    }
    return std::nullopt;
}

// A time written shortly after a date without one: "12 mei, aanvang om 14:30".
TimeOfDay timeNear(std::string_view text, const TimePhraseHit& hit) {
    static const core::Regex pattern =
        core::textPattern(R"(\b(?:om|at|@)?\s*(\d{1,2})[:.](\d{2})\b)", RegexFlag::CaseInsensitive);
    const std::size_t to =
        core::advanceCharacters(text, hit.startIndex + hit.match.size(), kTimeLookAheadChars);
    // The window starts at the match itself. Only the first time found counts, so if that time is
    // 25:00 the result is 09:00 even when a valid time follows it.
    const auto m = pattern.search(text.substr(hit.startIndex, to - hit.startIndex));
    if (!m)
        return kMorning;
    const TimeOfDay time{toNumber(m->str(1)), toNumber(m->str(2))};
    return time.isClockTime() ? time : kMorning;
}

const TimePhraseHit& chosenHit(const std::vector<TimePhraseHit>& hits) {
    // Callers pass a non-empty vector: fixedTime runs only after a timed hit was seen or
    // appointmentDates kept something. The first timed hit in text order wins; otherwise the
    // latest date wins.
    const auto timed =
        std::find_if(hits.begin(), hits.end(), [](const auto& h) { return h.hasTime; });
    if (timed != hits.end())
        return *timed;
    return *std::max_element(hits.begin(), hits.end(),
                             [](const auto& a, const auto& b) { return a.date < b.date; });
}

core::Instant onDayOf(core::Instant day, TimeOfDay time) {
    const auto l = toLocalDateTime(day);
    // When fromWallClock yields nothing, the hit's own moment is kept unchanged.
    return fromWallClock({l.year, l.month, l.day, time.hour, time.minute}).value_or(day);
}

FixedMeetingTime fixedTime(std::string_view text, const std::vector<TimePhraseHit>& hits) {
    const TimePhraseHit& hit = chosenHit(hits);
    auto range = clockRange(text);
    if (!range)
        range = amPmClockRange(text);
    if (range) {
        const core::Instant start = onDayOf(hit.date, range->first);
        const core::Instant end = onDayOf(hit.date, range->second);
        // An end that is not after the start, such as an overnight 22:00-01:00 placed on one day,
        // is replaced by start plus 60 minutes.
        return {start, end > start ? end : start + kDefaultDuration};
    }
    // A hit with its own time keeps it; otherwise the date's day gets a time found after it, or
    // 09:00.
    const core::Instant start = hit.hasTime ? hit.date : onDayOf(hit.date, timeNear(text, hit));
    return {start, start + kDefaultDuration};
}

// -- the flexible result ------------------------------------------------------------------------

// ISO numbers of the weekdays named, first mention first; "vrijdagmiddag" names Friday too.
std::vector<int> weekdaysNamed(std::string_view text) {
    // No closing \b, so compound words like "vrijdagmiddag" still match their weekday.
    static const core::Regex pattern = core::textPattern(
        R"(\b(maandag|dinsdag|woensdag|donderdag|vrijdag|zaterdag|zondag|monday|tuesday|wednesday|thursday|friday|saturday|sunday))",
        RegexFlag::CaseInsensitive);
    // ISO numbering: Sunday is 7 here, not 0 as in the Weekday enum.
    static constexpr std::pair<std::string_view, int> kNames[] = {
        {"maandag", 1},  {"dinsdag", 2}, {"woensdag", 3}, {"donderdag", 4}, {"vrijdag", 5},
        {"zaterdag", 6}, {"zondag", 7},  {"monday", 1},   {"tuesday", 2},   {"wednesday", 3},
        {"thursday", 4}, {"friday", 5},  {"saturday", 6}, {"sunday", 7}};
    std::vector<int> weekdays;
    for (const auto& m : pattern.searchAll(text)) {
        const std::string name = core::lowerCasedText(m.str(1));
        for (const auto& [word, iso] : kNames)
            if (name == word && std::find(weekdays.begin(), weekdays.end(), iso) == weekdays.end())
                weekdays.push_back(iso);
    }
    return weekdays;
}

bool isPromotion(std::string_view text) {
    static const core::Regex scheduling = core::textPattern(
        R"((wanneer (?:kan|past|kun|kunt)|past (?:het|je|u)|kunnen we|kun je|afspraak|inplannen|stel (?:een )?tijd))",
        RegexFlag::CaseInsensitive);
    static const core::Regex promotion = core::textPattern(
        R"(\b(geldig tot|aanbieding|korting|tot en met|actie|sale|bespaar|kortings|lopen bijna af)\b)");
    // Any scheduling phrase overrides promotion words. The promotion pattern has no case flag, so
    // it is tested against lowercased text.
    return !scheduling.test(text) && promotion.test(core::lowerCasedText(text));
}

} // namespace

std::optional<MeetingTime> findMeetingTime(std::string_view text, core::Instant now) {
    const auto invitation = invitationLine(text);
    const std::string_view searched = invitation.value_or(text);
    const auto hits = findTimePhrases(searched, now);
    // A single timed hit is enough to skip the filtering of untimed dates.
    if (std::any_of(hits.begin(), hits.end(), [](const auto& h) { return h.hasTime; }))
        return fixedTime(searched, hits);
    if (const auto dates = appointmentDates(searched, hits); !dates.empty())
        return fixedTime(searched, dates);
    // An invitation line without a usable date gives nothing, so times named in the rest of the
    // mail are never used.
    if (invitation)
        return std::nullopt;
    auto weekdays = weekdaysNamed(text);
    if (weekdays.empty() || isPromotion(text))
        return std::nullopt;
    return FlexibleMeetingTime{std::move(weekdays)};
}

} // namespace parvel::reminders
