// What a mail never needs is removed whatever the settings, and what the view gets parses back
// to the tree that was judged (mutation vectors: foreign content, raw text, nested forms).

#include "core/html_tree.hpp"
#include "reading/active_content.hpp"
#include "reading/body_document.hpp"
#include "reading/round_trip.hpp"

#include <gtest/gtest.h>

namespace {

using namespace parvel;
using namespace parvel::reading;

// Light theme and UnresolvedCid::Remove are fixed for every test here. Only tracker blocking
// varies, and it defaults to on.
std::string body(std::string_view html, TrackerBlocking blocking = TrackerBlocking::On) {
    return buildBodyHtml(html, {blocking, Theme::Light, UnresolvedCid::Remove});
}

// Every element of the output as the browser's parser builds it, with one attribute's value.
std::vector<std::string> reparsed(const std::string& markup, std::string_view tag,
                                  std::string_view attribute) {
    auto root = core::parseHtmlFragment(markup);
    std::vector<std::string> out;
    // An element without the attribute contributes an empty string, so the result has one entry
    // per element with the tag.
    for (core::HtmlNode* e : core::elementsIn(*root))
        if (e->name() == tag)
            out.push_back(e->attribute(attribute) ? *e->attribute(attribute) : "");
    return out;
}

TEST(ActiveContent, ElementsThatActAreRemovedTheirNeighboursStay) {
    // Runs under both blocking settings, because acting elements must go whatever tracker blocking
    // says.
    for (auto blocking : {TrackerBlocking::On, TrackerBlocking::Off}) {
        const std::string out = body(
            "<p>a</p><script>x()</script><iframe src=\"https://e.example/\"></iframe>"
            "<object data=\"https://e.example/o\"></object><embed src=\"https://e.example/e\">"
            "<applet code=\"A\"></applet><meta http-equiv=\"refresh\" content=\"0;url=x\">"
            "<svg><script>x()</script><animate attributeName=\"href\" values=\"javascript:x()\"/>"
            "</svg><template><img src=\"https://t.example/i.png\"></template>"
            "<link rel=\"prefetch\" href=\"https://e.example/p\"><p>b</p>",
            blocking);
        // "prefetch" catches the link element through its rel value. "x()" shows that no script
        // text survived anywhere, including the svg script and the javascript: value on animate.
        for (const char* gone : {"script", "iframe", "object", "embed", "applet", "meta", "animate",
                                 "template", "prefetch", "x()"})
            EXPECT_EQ(out.find(gone), std::string::npos) << gone << " in " << out;
        // The paragraphs on either side stay byte for byte, so removal took only the offending
        // elements.
        EXPECT_NE(out.find("<p>a</p>"), std::string::npos) << out;
        EXPECT_NE(out.find("<p>b</p>"), std::string::npos) << out;
    }
}

TEST(ActiveContent, HandlersScriptAddressesAndFormActionsGoTheMarkupStays) {
    // Inputs: handler attributes in mixed case, and a javascript: address hidden behind a leading
    // space and a character reference for tab. Also data: and vbscript: links, an svg xlink:href,
    // a form with action, a button with formaction, and a link with ping.
    const std::string out = body(
        "<div onclick=\"x()\" OnMouseOver=\"x()\" title=\"t\">d</div>"
        "<a href=\" jav&#x09;ascript:x()\">j</a><a href=\"data:text/html,x\">d</a>"
        "<a href=\"vbscript:x\">v</a><svg><a xlink:href=\"javascript:x()\"><text>s</text></a></svg>"
        "<form action=\"https://f.example/\" method=\"post\"><input name=\"q\">"
        "<button formaction=\"https://f.example/b\">Verstuur</button></form>"
        "<a href=\"https://ok.example/\" ping=\"https://p.example/\">ok</a>");
    // "f.example" covers both the form's action and the button's formaction.
    for (const char* gone : {"onclick", "OnMouseOver", "onmouseover", "javascript", "vbscript",
                             "data:text", "f.example", "ping", "p.example"})
        EXPECT_EQ(out.find(gone), std::string::npos) << gone << " in " << out;
    EXPECT_NE(out.find("title=\"t\""), std::string::npos) << out;
    // The exact match shows the form keeps its method and its input in place once action is gone.
    EXPECT_NE(out.find("<form method=\"post\"><input name=\"q\">"), std::string::npos) << out;
    // The ping goes, but the link's ordinary https href remains.
    EXPECT_NE(out.find("href=\"https://ok.example/\""), std::string::npos) << out;
}

// The frame shares the app's origin: a relative load would ask the app's own server.
TEST(ActiveContent, LoadsNeverReachTheAppsOriginExceptObjectAddresses) {
    // An object address is /object/ followed by 32 lowercase hex digits. AddressRules below shows
    // the uppercase and traversal forms refused.
    const std::string object = "/object/0123456789abcdef0123456789abcdef";
    // Tracker blocking is off, so every removal here comes from the origin rule alone. The sources
    // cover relative and root-relative images, the object address and the same address with one
    // extra character, and a data image. They also cover a table background, CSS urls in a style
    // attribute and a style element, a video poster, svg image and use references, and a blob:
    // source.
    const std::string out = body("<img src=\"logo.png\"><img src=\"/logout\" alt=\"a\">"
                                 "<img src=\"" +
                                     object +
                                     "\" alt=\"o\">"
                                     "<img src=\"" +
                                     object +
                                     "x\" alt=\"x\">"
                                     "<img src=\"data:image/png;base64,AAAA\" alt=\"d\">"
                                     "<table background=\"bg.png\"><tr><td>c</td></tr></table>"
                                     "<div style=\"background:url(/api/me)\">s</div>"
                                     "<style>p{background:url(../x.png)}</style>"
                                     "<video poster=\"p.png\"></video>"
                                     "<svg><image href=\"i.png\"/><use href=\"#shape\"/></svg>"
                                     "<img src=\"blob:https://x/1\" alt=\"b\">",
                                 TrackerBlocking::Off);
    // "x\" alt" matches only the over-long object address followed by its alt. Its absence shows
    // that image lost its src, while the exact object address kept its own.
    for (const char* gone : {"logo.png", "/logout", "bg.png", "/api/me", "../x.png", "p.png",
                             "i.png", "blob:", "x\" alt"})
        EXPECT_EQ(out.find(gone), std::string::npos) << gone << " in " << out;
    EXPECT_NE(out.find("src=\"" + object + "\""), std::string::npos) << out;
    EXPECT_NE(out.find("data:image/png"), std::string::npos) << out;
    // A fragment-only reference to the document's own shape loads nothing from the server, so it
    // stays.
    EXPECT_NE(out.find("href=\"#shape\""), std::string::npos) << out;
}

// The frame shares the app's origin: a link it cannot open outside must not lead anywhere in it.
TEST(ActiveContent, LinksThatCannotBeFollowedKeepOnlyTheirWords) {
    // Root-relative, fragment-only and query-only links lose their href but keep their text, and
    // target="_top" goes with them. mailto and tel stay, and the protocol-relative link is
    // rewritten to https. Inside svg, a query-only xlink:href is dropped while an https href
    // stays.
    const std::string out =
        body("<a href=\"/logout\" target=\"_top\">a</a><a href=\"#top\">b</a>"
             "<a href=\"?\">c</a><a href=\"mailto:jan@example.com\">d</a>"
             "<a href=\"tel:+31201234567\">e</a><a href=\"//example.com/x\">f</a>"
             "<svg><a xlink:href=\"?\"><circle r=\"4\"></circle></a>"
             "<a href=\"https://example.com/s\"><text>g</text></a></svg>");
    EXPECT_NE(out.find("<a>a</a><a>b</a><a>c</a><a href=\"mailto:jan@example.com\">d</a>"
                       "<a href=\"tel:+31201234567\">e</a><a href=\"https://example.com/x\""),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("<svg><a><circle r=\"4\"></circle></a><a href=\"https://example.com/s\">"),
              std::string::npos)
        << out;
}

// An element its parent's namespace cannot hold goes with its content (an HTML p straight
// inside svg is read one way by one parser and another way by the next).
TEST(ActiveContent, ElementsInAnImpossibleNamespaceGo) {
    const std::string out =
        body("<svg></p><textarea><title><style></textarea><img src=x></style></title></svg>"
             "<math><mtext><mglyph><style><img src=y></style></mglyph></mtext></math><p>z</p>");
    // The output is parsed again, so the checks look at the tree a browser would build rather than
    // at the text.
    auto tree = core::parseHtmlFragment(out);
    for (core::HtmlNode* e : core::elementsIn(*tree)) {
        EXPECT_NE(e->name(), "img") << out;
        EXPECT_NE(e->name(), "mglyph") << out;
        // A p whose parent is svg would be exactly the namespace confusion the rule forbids.
        EXPECT_FALSE(e->name() == "p" && e->parent()->name() == "svg") << out;
    }
    // Ordinary content after the foreign elements is kept.
    EXPECT_NE(out.find("<p>z</p>"), std::string::npos) << out;
}

TEST(ActiveContent, RelativeLoadsFollowTheMailsOwnBase) {
    // With an http(s) base in the mail, a relative source resolves to an absolute address outside
    // the app's origin, so it is kept in that resolved form.
    const std::string out = body("<base href=\"https://news.example/nl/\"><img src=\"hero.png\">");
    EXPECT_NE(out.find("src=\"https://news.example/nl/hero.png\""), std::string::npos) << out;
}

TEST(ActiveContent, AddressRules) {
    struct Case {
        const char* address;
        bool loadable;
    };
    // Loadable: absolute https, protocol-relative, data images, cid references and a lowercase
    // object address. Refused: uppercase hex, a traversal after /object/, relative and
    // root-relative paths, query-only, data:text/html, javascript:, a script scheme hidden by a
    // control character, a space and a tab, file:, and the empty string.
    const Case cases[] = {
        {"https://x.example/a.png", true},
        {"//x.example/a.png", true},
        {"data:image/gif;base64,R0lGOD", true},
        {"cid:logo@x", true},
        {"/object/0123456789abcdef0123456789abcdef", true},
        {"/object/0123456789ABCDEF0123456789ABCDEF", false},
        {"/object/../index.html", false},
        {"a.png", false},
        {"/a.png", false},
        {"?q=1", false},
        {"data:text/html,x", false},
        {"javascript:x()", false},
        {"\x01 java\tscript:x()", false},
        {"file:///etc/passwd", false},
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(isLoadableAddress(c.address), c.loadable) << c.address;
    // hasScriptScheme ignores leading control characters and whitespace, letter case, and a
    // newline inside the scheme name. A javascript: later in an https path is not a scheme.
    EXPECT_TRUE(hasScriptScheme("\n\x01  JaVa\nScRiPt:x"));
    EXPECT_FALSE(hasScriptScheme("https://x.example/javascript:"));
}

// Public mutation vectors (mXSS cheat sheets, sanitizer bypasses) with a tracker in the place
// where a browser, parsing the output again, would build an image: the output must never hold
// one, and it must parse back to itself.
TEST(RoundTrip, MutationVectorsNeverTurnIntoATrackerImage) {
    // Each vector places a tracker img inside raw text or foreign content, where a second parse of
    // the output could lift it out as a real element.
    const char* vectors[] = {
        "<svg></p><style><a id=\"</style><img src=https://pixel.example.com/1>\">",
        "<form><math><mtext></form><form><mglyph><style></math><img "
        "src=https://pixel.example.com/2>",
        "<math><mtext><table><mglyph><style><!--</style><img title=\"--&gt;&lt;/mglyph&gt;"
        "&lt;img&Tab;src=https://pixel.example.com/3&gt;\">",
        "<math><mtext><h1><a><h6></a></h6><mglyph><svg><mtext><style><a title=\"</style><img "
        "src=https://pixel.example.com/4>\"></style></h1>",
        "<svg><style><img src=https://pixel.example.com/5></style></svg>",
        "<math><style><img src=https://pixel.example.com/6></style></math>",
        "<noscript><p title=\"</noscript><img src=https://pixel.example.com/7>\">",
        "<svg></br><textarea><img src=https://pixel.example.com/8></textarea>",
        "<xmp><img src=https://pixel.example.com/9></xmp>",
        "<svg><title><style><img src=https://pixel.example.com/10></style></title></svg>",
        "<table><svg><style><img src=https://pixel.example.com/11></style></svg></table>",
        "<svg><foreignObject><style><img src=https://pixel.example.com/12></style>"
        "</foreignObject></svg>",
        "<svg></p><textarea><title><style></textarea><img src=https://pixel.example.com/13>"
        "</style></title></svg>",
    };
    for (const char* v : vectors) {
        const std::string blocked = body(v, TrackerBlocking::On);
        // With blocking on, every img a browser would build from the output is collected, and none
        // may point at pixel.example.
        for (const auto& src : reparsed(blocked, "img", "src"))
            EXPECT_EQ(src.find("pixel.example"), std::string::npos) << v << "\n-> " << blocked;
        // Both outputs must be fixed points: parsing and then serialising gives the same string
        // back. That way, what the browser renders is the tree that was judged.
        for (const std::string& out : {blocked, body(v, TrackerBlocking::Off)}) {
            auto tree = core::parseHtmlFragment(out);
            EXPECT_EQ(core::serializeChildren(*tree), out) << v;
        }
    }
}

TEST(RoundTrip, TreesCompareAsABrowserReadsThem) {
    auto a = core::parseHtmlFragment("<p class=\"x\">a<b>b</b></p>");
    // reparsesTo parses the markup and compares it with the given tree, so a changed attribute
    // value or element name makes it false.
    EXPECT_TRUE(reparsesTo("<p class=\"x\">a<b>b</b></p>", *a));
    EXPECT_FALSE(reparsesTo("<p class=\"y\">a<b>b</b></p>", *a));
    EXPECT_FALSE(reparsesTo("<p class=\"x\">a<i>b</i></p>", *a));
    // Adjacent text nodes read as one.
    auto split = core::parseHtmlFragment("<p>a</p>");
    // Appending "b" gives the paragraph two adjacent text nodes. Serialised they read "ab", which
    // parses back as one node, and reparsesTo must accept that.
    split->children()[0]->appendChild(core::HtmlNode::textNode("b"));
    EXPECT_TRUE(reparsesTo("<p>ab</p>", *split));
}

// A tree that no round of judging can make stable is shown as its text, never as markup.
TEST(RoundTrip, TextFallbackKeepsTheWordsOnly) {
    auto tree = core::parseHtmlFragment("<p>Hallo <b>Eva</b></p><style>p{}</style><p>&lt;img&gt;");
    const std::string text = textOnlyMarkup(*tree);
    // The style element's content is dropped, tags give way to their text, and the two paragraphs
    // are separated by newlines. "<img>" stays escaped, and everything sits in one pre-wrap div.
    EXPECT_EQ(text, "<div style=\"white-space:pre-wrap\">\nHallo Eva\n&lt;img&gt;</div>");
}

} // namespace
