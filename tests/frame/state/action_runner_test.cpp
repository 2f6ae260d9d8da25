/*
 * Tests two things. The first is how friendlyErrorMessage decides which exception text reaches the
 * user. The second is how ActionRunner routes a failed task: into a toast on a ToastStore, into an
 * in-screen callback, or nowhere. Failures come from failAfter, which throws only after 100 ms on
 * a ManualScheduler, so each test starts its runs first and then releases every failure with a
 * single scheduler.advance. The fixture collects every log line through setLogSink, so tests can
 * check that technical text lands in the log rather than on screen.
 */
#include "frame/state/action_runner.hpp"
#include "frame/state/friendly_error.hpp"

#include "core/http_client.hpp"
#include "core/log.hpp"
#include "core/manual_scheduler.hpp"
#include "core/user_facing_error.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <stdexcept>

namespace parvel::frame {
namespace {

using core::Millis;

// Only a non-empty UserFacingError keeps its own text; everything else, including a null pointer
// and a thrown int, becomes the fallback. Throttling markers are rewritten: OUTLOOK_THROTTLED with
// numeric seconds names the wait, and the other markers give the generic retry text. "HTTP 429", a
// non-numeric seconds field and 429 inside a longer number are not treated as throttling.
TEST(FriendlyError, ShowsOnlyMessagesMeantForTheUserAndRewordsThrottling) {
    const std::string fallback = "Archiveren mislukt";
    struct Case {
        std::exception_ptr error;
        std::string expected;
    };
    auto shown = [](std::string message) {
        return std::make_exception_ptr(core::UserFacingError(std::move(message)));
    };
    const Case cases[] = {
        {shown("Wachtwoord onjuist"), "Wachtwoord onjuist"},
        {shown("OUTLOOK_THROTTLED:12:Too many requests"),
         "Outlook is even druk — probeer het over 12s opnieuw."},
        {shown("Graph call failed (429)"), "Outlook is even druk — probeer het zo meteen opnieuw."},
        {shown("status 429: request THROTTLED"),
         "Outlook is even druk — probeer het zo meteen opnieuw."},
        {shown("ApplicationThrottled"), "Outlook is even druk — probeer het zo meteen opnieuw."},
        {shown("Application is over its Request limit."),
         "Outlook is even druk — probeer het zo meteen opnieuw."},
        {shown("HTTP 429"), "HTTP 429"},                                   // no throttling words
        {shown("OUTLOOK_THROTTLED:soon:x"), "OUTLOOK_THROTTLED:soon:x"},   // no seconds
        {shown("over 1429 dagen throttled"), "over 1429 dagen throttled"}, // 429 inside a number
        {shown(""), fallback},
        // Technical texts never reach the user.
        {std::make_exception_ptr(core::NetworkError("Couldn't connect to server")), fallback},
        {std::make_exception_ptr(std::runtime_error("json parse error")), fallback},
        {std::make_exception_ptr(17), fallback},
        {nullptr, fallback},
    };
    for (const auto& c : cases)
        EXPECT_EQ(friendlyErrorMessage(c.error, fallback), c.expected);
    // throttlingOf returns an optional-like value that carries the parsed seconds; a parenthesized
    // status other than 429 gives nothing.
    EXPECT_EQ(throttlingOf("OUTLOOK_THROTTLED:7:x")->retryAfterSeconds, 7);
    EXPECT_FALSE(throttlingOf("(428)"));
}

// Sleeps 100 ms on the manual scheduler and then rethrows the given error, so nothing fails until
// the test advances the clock.
core::Task<void> failAfter(core::ManualScheduler& s, std::exception_ptr error) {
    auto sleeping = core::sleepFor(s, Millis{100});
    co_await std::move(sleeping);
    std::rethrow_exception(error);
}

class ActionRunnerTest : public ::testing::Test {
protected:
    // The lambda captures this, so TearDown installs an empty sink before the fixture and its log
    // vector are destroyed.
    void SetUp() override {
        core::setLogSink([this](core::LogLevel, std::string_view line) { log.emplace_back(line); });
    }
    void TearDown() override { core::setLogSink({}); }

    core::ManualScheduler scheduler;
    // Declared after scheduler because the store is built from it, and members initialise in
    // declaration order.
    ToastStore toasts{scheduler};
    std::vector<std::string> log;
};

TEST_F(ActionRunnerTest, AFailureBecomesAToastAndALogLine) {
    ActionRunner actions(toasts);
    // The options hold the fallback text, the toast duration and an optional action name. The log
    // line uses the action name when given, else the fallback, as the two expected log lines below
    // show.
    actions.run(
        failAfter(scheduler, std::make_exception_ptr(core::UserFacingError("Map bestaat al"))),
        {"Map maken mislukt", Millis{4800}, "map maken"});
    actions.run(
        failAfter(scheduler, std::make_exception_ptr(core::NetworkError("Timeout was reached"))),
        {"Map maken mislukt", Millis{4800}});
    // One 100 ms step ends both sleeps, so both failures arrive and their toasts appear in the
    // order the runs were started.
    scheduler.advance(Millis{100});
    ASSERT_EQ(toasts.toasts().size(), 2u);
    EXPECT_EQ(toasts.toasts()[0].message, "Map bestaat al");
    EXPECT_EQ(toasts.toasts()[0].durationMs, Millis{4800});
    EXPECT_EQ(toasts.toasts()[1].message, "Map maken mislukt");
    // The technical text goes to the log, not to the user.
    EXPECT_NE(std::find(log.begin(), log.end(), "[parvel] map maken faalde: Map bestaat al"),
              log.end());
    EXPECT_NE(
        std::find(log.begin(), log.end(), "[parvel] Map maken mislukt faalde: Timeout was reached"),
        log.end());
}

TEST_F(ActionRunnerTest, InScreenMessagesSuccessAndCancellationShowNoToast) {
    ActionRunner actions(toasts);
    std::vector<std::string> shown;
    // With a callback as third argument, the friendly message goes to the callback instead of a
    // toast; a runtime_error still yields the fallback text.
    actions.run(failAfter(scheduler, std::make_exception_ptr(std::runtime_error("500"))),
                {"Er ging iets mis. Probeer het opnieuw."},
                [&](std::string message) { shown.push_back(std::move(message)); });
    // An immediately invoked coroutine lambda that completes at once: a successful run shows
    // nothing.
    actions.run([]() -> core::Task<void> { co_return; }(), {"nooit"});
    actions.run(failAfter(scheduler, std::make_exception_ptr(core::Cancelled{})), {"nooit"});
    scheduler.advance(Millis{100});
    EXPECT_EQ(shown, std::vector<std::string>{"Er ging iets mis. Probeer het opnieuw."});
    EXPECT_TRUE(toasts.toasts().empty());
}

TEST_F(ActionRunnerTest, NothingIsShownForAScreenThatIsGone) {
    // Held in a unique_ptr so the runner can be destroyed while both failures are still pending.
    auto actions = std::make_unique<ActionRunner>(toasts);
    bool shown = false;
    actions->run(failAfter(scheduler, std::make_exception_ptr(core::UserFacingError("weg"))),
                 {"mislukt"}, [&](std::string) { shown = true; });
    actions->run(failAfter(scheduler, std::make_exception_ptr(core::UserFacingError("weg"))),
                 {"mislukt"});
    // Destroying the runner before the failures land must suppress both the callback and the
    // toast.
    actions.reset();
    scheduler.advance(Millis{1000});
    EXPECT_FALSE(shown);
    EXPECT_TRUE(toasts.toasts().empty());
}

} // namespace
} // namespace parvel::frame
