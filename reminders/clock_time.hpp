#pragma once
// A time of day as Dutch writers put it: "14:15", "17u10", "15 uur", "2 uur 15", "drie uur",
// "half vier", "kwart over drie", "10 voor half 4", with "'s avonds" or "in de ochtend" after it.

#include "reminders/time_token.hpp"

#include <optional>
#include <string_view>

namespace parvel::reminders {

// A part of the day that decides between the morning and the afternoon reading of an hour.
enum class DayPart { Morning, Afternoon, Evening, Night };

// How sure the written hour is. "14:15" and "17u10" say exactly; "drie uur" and "half vier"
// name an hour on a twelve-hour dial; a bare digit hour ("3 uur") is either, by context.
enum class HourReading { Exact, Dial, DigitHour };

struct ClockTime {
    TimeOfDay time;
    HourReading reading = HourReading::Exact;
    std::optional<DayPart> part; // written after the time ("'s avonds")
};

// The whole text must be one clock time (lower case, single spaces). Minutes and hours are
// range-checked: "25:00" is no clock time here.
std::optional<ClockTime> readClockTime(std::string_view text);

// The hour a reader takes: a day part moves a dial hour into that part ("8 uur 's avonds" is
// 20:00, "12 uur 's nachts" 00:00); without one a dial hour is read in working hours, 07:00 to
// 18:59 (1 to 6 are the afternoon). `digitHourIsExact` keeps "3 uur" at 03:00, as a day word with a
// digit hour reads ("morgen 3 uur").
TimeOfDay resolvedClockTime(const ClockTime& clock, std::optional<DayPart> dayPart,
                            bool digitHourIsExact);

// "'s avonds", "in de ochtend", "avond", "middags" … → the part; nothing otherwise.
std::optional<DayPart> dayPartFromWords(std::string_view words);

} // namespace parvel::reminders
