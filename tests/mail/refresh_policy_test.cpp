// The change throttle, the quiet period and hidden ids, in virtual time.
#include "mail/refresh_policy.hpp"

#include "core/manual_scheduler.hpp"

#include <gtest/gtest.h>

namespace parvel::mail {
namespace {

using core::Millis;

// Virtual-time fixture: ManualScheduler runs timers only when advance moves past them. The two
// lists record the moment each policy hook ran: the first hook is the refresh and the second the
// end of the quiet period.
class RefreshPolicyTest : public ::testing::Test {
protected:
    // Moments (ms since the test began) at which each hook ran.
    std::vector<long long> refreshes, quietEnds;
    long long elapsed() const { return (clock.now() - start).count(); }

    core::ManualScheduler clock;
    // Declared after clock, so clock is constructed before start reads it and before the policy is
    // given it.
    core::Instant start = clock.now();
    RefreshPolicy policy{
        clock,
        {[this] { refreshes.push_back(elapsed()); }, [this] { quietEnds.push_back(elapsed()); }}};
};

// Events come at 0, 100, ..., 900 ms. The first refreshes at once; the other nine fold into one
// trailing refresh 2000 ms after it.
TEST_F(RefreshPolicyTest, TenEventsWithinASecondGiveOneRefreshAtOnceAndOneTrailingAt2s) {
    for (int i = 0; i < 10; ++i) {
        policy.onProviderChange();
        clock.advance(Millis{100});
    }
    clock.advance(Millis{5'000});
    EXPECT_EQ(refreshes, (std::vector<long long>{0, 2'000}));
}

// The event at 2000 ms comes a full 2 s after the last refresh, so it refreshes at once. The one
// at 3999 ms is too close, so it waits for the trailing refresh at 4000 ms, which the 10 ms
// advance reaches.
TEST_F(RefreshPolicyTest, AnEventLongAfterTheLastRefreshRefreshesAtOnce) {
    policy.onProviderChange();
    clock.advance(Millis{2'000});
    policy.onProviderChange();
    clock.advance(Millis{1'999});
    policy.onProviderChange();
    clock.advance(Millis{10});
    EXPECT_EQ(refreshes, (std::vector<long long>{0, 2'000, 4'000}));
}

// Each event in the quiet period moves its end to 14 s after that event: 1000 + 14000 = 15000,
// then 4000 + 14000 = 18000. Those events do not refresh by themselves.
TEST_F(RefreshPolicyTest, EventsInTheQuietPeriodWaitUntil14sAfterTheLastOfThem) {
    policy.quietAfterSuccess();
    clock.advance(Millis{1'000});
    policy.onProviderChange();
    clock.advance(Millis{3'000});
    policy.onProviderChange(); // at 4 s: still quiet, so the end moves to 18 s
    clock.advance(Millis{13'999});
    EXPECT_TRUE(refreshes.empty());
    EXPECT_TRUE(quietEnds.empty());
    clock.advance(Millis{1});
    EXPECT_EQ(quietEnds, (std::vector<long long>{18'000}));
    EXPECT_FALSE(policy.inQuietPeriod());
    EXPECT_TRUE(refreshes.empty());
    // Outside the quiet period, an event refreshes at once.
    policy.onProviderChange();
    EXPECT_EQ(refreshes, (std::vector<long long>{18'000}));
}

TEST_F(RefreshPolicyTest, TheQuietPeriodLastsFiveSecondsAndExtendsToTheLaterDeadline) {
    // A successful action starts a quiet period of exactly 5000 ms.
    policy.quietAfterSuccess();
    clock.advance(Millis{4'999});
    EXPECT_TRUE(policy.inQuietPeriod());
    clock.advance(Millis{1});
    EXPECT_FALSE(policy.inQuietPeriod());
    clock.advance(Millis{10'000}); // past the end timer, which would cut a longer period short
    // extendQuietPeriod keeps the later deadline, so the 5 s call after the 30 s one does not
    // shorten it.
    policy.extendQuietPeriod(Millis{30'000});
    policy.extendQuietPeriod(Millis{5'000}); // the later deadline stays
    clock.advance(Millis{29'999});
    EXPECT_TRUE(policy.inQuietPeriod());
    clock.advance(Millis{1});
    EXPECT_FALSE(policy.inQuietPeriod());
}

TEST_F(RefreshPolicyTest, ARollBackUnhidesEndsTheQuietAndRefreshesAtOnce) {
    policy.hide("t1");
    policy.hide("t2");
    policy.quietAfterSuccess();
    clock.advance(Millis{1'000});
    // Only the ids passed are unhidden. The quiet period ends at once, so the end hook runs at
    // 1000 ms.
    policy.rollBack({"t1"});
    EXPECT_FALSE(policy.isHidden("t1"));
    EXPECT_TRUE(policy.isHidden("t2"));
    EXPECT_FALSE(policy.inQuietPeriod());
    EXPECT_EQ(quietEnds, (std::vector<long long>{1'000}));
    clock.advance(Millis{20'000}); // the cancelled end timer never fires
    EXPECT_EQ(quietEnds.size(), 1u);
}

TEST_F(RefreshPolicyTest, HiddenIdsExpireAfter120s) {
    policy.hide("t1");
    clock.advance(Millis{119'999});
    EXPECT_TRUE(policy.isHidden("t1"));
    std::vector<std::string> ids{"t0", "t1"};
    // eraseHidden removes each element whose key, taken by the projection, is hidden. Here the
    // elements are the ids themselves.
    policy.eraseHidden(ids, [](const std::string& id) -> const std::string& { return id; });
    EXPECT_EQ(ids, (std::vector<std::string>{"t0"}));
    clock.advance(Millis{1});
    EXPECT_FALSE(policy.isHidden("t1"));
    // Hiding an expired id again starts a fresh 120 s lifetime.
    policy.hide("t1"); // hiding again starts a new 120 s
    clock.advance(Millis{60'000});
    EXPECT_TRUE(policy.isHidden("t1"));
    policy.unhide("t1");
    EXPECT_FALSE(policy.isHidden("t1"));
}

} // namespace
} // namespace parvel::mail
