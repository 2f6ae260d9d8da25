#pragma once
// A written time of day: "14:00", "9:05", "14.00", "9u", "9u30", "14".

#include <optional>
#include <string_view>

namespace parvel::reminders {

// Hours and minutes as written; not range-checked, so "24:00" and "9:75" roll over when they
// are applied to a day.
struct TimeOfDay {
    int hour = 0;
    int minute = 0;

    bool isClockTime() const { return hour <= 23 && minute <= 59; }
    friend bool operator==(const TimeOfDay&, const TimeOfDay&) = default;
};

// The whole token must be one of the forms; nothing otherwise.
std::optional<TimeOfDay> readTimeToken(std::string_view token);

} // namespace parvel::reminders
