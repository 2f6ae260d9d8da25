// The `parvel text` functions of the body pipeline, run as scripts run them.

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <string>
#include <sys/wait.h>

namespace {

struct CommandRun {
    int exitCode = -1;
    nlohmann::json out;
};

CommandRun parvel(const std::string& command, const std::string& input = "") {
    const std::string line =
        "printf '%s' '" + input + "' | '" PARVEL_BINARY "' text " + command + " 2>/dev/null";
    CommandRun run;
    FILE* pipe = popen(line.c_str(), "r");
    if (!pipe)
        return run;
    std::string text;
    std::array<char, 4096> buffer{};
    while (const std::size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe))
        text.append(buffer.data(), n);
    const int status = pclose(pipe);
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.out = nlohmann::json::parse(text, nullptr, false);
    return run;
}

TEST(ReadingTextCommand, BodyDocument) {
    auto blocked =
        parvel("body-document --block-trackers --dark --viewport compact",
               "<img src=\"https://pixel.example.com/a.gif\"><a href=\"//example.com\">x</a>");
    ASSERT_EQ(blocked.exitCode, 0);
    const std::string doc = blocked.out.at("document");
    EXPECT_EQ(doc.find("pixel.example.com"), std::string::npos);
    EXPECT_NE(doc.find("href=\"https://example.com\" target=\"_blank\""), std::string::npos);
    EXPECT_NE(doc.find("color-scheme:dark"), std::string::npos);
    EXPECT_EQ(blocked.out.at("minHeight"), 100);

    auto open = parvel("body-document", "<img src=\"https://pixel.example.com/a.gif\">");
    EXPECT_NE(open.out.at("document").get<std::string>().find("pixel.example.com"),
              std::string::npos);

    const std::string file = ::testing::TempDir() + "/attachments.json";
    std::ofstream(file)
        << R"([{"id":"a1","filename":"logo.png","mimeType":"image/png","sizeBytes":900},
                                {"id":"a2","filename":"offerte.pdf","mimeType":"application/pdf","sizeBytes":90000}])";
    auto withFiles = parvel("body-document --attachments " + file, "<p>x</p>");
    ASSERT_EQ(withFiles.exitCode, 0);
    EXPECT_EQ(withFiles.out.at("attachments"),
              nlohmann::json::parse(
                  R"([{"id":"a1","isInlinePart":true},{"id":"a2","isInlinePart":false}])"));
    EXPECT_EQ(parvel("body-document --viewport wide", "x").exitCode, 2);
    EXPECT_EQ(parvel("body-document --attachments /nonexistent.json", "x").exitCode, 2);
}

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
