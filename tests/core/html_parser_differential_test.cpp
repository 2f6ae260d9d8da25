// The fast parser against the full one: for every input the fast parser accepts, both must
// build the same tree (names, namespaces, attributes in order, text split the same way) and
// the same markup. Inputs the fast parser declines are fine; a different tree is a bug.

#include "backend/seed/mailbox_generator.hpp"
#include "core/html_fast_parser.hpp"
#include "core/html_tree.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace parvel;
using core::HtmlNode;
using core::HtmlParserChoice;

// Checks the fast HTML parser against the full one by parsing each input both ways and comparing
// one string per parser. That string is an indented dump of the tree followed by the serialised
// markup. compareFragment and compareDocument report Declined when the fast parser returns
// nothing, Differs on any mismatch, and FullParserFault when the full tree holds an attribute name
// found nowhere in the lowercased input. expectSameTrees runs both comparisons, fails only on
// Differs and counts declines in a Tally. The tests feed it generated mailbox bodies, fixed
// snippets and seeded random splices, then check decline rates, bounds on reopened formatting
// elements and the fallback path.
void dumpInto(const HtmlNode& node, std::string& out, int depth) {
    // Two spaces per level, with the root at depth 0 and so unindented; the cast is needed because
    // append takes a size_t count.
    out.append(static_cast<std::size_t>(depth) * 2, ' ');
    switch (node.kind()) {
    case core::HtmlNodeKind::Element:
        // The namespace is printed as the enum's integer, so two elements with the same name in
        // different namespaces still give different dumps.
        out += "<" + std::to_string(static_cast<int>(node.ns())) + ":" + node.name();
        // Brackets around each name and value make empty values and values with spaces visible,
        // and the loop keeps the tree's order, so a difference in attribute order alone changes
        // the dump.
        for (const auto& a : node.attributes())
            out += " [" + a.name + "]=[" + a.value + "]";
        out += ">\n";
        break;
    case core::HtmlNodeKind::Text:
        // Each text node gets its own quoted line, so text split into two adjacent nodes dumps
        // differently from the same text in one node.
        out += "\"" + node.text() + "\"\n";
        break;
    case core::HtmlNodeKind::Comment:
        out += "<!--" + node.text() + "-->\n";
        break;
    case core::HtmlNodeKind::Container:
        out += "#container\n";
        break;
    }
    // Children follow their parent one level deeper, which makes the dump show structure as well
    // as content.
    for (const auto& child : node.children())
        dumpInto(*child, out, depth + 1);
}

std::string dump(const HtmlNode& node) {
    std::string out;
    dumpInto(node, out, 0);
    return out;
}

// Same and Declined pass; Differs fails the test; FullParserFault is a mismatch that
// fullParserInventedAName explains, and it passes too.
enum class Outcome { Same, Declined, Differs, FullParserFault };

// Collects the attribute names of the whole subtree, depth first and with duplicates kept, so
// every name the tree holds is checked.
void attributeNamesInto(const HtmlNode& node, std::vector<std::string>& names) {
    for (const auto& a : node.attributes())
        names.push_back(a.name);
    for (const auto& child : node.children())
        attributeNamesInto(*child, names);
}

// The full parser glues a repeated attribute without a value onto the next attribute's name
// ("<img o o nerror=…>" gains an "onerror"); the fast parser keeps the names apart, as
// browsers do. Such a tree holds a name that appears nowhere in the input.
bool fullParserInventedAName(const HtmlNode& full, std::string_view html) {
    // Only ASCII A to Z is lowered, byte by byte, so an uppercase name in the markup (A=3) still
    // matches the lowercase name the tree holds.
    std::string lower(html);
    for (auto& c : lower)
        c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    std::vector<std::string> names;
    attributeNamesInto(full, names);
    // True if any name is a substring of no part of the input. For "<a b b x=1>y</a>", a glued
    // name "bx" appears nowhere, so the result is true. A name that occurs anywhere in the text,
    // even outside a tag, counts as present, so only wholly invented names are caught.
    return std::any_of(names.begin(), names.end(), [&](const std::string& name) {
        return lower.find(name) == std::string::npos;
    });
}

