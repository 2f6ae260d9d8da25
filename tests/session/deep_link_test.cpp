// The sign-in link: which links give a token, and which are refused (and why, without the token).
#include "session/deep_link.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace parvel::session {
namespace {

TEST(DeepLink, TokensFromSignInLinksOnly) {
    struct Case {
        std::string url;
        std::optional<std::string> token;
    };
    const std::string longest(kMaxLinkTokenLength, 'a');
    const std::vector<Case> cases{
        {"parvel://auth?token=abc.DEF-123", "abc.DEF-123"},
        {"parvel://auth?token=a%2Bb", "a+b"},
        {"PARVEL://Auth/?x=1&token=t0k", "t0k"},
        {"parvel://auth?token=a+b", "a+b"}, // a plus is no blank in a link
        {"parvel://auth#frag", std::nullopt},
        {"parvel://auth?token=", std::nullopt},
        {"parvel://auth?token=&token=", std::nullopt},
        {"parvel://auth?other=1", std::nullopt},
        // Another scheme or host is refused, whatever it carries.
        {"https://evil.example/?token=abc", std::nullopt},
        {"parvel://authx?token=abc", std::nullopt},
        {"parvel://settings?token=abc", std::nullopt},
        {"parvel:auth?token=abc", std::nullopt},
        // A token that could break a header line, or is too long, or not ASCII.
        {"parvel://auth?token=a%0D%0AX-Evil:%201", std::nullopt},
        {"parvel://auth?token=a%20b", std::nullopt},
        {"parvel://auth?token=caf%C3%A9", std::nullopt},
        {"parvel://auth?token=" + longest, longest},
        {"parvel://auth?token=" + longest + "a", std::nullopt},
        // Not decodable.
        {"parvel://auth?token=%ZZ", std::nullopt},
        {"parvel://auth?token=%00abc", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url.substr(0, 80));
        EXPECT_EQ(extractToken(c.url), c.token);
    }
}

TEST(DeepLink, ARejectionSaysWhyWithoutTheToken) {
    const auto reading = readDeepLink("parvel://auth?token=geheim%0Aregel");
    EXPECT_FALSE(reading.token);
    EXPECT_FALSE(reading.rejection.empty());
    EXPECT_EQ(reading.rejection.find("geheim"), std::string::npos);
    EXPECT_TRUE(readDeepLink("parvel://auth?token=ok").rejection.empty());
}

// What the web page hands over is exactly what the app reads back, whatever the token holds.
TEST(DeepLink, TheHandOffLinkCarriesTheTokenBackUnchanged) {
    for (const std::string token : {"abc", "a+b/c=d", "tok%2Bn", "x&token=y", "ééé"}) {
        SCOPED_TRACE(token);
        const auto link = signInLinkFor(token);
        EXPECT_TRUE(link.starts_with("parvel://auth?token="));
        if (token == "ééé") // not printable ASCII: never accepted as a token
            EXPECT_EQ(extractToken(link), std::nullopt);
        else
            EXPECT_EQ(extractToken(link), token);
    }
}

TEST(DeepLink, TheWebSignInAddressIsTheConfiguredOneOrTheWebAppsPage) {
    struct Case {
        std::string configured, webApp, expected;
    };
    const std::vector<Case> cases = {
        {"", "http://localhost:5175", "http://localhost:5175/desktop-login"},
        {"  \t", "https://web.example/", "https://web.example/desktop-login"},
        {" https://login.example/desktop ", "http://localhost:5175", "https://login.example/desktop"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(webSignInAddress(c.configured, c.webApp), c.expected) << c.configured;
}

} // namespace
} // namespace parvel::session
