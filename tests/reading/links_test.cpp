// Link targets, the base rules and the removal of unresolved references.

#include "reading/link_rewriting.hpp"
#include "reading/url_parts.hpp"

#include <gtest/gtest.h>

namespace {

using namespace parvel::reading;

TEST(LinkTarget, Rules) {
    // A directory-style base, so relative paths resolve under /nl/.
    const std::optional<std::string> base = "https://news.example.com/nl/";
    struct Case {
        const char* href;
        bool withBase;
        std::optional<std::string> target;
    };
    const Case cases[] = {
        {"https://example.com/a", false, "https://example.com/a"},
        {" http://example.com/a ", false, "http://example.com/a"},
        {"//example.com/a", false, "https://example.com/a"},
        {"WWW.example.com", false, "https://WWW.example.com"},
        {"javascript:alert(1)", true, std::nullopt},
        {"JaVaScRiPt:alert(1)", false, std::nullopt},
        {"data:text/html,x", true, std::nullopt},
        {"cid:abc", true, std::nullopt},
        {"#", true, std::nullopt},
        {"", true, std::nullopt},
        {"artikel/1", false, std::nullopt},
        {"artikel/1", true, "https://news.example.com/nl/artikel/1"},
        {"/over", true, "https://news.example.com/over"},
        {"mailto:jan@example.com", false, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(linkTarget(c.href, c.withBase ? base : std::nullopt), c.target) << c.href;
}

TEST(LinkTarget, BaseMustBeHttp) {
    // judgeBase keeps only absolute http(s) addresses. baseFromRawHtml finds a base tag in any
    // case, after another attribute and with single quotes.
    EXPECT_EQ(judgeBase("https://example.com/x/"), "https://example.com/x/");
    EXPECT_EQ(judgeBase("javascript:alert(1)//"), std::nullopt);
    EXPECT_EQ(judgeBase("ftp://example.com/"), std::nullopt);
    EXPECT_EQ(judgeBase("/relative/"), std::nullopt);
    EXPECT_EQ(judgeBase(""), std::nullopt);
    EXPECT_EQ(baseFromRawHtml("<BASE target=x href='https://b.example.com/'>"),
              "https://b.example.com/");
}

TEST(LinkRewriting, OpensOutsideAndLeavesUnsafeLinksDead) {
    // Inputs: a base, a protocol-relative link with its own rel, a relative link, a javascript
    // link with target _top, and an area with a www address.
    std::string out = rewriteLinks("<base href=\"https://b.example.com/d/\">"
                                   "<a href=\"//example.com\" rel=\"nofollow noopener\">a</a>"
                                   "<a href=\"rel/x\">b</a>"
                                   "<a href=\"javascript:alert(1)\" target=\"_top\">c</a>"
                                   "<map><area href=\"www.example.com\"></map>",
                                   UnresolvedCid::Remove);
    // The base element is gone from the output. An existing rel gets noreferrer, with target
    // _blank added before it. Links without rel get target and then rel. The javascript link keeps
    // its href but loses its target, and the area is treated like a link.
    EXPECT_EQ(out, "<a href=\"https://example.com\" rel=\"nofollow noopener noreferrer\" "
                   "target=\"_blank\">a</a>"
                   "<a href=\"https://b.example.com/d/rel/x\" target=\"_blank\" "
                   "rel=\"noopener noreferrer\">b</a>"
                   "<a href=\"javascript:alert(1)\">c</a>"
                   "<map><area href=\"https://www.example.com\" target=\"_blank\" "
                   "rel=\"noopener noreferrer\"></map>");
}

TEST(LinkRewriting, RelativeLinksWithoutSafeBaseStayUntouched) {
    // No base, a javascript base and a relative base all count as having no base. The relative
    // link stays as written, with no target or rel added.
    for (const char* base : {"", "<base href=\"javascript:x\">", "<base href=\"/x/\">"}) {
        std::string out =
            rewriteLinks(std::string(base) + "<a href=\"rel/x\">b</a>", UnresolvedCid::Remove);
        EXPECT_EQ(out, "<a href=\"rel/x\">b</a>") << base;
    }
}

TEST(LinkRewriting, UnresolvedReferencesGoOnlyWhenResolutionIsOver) {
    // The inputs are images with a cid source, no source, a blank source and a MID source, plus a
    // td with a cid background and style, and a div whose style loads a cid.
    const std::string body =
        "<img src=\"cid:logo\"><img><img src=\" \"><img src=\"MID:x\">"
        "<img src=\"https://example.com/a.png\">"
        "<td background=\"cid:bg\" style=\"background-image: url('cid:bg') ; color: red\">x</td>"
        "<div style=\"background:url(cid:y)\">y</div>";
    // In Remove mode those images vanish, and the stray td is dropped by the parser, leaving its
    // text. The div loses its whole style attribute, since its only declaration loaded a cid. The
    // https image is untouched.
    EXPECT_EQ(rewriteLinks(body, UnresolvedCid::Remove),
              "<img src=\"https://example.com/a.png\">x<div>y</div>");
    // Preserve leaves the cid source in place while resolution is still running.
    std::string kept = rewriteLinks("<img src=\"cid:logo\">", UnresolvedCid::Preserve);
    EXPECT_EQ(kept, "<img src=\"cid:logo\">");
    // A table cell outside a table is dropped by the parser itself; inside one it keeps its
    // colour and loses only the cid background.
    EXPECT_EQ(rewriteLinks("<table><tr><td background=\"cid:bg\" style=\"background-image: "
                           "url('cid:bg') ; color: red\">x</td></tr></table>",
                           UnresolvedCid::Remove),
              "<table><tbody><tr><td style=\"color: red\">x</td></tr></tbody></table>");
}

// An image that goes for want of a source leaves its description, as a browser shows it for an
// image that does not load; a link made of one stays visible and followable.
TEST(LinkRewriting, RemovedImagesLeaveTheirDescription) {
    struct Case {
        const char* body;
        const char* out;
    };
    // Alt text is trimmed and left in the image's place; inside a link, the link keeps its href.
    // Entities stay escaped, an empty or missing alt leaves nothing, and a loaded image is
    // untouched. An image with a style becomes a span that keeps the style minus its cid
    // declaration.
    const Case cases[] = {
        {"<a href=\"https://fb.example/p\"><img src=\"cid:fb\" alt=\" Volg ons op Facebook \"></a>",
         "<a href=\"https://fb.example/p\" target=\"_blank\" rel=\"noopener noreferrer\">Volg ons "
         "op Facebook</a>"},
        {"<p>Logo: <img alt=\"Bakker &amp; Zn\"> einde</p>", "<p>Logo: Bakker &amp; Zn einde</p>"},
        {"<p><img src=\"cid:x\" alt=\"\"><img src=\"mid:y\"></p>", "<p></p>"},
        {"<p><img src=\"https://example.com/a.png\" alt=\"a\"></p>",
         "<p><img src=\"https://example.com/a.png\" alt=\"a\"></p>"},
        {"<p><img src=\"cid:x\" alt=\"&lt;script&gt;\"></p>", "<p>&lt;script&gt;</p>"},
        {"<a href=\"https://x.example/\" style=\"font-size:0\"><img src=\"cid:x\" alt=\"Volg\" "
         "style=\"font-size:12px;background:url(cid:y)\"></a>",
         "<a href=\"https://x.example/\" style=\"font-size:0\" target=\"_blank\" rel=\"noopener "
         "noreferrer\"><span style=\"font-size:12px;\">Volg</span></a>"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(rewriteLinks(c.body, UnresolvedCid::Remove), c.out) << c.body;
    // While resolution runs, the image stays as it is.
    EXPECT_EQ(rewriteLinks("<img src=\"cid:x\" alt=\"a\">", UnresolvedCid::Preserve),
              "<img src=\"cid:x\" alt=\"a\">");
}

} // namespace

namespace parvel::reading {
namespace {

// The quick path of isHttpAddress must never disagree with the address parser: every byte
// placed in the host, the path, the query and the fragment of ordinary and odd addresses.
TEST(HttpAddress, QuickPathAgreesWithParser) {
    // Covers valid and broken percent escapes, case, a port, userinfo, IPv6, missing or extra
    // slashes, and an empty or odd host. Also covers surrounding whitespace, a space and a
    // backslash in the path, a repeated #, and a non-http scheme with a host.
    const std::vector<std::string> addresses = {
        "https://example.com/a/b?c=d#e",
        "http://a.b/%41%2F%25%20x",
        "HTTPS://EXAMPLE.COM",
        "https://x.example/?u=https%3A%2F%2Fy.example%2Fp&utm_source=nl",
        "http://example.com:8080/p",
        "https://user@example.com/",
        "https://[::1]/",
        "https:example.com/p",
        "https:///example.com",
        "http://",
        "https://-.-/",
        "http://1.2.3.4/",
        "https://e.com/%zz",
        "https://e.com/%0",
        "https://e.com/%00",
        "https://e.com/%7f",
        "https://e.com/%ff%fe",
        "https://e.com/%e2%82%ac",
        " \thttps://e.com/x \n",
        "https://e.com/a b",
        "https://e.com/a\\b",
        "https://e.com/#a#b",
        "javascript://e.com/",
    };
    std::vector<std::string> cases = addresses;
    const std::string base = "https://host.example/path?q=1#f";
    for (int byte = 0; byte < 256; ++byte)
        for (std::size_t at : {8u, 12u, 21u, 23u, 27u, 31u}) {
            std::string mutated = base;
            mutated.insert(at, 1, static_cast<char>(byte));
            cases.push_back(std::move(mutated));
        }
    // Both functions must give the same answer on every case.
    for (const auto& text : cases)
        EXPECT_EQ(isHttpAddress(text), isHttpAddressByParser(text)) << text;
}

TEST(HttpAddress, ContainsNoCase) {
    struct Case {
        std::string_view text, needle;
        bool found;
    };
    // Letter case is folded on both sides. An empty needle is found, a needle longer than the rest
    // of the text is not, and "aaaab" finds "aab" only if matching restarts after a partial match.
    const Case cases[] = {
        {"<html><BASE href=x>", "<base", true},
        {"<html><bas", "<base", false},
        {"abc", "", true},
        {"", "a", false},
        {"xxAbCxx", "abc", true},
        {"xxaBx", "abc", false},
        {"ABC", "abc", true},
        {"ab", "abc", false},
        {"aaaab", "aab", true},
        {"zzzzz.COM.", ".com.", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(containsNoCase(c.text, c.needle), c.found) << c.text << " / " << c.needle;
}

} // namespace
} // namespace parvel::reading
