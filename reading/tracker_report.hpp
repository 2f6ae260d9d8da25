#pragma once
// How much tracking a mail carries, for the banner above its body. It counts what the mail
// contains, not what was removed: tracking links count too, though links are never removed.

#include "mail/records.hpp"

#include <string>
#include <vector>

namespace parvel::reading {

struct TrackerReport {
    int count = 0;
    std::vector<std::string> domains; // each fragment found, once, in table order

    bool operator==(const TrackerReport&) const = default;
};

TrackerReport countTrackers(const mail::Mail& mail);
TrackerReport countTrackers(std::string_view bodyHtml, std::string_view bodyText);

} // namespace parvel::reading
