#pragma once
// Outlook names time zones the Windows way ("W. Europe Standard Time") in meeting data and
// published feeds; the zone libraries know the IANA names.

#include <optional>
#include <string>
#include <string_view>

namespace parvel::calendar {

// The IANA zone of a common Windows zone name; nothing for any other text.
std::optional<std::string> ianaZoneOfWindowsName(std::string_view windowsName);

} // namespace parvel::calendar
