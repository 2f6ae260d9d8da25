/*
 * Exercises the HTML tree API through the default parser. The tests cover round-trip serialisation
 * of ordinary markup, stray end tags kept inside the fragment, escaping when edited text or
 * comments could end their element early, the head and body split of documents, edits made after
 * parsing, the nesting cap applied to raw markup before parsing, and large repeated inputs. Each
 * test parses, sometimes edits nodes, then checks the output of serializeChildren or node counts.
 */
#include "core/html_tree.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace parvel::core;

TEST(HtmlTree, RoundTripsOrdinaryMarkup) {
    struct Case {
        std::string in;
        std::string out;
    };
    // Each pair is input and expected serialisation: values become double quoted with quotes
    // inside escaped, the two-byte no-break space is written as &nbsp;, the slash of void tags is
    // dropped, and an unclosed p is closed before the div.
    const Case cases[] = {
        {"<p class=\"a\">Hallo <b>wereld</b></p>", "<p class=\"a\">Hallo <b>wereld</b></p>"},
        {"<img src=x alt='a \"b\"'>", "<img src=\"x\" alt=\"a &quot;b&quot;\">"},
        {"a &amp; b &lt; c", "a &amp; b &lt; c"},
        {"<p>unclosed<div>next", "<p>unclosed</p><div>next</div>"},
        {"x\xC2\xA0y", "x&nbsp;y"},
        {"<br/><hr>", "<br><hr>"},
        {"<svg viewBox=\"0 0 1 1\"><foreignObject></foreignObject></svg>",
         "<svg viewBox=\"0 0 1 1\"><foreignObject></foreignObject></svg>"},
        {"<style>a > b { color: red }</style>", "<style>a > b { color: red }</style>"},
        {"<!-- note -->x", "<!-- note -->x"},
        {"<a title='<b>'>t</a>", "<a title=\"&lt;b&gt;\">t</a>"},
    };
    for (const auto& c : cases) {
        auto root = parseHtmlFragment(c.in);
        EXPECT_EQ(serializeChildren(*root), c.out) << c.in;
    }
}

TEST(HtmlTree, StrayEndTagsCannotLeaveTheFragment) {
    auto root = parseHtmlFragment("a</div></div><p>b</p>");
    EXPECT_EQ(serializeChildren(*root), "a<p>b</p>");
}

TEST(HtmlTree, RawTextNeverClosesItsElementEarly) {
    auto root = parseHtmlFragment("<style>x</style>");
    HtmlNode& style = *root->children().front();
    // The text is replaced after parsing; on output the "</" inside style text is written as
    // "<\/", so the text cannot end the style element and the img stays text.
    style.children().front()->setText("a</STYLE><img src=//evil>");
    EXPECT_EQ(serializeChildren(*root), "<style>a<\\/STYLE><img src=//evil></style>");
}

TEST(HtmlTree, CommentsThatCouldEndEarlyAreLeftOut) {
    auto root = parseHtmlFragment("<!--x-->");
    // A comment whose text holds "-->" is left out of the output entirely, which makes the result
    // empty.
    const_cast<HtmlNode&>(*root->children().front()).setText("a--><img>");
    EXPECT_EQ(serializeChildren(*root), "");
}

TEST(HtmlTree, DocumentHasHeadAndBody) {
    auto doc = parseHtmlDocument("<title>t</title><style>p{}</style>body text");
    ASSERT_NE(doc.head, nullptr);
    ASSERT_NE(doc.body, nullptr);
    EXPECT_EQ(serializeChildren(*doc.head), "<title>t</title><style>p{}</style>");
    EXPECT_EQ(serializeChildren(*doc.body), "body text");
}

TEST(HtmlTree, EditsShowInTheSerialisation) {
    auto root = parseHtmlFragment("<p>a</p><p>b</p>");
    auto ps = elementsIn(*root, "p");
    ASSERT_EQ(ps.size(), 2u);
    ps[0]->setAttribute("id", "x\"y");
    ps[1]->remove();
    auto img = HtmlNode::element("img");
    img->setAttribute("src", "/object/1");
    root->insertChild(1, std::move(img));
    EXPECT_EQ(serializeChildren(*root), "<p id=\"x&quot;y\">a</p><img src=\"/object/1\">");
}

TEST(HtmlTree, NestingIsCappedBeforeParsing) {
    std::string deep;
    for (int i = 0; i < 100'000; ++i)
        deep += "<div>";
    // The cap works on the markup text: 100,000 opening divs become exactly 16. Self-closing svg
    // shapes, and p and li runs that close one another, do not deepen the count and pass
    // unchanged.
    std::string limited = limitHtmlNesting(deep, 16);
    std::string sixteen;
    for (int i = 0; i < 16; ++i)
        sixteen += "<div>";
    EXPECT_EQ(limited, sixteen);
    // Ordinary markup and self-closing SVG shapes pass untouched.
    std::string svg = "<svg>";
    for (int i = 0; i < 500; ++i)
        svg += "<path d=\"M0 0\"/>";
    svg += "</svg>";
    EXPECT_EQ(limitHtmlNesting(svg, 16), svg);
    std::string paragraphs;
    for (int i = 0; i < 500; ++i)
        paragraphs += "<p>x<li>y";
    EXPECT_EQ(limitHtmlNesting(paragraphs, 16), paragraphs);
}

TEST(HtmlTree, HostileInputParsesInBoundedTime) {
    // Each of these used to cost the parser seconds or all memory; none may crash.
    for (const std::string unit : {"<div>", "<b>", "<table>", "<a>", "<svg><g>", "<div/>",
                                   "<noscript><div>", "<!-- --!><div>", "<i><b><u>"}) {
        std::string input;
        // Each unit is repeated to at least 600,000 bytes; only a non-empty serialisation and a
        // present body are checked, and finishing at all is the main test.
        while (input.size() < 600'000)
            input += unit;
        auto root = parseHtmlFragment(input);
        std::string out = serializeChildren(*root);
        EXPECT_FALSE(out.empty()) << unit;
        auto doc = parseHtmlDocument(input);
        EXPECT_NE(doc.body, nullptr);
    }
}

TEST(HtmlTree, InvalidUtf8AndNulBytesAreSafe) {
    std::string input = "<p title=\"\xff\xfe\">\xc3\x28 \x80<b>\0x</b></p>";
    input.push_back('\0');
    auto root = parseHtmlFragment(input);
    std::string out = serializeChildren(*root);
    EXPECT_NE(out.find("<p"), std::string::npos);
}

} // namespace