// fast and full each hold a dump plus its markup; both stay empty when the fast parser declined.
struct Comparison {
    Outcome outcome = Outcome::Same;
    std::string fast;
    std::string full;
};

Comparison compareFragment(std::string_view html) {
    // The fast parser runs first; a null result means it declined, and the full parse is then
    // skipped altogether.
    auto fast = core::fastParseHtmlFragment(html);
    if (!fast)
        return {Outcome::Declined, {}, {}};
    // The comparison uses the uncapped full parser choice; the fallback test at the end compares
    // against the plain FullParser choice instead.
    auto full = core::parseHtmlFragment(html, HtmlParserChoice::FullParserUncapped);
    // Dump and markup are joined into one string, so a single comparison covers tree shape and
    // serialisation, and a failure message prints both.
    Comparison c{Outcome::Same, dump(*fast) + core::serializeChildren(*fast),
                 dump(*full) + core::serializeChildren(*full)};
    // The invented-name check runs only on a mismatch, and a mismatch it explains is reported as
    // FullParserFault rather than Differs.
    if (c.fast != c.full)
        c.outcome =
            fullParserInventedAName(*full, html) ? Outcome::FullParserFault : Outcome::Differs;
    return c;
}

// The fast document result is optional and reached through ->, the full one is a plain value. The
// dump covers the whole tree from root, while the markup covers only the body, so head content is
// compared through the dump alone.
Comparison compareDocument(std::string_view html) {
    auto fast = core::fastParseHtmlDocument(html);
    if (!fast)
        return {Outcome::Declined, {}, {}};
    auto full = core::parseHtmlDocument(html, HtmlParserChoice::FullParserUncapped);
    Comparison c{Outcome::Same, dump(*fast->root) + core::serializeChildren(*fast->body),
                 dump(*full.root) + core::serializeChildren(*full.body)};
    if (c.fast != c.full)
        c.outcome =
            fullParserInventedAName(*full.root, html) ? Outcome::FullParserFault : Outcome::Differs;
    return c;
}

// inputs counts comparisons, not strings: each call to expectSameTrees adds two.
struct Tally {
    int inputs = 0;
    int declined = 0;
};

// Compares both parses of `html` and counts how often the fast parser declined.
void expectSameTrees(std::string_view html, Tally& tally) {
    // Every input is parsed both as a fragment and as a document, and each run counts on its own.
    for (auto compare : {compareFragment, compareDocument}) {
        Comparison c = compare(html);
        ++tally.inputs;
        if (c.outcome == Outcome::Declined)
            ++tally.declined;
        // Only Differs fails; the message carries the input and both strings so the failing case
        // can be read off directly.
        EXPECT_NE(c.outcome, Outcome::Differs) << "input: " << html << "\n--- fast:\n"
                                               << c.fast << "\n--- full:\n"
                                               << c.full;
    }
}

// Generates a 400-thread mailbox and collects the HTML body of every mail that has one.
std::vector<std::string> seedBodies() {
    backend::seed::MailboxSpec spec;
    spec.owner = {"c1", session::MailProviderKind::Gmail, "eva@example.com", "Eva"};
    spec.threadCount = 400;
    spec.newest = core::Instant{} + core::Millis{1'765'000'000'000};
    spec.span = core::Millis{90LL * 24 * 3600 * 1000};
    std::vector<std::string> bodies;
    // Mails with an empty HTML body are skipped, so every collected string is real markup.
    for (const auto& thread : backend::seed::generateMailbox(spec))
        for (const auto& stored : thread.mails)
            if (!stored.mail.bodyHtml.empty())
                bodies.push_back(stored.mail.bodyHtml);
    return bodies;
}

