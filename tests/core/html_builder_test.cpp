/*
 * Checks HtmlBuilder and escapeHtml together. Text escapes <, > and &, while attribute values also
 * escape both quotes; elements nest through open and close or through scoped guards, flag
 * attributes appear only when true and numbers print directly. Markup passes unescaped only
 * through rawHtmlUnchecked. Bad tag or attribute names and event handler attributes throw
 * invalid_argument, unbalanced closes or take throw logic_error, and address attributes with a
 * javascript: scheme are left out.
 */
#include "core/html_builder.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

using namespace parvel::core;

// Each input is written once as text and once as an input's value, so the two columns show which
// characters only attributes escape: " and '. Already escaped input is escaped again and UTF-8
// passes untouched.
TEST(HtmlBuilder, EscapesTextAndAttributeValues) {
    struct Case {
        const char* input;
        const char* asText;
        const char* asAttribute;
    };
    const Case cases[] = {
        {"gewoon", "gewoon", "gewoon"},
        {"<script>alert(1)</script>", "&lt;script&gt;alert(1)&lt;/script&gt;",
         "&lt;script&gt;alert(1)&lt;/script&gt;"},
        {"Tom & Jerry", "Tom &amp; Jerry", "Tom &amp; Jerry"},
        {"&amp;", "&amp;amp;", "&amp;amp;"}, // already-escaped text is text, escaped again
        {R"(" onmouseover="x)", R"(" onmouseover="x)", "&quot; onmouseover=&quot;x"},
        {"it's", "it's", "it&#39;s"},
        {"één — café ✓ 😀", "één — café ✓ 😀", "één — café ✓ 😀"},
        {"", "", ""},
        {"a>b<c&d\"e'f", "a&gt;b&lt;c&amp;d\"e'f", "a&gt;b&lt;c&amp;d&quot;e&#39;f"},
    };
    for (const auto& c : cases) {
        HtmlBuilder text;
        text.text(c.input);
        EXPECT_EQ(text.html(), c.asText) << c.input;

        HtmlBuilder attribute;
        attribute.voidElement("input", {{"value", c.input}});
        EXPECT_EQ(attribute.html(), std::string("<input value=\"") + c.asAttribute + "\">")
            << c.input;
    }
}

TEST(HtmlBuilder, NestsElementsWithAttributesFlagsAndNumbers) {
    HtmlBuilder b;
    const std::string subject = "Offerte <concept>";
    b.open("ul", {{"class", "threads"}, {"data-region", "list"}});
    for (int i = 0; i < 2; ++i) {
        // The guard closes its li at the end of each pass; data-index takes the int i directly,
        // and a false flag writes nothing.
        auto row = b.scoped("li", {{"id", "t" + std::to_string(i)}, {"data-index", i}});
        b.element("span", {{"class", "subject"}}, subject);
        b.voidElement("input", {{"type", "checkbox"},
                                HtmlAttribute::flag("checked", i == 1),
                                HtmlAttribute::flag("disabled", false)});
        b.open("b");
        b.number(-42);
        // A guard also closes what was left open inside its element.
    }
    b.close("ul");
    b.voidElement("br");
    // take returns the markup; clear then empties the builder so it can be reused with an
    // attribute vector built at run time.
    EXPECT_EQ(b.take(), "<ul class=\"threads\" data-region=\"list\">"
                        "<li id=\"t0\" data-index=\"0\"><span class=\"subject\">Offerte "
                        "&lt;concept&gt;</span><input type=\"checkbox\"><b>-42</b></li>"
                        "<li id=\"t1\" data-index=\"1\"><span class=\"subject\">Offerte "
                        "&lt;concept&gt;</span><input type=\"checkbox\" checked><b>-42</b></li>"
                        "</ul><br>");

    // Dynamic attribute lists and a reused builder.
    b.clear();
    std::vector<HtmlAttribute> attributes = {{"class", "chip"}};
    attributes.push_back(HtmlAttribute::flag("hidden", true));
    b.open("div", attributes);
    b.close();
    EXPECT_EQ(b.html(), "<div class=\"chip\" hidden></div>");
}

TEST(HtmlBuilder, WritesMarkupUnescapedOnlyThroughTheNamedCall) {
    HtmlBuilder b;
    b.open("p");
    b.text("<b>vet</b>");
    b.rawHtmlUnchecked("<b>vet</b>");
    b.close("p");
    EXPECT_EQ(b.html(), "<p>&lt;b&gt;vet&lt;/b&gt;<b>vet</b></p>");
}

