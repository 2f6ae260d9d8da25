// Signatures: which one a mailbox uses, the text forms, the designed and scaled HTML, the one
// sanitiser every signature HTML passes, and the readable text of HTML.
#include "compose/html_to_text.hpp"
#include "compose/signature.hpp"
#include "compose/signature_sanitiser.hpp"
#include "core/html_tree.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace parvel::compose {
namespace {

// Builds a stored signature with the fixed name "Naam"; a design object is serialised with dump(),
// while the default null leaves the design text empty.
frame::Signature stored(std::string id, std::string body, nlohmann::json design = nullptr) {
    return {std::move(id), "Naam", std::move(body), design.is_null() ? "" : design.dump()};
}

// Only the signature list, the default id and the per-mailbox map are set; every other field stays
// value-initialised.
frame::AccountSettings account(std::vector<frame::Signature> list, std::string defaultId,
                               frame::TextMap byMailbox = {}) {
    frame::AccountSettings a{};
    a.signatures = std::move(list);
    a.defaultSignatureId = std::move(defaultId);
    a.defaultSignatureIdByMailbox = std::move(byMailbox);
    return a;
}

// Puts the HTML under "bodyHtml" in the design and leaves the text body empty, so only the design
// supplies content.
Signature withHtml(std::string html, nlohmann::json design = nlohmann::json::object()) {
    design["bodyHtml"] = std::move(html);
    return signatureFromSettings(stored("sig-x", "", design));
}

TEST(ChooseSignature, PicksTheMailboxChoiceThenTheDefaultThenTheFirst) {
    const auto list =
        std::vector{stored("sig-default", "A"), stored("sig-kort", "B"), stored("sig-3", "C")};
    struct Case {
        std::string defaultId;
        frame::TextMap byMailbox;
        std::string accountId;
        std::string expected;
    } cases[] = {
        {"sig-kort", {{"acc-1", "sig-3"}}, " acc-1 ", "sig-3"}, // trimmed account id
        {"sig-kort", {{"acc-1", "sig-3"}}, "acc-2", "sig-kort"},
        {"sig-kort", {{"acc-1", "sig-weg"}}, "acc-1", "sig-default"}, // removed → first
        {"", {}, "acc-1", "sig-default"},
        {"sig-weg", {}, "", "sig-default"},
    };
    // Traced: with mailbox "acc-1" mapped to the absent "sig-weg" and default "sig-kort", the
    // result is "sig-default", the first in the list, not the account default; an unknown default
    // with an empty account id also falls to the first.
    for (const auto& c : cases) {
        const auto chosen = chooseSignature(account(list, c.defaultId, c.byMailbox), c.accountId);
        ASSERT_TRUE(chosen);
        EXPECT_EQ(chosen->id, c.expected) << c.accountId << " " << c.defaultId;
    }
    // An empty list yields nothing even when a default id is set.
    EXPECT_FALSE(chooseSignature(account({}, "sig-default"), "acc-1"));
}

TEST(SignatureText, FillsTheNameOnlyForWholeWordsAndPlaceholders) {
    struct Case {
        std::string body;
        std::string name;
        std::string expected;
    } cases[] = {
        {"Groet,\nJij", "Mila de Vries", "Groet,\nMila de Vries"},
        {"Jijzelf en Jij", "Mila", "Jijzelf en Mila"},
        {"jij blijft", "Mila", "jij blijft"}, // case-sensitive
        {"Groet, {Naam} ({DISPLAYNAME})h", "Mila", "Groet, Mila (Mila)h"},
        {"  Groet,\nJij  ", "   ", "Groet,\nJij"}, // blank name: nothing filled
    };
    // "Jij" is replaced only as a whole, case-sensitive word, so "Jijzelf" and "jij" stay; {Naam}
    // and {DISPLAYNAME} are replaced even when a letter follows the brace; a blank name only trims
    // the body.
    for (const auto& c : cases)
        EXPECT_EQ(signatureText(signatureFromSettings(stored("s", c.body)), c.name), c.expected)
            << c.body;
    // An HTML-only signature yields one line per div, and its "Jij" is filled too.
    EXPECT_EQ(signatureText(withHtml("<div>Groet,</div><div>Jij</div>"), "Ana"), "Groet,\nAna");
}

TEST(SignatureTextForAssistant, FallsBackToLegacyTextThenGreeting) {
    // The only signature body is whitespace, so the account's legacy signature field is used with
    // "Jij" filled; when that is empty a stock greeting with the name follows, and a blank name
    // gives an empty string.
    auto empty = account({stored("sig-default", "  ")}, "sig-default");
    empty.signature = "Tot ziens,\nJij";
    EXPECT_EQ(signatureTextForAssistant(empty, "acc", "Ana"), "Tot ziens,\nAna");
    empty.signature = "";
    EXPECT_EQ(signatureTextForAssistant(empty, "acc", "Ana"), "Met vriendelijke groet,\nAna");
    EXPECT_EQ(signatureTextForAssistant(empty, "acc", " "), "");
}

TEST(IsComplexSignatureHtml, TablesCellsAndLongTextWithImages) {
    // 420 characters beside an image count as complex while four do not; the threshold lies
    // somewhere between.
    const std::string longText(420, 'x');
    struct Case {
        std::string html;
        bool complex;
    } cases[] = {
        {"", false},
        {"<TABLE><tr><td>x</td></tr></TABLE>", true},
        {"<th>x</th>", true},
        {"<tablet>x</tablet>", false},
        {"<img src=a.png>" + longText, true},
        {"<img src=a.png>kort", false},
    };
    // Tag names match regardless of case and only as whole names: TABLE and th count, tablet does
    // not.
    for (const auto& c : cases)
        EXPECT_EQ(isComplexSignatureHtml(c.html), c.complex) << c.html;
}

TEST(BuildSignatureHtml, LogoLayoutsPutCellsInTheirOrder) {
    const std::string logo = "data:image/png;base64,iVBORw0KGgo=";
    // Each build uses a plain-text body with an empty middle line, a data-URL logo and one layout
    // name; "Jij" becomes "Ana".
    auto build = [&](const char* layout) {
        return buildSignatureHtml(signatureFromSettings(stored(
                                      "s", "Groet,\n\nJij", {{"logo", logo}, {"layout", layout}})),
                                  "Ana");
    };
    const auto right = build("logo-right");
    EXPECT_LT(right.find("Groet,"), right.find("<img")) << right;
    EXPECT_NE(right.find("padding-left:12px;vertical-align:top"), std::string::npos);
    // Comparing the positions of "Groet," and "<img" shows which cell comes first; a "</tr><tr>"
    // join means the logo sits in its own row, as with logo-top.
    EXPECT_EQ(right.find("</tr><tr>"), std::string::npos) << "one row";
    const auto left = build("logo-left");
    EXPECT_LT(left.find("<img"), left.find("Groet,"));
    const auto top = build("logo-top");
    EXPECT_LT(top.find("<img"), top.find("Groet,"));
    EXPECT_NE(top.find("</tr><tr>"), std::string::npos) << "two rows";
    const auto bottom = build("logo-bottom");
    EXPECT_GT(bottom.find("<img"), bottom.find("Groet,"));
    // The logo size caps, the empty line written as "<div><br></div>" and the filled name are
    // checked on the logo-left output only.
    EXPECT_NE(left.find("max-height:48px;max-width:160px;display:block"), std::string::npos);
    EXPECT_NE(left.find("<div><br></div>"), std::string::npos) << "the empty line";
    EXPECT_NE(left.find("Ana"), std::string::npos);
}

TEST(BuildSignatureHtml, DesignedStylesComeFromTheRecordAndUnsafeValuesFallBack) {
    // Text body and name are both HTML-escaped, and "Jij" is replaced inside the escaped text,
    // giving "&lt;b&gt;A&lt;script&gt;&lt;/b&gt;"; "georgia" maps to a full font stack and
    // fontSizePx 14 is written as 14pt.
    const auto html = buildSignatureHtml(signatureFromSettings(stored("s", "<b>Jij</b> & co",
                                                                      {{"fontFamily", "georgia"},
                                                                       {"fontSizePx", 14},
                                                                       {"textColor", "#101010"},
                                                                       {"accent", "red;x:url(a)h"},
                                                                       {"divider", "top-line"}})),
                                         "A<script>");
    EXPECT_NE(
        html.find("font-family:Georgia, Times New Roman, serif;font-size:14pt;line-height:1.5;"
                  "color:#101010"),
        std::string::npos)
        << html;
    // The accent value carries ";" and "url(", so it is not used and the top-line divider takes
    // the fallback colour.
    EXPECT_NE(html.find("border-top:2px solid #14b8a6"), std::string::npos) << "colour refused";
    EXPECT_NE(html.find("&lt;b&gt;A&lt;script&gt;&lt;/b&gt; &amp; co"), std::string::npos) << html;
    EXPECT_EQ(html.find("<script"), std::string::npos);
}

TEST(BuildSignatureHtml, LinksGetTheLinkColourAndImageAltsAreEmptied) {
    const auto html = buildSignatureHtml(
        withHtml(
            R"h(<p><a href="https://x.nl">site</a> <img src="https://x.nl/l.png" alt="Logo van ons"></p>)h",
            {{"linkColor", "#0000ff"}}),
        "");
    // Anchors get the design's linkColor with an underline in an inline style, and alt text is
    // removed from images.
    EXPECT_NE(html.find(R"h(style="color:#0000ff;text-decoration:underline")h"), std::string::npos)
        << html;
    EXPECT_EQ(html.find("Logo van ons"), std::string::npos);
}

TEST(ScaledSignatureTable, ScalesEveryWidthAndPointSize) {
    const std::string imported =
        R"h(<table width="600" style="width:600px"><tr><td style="font-size:9pt;padding:3px">)h"
        R"h(<a href="tel:+31 20 123">bel</a><img src="https://x.nl/a.png" width="150" height="1"></td></tr></table>)h";
    // Target 400 against the table's 600 gives a factor of 2/3: 9pt becomes 6pt, 3px becomes 2px,
    // the image width 150 becomes 100, and height 1 would fall below 1 so it stays 1; the outer
    // table also gets max-width and a 16px top margin.
    const auto html = buildSignatureHtml(withHtml(imported, {{"signatureMaxWidthPx", 400}}), "");
    EXPECT_NE(html.find(R"h(width="400" style="width:400px;max-width:400px;margin-top:16px")h"),
              std::string::npos)
        << html;
    EXPECT_NE(html.find("font-size:6pt;padding:2px"), std::string::npos) << html;
    EXPECT_NE(html.find(R"h(width="100")h"), std::string::npos) << "150 × 2/3";
    EXPECT_NE(html.find(R"h(height="1")h"), std::string::npos) << "never below 1";
    EXPECT_NE(html.find("width:400px;max-width:400px;border-collapse:collapse"), std::string::npos);
    // These checks only prove that the declarations appear somewhere in the output, not on which
    // element.
    EXPECT_NE(html.find("max-width:100%;height:auto;display:block"), std::string::npos);
    EXPECT_NE(html.find("white-space:nowrap"), std::string::npos);
}

TEST(DetectedDesignWidth, WidestElementBetweenLimits) {
    struct Case {
        std::string html;
        int width;
    } cases[] = {
        {"", 560},
        {R"h(<table width="200"><tr><td>x</td></tr></table>)h", 560},
        {R"h(<div style="max-width:700px;width: 480px">x</div>)h", 480},
        {R"h(<img width="1200px">)h", 900},
        {R"h(<span style="width:300.6px">x</span><p width="800">x</p>)h", 301},
    };
    // Cases traced: nothing found gives 560; a table width of 200 is not taken, so 560 stays;
    // max-width 700 is skipped for width 480; 1200px is clamped to 900; 300.6px rounds to 301
    // while the p element's width="800" is not chosen.
    for (const auto& c : cases)
        EXPECT_EQ(detectedDesignWidth(c.html), c.width) << c.html;
    // Treated as 560 wide, so 400 shrinks a 1 px border by 0.71: it stays 1 px.
    const auto scaled = scaledSignatureTable(R"h(<div style="border:1px solid">x</div>)h", 400, 0);
    EXPECT_NE(scaled.find("border:1px solid"), std::string::npos) << scaled;
    EXPECT_NE(
        scaledSignatureTable(R"h(<div style="width:200px">x</div>)h", 100, 0).find("width=\"260\""),
        std::string::npos)
        << "target kept at 260 or more";
}

TEST(SanitiseSignatureHtml, KeepsLayoutAndRemovesEverythingActive) {
    // Cases by theme: event handlers, script URLs and image sources are dropped; an entity-encoded
    // tab and a leading space do not hide a javascript: scheme; target="_blank" gains rel noopener
    // noreferrer; script, style and iframe are removed with the script text; url() and
    // expression() are cut from style while color stays; namespaced tags such as o:p keep their
    // text while forms and conditional comments vanish; svg and data: images are removed.
    struct Case {
        std::string html;
        std::vector<std::string> kept;
        std::vector<std::string> gone;
    } cases[] = {
        {R"h(<table role="presentation" cellpadding="0"><tr><td style="color:#333;font-size:9pt">Ana</td></tr></table>)h",
         {"role=\"presentation\"", "color:#333;font-size:9pt", "Ana"},
         {}},
        {R"h(<img src="x" onerror="alert(1)"><a href="javascript:alert(1)" onclick="x()">k</a>)h",
         {">k</a>"},
         {"onerror", "javascript", "onclick", "src="}},
        {R"h(<a href=" java&#9;script:alert(1)">k</a><a href="mailto:a@b.nl" target="_blank">m</a>)h",
         {"mailto:a@b.nl", "noopener noreferrer"},
         {"script:"}},
        {R"h(<script>alert(1)</script><style>p{}</style><iframe src="https://x"></iframe>tekst)h",
         {"tekst"},
         {"script", "alert", "style", "iframe"}},
        {R"h(<div style="background:url(https://t.x/p.gif);color:red;width:expression(alert(1))">x</div>)h",
         {"color:red"},
         {"url(", "expression"}},
        {R"h(<o:p>los</o:p><form><input value="x"></form><!--[if mso]><script>x</script><![endif]-->)h",
         {"los"},
         {"form", "input", "<!--", "mso"}},
        {R"h(<svg><a href="javascript:x()"><text>s</text></a></svg><img src="data:image/svg+xml;base64,PHN2Zz4=">)h",
         {},
         {"svg", "javascript", "data:"}},
    };
    for (const auto& c : cases) {
        const auto out = sanitiseSignatureHtml(c.html);
        for (const auto& k : c.kept)
            EXPECT_NE(out.find(k), std::string::npos) << c.html << "\n→ " << out;
        for (const auto& g : c.gone)
            EXPECT_EQ(out.find(g), std::string::npos) << c.html << "\n→ " << out;
        // Running the output through again must change nothing, so the result is a fixed point of
        // the sanitiser.
        EXPECT_EQ(sanitiseSignatureHtml(out), out) << "settled after one pass: " << c.html;
    }
}

TEST(HtmlToText, TableSignaturesBecomeContactLines) {
    struct Case {
        std::string html;
        std::string text;
    } cases[] = {
        {"", ""},
        {R"h(<table><tr><td><b>Ana</b></td><td><a href="mailto:ana@x.nl">Mail mij</a></td></tr></table>)h",
         "Ana\nana@x.nl"},
        {R"h(<p>Bel <a href="tel:+31 20 123 45 67">ons</a></p><p>Web: <a href="https://x.nl"> </a></p>)h",
         "Bel +31201234567\nWeb: https://x.nl"},
        {"<div>Groet,<br>Ana</div><div><img src=x alt=logo></div><p></p><p></p><p>P.S.</p>",
         "Groet,\nAna\n\nP.S."},
        {"<span>bureau.nlT +31 20</span>", "bureau.nl\n +31 20"},
        {"<span>Ana de VriesEana@x.nl</span>", "Ana de Vriesana@x.nl"},
        {"<span>KantoorW www.x.nl</span>", "Kantoor\n www.x.nl"},
        {"<span>ons adresA Dorpsstraat 1</span>", "ons adres\n Dorpsstraat 1"},
        {"a\xE2\x80\x8B"
         "b\xEF\xBB\xBF<a href=\"#top\">top</a>",
         "abtop"},
    };
    // Traced: table cells become lines; a mailto link gives its address and a tel link its digits
    // without spaces; a link with blank text gives its URL; images and empty paragraphs collapse
    // to one blank line; a capital T, W or A glued after a word is dropped and starts a new line,
    // while a glued E is dropped with no break; the two escaped byte sequences vanish and "#top"
    // keeps only its text.
    for (const auto& c : cases)
        EXPECT_EQ(htmlToText(c.html), c.text) << c.html;
}

} // namespace
} // namespace parvel::compose
