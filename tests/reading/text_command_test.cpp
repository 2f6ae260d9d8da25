// The `parvel text` functions of the body pipeline, run as scripts run them.

#include "tests/support/text_command_runner.hpp"

#include <string>

namespace {

using CommandRun = parvel::testsupport::TextCommandRun;

// Every test goes through this helper, so each case runs a command line with standard input the
// way a script would, then reads back the exit code and the JSON answer as `out`. Input defaults
// to empty, which is all that argument-only commands such as embedded-image receive.
CommandRun parvel(const std::string& command, const std::string& input = "") {
    return parvel::testsupport::runTextCommand(command, input);
}

// Exercises the options of body-document first together and then one by one, then the attachments
// file, then the refusals. Every bad option or bad file here must end in exit code 2.
TEST(ReadingTextCommand, BodyDocument) {
    // With --block-trackers the pixel image must leave the document. The protocol-relative link
    // must come back as https and open in a new tab. --dark must add color-scheme:dark. The
    // compact viewport must report a minHeight of 100.
    auto blocked =
        parvel("body-document --block-trackers --dark --viewport compact",
               "<img src=\"https://pixel.example.com/a.gif\"><a href=\"//example.com\">x</a>");
    ASSERT_EQ(blocked.exitCode, 0);
    const std::string doc = blocked.out.at("document");
    EXPECT_EQ(doc.find("pixel.example.com"), std::string::npos);
    EXPECT_NE(doc.find("href=\"https://example.com\" target=\"_blank\""), std::string::npos);
    EXPECT_NE(doc.find("color-scheme:dark"), std::string::npos);
    EXPECT_EQ(blocked.out.at("minHeight"), 100);

    // Without --block-trackers the same pixel stays in the document, so stripping depends on the
    // flag.
    auto open = parvel("body-document", "<img src=\"https://pixel.example.com/a.gif\">");
    EXPECT_NE(open.out.at("document").get<std::string>().find("pixel.example.com"),
              std::string::npos);

    // The attachments file is a JSON array of attachment records, and the answer keeps only each
    // id and whether it counts as an inline part. The 900-byte PNG logo is inline and the
    // 90000-byte PDF is not, in line with the embedded-image cases further down.
    const std::string file = ::testing::TempDir() + "/attachments.json";
    std::ofstream(file)
        << R"([{"id":"a1","filename":"logo.png","mimeType":"image/png","sizeBytes":900},
                                {"id":"a2","filename":"offerte.pdf","mimeType":"application/pdf","sizeBytes":90000}])";
    auto withFiles = parvel("body-document --attachments " + file, "<p>x</p>");
    ASSERT_EQ(withFiles.exitCode, 0);
    EXPECT_EQ(withFiles.out.at("attachments"),
              nlohmann::json::parse(
                  R"([{"id":"a1","isInlinePart":true},{"id":"a2","isInlinePart":false}])"));
    // An unknown viewport name, an empty viewport, an empty attachments path and a path that does
    // not exist are all refused with 2.
    EXPECT_EQ(parvel("body-document --viewport wide", "x").exitCode, 2);
    EXPECT_EQ(parvel("body-document --viewport \"\"", "x").exitCode, 2);
    EXPECT_EQ(parvel("body-document --attachments \"\"", "x").exitCode, 2);
    EXPECT_EQ(parvel("body-document --attachments /nonexistent.json", "x").exitCode, 2);
    // A folder, a list of the wrong things, an entry without its id: refused, never a crash.
    EXPECT_EQ(parvel("body-document --attachments " + ::testing::TempDir(), "x").exitCode, 2);
    // Writing through a fresh ofstream truncates the same file each time. It first holds an entry
    // without an id and then a single object instead of an array, and both must be refused.
    std::ofstream(file) << R"([{"filename":"logo.png"}])";
    EXPECT_EQ(parvel("body-document --attachments " + file, "x").exitCode, 2);
    std::ofstream(file) << R"({"id":"a1"})";
    EXPECT_EQ(parvel("body-document --attachments " + file, "x").exitCode, 2);
}

