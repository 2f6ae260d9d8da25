// The intake of sign-in links: which link is taken, when the user is asked, and that a refused
// link changes nothing and never reaches the log with its token.
#include "session/deep_link_intake.hpp"

#include "core/block_on.hpp"
#include "core/log.hpp"
#include "core/manual_scheduler.hpp"

#include <gtest/gtest.h>

namespace parvel::session {
namespace {

// Wires the intake's callbacks to recorders. tokenIsValid records each token it is asked about and
// refuses only "verlopen"; confirmSwitch counts questions and answers with agree. The log sink
// keeps every line so tests can search them for tokens.
class DeepLinkIntakeTest : public ::testing::Test {
protected:
    DeepLinkIntakeTest() {
        core::setLogSink(
            [this](core::LogLevel, std::string_view line) { logs.emplace_back(line); });
    }
    // The sink is cleared in the destructor so later tests never write through a lambda that
    // captured a destroyed fixture.
    ~DeepLinkIntakeTest() override { core::setLogSink({}); }

    DeepLinkIntake intake{{
        .tokenIsValid = [this](std::string token) -> core::Task<bool> {
            asked.push_back(token);
            co_return token != "verlopen";
        },
        .storeToken = [this](const std::string& token) { stored = token; },
        .recheckSession = [this]() -> core::Task<void> {
            ++rechecks;
            co_return;
        },
        .signedIn = [this] { return signedIn; },
        .confirmSwitch = [this]() -> core::Task<bool> {
            ++questions;
            co_return agree;
        },
    }};
    // Runs the intake's task to completion on the manual scheduler, so each step's effects are
    // visible as soon as handle returns.
    void handle(std::vector<std::string> urls) {
        core::blockOn(clock, intake.handle(std::move(urls)));
    }

    core::ManualScheduler clock;
    std::vector<std::string> logs;
    std::vector<std::string> asked;
    std::optional<std::string> stored;
    int rechecks = 0;
    int questions = 0;
    bool signedIn = false;
    bool agree = false;
};

TEST_F(DeepLinkIntakeTest, TheFirstLinkWithAValidTokenIsStoredAndTheSessionChecked) {
    // Only the third URL is a sign-in link with a token. Once that token passes, the fourth is
    // never checked, as asked shows.
    handle({"parvel://auth?x=1", "https://elders/?token=vreemd", "parvel://auth?token=a%2Bb",
            "parvel://auth?token=tweede"});
    EXPECT_EQ(stored, "a+b");
    EXPECT_EQ(asked, std::vector<std::string>{"a+b"});
    EXPECT_EQ(rechecks, 1);
    EXPECT_EQ(questions, 0);
}

TEST_F(DeepLinkIntakeTest, AnUnknownOrMalformedTokenChangesNothingAndIsNotLogged) {
    handle({"parvel://auth?token=verlopen"});
    handle({"parvel://auth?token=geheim%0D%0AX:1"});
    EXPECT_EQ(stored, std::nullopt);
    EXPECT_EQ(rechecks, 0);
    // Refusals must log something, so the loop below checks real lines rather than passing on an
    // empty log.
    ASSERT_FALSE(logs.empty());
    for (const auto& line : logs) {
        EXPECT_EQ(line.find("verlopen"), std::string::npos) << line;
        EXPECT_EQ(line.find("geheim"), std::string::npos) << line;
    }
}

TEST_F(DeepLinkIntakeTest, ASignedInUserIsAskedUnlessThisRunStartedTheWebSignIn) {
    signedIn = true;
    handle({"parvel://auth?token=ander"});
    EXPECT_EQ(questions, 1);
    EXPECT_EQ(stored, std::nullopt);
    EXPECT_TRUE(asked.empty()) << "nothing is sent for a link the user refused";

    agree = true;
    handle({"parvel://auth?token=ander"});
    EXPECT_EQ(stored, "ander");

    // After this call, the next link is taken without a question, so questions stays at 2 while
    // the token is stored.
    intake.webSignInStarted();
    handle({"parvel://auth?token=via-web"});
    EXPECT_EQ(questions, 2);
    EXPECT_EQ(stored, "via-web");
    // The started sign-in was answered: a later link is asked about again.
    agree = false;
    handle({"parvel://auth?token=nog-een"});
    EXPECT_EQ(questions, 3);
    EXPECT_EQ(stored, "via-web");
}

} // namespace
} // namespace parvel::session
