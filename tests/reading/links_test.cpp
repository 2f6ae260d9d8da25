// Link targets, the base rules and the removal of unresolved references.

#include "reading/link_rewriting.hpp"

#include <gtest/gtest.h>

namespace {

using namespace parvel::reading;

TEST(LinkTarget, Rules) {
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
    EXPECT_EQ(judgeBase("https://example.com/x/"), "https://example.com/x/");
    EXPECT_EQ(judgeBase("javascript:alert(1)//"), std::nullopt);
    EXPECT_EQ(judgeBase("ftp://example.com/"), std::nullopt);
    EXPECT_EQ(judgeBase("/relative/"), std::nullopt);
    EXPECT_EQ(judgeBase(""), std::nullopt);
    EXPECT_EQ(baseFromRawHtml("<BASE target=x href='https://b.example.com/'>"),
              "https://b.example.com/");
}

TEST(LinkRewriting, OpensOutsideAndLeavesUnsafeLinksDead) {
    std::string out = rewriteLinks("<base href=\"https://b.example.com/d/\">"
                                   "<a href=\"//example.com\" rel=\"nofollow noopener\">a</a>"
                                   "<a href=\"rel/x\">b</a>"
                                   "<a href=\"javascript:alert(1)\" target=\"_top\">c</a>"
                                   "<map><area href=\"www.example.com\"></map>",
                                   UnresolvedCid::Remove);
    EXPECT_EQ(out, "<a href=\"https://example.com\" rel=\"nofollow noopener noreferrer\" "
                   "target=\"_blank\">a</a>"
                   "<a href=\"https://b.example.com/d/rel/x\" target=\"_blank\" "
                   "rel=\"noopener noreferrer\">b</a>"
                   "<a href=\"javascript:alert(1)\">c</a>"
                   "<map><area href=\"https://www.example.com\" target=\"_blank\" "
                   "rel=\"noopener noreferrer\"></map>");
}

TEST(LinkRewriting, RelativeLinksWithoutSafeBaseStayUntouched) {
    for (const char* base : {"", "<base href=\"javascript:x\">", "<base href=\"/x/\">"}) {
        std::string out =
            rewriteLinks(std::string(base) + "<a href=\"rel/x\">b</a>", UnresolvedCid::Remove);
        EXPECT_EQ(out, "<a href=\"rel/x\">b</a>") << base;
    }
}

TEST(LinkRewriting, UnresolvedReferencesGoOnlyWhenResolutionIsOver) {
    const std::string body =
        "<img src=\"cid:logo\"><img><img src=\" \"><img src=\"MID:x\">"
        "<img src=\"https://example.com/a.png\">"
        "<td background=\"cid:bg\" style=\"background-image: url('cid:bg') ; color: red\">x</td>"
        "<div style=\"background:url(cid:y)\">y</div>";
    EXPECT_EQ(rewriteLinks(body, UnresolvedCid::Remove),
              "<img src=\"https://example.com/a.png\">x<div>y</div>");
    std::string kept = rewriteLinks("<img src=\"cid:logo\">", UnresolvedCid::Preserve);
    EXPECT_EQ(kept, "<img src=\"cid:logo\">");
    // A table cell outside a table is dropped by the parser itself; inside one it keeps its
    // colour and loses only the cid background.
    EXPECT_EQ(rewriteLinks("<table><tr><td background=\"cid:bg\" style=\"background-image: "
                           "url('cid:bg') ; color: red\">x</td></tr></table>",
                           UnresolvedCid::Remove),
              "<table><tbody><tr><td style=\"color: red\">x</td></tr></tbody></table>");
}

} // namespace