TEST(HtmlParserDifferential, SeedMailboxParsesTheSameAndRarelyFallsBack) {
    const auto bodies = seedBodies();
    // At least 101 bodies are required, so the decline ratio checked below rests on enough inputs.
    ASSERT_GT(bodies.size(), 100u);
    Tally tally;
    // The digest starts with its own head and style; bodies are appended while it is under 200
    // KiB. The size is checked before each append, so the final digest can exceed that by one
    // body.
    std::string digest = "<html><head><style>td{padding:8px}</style></head><body>";
    for (const auto& body : bodies) {
        expectSameTrees(body, tally);
        if (digest.size() < 200 * 1024)
            digest += body;
    }
    // Newsletters strung together, as long digests are: documents inside a document.
    expectSameTrees(digest + "</body></html>", tally);
    // The point of the fast parser is real mail: it must take nearly all of it.
    EXPECT_LE(tally.declined * 50, tally.inputs) << tally.declined << " of " << tally.inputs;
}

// Bodies the other tests use to attack the pipeline.
TEST(HtmlParserDifferential, HostileBodiesParseTheSame) {
    // Used only as text inside the markup below; parsing reads these URLs and requests none of
    // them.
    const std::string t = "http://127.0.0.1:4000";
    // Each body goes through both the fragment and the document comparison. Strings built from
    // byte literals pass an explicit length, so the literal is taken as exactly that many bytes.
    const std::vector<std::string> bodies{
        "<div><p><b>unclosed <i>tags <table><tr><td>everywhere",
        std::string("\xff\xfe\xc3\x28<p>\x80\xbf</p>\xed\xa0\x80", 13),
        "<img src=\"cid:",
        "<style>a{background:url(https://pixel.example/x)}",
        "<a href=\"javascript:alert(1)\">x</a><a href=\"javascript:alert(1)\">x</a>",
        "<svg><script>alert(1)</script><foreignObject><iframe srcdoc=\"<script>x</script>\">",
        "<table width=\"100%\"><tr><td style=\"padding:12px;background:url(https://example.com/"
        "bg.png)\"><p>Het laatste nieuws, met <a href=\"https://example.com/a?"
        "utm_source=nb\">een link</a> en <img src=\"https://example.com/i.png\" "
        "width=\"600\"></p></td></tr></table>\n",
        "<script>parent.__hit = \"script\"</script>\n"
        "<img src=\"nothing-here.png\" onerror=\"parent.__hit = 'onerror'\">\n"
        "<iframe srcdoc=\"<script>parent.parent.__hit = 'nested'</script>\"></iframe>\n"
        "<object data=\"javascript:parent.__hit='object'\"></object>\n"
        "<embed src=\"javascript:parent.__hit='embed'\">\n"
        "<p><a id=\"data\" href=\"data:text/html,<script>alert(1)</script>\">data-link</a></p>\n"
        "<p><a id=\"top\" href=\"" +
            t +
            "/outside\" target=\"_top\">outside-link</a></p>\n"
            "<meta http-equiv=\"refresh\" content=\"0;url=" +
            t +
            "/refresh\">\n"
            "<base href=\"javascript:parent.__hit='base'//\">",
        "<style>@import \"" + t + "/track/import.css\"; p { background: url(" + t +
            "/track/bg.png) }</style>\n<link rel=\"stylesheet\" href=\"" + t +
            "/track/style.css\"><link rel=\"prefetch\" href=\"" + t +
            "/prefetch\">\n"
            "<p>Nieuwsbrief</p>\n<img src=\"" +
            t +
            "/small.gif\" width=\"1\" height=\"1\">\n"
            "<video poster=\"" +
            t +
            "/track/poster.png\"></video>\n"
            "<input type=\"image\" src=\"" +
            t +
            "/track/input.png\">\n"
            "<table background=\"" +
            t +
            "/track/table.png\"><tr><td style=\"background-image:"
            "url('" +
            t + "/wf/open?x=1')\">cel</td></tr></table>\n",
        R"x(<style>@\69mport "x/esc-import.css";</style><div style="background:u\72 l(x/a.png)">e2</div>)x"
        "<div style='background:url(\"x/q\\\"uote.png\")'>e7</div><div "
        "style=\"background:url('x/line\\\nbreak.png')\">e8</div>",
        "<p title=\"\xff\xfe\">\xc3\x28 \x80<b>x</b></p>",
        "<p>Regel</p><p>Regel</p><p>Regel</p>",
        "<p>Logo:</p><img id=\"logo\" src=\"cid:logo@x\">",
    };
    // The tally is not checked here: these bodies may be declined as often as they like, and only
    // a different tree fails.
    Tally tally;
    for (const auto& body : bodies)
        expectSameTrees(body, tally);
}

