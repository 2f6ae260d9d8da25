// Addresses in CSS read as a browser tokenizes them: escapes decoded, comments and bad url
// tokens loading nothing, and removal that leaves the rest of the text alone.

#include "reading/css_addresses.hpp"
#include "reading/tracker_stripping.hpp"

#include <gtest/gtest.h>

namespace {

using namespace parvel::reading;
using List = std::vector<std::string>;

TEST(CssAddresses, FoundAsTheBrowserReadsThem) {
    struct Case {
        const char* css;
        List addresses;
    };
    // Addresses are listed in the order found. A url token survives hex escapes for its letters
    // (\75 followed by a space reads as u), an uppercase URL, a zero-padded six-digit escape, and
    // a CRLF ending an escape. Escapes inside the address itself are decoded. An unterminated url
    // at the end of the sheet still counts, and @import, image-set and -webkit-image-set strings
    // are reported.
    const Case cases[] = {
        {"background:url(https://a.example/x.png)", {"https://a.example/x.png"}},
        {"background:URL( https://a.example/x.png )", {"https://a.example/x.png"}},
        {R"(background:\75 rl(https://a.example/x))", {"https://a.example/x"}},
        {R"(background:u\72 l(https://a.example/x))", {"https://a.example/x"}},
        {R"(background:\55RL(https://a.example/x))", {"https://a.example/x"}},
        {R"(background:\000075rl(https://a.example/x))", {"https://a.example/x"}},
        {"background:\\75\r\nrl(https://a.example/x)", {"https://a.example/x"}},
        {R"(background:url(https://a.example/tr\61 ck/x))", {"https://a.example/track/x"}},
        {R"(background:url(https://pi\78 el.example/x))", {"https://pixel.example/x"}},
        {R"(background:url("https://a.example/q\"uote"))", {"https://a.example/q\"uote"}},
        {"background:url('https://a.example/line\\\nbreak')", {"https://a.example/linebreak"}},
        {"background:url(  \"https://a.example/x\" )", {"https://a.example/x"}},
        {"background:url(https://a.example/x", {"https://a.example/x"}}, // ends the sheet
        {R"(@\69mport "https://a.example/i.css";)", {"https://a.example/i.css"}},
        {"@IMPORT url(https://a.example/i.css) screen;", {"https://a.example/i.css"}},
        {"h1{background:image-set(\"https://a.example/1x.png\" 1x, 'https://a.example/2x.png' "
         "2x)}",
         {"https://a.example/1x.png", "https://a.example/2x.png"}},
        {"h1{background:-webkit-image-set('/a/x.png' 1x)}", {"/a/x.png"}},
        {R"(h1{background:image-s\65t("x.png" 1x)})", {"x.png"}},
        {"p::after{content:\"https://a.example/x\"}", {"https://a.example/x"}},
        // Not url tokens, so nothing loads.
        {"background:url/**/(https://a.example/x)", {}},
        {"background:u/**/rl(https://a.example/x)", {}},
        {"background:url(https://a.example/x\\\n)", {}}, // escaped line break: bad url
        {"background:url(https://a.example/x y)", {}},
        {"background:url(https://a.example/x\"y)", {}},
        {"background:1url(https://a.example/x)", {}}, // a dimension, then a block
        {"#url(https://a.example/x){}", {}},          // a hash token
        {"background:/* url(https://a.example/hidden) */ red", {}},
        {"p::after{content:\"url(https://a.example/x)\"}", {}},
        {"p::after{content:\"hallo\"}", {}},
        {"color:red", {}},
    };
    // The empty cases load nothing. They cover a comment between url and its parenthesis or inside
    // the name, whitespace or a quote inside an unquoted url, an escaped line break, a number
    // before url, a hash token, and url text inside a comment or a string.
    for (const auto& c : cases)
        EXPECT_EQ(cssAddresses(c.css), c.addresses) << c.css;
}

TEST(CssAddresses, RemovalTakesTheWholeLoadAndNothingElse) {
    // Drops any address containing "track" after decoding, as the second case shows with tr\61 ck.
    const AddressTest dropTracks = [](std::string_view a) {
        return a.find("track") != std::string_view::npos;
    };
    struct Case {
        const char* css;
        const char* kept;
    };
    // Removal takes the url function, or the whole @import rule with its media list and semicolon,
    // and leaves the surrounding text byte for byte. " #fff" keeps its space and the newline after
    // an @import stays. An image-set candidate string becomes "" with its 1x descriptor kept, and
    // an unterminated url is cut to the end.
    const Case cases[] = {
        {"p{background:url(https://a.example/track/x) #fff;color:red}",
         "p{background: #fff;color:red}"},
        {R"(p{background:u\72 l("https://a.example/tr\61 ck/x")})", "p{background:}"},
        {R"(@\69mport "https://a.example/track/i.css"; p{color:red})", " p{color:red}"},
        {"@import url(\"https://a.example/track/i.css\") screen;\np{}", "\np{}"},
        {"@import 'https://a.example/track/i.css'", ""},
        {"h1{background:image-set(\"https://a.example/track/1x.png\" 1x, "
         "\"https://a.example/ok.png\" 2x)}",
         "h1{background:image-set(\"\" 1x, \"https://a.example/ok.png\" 2x)}"},
        {"p{background:url(https://a.example/ok.png)}",
         "p{background:url(https://a.example/ok.png)}"},
        {"@import 'https://a.example/ok.css'; p{background:url(https://a.example/track/x)}",
         "@import 'https://a.example/ok.css'; p{background:}"},
        {"p{background:url(https://a.example/track/x", "p{background:"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(removeCssAddresses(c.css, dropTracks), c.kept) << c.css;
}

// Every way a sheet can end early (inside an escape, a string, a url, a comment) gives an answer;
// under the sanitizer build this also shows no read past the text.
TEST(CssAddresses, EveryTruncationIsReadSafely) {
    // Packs in an escaped @import, a quoted url padded with spaces, a comment, escaped url and
    // address letters, and an escaped line break in an image-set string. It also holds a hash, CDC
    // and CDO markers, a long zero escape, and a final url( ending in a backslash. So the prefixes
    // stop inside each kind of token.
    const std::string sheet =
        "@\\69mport url( 'https://a.example/track/i.css' ) screen;/* c */p{background:\\75 "
        "rl(https://a.example/tr\\61 ck/x) #fff;b:image-set(\"x\\\n.png\" 1x)}#u\\rl(x)"
        "-->\\0000000<!--1e+3url(\\";
    const AddressTest dropAll = [](std::string_view) { return true; };
    // n runs up to the full size inclusive, so both the empty prefix and the whole sheet are read.
    for (std::size_t n = 0; n <= sheet.size(); ++n) {
        const std::string part = sheet.substr(0, n);
        (void)cssAddresses(part);
        (void)decodedCss(part);
        EXPECT_LE(removeCssAddresses(part, dropAll).size(), part.size() + 2) << n;
    }
}

TEST(CssAddresses, DecodedForDeclarationTests) {
    // decodedCss decodes escapes and drops comments outside strings, giving the plain text that
    // declaration checks read.
    EXPECT_EQ(decodedCss(R"(dis\70lay:none)"), "display:none");
    EXPECT_EQ(decodedCss(R"(w\69 dth: \31 px)"), "width: 1px");
    EXPECT_EQ(decodedCss("width/**/:/**/1px"), "width:1px");
    // The escaped quote becomes a plain quote inside the string. The comment-like text after it
    // stays, because it is still string content.
    EXPECT_EQ(decodedCss(R"(content:"a\"/*b*/")"), R"(content:"a"/*b*/")");
    // A zero escape and an escape above the highest code point, 10FFFF, both become U+FFFD,
    // written here as its three UTF-8 bytes.
    EXPECT_EQ(decodedCss(R"(\0 x\110000)"), "\xef\xbf\xbdx\xef\xbf\xbd");
    EXPECT_EQ(decodedCss("color:red"), "color:red");
}

TEST(TrackerStripping, EscapesHideNoTracker) {
    struct Case {
        const char* html;
        const char* leaked;
    };
    // Each case either hides a load or hides an img. Loads hide behind an escape, an image-set, an
    // escaped @import, or a -webkit-image-set wrapping an escaped url. The img hides through an
    // escaped display:none or a 1px width split by a comment. The leaked fragment must be gone
    // from the output.
    const Case cases[] = {
        {R"h(<div style="background:\75 rl(https://track.example.com/a)">x</div>)h", "com/a"},
        {R"h(<div style="background:\55RL('https://track.example.com/b')">x</div>)h", "com/b"},
        {R"h(<div style="background:url(https://tr\61 ck.example.com/c)">x</div>)h", "com/c"},
        {R"h(<div style="background-image:image-set('https://open.example.com/d' 1x)">x</div>)h",
         "open.example"},
        {R"h(<style>@\69mport "https://pixel.example.com/e.css";</style>)h", "pixel.example"},
        {R"h(<style>p{background:-webkit-image-set(u\72 l(https://click.example.com/f) 1x)}</style>)h",
         "click.example"},
        {R"h(<img src="https://example.com/g.png" style="dis\70lay:none">)h", "g.png"},
        {R"h(<img src="https://example.com/h.png" style="w\69 dth/**/:1px">)h", "h.png"},
    };
    for (const auto& c : cases) {
        const std::string out = stripTrackers(c.html);
        EXPECT_EQ(out.find(c.leaked), std::string::npos) << c.html << " -> " << out;
    }
    // An ordinary escaped address stays.
    const char* ok = R"h(<div style="background:\75 rl(https://example.com/bg.png)">x</div>)h";
    // Decoding escapes must not make stripTrackers remove an ordinary background.
    EXPECT_NE(stripTrackers(ok).find("bg.png"), std::string::npos);
}

} // namespace
