/*
 * Exercises Task coroutines on a ManualScheduler, whose virtual clock moves only when the test
 * advances it or blockOn drives it, so elapsed times can be checked exactly. Tasks are lazy: they
 * run only when awaited, spawned or resumed by hand. spawn runs a task inline up to its first
 * suspension and reports failures other than Cancelled to an optional handler. The tests also
 * cover cancellable sleeps, whenAll's ordering and timing, and a Future/Promise pair whose resolve
 * resumes its waiter only through the scheduler.
 */
#include "core/block_on.hpp"
#include "core/manual_scheduler.hpp"
#include "core/task.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

using namespace parvel::core;
using namespace std::chrono_literals;

namespace {

Task<int> answerLater(ManualScheduler& s, Millis delay, int value) {
    co_await sleepFor(s, delay);
    co_return value;
}

Task<int> failLater(ManualScheduler& s, Millis delay, std::string message) {
    co_await sleepFor(s, delay);
    throw std::runtime_error(message);
}

// The awaits run in sequence, so this takes 100ms + 200ms = 300ms of virtual time and returns 20 +
// 22 = 42.
Task<int> sumOfTwo(ManualScheduler& s) {
    const int a = co_await answerLater(s, 100ms, 20);
    const int b = co_await answerLater(s, 200ms, 22);
    co_return a + b;
}

} // namespace

TEST(Task, NestedAwaitsFollowVirtualTime) {
    ManualScheduler s;
    const Instant start = s.now();
    EXPECT_EQ(blockOn(s, sumOfTwo(s)), 42);
    EXPECT_EQ(s.now() - start, 300ms);
}

TEST(Task, IsLazyUntilAwaitedOrSpawned) {
    ManualScheduler s;
    bool ran = false;
    auto make = [](bool& flag) -> Task<void> {
        flag = true;
        co_return;
    };
    {
        // Creating a task runs none of its body. Destroying it unstarted runs nothing either.
        auto task = make(ran);
        EXPECT_FALSE(ran);
    } // destroyed without running: nothing happens
    EXPECT_FALSE(ran);
    spawn(make(ran));
    EXPECT_TRUE(ran) << "spawn starts inline up to the first suspension";
}

TEST(Task, ExceptionsReachTheAwaiter) {
    ManualScheduler s;
    EXPECT_THROW(blockOn(s, failLater(s, 10ms, "boom")), std::runtime_error);
}

TEST(Task, CancelledSleepThrowsCancelledAndFreesItsTimer) {
    ManualScheduler s;
    CancellationSource source;
    bool cancelledSeen = false;
    auto waiter = [](ManualScheduler& sch, CancellationToken token, bool& seen) -> Task<void> {
        try {
            co_await sleepFor(sch, 60'000ms, token);
        } catch (const Cancelled&) {
            seen = true;
        }
    };
    // After the spawn the single pending entry is the sleep's timer. Cancelling at 1000ms and
    // running until idle delivers Cancelled and removes that timer well before its 60000ms
    // deadline.
    spawn(waiter(s, source.token(), cancelledSeen));
    EXPECT_EQ(s.pendingCount(), 1u);
    s.advance(1000ms);
    source.cancel();
    s.runUntilIdle();
    EXPECT_TRUE(cancelledSeen);
    EXPECT_EQ(s.pendingCount(), 0u) << "the sleep's timer is released at once";

    // A token cancelled before the wait fails immediately.
    EXPECT_THROW(blockOn(s, sleepFor(s, 10ms, source.token())), Cancelled);
}

TEST(Task, SpawnReportsFailuresButNotCancellation) {
    ManualScheduler s;
    std::string reported;
    auto handler = [&](std::exception_ptr e) {
        try {
            std::rethrow_exception(e);
        } catch (const std::exception& ex) {
            reported = ex.what();
        }
    };
    auto failing = [](ManualScheduler& sch) -> Task<void> {
        co_await failLater(sch, 5ms, "kapot");
    };
    auto cancelled = [](ManualScheduler&) -> Task<void> {
        throw Cancelled{};
        co_return;
    };
    // Only "kapot" arrives. The second task throws Cancelled inline during spawn and is not passed
    // to the handler.
    spawn(failing(s), handler);
    spawn(cancelled(s), handler);
    s.advance(10ms);
    EXPECT_EQ(reported, "kapot");
}

TEST(Task, WhenAllReturnsResultsInOrderAfterTheSlowest) {
    ManualScheduler s;
    const Instant start = s.now();
    std::vector<Task<int>> tasks;
    tasks.push_back(answerLater(s, 300ms, 1));
    tasks.push_back(answerLater(s, 100ms, 2));
    tasks.push_back(answerLater(s, 200ms, 3));
    // Finish order is 2, 3, 1, but results come back in input order. The total of 300ms, the
    // slowest task's delay, shows the tasks ran concurrently.
    EXPECT_EQ(blockOn(s, whenAll(s, std::move(tasks))), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(s.now() - start, 300ms) << "started together, not one after the other";

    EXPECT_TRUE(blockOn(s, whenAll(s, std::vector<Task<int>>{})).empty());
}

TEST(Task, WhenAllRethrowsTheFirstFailureAfterAllFinish) {
    ManualScheduler s;
    const Instant start = s.now();
    std::vector<Task<int>> tasks;
    tasks.push_back(answerLater(s, 500ms, 1));
    tasks.push_back(failLater(s, 100ms, "eerste"));
    tasks.push_back(failLater(s, 200ms, "tweede"));
    try {
        // The failures come at 100ms and 200ms, and "eerste" is the one rethrown. The final time
        // check shows whenAll still waits for the 500ms task.
        blockOn(s, whenAll(s, std::move(tasks)));
        FAIL() << "expected a failure";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "eerste");
    }
    EXPECT_EQ(s.now() - start, 500ms);
}

TEST(Task, PromiseResumesThroughTheLoopAndDestroyedWaitersAreNeverResumed) {
    ManualScheduler s;
    auto [future, promise] = makePromise<std::string>(s);
    std::string got;
    auto waiter = [](Future<std::string> f, std::string& out) -> Task<void> {
        out = co_await std::move(f);
    };
    spawn(waiter(std::move(future), got));
    promise.resolve("klaar");
    EXPECT_TRUE(got.empty()) << "resolve never resumes inline";
    s.runUntilIdle();
    EXPECT_EQ(got, "klaar");
    // The second resolve is ignored. got keeps "klaar".
    promise.resolve("tweede keer"); // settling twice keeps the first outcome

    // A task destroyed while it waits is not resumed by a later resolve.
    auto [future2, promise2] = makePromise<std::string>(s);
    std::string never;
    {
        auto task = waiter(std::move(future2), never);
        auto outer = [](Task<void> inner) -> Task<void> { co_await std::move(inner); };
        auto running = outer(std::move(task));
        // Starting the outer task by hand, without spawn, leaves it owned by this block. It is
        // then destroyed while suspended on future2.
        running.handle().resume(); // start it by hand; it suspends on the future
    } // destroyed here while suspended
    // The waiter's frame is already gone, so this resolve must not resume it and never stays
    // empty.
    promise2.resolve("te laat");
    s.runUntilIdle();
    EXPECT_TRUE(never.empty());
}