TEST(HtmlBuilder, RefusesMalformedNamesAndEventHandlers) {
    const std::vector<const char*> refusedAttributes = {
        "",  "a b",     "x=\"1\"", "data-x>",     "cl'ass", "naam/",
        "ë", "onclick", "ONLOAD",  "onMouseOver", "on",
    };
    for (const char* name : refusedAttributes) {
        HtmlBuilder b;
        b.open("div");
        // The valid class attribute comes first, yet nothing of the span is written, so names are
        // checked before output; names starting with "on" in any case, including "on" itself, are
        // refused.
        EXPECT_THROW(b.open("span", {{"class", "ok"}, {name, "x"}}), std::invalid_argument) << name;
        EXPECT_EQ(b.html(), "<div>") << name << ": nothing half-written";
    }
    // Names that only look alike are fine.
    HtmlBuilder ok;
    // data-on-click and xml:lang pass because only a leading "on" is refused and colons are
    // allowed.
    ok.voidElement("input", {{"data-on-click", "x"}, {"xml:lang", "nl"}, {"aria-label", "y"}});
    ok.open("details", {HtmlAttribute::flag("open", true)});
    ok.close("details");
    EXPECT_EQ(ok.html(), "<input data-on-click=\"x\" xml:lang=\"nl\" aria-label=\"y\">"
                         "<details open></details>");

    for (const char* tag : {"", "1h", "di v", "a>", "x\"y"}) {
        HtmlBuilder b;
        EXPECT_THROW(b.open(tag), std::invalid_argument) << tag;
    }
    HtmlBuilder b;
    // Void and non-void elements are kept apart: br cannot be opened and div cannot be void. A
    // close with nothing open, a close naming an element that is not innermost, and take while
    // elements remain open all throw logic_error.
    EXPECT_THROW(b.open("br"), std::invalid_argument);
    EXPECT_THROW(b.voidElement("div"), std::invalid_argument);
    EXPECT_THROW(b.close("div"), std::logic_error);
    b.open("div");
    b.open("span");
    EXPECT_THROW(b.close("div"), std::logic_error);
    EXPECT_THROW(b.take(), std::logic_error);
}

TEST(HtmlBuilder, LeavesOutScriptAddresses) {
    struct Case {
        const char* value;
        bool kept;
    };
    const Case cases[] = {
        {"javascript:alert(1)", false},
        {"JavaScript:alert(1)", false},
        {"  javascript:alert(1)", false},
        {"\x01javascript:alert(1)", false},
        {"java\tscr\nipt:alert(1)", false},
        {"https://voorbeeld.nl/?q=javascript:", true},
        {"mailto:an@voorbeeld.nl", true},
        {"#", true},
        {"javascript-gids.html", true},
        {"jav&#x61;script:x", true}, // the & is escaped, so the browser reads no scheme
    };
    for (const auto& c : cases) {
        // Attribute names are matched without regard to case, so SRC acts as src; the scheme is
        // read past leading whitespace and control bytes and with inner tabs and newlines removed,
        // and a javascript scheme drops the attribute while class stays.
        for (const char* attribute : {"href", "src", "SRC", "formaction"}) {
            HtmlBuilder b;
            b.open("a", {{attribute, c.value}, {"class", "link"}});
            b.close();
            // Kept is read from whether the attribute's name appears anywhere in the output at
            // all.
            const bool kept = b.html().find(attribute) != std::string::npos;
            EXPECT_EQ(kept, c.kept) << attribute << "=" << c.value << " -> " << b.html();
            EXPECT_NE(b.html().find("class=\"link\""), std::string::npos);
        }
    }
    // Outside address attributes it is only text.
    HtmlBuilder b;
    b.voidElement("img", {{"alt", "javascript:x"}});
    EXPECT_EQ(b.html(), "<img alt=\"javascript:x\">");
}

TEST(EscapeHtml, EscapesMarkupAndBothQuotesAndLeavesUtf8Alone) {
    // escapeHtml escapes both quote kinds, as attribute values do.
    EXPECT_EQ(parvel::core::escapeHtml(R"(<a href="x">Tom & 'Jé'</a>)"),
              "&lt;a href=&quot;x&quot;&gt;Tom &amp; &#39;Jé&#39;&lt;/a&gt;");
    EXPECT_EQ(parvel::core::escapeHtml(""), "");
}