// Snippets where parsers commonly go wrong; each either parses the same or is declined.
TEST(HtmlParserDifferential, TrickySnippetsParseTheSame) {
    // Grouped by the parsing rules they touch; a snippet the fast parser declines passes as long
    // as it never yields a different tree.
    const std::vector<std::string> snippets{
        // Tables and their stray content.
        "<table>x<tr><td>a</td></tr></table>",
        "<table> <tr> <td>a</td> </tr> </table>",
        "<table><td>a<td>b</table>",
        "<table><tr><th>h<tr><td>c</table>after",
        "<table><caption>c<td>x</table>",
        "<table><colgroup><col><col></colgroup><tr><td>x",
        "<table><col span=2><tr><td>x",
        "<table><tbody><tr><td>1</tbody><tfoot><tr><td>2",
        "<table><tr><td><table><tr><td>inner</td></tr></table></td></tr></table>",
        "<table><tr><td>a</td></tr><!-- note --></table>",
        "<table><style>t{}</style><tr><td>",
        "<table><input type=hidden><tr><td>x",
        "<table><input type=text><tr><td>x",
        "<table><tr><td>a</table></td>b",
        "<td>cell</td>",
        "<tr><td>x</td></tr>",
        "<table><tr><td><p>para<td>next",
        "</table>after",
        "<table><table>x",
        // p closing and tables inside p.
        "<p><table><tr><td>x</table>",
        "<!DOCTYPE html><p><table><tr><td>x</table>",
        "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Transitional//EN\" "
        "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-transitional.dtd\"><p><table>",
        "<p>a<p>b<div>c</p>d",
        "</p>",
        "x</p>y",
        "<p><h1>a</h1></p>",
        "<h1>a<h2>b</h1>c",
        "<p><pre>\nx</pre>",
        "<pre>\n\nx</pre>",
        "<textarea>\nx</textarea>",
        "<listing>\nx</listing>",
        // Lists.
        "<ul><li>a<li>b<ul><li>c</ul><li>d</ul>",
        "<ol><li><p>a<li>b</ol>",
        "<li>a<li>b",
        "<dl><dt>a<dd>b<dt>c</dl>",
        "<ul><li><div><li>x</div></ul>",
        "</li>x",
        "<dd>a</dt>",
        // Unclosed and stray tags.
        "<div><span>a<div>b</span>c</div>",
        "<b>bold<i>both</b>italic</i>",
        "<a href=x>1<a href=y>2</a>",
        "<b><p>x</b>y</p>",
        "<b>a</b></b></i>",
        "<div>a</span>b</div>",
        "<span><div>x</span></div>",
        "<font color=red><p>x</font>",
        "<b><b><b><b>four</b></b></b></b>",
        "<b id=1><b id=1><b id=1><b id=1><p>x",
        "<u>a<table><tr><td>b</u>c</table>",
        "<button>a<button>b",
        "<object><p>x</object>y",
        "</br>",
        "<br/>x</br >",
        "</div></div>x",
        "<body bgcolor=red>x",
        "x<body class=a>y",
        "<html lang=nl><p>x",
        "<p>x<html lang=nl>",
        "<head><title>t</title></head>x",
        "<title>a &amp; b</title>",
        "<style>a</style x>b",
        "<style>a</STYLE>b",
        "<style>a</stylex>b</style>",
        "<script>if (a<b) x();</script>",
        "<script><!--x--></script>",
        "<xmp><b>x</b></xmp>",
        "<iframe><p>x</iframe>",
        "<noembed><b></noembed>",
        "<noframes><b></noframes>",
        "<plaintext><b>x</b>",
        "<title>unclosed",
        "<style>unclosed",
        "<textarea>unclosed",
        "<image src=x>",
        "<noscript><p>x</noscript>",
        "<select><option>a</select>",
        "<form><input></form>",
        "<main>x</main>",
        "<o:p>x</o:p>",
        "<custom-tag a=b>x</custom-tag>",
        // Foreign content.
        "<svg><style><img src=x></style></svg>",
        "<svg><p>break</svg>",
        "<math><mi><font>x</font></mi></math>",
        "<svg><font color=red>x</font></svg>",
        "<svg><desc><b>x</b></desc></svg>",
        // References.
        "&amp;&lt;&gt;&quot;&nbsp;&copy;",
        "&notit; &notin;",
        "<a href=\"?a=1&not=2\">x</a>",
        "<a href=\"?a=1&copy=2\">x</a>",
        "<a href=\"?a=1&b=2&amp;c=3\">x</a>",
        "&amp",
        "&#39;&#x27;&#X41;",
        "&#150;&#128;&#x9F;",
        "&#0;",
        "&#xD800;",
        "&#1114112;",
        "&#65",
        "&#;&#x;&;& x",
        "&unknown;",
        "&Aacute;&aacute",
        "&CounterClockwiseContourIntegral;",
        "<p title='&lt;b&gt;'>x</p>",
        "<p title=a&amp;b>x</p>",
        // Bytes and line ends.
        std::string("a\0b", 3),
        "a\r\nb\rc\n",
        "<p\r\ntitle=x>y</p>",
        "\xef\xbb\xbfx",
        "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80",
        "\x01x",
        "\xc2\x85",
        "\xef\xbf\xbe",
        // Attributes.
        "<p a=1 a=2 A=3>x</p>",
        "<P CLASS=Big>x</P>",
        "<p a b=\"\" c='' d=e/>x",
        "<p =x>y</p>",
        "<p a=\"1\"b=2>x</p>",
        "<p a=`1`>x</p>",
        "<p a=1 / b=2>x</p>",
        "<img src=x/>",
        "<div/>x",
        "<p \"a\"=1>x</p>",
        "<img",
        "<img src=\"x",
        // Comments and declarations.
        "<!-->x",
        "<!--->x",
        "<!---->x",
        "<!-- a --!>x",
        "<!-- a --!-->x",
        "<!--a--->x",
        "<!--a--b-->x",
        "<!--<!-->x",
        "<!-- unclosed",
        "<!-- a -",
        "<!-- a --",
        "<!-- a --!",
        "<!x>y",
        "<?xml version=\"1.0\"?>x",
        "</ x>y",
        "</>x",
        "<!DOCTYPE html>x",
        "<!doctype html><html><body>x",
        "x<!DOCTYPE html>y",
        "<![CDATA[x]]>y",
        "<>x",
        "a < b",
        "a <3 b",
        "</",
        "<",
        // Documents in documents.
        "<html><body>a</body></html><html><body>b</body></html>",
        "<html><head><style>s</style></head><body>a</body></html>\n<p>after</p>",
        "<body>a</body><!-- c -->b",
        "</body>x",
        "</html>x",
        "</head>x",
        "<head></head><p>x",
        "<head><meta charset=utf-8> <link rel=x> <p>x",
        "<head> x",
        " \n<p>x",
    };
    // Every snippet runs as both a fragment and a document.
    Tally tally;
    for (const auto& s : snippets)
        expectSameTrees(s, tally);
}

