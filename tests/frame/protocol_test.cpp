/*
 * Checks the wire protocol both ways. decodeClientMessage turns client text into one alternative
 * of a variant, and its index tells hello, openUrl, event and invalid apart. encodePatch turns a
 * Patch into JSON. The decode tests cover every event kind, malformed input, extra fields and how
 * a hello address is kept to a path; the encode test follows regions, commands and the address
 * into the JSON the page reads.
 */
#include "frame/engine/protocol.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace parvel::frame {
namespace {

TEST(Protocol, DecodesEveryEventKindAndRejectsJunk) {
    struct Case {
        const char* text;
        int variant; // 0 hello, 1 openUrl, 2 event, 3 invalid
    };
    // The last six texts are rejected: a click without cmd, an unknown kind, a JSON array, text
    // that is not JSON, an empty string and an object cut off before its closing brace. An address
    // event carrying only a url still decodes as an event.
    const Case cases[] = {
        {R"({"t":"hello","path":"/","query":"a=1","fragment":""})", 0},
        {R"({"t":"openUrl","url":"mailto:a@b.nl"})", 1},
        {R"({"t":"click","cmd":"x"})", 2},
        {R"({"t":"input","cmd":"x","value":"v","seq":3})", 2},
        {R"({"t":"change","cmd":"x"})", 2},
        {R"({"t":"key","cmd":"x"})", 2},
        {R"({"t":"scroll","cmd":"x","top":10})", 2},
        {R"({"t":"drop","cmd":"x","payload":["a","b"]})", 2},
        {R"({"t":"size","cmd":"x","height":120.5})", 2},
        {R"({"t":"focus","cmd":"x","inside":true})", 2},
        {R"({"t":"address","url":"/?view=sent"})", 2},
        {R"({"t":"dialog","cmd":"dialog.ok"})", 2},
        {R"({"t":"hover","cmd":"x","arg":"t1","inside":true})", 2},
        {R"({"t":"dismiss","cmd":"x","reason":"esc"})", 2},
        {R"({"t":"visibility","cmd":"window.visibility","arg":"hidden"})", 2},
        {R"({"t":"click"})", 3},
        {R"({"t":"explode","cmd":"x"})", 3},
        {R"([1,2,3])", 3},
        {R"(not json)", 3},
        {"", 3},
        {R"({"t":"click","cmd":"x")", 3},
    };
    // Comparing the variant index lets one loop cover every alternative; streaming c.text names
    // the input that failed.
    for (const auto& c : cases)
        EXPECT_EQ(static_cast<int>(decodeClientMessage(c.text).index()), c.variant) << c.text;
}

TEST(Protocol, KeepsOtherFieldsAsText) {
    auto m = decodeClientMessage(
        R"({"t":"drop","cmd":"label.drop","arg":"work","payload":["t1","t2"],"ok":true,"n":null})");
    const auto& e = std::get<EventMessage>(m).event;
    EXPECT_EQ(e.kind, EventKind::Drop);
    EXPECT_EQ(e.arg, "work");
    // Fields outside the known ones are kept as their JSON text, so an array reads back with
    // brackets and quotes, true as the word, and null as an empty string.
    EXPECT_EQ(e.field("payload"), R"(["t1","t2"])");
    EXPECT_EQ(e.field("ok"), "true");
    EXPECT_EQ(e.field("n"), "");
    // The kind tag is consumed into e.kind and is not left among the fields.
    EXPECT_FALSE(e.fields.contains("t"));
}

TEST(Protocol, HelloAddressesStayOnTheApplicationOrigin) {
    auto m = decodeClientMessage(
        R"({"t":"hello","path":"//evil.example/x","query":"view=inbox","fragment":"f"})");
    const auto& a = std::get<HelloMessage>(m).address;
    // The leading double slash, which a browser reads as another host, becomes one, so the address
    // stays a path with query and fragment appended.
    EXPECT_EQ(a.toUrl(), "/evil.example/x?view=inbox#f");
}

TEST(Protocol, EncodesPatchesAsJsonWithoutInvalidUtf8) {
    Patch p;
    // The markup holds a valid two-byte sequence and a lone 0xFF byte; the encoder keeps the first
    // and replaces the second with U+FFFD.
    p.regions.push_back({"list", "<li>caf\xC3\xA9 \xFF</li>", {}, {}});
    // A region with blocks goes as parts: markup, a block with its key, a block named only.
    p.regions.push_back(
        {"rows", "", {}, {{"<ul>", "", false}, {"<li>a</li>", "r-a", false}, {"", "r-b", true}}});
    p.commands.push_back(ReloadCommand{});
    p.commands.push_back(OpenWindowCommand{"https://example.com"});
    p.commands.push_back(NavigateCommand{"http://127.0.0.1:8787/auth/gmail/start?months=0", 2});
    p.commands.push_back(PlayTonesCommand{{Tone{0.16, 0.1, Waveform::Triangle, 880, {}, 0.14},
                                           Tone{0, 0.18, Waveform::Sine, 440, 880, 0.16}}});
    p.address = AddressUpdate{Address::parse("/?view=sent"), HistoryMode::Replace};
    // Parsing the output back proves it is valid JSON and lets fields be compared as values.
    auto j = nlohmann::json::parse(encodePatch(p));
    EXPECT_FALSE(j["regions"][1].contains("html"));
    EXPECT_EQ(j["regions"][1]["parts"],
              nlohmann::json::parse(R"(["<ul>", {"k": "r-a", "h": "<li>a</li>"}, {"k": "r-b"}])"));
    // A note without an end frequency keeps its pitch: the field is left out, not sent as 0.
    EXPECT_EQ(j["commands"][3]["tones"][0], nlohmann::json({{"offset", 0.16},
                                                            {"duration", 0.1},
                                                            {"wave", "triangle"},
                                                            {"frequency", 880.0},
                                                            {"peak", 0.14},
                                                            {"attack", 0.01}}));
    // The second tone gives an end frequency, so it is sent; the first tone's attack of 0.01 is
    // supplied by the encoder, since no tone set it.
    EXPECT_EQ(j["commands"][3]["tones"][1]["endFrequency"], 880.0);
    EXPECT_EQ(j["commands"][3]["tones"][1]["wave"], "sine");
    EXPECT_EQ(j["regions"][0]["html"], "<li>caf\xC3\xA9 \xEF\xBF\xBD</li>");
    EXPECT_EQ(j["commands"][1], nlohmann::json({{"op", "open"}, {"url", "https://example.com"}}));
    EXPECT_EQ(j["commands"][2],
              nlohmann::json({{"op", "navigate"},
                              {"url", "http://127.0.0.1:8787/auth/gmail/start?months=0"},
                              {"afterFrames", 2}}));
    EXPECT_EQ(j["address"]["url"], "/?view=sent");
    // An unset layout leaves the key out, and a default Patch reports itself empty.
    EXPECT_FALSE(j.contains("layout"));
    EXPECT_TRUE(Patch{}.empty());
}

} // namespace
} // namespace parvel::frame
