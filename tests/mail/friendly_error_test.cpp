// Throttling messages, their texts and waits.
#include "mail/action_runner.hpp"
#include "mail/friendly_error.hpp"

#include <gtest/gtest.h>

namespace parvel::mail {
namespace {

TEST(FriendlyError, ReadsEveryShapeOfOutlookThrottling) {
    // The text used when the message gives no usable number of seconds.
    const std::string soon = "Outlook is even druk — probeer het zo meteen opnieuw.";
    struct Case {
        const char* message;
        std::string expected;
    } cases[] = {
        {"OUTLOOK_THROTTLED:7:ApplicationThrottled",
         "Outlook is even druk — probeer het over 7s opnieuw."},
        {"Graph said ApplicationThrottled", soon},
        {"Application is over its Request limit.", soon},
        {"Graph error (429)", soon}, // no word boundary before "(": still throttling
        {"status 429 - Throttled by Graph", soon},
        {"4290 throttled", "4290 throttled"}, // 429 must stand alone
        {"OUTLOOK_THROTTLED:x:", "OUTLOOK_THROTTLED:x:"},
        {"Thread niet gevonden", "Thread niet gevonden"},
        {"", "Archiveren mislukt"},
    };
    // Messages that are not recognised pass through unchanged, and only an empty message falls
    // back to the second argument.
    for (const auto& c : cases)
        EXPECT_EQ(friendlyErrorMessage(c.message, "Archiveren mislukt"), c.expected) << c.message;
}

TEST(FriendlyError, ThrottleWaitsFollowTheRequestOrDoubleFrom3sTo60s) {
    EXPECT_EQ(throttleWait("OUTLOOK_THROTTLED:7:", 0), core::Millis{7'000});
    // A requested wait of zero still yields one second, whatever the attempt number.
    EXPECT_EQ(throttleWait("OUTLOOK_THROTTLED:0:", 3), core::Millis{1'000});
    const long long expected[] = {3, 6, 12, 24, 48, 60, 60};
    // Without seconds in the message, the wait is 3 s doubled per attempt and capped at 60 s:
    // attempt 4 gives 48 s, and attempt 5 would give 96 s but is held at 60.
    for (int attempt = 0; attempt < 7; ++attempt)
        EXPECT_EQ(throttleWait("(429)", attempt), core::Millis{expected[attempt] * 1000})
            << attempt;
}

TEST(FriendlyError, TakesTheMessageOfAnyException) {
    auto error = std::make_exception_ptr(std::runtime_error("OUTLOOK_THROTTLED:12:"));
    EXPECT_EQ(friendlyErrorMessage(error, "x"),
              "Outlook is even druk — probeer het over 12s opnieuw.");
    // A null exception pointer yields the fallback text.
    EXPECT_EQ(friendlyErrorMessage(std::exception_ptr{}, "Verwijderen mislukt"),
              "Verwijderen mislukt");
}

} // namespace
} // namespace parvel::mail