// Random splices of tags and text from a dictionary, seeded so a failure can be replayed.
TEST(HtmlParserDifferential, RandomSplicesParseTheSame) {
    // The dictionary mixes balanced and stray tags, raw text elements, references and lone "<",
    // ">" and "&", so random splices reach every group of snippets above.
    const std::vector<std::string> pieces{
        "<p>",
        "</p>",
        "<div>",
        "</div>",
        "<b>",
        "</b>",
        "<i>",
        "</i>",
        "<a href=x>",
        "</a>",
        "<table>",
        "</table>",
        "<tr>",
        "</tr>",
        "<td>",
        "</td>",
        "<th>",
        "<tbody>",
        "</tbody>",
        "<caption>",
        "</caption>",
        "<colgroup>",
        "<col>",
        "<ul>",
        "</ul>",
        "<li>",
        "</li>",
        "<dl>",
        "<dt>",
        "<dd>",
        "<h1>",
        "</h1>",
        "<h2>",
        "<pre>",
        "</pre>",
        "<span>",
        "</span>",
        "<font color=red>",
        "</font>",
        "<br>",
        "</br>",
        "<img src=y>",
        "<hr>",
        "<style>",
        "</style>",
        "<title>",
        "</title>",
        "<textarea>",
        "</textarea>",
        "<script>",
        "</script>",
        "<html>",
        "</html>",
        "<head>",
        "</head>",
        "<body>",
        "</body>",
        "<!-- c -->",
        "<!-->",
        "<!DOCTYPE html>",
        "text",
        " ",
        "\n",
        "&amp;",
        "&nbsp;",
        "&notit;",
        "&#150;",
        "<",
        ">",
        "&",
        "<button>",
        "</button>",
        "<object>",
        "</object>",
        "<input type=hidden>",
        "<center>",
        "</center>",
        "<blockquote>",
        "<o:p>",
        "</o:p>",
        "<u>",
        "<strong>",
        "</strong>",
        "<em>",
        "<svg>",
        "<select>",
        "<form>",
        "</form>",
        "<meta x=y>",
        "<xmp>",
        "<p class=a>",
        "&#10;",
        "<a href='?a=1&b=2'>",
        "<b class=a>",
        "<b class=a id=b>",
        "<h3>",
        "</h2>",
        "</caption>",
        "</th>",
        "<thead>",
        "</thead>",
        "<tfoot>",
        "</tfoot>",
        "<marquee>",
        "</marquee>",
        "<applet>",
        "<iframe>",
        "</iframe>",
        "<noembed>",
        "<plaintext>",
        "<listing>",
        "</listing>",
        "<!--->",
        "<!-- a --!>",
        "<!x>",
        "<?x>",
        "</ x>",
        "<x-a>",
        "</x-a>",
        "<x-b>",
        "</x-b>",
        "\r\n",
        "<br/>",
        "<div/>",
        "</dd>",
        "</dl>",
        "</ul>",
        "<ol>",
        "</ol>",
        "</td></tr>",
        "<tr><td>",
        "<td x=1>",
        "<colgroup>",
        "</colgroup>",
        "<base href=x>",
        "<link rel=x>",
        "<title>t</title>",
        "&copy;",
        "&lt;",
    };
    // A newsletter to splice into, anywhere: inside tags, values and references too.
    const std::string letter =
        "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><style>td{padding:8px}</style>"
        "</head><body><table width=\"100%\" role=presentation><tr><td class='hd'><h1>Nieuws "
        "&amp; meer</h1><p>Het <b>belangrijkste</b> van de week&nbsp;&mdash; kort.<br>"
        "<a href=\"https://click.example.com/r/1?url=x&amp;utm_source=nb\">Lees verder</a></p>"
        "</td></tr><tr><td><ul><li>een<li>twee</ul><img src=\"https://t.example.com/o.gif\" "
        "width=1 height=1 alt=\"\"></td></tr></table><!-- voet --><p style=\"font-size:12px\">"
        "Afmelden</p></body></html>";
    // With a fixed seed, mt19937 yields the same sequence of numbers on every run, so a failing
    // round rebuilds the same input.
    std::mt19937 random(20261215);
    Tally tally;
    // PARVEL_FUZZ_ROUNDS runs a longer search by hand; the default keeps the suite quick.
    const char* asked = std::getenv("PARVEL_FUZZ_ROUNDS");
    // Default of 6000 rounds; a value that atoi cannot read gives 0, and then no rounds run.
    const int rounds = asked ? std::atoi(asked) : 6000;
    for (int round = 0; round < rounds; ++round) {
        std::string html;
        // Even rounds string together 1 to 24 random pieces; odd rounds insert 1 to 4 pieces into
        // the newsletter at random positions.
        if (round % 2 == 0) {
            // random() % 24 is 0 to 23, so length is 1 to 24 and never empty.
            const int length = 1 + static_cast<int>(random() % 24);
            for (int i = 0; i < length; ++i)
                html += pieces[random() % pieces.size()];
        } else {
            html = letter;
            const int splices = 1 + static_cast<int>(random() % 4);
            // The position modulo size + 1 includes the very end of the string, and since size
            // grows with each insert, later splices can land inside earlier ones.
            for (int i = 0; i < splices; ++i)
                html.insert(random() % (html.size() + 1), pieces[random() % pieces.size()]);
        }
        expectSameTrees(html, tally);
        // Stops at the first failing round, so the output shows one input instead of a cascade.
        if (HasFailure())
            break;
    }
    // Splices are hostile by design; still, most of them must take the fast path.
    EXPECT_LT(tally.declined * 2, tally.inputs) << tally.declined << " of " << tally.inputs;
}

