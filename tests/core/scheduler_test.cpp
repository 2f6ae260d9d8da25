/*
 * Checks two schedulers through the same calls: ManualScheduler, whose clock moves only when
 * advance is called and which runs due callbacks during that call, and GlibScheduler, which runs
 * callbacks on a GMainContext when iterate is called. The tests cover the order of posted and
 * timed callbacks, that cancelled or replaced timers never fire, that callbacks may schedule more,
 * and that a post from another thread runs on the loop's thread.
 */
#include "core/glib_scheduler.hpp"
#include "core/manual_scheduler.hpp"

#include <gtest/gtest.h>

#include <glib.h>

#include <string>
#include <vector>

using namespace parvel::core;
using namespace std::chrono_literals;

TEST(ManualScheduler, RunsTimersInDueOrderAtTheirOwnMoment) {
    ManualScheduler s;
    const Instant start = s.now();
    std::vector<std::pair<std::string, Millis>> log;
    auto record = [&](std::string name) {
        // Captures name by copy and log, s and start by reference, and records the scheduler time
        // at which the callback runs.
        return [&, name] { log.emplace_back(name, s.now() - start); };
    };
    s.after(300ms, record("c"));
    s.after(100ms, record("a"));
    s.after(100ms, record("b")); // same moment: order of scheduling
    s.post(record("posted"));

    // a and b are stamped 100ms, their due time, not 250ms; c, due at 300ms, waits.
    s.advance(250ms);
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0], (std::pair<std::string, Millis>{"posted", 0ms}));
    EXPECT_EQ(log[1], (std::pair<std::string, Millis>{"a", 100ms}));
    EXPECT_EQ(log[2], (std::pair<std::string, Millis>{"b", 100ms}));
    EXPECT_EQ(s.now() - start, 250ms);

    s.advance(50ms);
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[3], (std::pair<std::string, Millis>{"c", 300ms}));
}

TEST(ManualScheduler, CancelledTimersNeverRunAndCallbacksMayScheduleMore) {
    ManualScheduler s;
    int fired = 0;
    auto handle = s.after(10ms, [&] { ++fired; });
    EXPECT_TRUE(handle.pending());
    handle.cancel();
    handle.cancel();
    EXPECT_FALSE(handle.pending());
    EXPECT_EQ(s.pendingCount(), 0u);

    // A repeating timer written as a chain, as the loops of the interface are.
    std::function<void()> tick = [&] {
        ++fired;
        // fired is still 0 here because the cancelled timer never ran, so the chain fires at 1000
        // to 5000ms and stops re-arming at 5.
        if (fired < 5) s.after(1000ms, tick);
    };
    s.after(1000ms, tick);
    s.advance(10'000ms);
    EXPECT_EQ(fired, 5);
}

TEST(ManualScheduler, ScopedTimerCancelsWhenReplacedOrDestroyed) {
    ManualScheduler s;
    int fired = 0;
    {
        ScopedTimer t = s.after(5ms, [&] { fired += 1; });
        // Assigning a new timer cancels the one t held, and leaving the block cancels the second;
        // fired staying 0 shows neither ran.
        t = s.after(5ms, [&] { fired += 10; });
    }
    s.advance(10ms);
    EXPECT_EQ(fired, 0);
}

TEST(GlibScheduler, PostAndTimersRunOnTheContext) {
    GMainContext* context = g_main_context_new();
    {
        GlibScheduler s(context);
        std::vector<int> order;
        s.after(30ms, [&] { order.push_back(3); });
        auto cancelled = s.after(10ms, [&] { order.push_back(99); });
        s.post([&] { order.push_back(1); });
        // Even a zero delay waits for an iteration and runs after the earlier post.
        s.after(0ms, [&] { order.push_back(2); });
        cancelled.cancel();
        EXPECT_TRUE(order.empty()) << "nothing runs inline";
        // The wall-clock deadline bounds the loop so a lost callback fails the test instead of
        // hanging it.
        const auto deadline = s.now() + 2000ms;
        while (order.size() < 3 && s.now() < deadline) s.iterate(true);
        EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
    }
    g_main_context_unref(context);
}

TEST(GlibScheduler, PostFromAnotherThreadRunsOnTheLoop) {
    GMainContext* context = g_main_context_new();
    {
        GlibScheduler s(context);
        GThread* loopThread = g_thread_self();
        GThread* ranOn = nullptr;
        // The worker receives the scheduler and the result slot through one gpointer to this pair.
        std::pair<GlibScheduler*, GThread**> shared{&s, &ranOn};
        GThread* worker = g_thread_new(
            "worker",
            [](gpointer data) -> gpointer {
                auto* pair = static_cast<std::pair<GlibScheduler*, GThread**>*>(data);
                auto* target = pair->second;
                pair->first->post([target] { *target = g_thread_self(); });
                return nullptr;
            },
            &shared);
        // Joining first means the post has happened; the loop then iterates until the posted
        // callback sets ranOn.
        g_thread_join(worker);
        while (!ranOn) s.iterate(true);
        EXPECT_EQ(ranOn, loopThread);
    }
    g_main_context_unref(context);
}
