/*
 * Maps lower-case Dutch weekday and month words to values by a linear scan of two small constant
 * tables. Matching is exact, with no trimming, case folding or prefix matching, so "Maandag" or
 * "maan" yields nothing.
 */
#include "reminders/calendar_words.hpp"

#include <array>
#include <utility>

namespace parvel::reminders {
namespace {

struct WeekdayWords {
    Weekday weekday;
    std::string_view two;
    std::string_view three;
    std::string_view full;
};

// Each weekday has a two-letter, a three-letter and a full form. The table starts at Sunday, but
// lookups do not depend on that order.
constexpr std::array<WeekdayWords, 7> kWeekdays = {{
    {Weekday::Sunday, "zo", "zon", "zondag"},
    {Weekday::Monday, "ma", "maa", "maandag"},
    {Weekday::Tuesday, "di", "din", "dinsdag"},
    {Weekday::Wednesday, "wo", "woe", "woensdag"},
    {Weekday::Thursday, "do", "don", "donderdag"},
    {Weekday::Friday, "vr", "vri", "vrijdag"},
    {Weekday::Saturday, "za", "zat", "zaterdag"},
}};

// Each month has a short and a full entry, except May, whose one word "mei" is already short; that
// gives 23 entries. "sep" is listed but "sept" is not.
constexpr std::array<std::pair<std::string_view, int>, 23> kMonths = {{
    {"jan", 1},       {"januari", 1},   {"feb", 2},       {"februari", 2}, {"mrt", 3},
    {"maart", 3},     {"apr", 4},       {"april", 4},     {"mei", 5},      {"jun", 6},
    {"juni", 6},      {"jul", 7},       {"juli", 7},      {"aug", 8},      {"augustus", 8},
    {"sep", 9},       {"september", 9}, {"okt", 10},      {"oktober", 10}, {"nov", 11},
    {"november", 11}, {"dec", 12},      {"december", 12},
}};

} // namespace

std::optional<Weekday> weekdayFromWord(std::string_view word) {
    for (const auto& w : kWeekdays)
        if (word == w.two || word == w.three || word == w.full)
            return w.weekday;
    return std::nullopt;
}

// Unlike weekdayFromWord, "ma" or "din" give nothing here.
std::optional<Weekday> weekdayFromFullName(std::string_view word) {
    for (const auto& w : kWeekdays)
        if (word == w.full)
            return w.weekday;
    return std::nullopt;
}

std::optional<int> monthFromWord(std::string_view word) {
    for (const auto& [name, month] : kMonths)
        if (word == name)
            return month;
    return std::nullopt;
}

} // namespace parvel::reminders