// For "o o nerror" the fast parser keeps one o with an empty value and a separate nerror. The full
// parser's tree for "<a b b x=1>" is reported as FullParserFault.
TEST(HtmlParserDifferential, RepeatedAttributesWithoutValueStayApart) {
    auto root = core::fastParseHtmlFragment("<img src=x o o nerror=alert(1)><a b b x=1>y</a>");
    ASSERT_NE(root, nullptr);
    // The repeated name appears once, with an empty value, and values are written back in double
    // quotes.
    EXPECT_EQ(core::serializeChildren(*root),
              "<img src=\"x\" o=\"\" nerror=\"alert(1)\"><a b=\"\" x=\"1\">y</a>");
    EXPECT_EQ(compareFragment("<a b b x=1>y</a>").outcome, Outcome::FullParserFault);
}

// Each cell ends its own unclosed <font>, so the nesting never grows; the text scan in front of
// the full parser cannot see that and used to strip wrappers from long tables.
TEST(HtmlParserDifferential, UnclosedFormattingInManyCellsKeepsEveryWrapper) {
    // 200 rows, each holding a font that is never closed; each cell ends its own font, so every
    // row keeps exactly one.
    std::string table = "<table>";
    for (int i = 0; i < 200; ++i)
        table += "<tr><td><font face=Arial>cel " + std::to_string(i) + "</td></tr>";
    table += "</table>";
    // The default choice; the test requires all 200 fonts and the same dump as the uncapped full
    // parser.
    auto root = core::parseHtmlFragment(table);
    EXPECT_EQ(core::elementsIn(*root, "font").size(), 200u);
    auto full = core::parseHtmlFragment(table, HtmlParserChoice::FullParserUncapped);
    EXPECT_EQ(dump(*root), dump(*full));
}

