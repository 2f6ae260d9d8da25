/*
 * Translates Windows time zone names, as found in Outlook meeting data, to IANA names that the
 * zone libraries accept. The fixed table covers sixteen zones, and instantInZone falls back to the
 * given name when this lookup returns nothing.
 */
#include "calendar/zone_names.hpp"

#include <array>
#include <utility>

namespace parvel::calendar {

std::optional<std::string> ianaZoneOfWindowsName(std::string_view windowsName) {
    // The zones of the users and correspondents this client is made for, and the big ones.
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 16> zones = {{
        {"W. Europe Standard Time", "Europe/Amsterdam"},
        {"Romance Standard Time", "Europe/Brussels"},
        {"Central Europe Standard Time", "Europe/Budapest"},
        {"Central European Standard Time", "Europe/Warsaw"},
        {"GMT Standard Time", "Europe/London"},
        {"Greenwich Standard Time", "Atlantic/Reykjavik"},
        {"E. Europe Standard Time", "Europe/Chisinau"},
        {"FLE Standard Time", "Europe/Kiev"},
        {"GTB Standard Time", "Europe/Bucharest"},
        {"Russian Standard Time", "Europe/Moscow"},
        {"Eastern Standard Time", "America/New_York"},
        {"Central Standard Time", "America/Chicago"},
        {"Mountain Standard Time", "America/Denver"},
        {"Pacific Standard Time", "America/Los_Angeles"},
        {"India Standard Time", "Asia/Kolkata"},
        {"Tokyo Standard Time", "Asia/Tokyo"},
    }};
    // Exact, case-sensitive comparison over the table in order; "w. europe standard time" or a
    // name with extra spaces finds nothing.
    for (const auto& [windows, iana] : zones)
        if (windows == windowsName)
            return std::string(iana);
    return std::nullopt;
}

} // namespace parvel::calendar
