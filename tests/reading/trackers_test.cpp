// Tracker addresses, tracker stripping and the tracker count.

#include "reading/tracker_address.hpp"
#include "reading/tracker_report.hpp"
#include "reading/tracker_stripping.hpp"

#include <gtest/gtest.h>

namespace {

using namespace parvel::reading;

// Each address is judged on its host labels, path and query together, after it is read the way a
// browser parses it. An empty address is not a tracker.
TEST(TrackerAddress, HostsPathsAndQueries) {
    struct Case {
        const char* address;
        bool tracker;
    };
    // In these cases a host whose first label is a tracker word counts, as does a deeper label
    // like x.track. A tracker word inside a longer label does not count, nor does a domain that
    // only ends like a tracker's. Bare /open or /c paths count only with a query. Paths such as
    // /e, /u, /r, /track or /pixels count only with an identifier-like value, so ordinary image
    // files stay images. A data: URL is never a tracker, whatever its payload contains.
    const Case cases[] = {
        {"", false},
        {"https://example.com/logo.png", false},
        {"https://beacon.example.com/x.gif", true},
        {"https://mkt.example.com/", true},
        {"https://example.list-manage.com/track/open.php", true},
        {"https://u123.ct.sendgrid.net/wf/open?upn=x", true},
        {"https://trk.linkedin.com/x", true},
        {"https://example.com/wf/open?upn=a1b2c3d4e5", true},
        {"https://example.com/e/abc?u=5f3e9a1c2b", true},
        {"/pixel.gif?id=0123456789", true}, // relative: judged by its path
        {"https://example.com/open?id=1", true},
        {"https://example.com/open", false},
        {"https://example.com/c?x", true},
        {"https://example.com/topic/c", false},
        {"https:\\\\PIXEL.example.com\\a.gif", true}, // read as browsers read it
        {"https://exa\tmple.com/tr\nack/?u=a1b2c3d4e5", true},
        // Without its two slashes the address still loads from the host a browser sees there.
        {"https:pixel.example.com/o.gif", true},
        {"http:/click.example.com/o.gif", true},
        {"HTTPS:///open.example.com/o.gif", true},
        {"https:example.com/logo.png", false},
        {"data:image/png;base64,iVBORw0KGgo/e/r/u/pixel/track/AAAA", false},
        {"https://example.com/images/header.jpg?w=600", false},
        // Real images: a tracker word inside a longer label, ordinary path fragments without an
        // identifier, a domain that merely ends like a tracker's.
        {"http://www.moneytrack.top/im/BP3615F370D/img13701222343.jpg", false},
        {"https://cdn.example.com/u/avatar.png", false},
        {"https://cdn.example.com/e/photo.jpg?w=600&h=400", false},
        {"https://example.com/r/banner.png", false},
        {"https://example.com/track/cover.jpg", false},
        {"https://example.com/pixels/hero.jpg", false},
        {"https://notsendgrid.net/logo.png", false},
        {"https://mymixpanel.com/logo.png", false},
        {"https://gallery.mailchimp.com/abc/images/header.png", false},
        {"https://marketing-image-production.s3.amazonaws.com/uploads/logo.png", false},
        {"https://x.track.example.com/a.gif", true},
        {"https://links.example.com/a.gif", true},
        {"https://email.mixpanel.com/o.gif", true},
    };
    // The address is streamed into the failure message so that a wrong row can be found in the
    // table.
    for (const auto& c : cases)
        EXPECT_EQ(isTrackerAddress(c.address), c.tracker) << c.address;
}

// An image goes when it is sized 0 or 1 by attribute, whether quoted, single-quoted or with px. It
// also goes when sized 0 or 1 by inline style, when hidden by display:none or visibility:hidden
// (matched without regard to case), or when loaded from a tracker host. Percentages, sizes above
// 1, line-height and max-width do not count as hidden sizes, and a data: image stays.
TEST(TrackerStripping, ImageRules) {
    struct Case {
        const char* html;
        bool kept;
    };
    const Case cases[] = {
        {"<img src=\"https://example.com/a.png\" width=\"1\">", false},
        {"<img src=\"https://example.com/a.png\" height='0'>", false},
        {"<img src=\"https://example.com/a.png\" height=1px>", false},
        {"<img src=\"https://example.com/a.png\" style=\"width:0\">", false},
        {"<img src=\"https://example.com/a.png\" style=\"width: 1px; border:0\">", false},
        {"<img src=\"https://example.com/a.png\" style=\"DISPLAY:none\">", false},
        {"<img src=\"https://example.com/a.png\" style=\"visibility: hidden\">", false},
        {"<img src=\"https://open.example.com/a.png\">", false},
        {"<img src=\"https://example.com/a.png\" width=\"100%\">", true},
        {"<img src=\"https://example.com/a.png\" width=\"120\" height=\"10\">", true},
        {"<img src=\"https://example.com/a.png\" style=\"line-height:1px\">", true},
        {"<img src=\"https://example.com/a.png\" style=\"max-width:100%\">", true},
        {"<img src=\"data:image/png;base64,iVBO/e/Rw0/U/KGgo=\" alt=\"logo\">", true},
    };
    for (const auto& c : cases) {
        // Each case holds exactly one image, so whether any "<img" is left tells kept from
        // dropped.
        std::string out = stripTrackers(c.html);
        EXPECT_EQ(out.find("<img") != std::string::npos, c.kept) << c.html << " -> " << out;
    }
}

// A tracker URL inside a CSS background is cut out of its declaration, while the rest of the style
// (#fff and the color that follows) survives. A background from an ordinary address is left alone.
TEST(TrackerStripping, BackgroundsLoseOnlyTheTrackerUrl) {
    std::string out = stripTrackers(
        "<table><tr><td style=\"background: url('https://example.com/wf/open?upn=a1b2c3d4e5') "
        "#fff; "
        "color:red\">a</td>"
        "<td style=\"background-image:url(https://example.com/bg.png)\">b</td></tr></table>");
    EXPECT_EQ(out.find("wf/open"), std::string::npos) << out;
    EXPECT_NE(out.find("#fff; color:red"), std::string::npos) << out;
    EXPECT_NE(out.find("bg.png"), std::string::npos) << out;
}

// Covers the channels other than img src that can load something: @import, url() and image-set in
// style blocks, srcset candidates, prefetch and stylesheet links, video posters, image inputs,
// object, embed, table background, SVG image href and SVG paint url() references.
TEST(TrackerStripping, ClosesLoadsOutsideImages) {
    const std::string hostile =
        "<style>@import 'https://pixel.example.com/a.css'; p{background:url(https://"
        "example.com/track/css?u=a1b2c3d4e5)} h1{background-image:image-set("
        "\"https://open.example.com/x\" 1x)}</style>"
        "<img src=\"https://example.com/ok.png\" srcset=\"https://example.com/ok.png 1x, "
        "https://click.example.com/2x.png 2x\">"
        "<link rel=prefetch href=\"https://example.com/anything\">"
        "<link rel=stylesheet href=\"https://tracking.example.com/s.css\">"
        "<video poster=\"https://example.com/pixel/p.png?id=a1b2c3d4e5\"></video>"
        "<input type=image src=\"https://example.com/beacon/b.png?id=a1b2c3d4e5\">"
        "<object data=\"https://example.com/track/o?id=a1b2c3d4e5\"></object>"
        "<embed src=\"https://example.com/track/e?id=a1b2c3d4e5\">"
        "<table "
        "background=\"https://example.com/track/t?id=a1b2c3d4e5\"><tr><td>x</td></tr></table>"
        "<svg><image href=\"https://example.com/track/i?id=a1b2c3d4e5\"></image>"
        "<rect fill=\"url(https://example.com/track/f?id=a1b2c3d4e5#g) red\" "
        "stroke=\"url('https://pixel.example.com/s#x')\" mask=\"url(#local)\"></rect></svg>";
    std::string out = stripTrackers(hostile);
    // "prefetch" must vanish even though that link points at an ordinary address, so a prefetch
    // link is removed whatever its target.
    for (const char* leaked : {"pixel.example", "track/", "open.example", "click.example",
                               "prefetch", "tracking.example", "beacon"})
        EXPECT_EQ(out.find(leaked), std::string::npos) << leaked << " in " << out;
    // The harmless first srcset candidate stays. A fragment-only url(#local) is kept because it
    // refers inside the document.
    EXPECT_NE(out.find("https://example.com/ok.png"), std::string::npos) << out;
    EXPECT_NE(out.find("url(#local)"), std::string::npos) << out;
}

// From a full document only the body content remains, with the head's style block moved in front
// of it. The title and meta are dropped. The exact comparison pins this output.
TEST(TrackerStripping, HeadStylesStayWithTheBody) {
    std::string out = stripTrackers("<html><head><title>T</title><style>p{color:red}</style>"
                                    "<meta name=x content=y></head><body><p>a</p></body></html>");
    EXPECT_EQ(out, "<style>p{color:red}</style><p>a</p>");
}

// countTrackers takes the HTML and the plain-text body separately. The pixel host is reported by
// its last two labels, and the domains keep the order they were found: HTML first, then the link
// found in the text. The full-width banner adds nothing.
TEST(TrackerReport, CountsImagesLinksAndDomains) {
    auto report = countTrackers("<img width=1 height=1 src=\"https://u1.ct.sendgrid.net/wf/open\">"
                                "<a href=\"https://example.com/news?utm_source=mail\">lees</a>"
                                "<img style=\"width:100%\" src=\"https://example.com/banner.png\">",
                                "Bekijk online: https://mailchi.mp/abc");
    // one pixel image, one tracking link, sendgrid.net and mailchi.mp
    EXPECT_EQ(report.count, 4);
    EXPECT_EQ(report.domains, (std::vector<std::string>{"sendgrid.net", "mailchi.mp"}));
    // Empty HTML and empty text count 0.
    EXPECT_EQ(countTrackers("", "").count, 0);
}

} // namespace