// An empty body, bytes that are not valid UTF-8 and an embedded NUL must each still end in exit 0
// with JSON output.
TEST(ReadingTextCommand, OddBodiesStillGiveAnAnswer) {
    // An empty body still yields a whole HTML document that ends in an empty body element, and
    // counting trackers in it gives 0 with no domains.
    auto empty = parvel("body-document --block-trackers", "");
    ASSERT_EQ(empty.exitCode, 0);
    EXPECT_NE(empty.out.at("document").get<std::string>().find("<body></body></html>"),
              std::string::npos);
    EXPECT_EQ(parvel("count-trackers", "").out,
              nlohmann::json::parse(R"({"count":0,"domains":[]})"));
    // Broken UTF-8 and a NUL byte: the answer is still JSON, the pixel still goes.
    constexpr char raw[] = "<p>\xff\xfe\xc3(</p>\0<img width=1 src=\"https://x.example/o\">";
    // sizeof raw includes the terminating NUL, so subtracting 1 drops only that one and keeps the
    // NUL in the middle. Building the string from the bare pointer would stop at the first NUL and
    // lose the image after it.
    const std::string broken(raw, sizeof raw - 1);
    // The width=1 image after the NUL must still be removed and counted once, so the NUL neither
    // ends the input nor hides what follows it.
    auto document = parvel("body-document --block-trackers", broken);
    ASSERT_EQ(document.exitCode, 0);
    EXPECT_EQ(document.out.at("document").get<std::string>().find("x.example"), std::string::npos);
    auto count = parvel("count-trackers", broken);
    ASSERT_EQ(count.exitCode, 0);
    EXPECT_EQ(count.out.at("count"), 1);
    EXPECT_EQ(parvel("body-document --viewport").exitCode, 2); // option without its value
}

// Each case is an argument line of name, MIME type and size, split like a shell line with quotes
// grouping words. A case expecting exit 0 also gives the expected isEmbeddedImage. A case
// expecting 2 is a refused size or a wrong number of arguments.
TEST(ReadingTextCommand, EmbeddedImageArguments) {
    struct Case {
        const char* arguments;
        int exitCode;
        bool embedded;
    };
    // The name matters: "logo.png" at 2000 bytes is embedded, and "mijn vakantiefoto.jpg" at the
    // same size is not. "+2000" reads as 2000. "abc", "12abc", "1e3" and a twenty-digit number are
    // refused whole instead of being read in part. Two arguments, four arguments and none are
    // refused.
    const Case cases[] = {
        {"logo.png image/png 2000", 0, true},
        {"\"logo 2.png\" image/png 2000", 0, true}, // a name with a blank is one name
        {"\"mijn vakantiefoto.jpg\" image/jpeg 2000", 0, false},
        {"'logo.png image/png 2000'", 0, true}, // the three as one line
        {"logo.png image/png +2000", 0, true},
        {"logo.png image/png -5", 0, false},    // a size of 0 or less is no image
        {"image001.png image/png -5", 0, true}, // generated names are embedded at any size
        {"logo.png image/png \"\"", 0, false},  // a missing size reads as 0
        {"\"\" image/png 2000", 0, false},      // an empty name is never embedded
        {"logo.png image/png abc", 2, false},
        {"logo.png image/png 12abc", 2, false},
        {"logo.png image/png 1e3", 2, false},
        {"logo.png image/png 99999999999999999999", 2, false},
        {"logo.png image/png", 2, false},
        {"logo.png image/png 2000 extra", 2, false},
        {"", 2, false},
    };
    for (const auto& c : cases) {
        auto run = parvel(std::string("embedded-image ") + c.arguments);
        EXPECT_EQ(run.exitCode, c.exitCode) << c.arguments;
        // The field is read only when both the case and the run succeeded. A run that fails
        // unexpectedly then reports its exit code alone, without a second failure from the missing
        // field.
        if (c.exitCode == 0 && run.exitCode == 0) {
            EXPECT_EQ(run.out.at("isEmbeddedImage"), c.embedded) << c.arguments;
        }
    }
}

// A link carrying utm_source counts as one tracker. A camera-style name at 40000 bytes is not an
// embedded image while logo.png at 2000 is. A name without type and size gives 2.
TEST(ReadingTextCommand, CountTrackersAndEmbeddedImage) {
    auto report = parvel("count-trackers", "<a href=\"https://example.com/?utm_source=x\">a</a>");
    ASSERT_EQ(report.exitCode, 0);
    EXPECT_EQ(report.out.at("count"), 1);
    EXPECT_EQ(parvel("embedded-image logo.png image/png 2000").out.at("isEmbeddedImage"), true);
    EXPECT_EQ(parvel("embedded-image IMG_0001.jpg image/jpeg 40000").out.at("isEmbeddedImage"),
              false);
    EXPECT_EQ(parvel("embedded-image logo.png").exitCode, 2);
}

} // namespace