// A hundred formatting elements left open outside a block are reopened around every later
// word: without a bound, 200 KB of this would become millions of elements.
TEST(HtmlParserDifferential, ReopenedFormattingStaysInProportionToTheText) {
    // 120 nested b elements are left open inside a div that is then closed, so every later div
    // would reopen all 120.
    std::string html = "<div>";
    for (int i = 0; i < 120; ++i)
        html += "<b id=" + std::to_string(i) + ">";
    html += "</div>";
    std::size_t words = 0;
    // Appends 12-byte "<div>x</div>" words until the markup reaches 200,000 bytes, counting them.
    for (; html.size() < 200'000; ++words)
        html += "<div>x</div>";
    auto root = core::fastParseHtmlFragment(html);
    ASSERT_NE(root, nullptr);
    // Unbounded, each 12-byte word would carry at least 121 elements, about ten per byte; the
    // bound allows fewer than one element per two bytes of input.
    EXPECT_LT(core::elementsIn(*root).size(), html.size() / 2);
    // Every word is still there.
    EXPECT_EQ(core::elementsIn(*root, "div").size(), words + 1);
}

// The same markup with something the fast parser declines (an svg) goes to the full parser, which
// reopens without a bound of its own: few formatting elements may stay open on that path.
TEST(HtmlParserDifferential, DeclinedReopeningStaysInProportionToTheText) {
    // The leading svg makes the fast parser decline, so the default parse goes to the full parser.
    std::string html = "<svg></svg><div>";
    for (int i = 0; i < 120; ++i)
        html += "<b id=" + std::to_string(i) + ">";
    html += "</div>";
    std::size_t words = 0;
    for (; html.size() < 200'000; ++words)
        html += "<div>x</div>";
    ASSERT_EQ(core::fastParseHtmlFragment(html), nullptr) << "the fast parser declines svg";
    auto root = core::parseHtmlFragment(html);
    // Per div, the budget is the constant kMaxOpenFormattingForFullParser plus two further
    // elements.
    EXPECT_LT(core::elementsIn(*root).size(),
              (words + 1) * (core::kMaxOpenFormattingForFullParser + 2));
    EXPECT_EQ(core::elementsIn(*root, "div").size(), words + 1);
    // A b count divisible by the div count shows that every div got the same number of b wrappers;
    // zero also passes.
    EXPECT_EQ(core::elementsIn(*root, "b").size() % (words + 1), 0u)
        << "every word keeps the same wrappers";
}

// What the fast parser leaves alone still parses, through the full parser, to the same result
// the full parser gives on its own, capped nesting included.
TEST(HtmlParserDifferential, DeclinedInputFallsBackToTheFullParser) {
    // 5000 nested opening divs, which both fast entry points must decline.
    std::string deep;
    for (int i = 0; i < 5000; ++i)
        deep += "<div>";
    const std::vector<std::string> declined{
        "<svg><style><img src=x></style></svg>",
        "<select><option>a</select>",
        "<form><input></form>",
        "<table>stray<tr><td>x</table>",
        "<a>1<a>2</a>",
        "<b><p>x</b>y</p>",
        std::string("a\0b", 3),
        "&notit;",
        "<script><!--x--></script>",
        "<x-a><x-b>1</x-a>2",
        deep,
    };
    // Each input must be declined by both fast entry points, and then the default parse must match
    // the FullParser choice for fragments and documents alike. substr(0, 60) keeps failure
    // messages short for the 25,000-byte nested input.
    for (const auto& html : declined) {
        EXPECT_EQ(core::fastParseHtmlFragment(html), nullptr) << html.substr(0, 60);
        EXPECT_FALSE(core::fastParseHtmlDocument(html).has_value()) << html.substr(0, 60);
        auto automatic = core::parseHtmlFragment(html);
        auto full = core::parseHtmlFragment(html, HtmlParserChoice::FullParser);
        EXPECT_EQ(dump(*automatic), dump(*full)) << html.substr(0, 60);
        auto automaticDocument = core::parseHtmlDocument(html);
        auto fullDocument = core::parseHtmlDocument(html, HtmlParserChoice::FullParser);
        EXPECT_EQ(dump(*automaticDocument.root), dump(*fullDocument.root)) << html.substr(0, 60);
    }
}

} // namespace
