#pragma once
// The meeting time a mail text proposes: a fixed start and end, or the weekdays the writer
// prefers.

#include "core/time.hpp"
#include "reminders/local_time.hpp"

#include <optional>
#include <string_view>
#include <variant>
#include <vector>

namespace parvel::reminders {

struct FixedMeetingTime {
    core::Instant start;
    core::Instant end;
};

// ISO weekday numbers, Monday 1 to Sunday 7, in order of first mention.
struct FlexibleMeetingTime {
    std::vector<int> preferredWeekdays;
};

using MeetingTime = std::variant<FixedMeetingTime, FlexibleMeetingTime>;

// Nothing when the text proposes no time, or only names weekdays in a promotion or validity
// dates ("geldig tot 12 mei").
std::optional<MeetingTime> findMeetingTime(std::string_view text, core::Instant now = systemNow());

} // namespace parvel::reminders
