#pragma once
// The Dutch weekday and month words the time phrases understand.

#include "reminders/local_time.hpp"

#include <optional>
#include <string_view>

namespace parvel::reminders {

// "zo", "zon", "zondag" … "za", "zat", "zaterdag" (lower case).
std::optional<Weekday> weekdayFromWord(std::string_view word);

// Only the full names "maandag" … "zondag" (lower case).
std::optional<Weekday> weekdayFromFullName(std::string_view word);

// "jan", "januari" … "dec", "december" (lower case) → 1-12. "sept" is not a month word.
std::optional<int> monthFromWord(std::string_view word);

} // namespace parvel::reminders
