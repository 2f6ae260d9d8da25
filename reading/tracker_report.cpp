#include "reading/tracker_report.hpp"

#include "core/regex.hpp"
#include "reading/tracker_patterns.hpp"
#include "reading/url_parts.hpp"

#include <string.h>

#include <array>

namespace parvel::reading {
namespace {

// "pixel." and thirteen domains: seven bulk-mail senders, a marketing domain, a newsletter
// archive, a cloud mail service's sending domain, an open-tracking service and two
// product-analytics services.
constexpr std::array<std::string_view, 14> kReportedFragments{
    "pixel.",         "list-manage.com", "sendgrid.net",    "exacttarget.com", "rs6.net",
    "createsend.com", "klaviyo.com",     "mandrillapp.com", "hubspot.com",     "mailchi.mp",
    "amazonses.com",  "mailtrack.io",    "mixpanel.com",    "segment.io"};

const core::Regex& trackingLinkPattern() {
    static const core::Regex pattern(
        R"(https?:\/\/[^\s"'<>]*(?:\/track\/|\/click\?|\/open\?|\/pixel\?|\?utm_|\/c\?|\/r\/)[^\s"'<>]*)",
        core::RegexFlag::CaseInsensitive);
    return pattern;
}

} // namespace

TrackerReport countTrackers(std::string_view bodyHtml, std::string_view bodyText) {
    std::string text;
    text.reserve(bodyHtml.size() + bodyText.size() + 1);
    text.append(bodyHtml).append("\n").append(bodyText);
    TrackerReport report;
    for (const core::Regex* pattern :
         {&onePixelSizePattern(), &onePixelStylePattern(), &trackingLinkPattern()})
        report.count += static_cast<int>(pattern->searchAll(text).size());
    const std::string lower = core::lowerAscii(text);
    for (std::string_view fragment : kReportedFragments) {
        // memmem skips ahead on pairs of bytes; find() stops at every 'p' or 'm' of a long mail.
        if (!memmem(lower.data(), lower.size(), fragment.data(), fragment.size()))
            continue;
        ++report.count;
        report.domains.emplace_back(fragment);
    }
    return report;
}

TrackerReport countTrackers(const mail::Mail& mail) {
    return countTrackers(mail.bodyHtml, mail.bodyText);
}

} // namespace parvel::reading
