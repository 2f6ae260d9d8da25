#pragma once
// Whether loading an address tells a sender that the mail was opened.

#include <array>
#include <string_view>

namespace parvel::reading {

// Host fragments that mark open-tracking and click-tracking hosts in general; they count where a
// label of the host starts ("track." in "x.track.example", not in "moneytrack.example").
inline constexpr std::array<std::string_view, 12> kGenericTrackerHostFragments{
    "beacon",    "track.", "tracking.", "open.",      "click.",       "pixel.",
    "analytics", "mkt",    "links.",    "ses-track.", "hubspotemail", "sib-event-track"};

// The tracker domains and host names we maintain by hand: bulk-mail and newsletter senders,
// an open-tracking service, a professional network's link and mail trackers, a software
// vendor's newsletter host, a cloud mail service's link tracker and two product-analytics
// services. Each matches itself and the hosts below it, nothing that merely ends the same way.
// Only hosts that serve nothing but tracking belong here: a sending platform's image host does
// not (its logos and photos would vanish). Review when a newsletter that tracks slips through.
inline constexpr std::array<std::string_view, 16> kTrackerDomains{
    // bulk-mail and newsletter senders
    "list-manage.com", "sendgrid.net", "exacttarget.com", "rs6.net", "createsend.com",
    "klaviyo.com", "mandrillapp.com", "mailjet.com",
    // open-tracking service
    "mailtrack.io",
    // a professional network's link and mail trackers
    "trk.linkedin.com", "ablink.linkedin.com", "click.linkedin.com",
    // a software vendor's newsletter host
    "emails.microsoft.com",
    // a cloud mail service's link tracker
    "awstrack.me",
    // product analytics
    "mixpanel.com", "segment.io"};

// Ordinary in image paths too ("/u/" of an avatar): they mark a tracker only together with an
// identifier in the query.
inline constexpr std::array<std::string_view, 11> kTrackerPathFragments{
    "/track/",   "/tracking/", "/click/", "/pixel", "/beacon", "/wf/open",
    "/wf/click", "/oo/",       "/r/",     "/u/",    "/e/"};

// Path endings that mark a tracker only when a query string follows ("/open?id=…").
inline constexpr std::array<std::string_view, 4> kTrackerQueryPaths{"/click", "/open", "/opens",
                                                                    "/c"};

// An empty or unparsable address is not a tracker; a relative one is judged by its path.
bool isTrackerAddress(std::string_view address);

} // namespace parvel::reading
