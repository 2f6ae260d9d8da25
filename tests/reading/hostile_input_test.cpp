// Hostile and malformed bodies through the whole pipeline: never a crash, always an answer.

#include "reading/body_document.hpp"
#include "reading/tracker_report.hpp"

#include <gtest/gtest.h>

namespace {

using namespace parvel::reading;

// Whole units are appended until the length reaches bytes, so the result may overshoot by less
// than one unit; the reservation covers that.
std::string repeat(std::string_view unit, std::size_t bytes) {
    std::string out;
    out.reserve(bytes + unit.size());
    while (out.size() < bytes)
        out.append(unit);
    return out;
}

TEST(HostileInput, MalformedBodiesAlwaysGiveADocument) {
    // The bodies cover unclosed tags, very deep nesting, misnested inline elements and tables, and
    // invalid UTF-8 bytes. They also cover a body ending inside an attribute, a huge stylesheet of
    // tracker urls, thousands of script links, and script inside svg and an iframe srcdoc.
    const std::string bodies[] = {
        "<div><p><b>unclosed <i>tags <table><tr><td>everywhere",
        repeat("<div>", 500'000), // 100k levels of nesting
        repeat("<b><i>", 200'000),
        repeat("<table><tr><td>", 60'000),
        std::string("\xff\xfe\xc3\x28<p>\x80\xbf</p>\xed\xa0\x80", 13),
        "<img src=\"cid:", // ends inside an attribute
        "<style>" + repeat("a{background:url(https://pixel.example/x)}", 20'000),
        repeat("<a href=\"javascript:alert(1)\">x</a>", 20'000),
        "<svg><script>alert(1)</script><foreignObject><iframe srcdoc=\"<script>x</script>\">",
    };
    for (const auto& body : bodies) {
        for (auto blocking : {TrackerBlocking::On, TrackerBlocking::Off}) {
            auto doc = buildBodyDocument(body, {blocking, Theme::Dark, UnresolvedCid::Remove});
            // Every body under both settings must still close the document. The first 40 bytes
            // identify a failing body.
            EXPECT_NE(doc.find("</body></html>"), std::string::npos) << body.substr(0, 40);
        }
        (void)countTrackers(body, body);
    }
}

TEST(HostileInput, TenMegabyteNewsletterCompletes) {
    const std::string block =
        "<table width=\"100%\"><tr><td style=\"padding:12px;background:url(https://example.com/"
        "bg.png)\"><p>Het laatste nieuws van deze week, met <a href=\"https://example.com/a?"
        "utm_source=nb\">een link</a> en een afbeelding <img src=\"https://example.com/i.png\" "
        "width=\"600\"></p></td></tr></table>\n";
    // Builds about ten mebibytes of a repeated newsletter block.
    const std::string body = repeat(block, 10 * 1024 * 1024);
    auto doc = buildBodyDocument(body, {TrackerBlocking::On, Theme::Light, UnresolvedCid::Remove});
    // An output over half the input size shows the content was kept rather than dropped wholesale.
    // More than a thousand trackers must be counted in it.
    EXPECT_GT(doc.size(), body.size() / 2);
    EXPECT_GT(countTrackers(body, "").count, 1000);
}

} // namespace
