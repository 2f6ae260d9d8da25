/*
 * Tests how a TaskScope ties coroutines to the life of the object that holds it. Destroying the
 * scope ends waits that take its token, keeps a resumed frame from running its owner's code, and
 * ends tasks handed out through bind with Cancelled. Guarded callbacks become no-ops once the
 * scope is gone. Gate supplies a wait that no token can stop, and Owner declares its scope as its
 * last member, so the scope is destroyed before the other members. ManualScheduler moves time only
 * through advance and runUntilIdle, so each test chooses exactly when a reply arrives relative to
 * destruction. attempt is checked as well: it wraps a value or a failure but lets Cancelled
 * through.
 */
#include "core/attempt.hpp"
#include "core/block_on.hpp"
#include "core/manual_scheduler.hpp"
#include "core/task_scope.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

using namespace parvel::core;
using namespace std::chrono_literals;

namespace {

// An answer the test hands out when it likes: a wait no token can stop, as an HTTP reply is.
struct Gate {
    // wait moves the future out, so each Gate serves a single waiter. The test settles it through
    // promise.
    explicit Gate(Scheduler& s) {
        auto [f, p] = makePromise<int>(s);
        future = std::make_unique<Future<int>>(std::move(f));
        promise = std::make_unique<Promise<int>>(std::move(p));
    }
    Task<int> wait() { co_return co_await std::move(*future); }
    std::unique_ptr<Future<int>> future;
    std::unique_ptr<Promise<int>> promise;
};

// Adds an extra coroutine frame between waitThenWrite and the Gate. The resumed inner frame must
// then stop before the outer frame's code runs.
Task<int> viaHelper(Gate& gate) {
    auto waiting = gate.wait();
    co_return co_await std::move(waiting);
}

// An owner as screens and stores are: members its tasks write after every wait, and the scope
// as its last member. Its destructor poisons the members so a late write is visible even
// without a sanitizer; `log` outlives it.
class Owner {
public:
    Owner(ManualScheduler& s, std::vector<std::string>& log) : scheduler_(s), log_(log) {}
    ~Owner() { log_.push_back("destroyed"); }

    // spawn ties the task to the scope. Its failures go to the handler given to tasks_, and
    // destroying the scope cancels it.
    void startSleeping() { tasks_.spawn(sleepThenWrite()); }
    void startWaiting(Gate& gate) { tasks_.spawn(waitThenWrite(gate)); }
    // A task handed out to a caller, as a store's load() is.
    Task<int> load(Gate& gate) { return tasks_.bind(loadSteps(gate)); }
    void startFailing(std::string message) { tasks_.spawn(failAfter(std::move(message))); }
    TaskScope& tasks() { return tasks_; }

private:
    Task<void> sleepThenWrite() {
        // Passing the scope's token lets destruction or cancelAll end this sleep at once,
        // releasing its timer, instead of waiting out the 5000ms.
        auto sleeping = sleepFor(scheduler_, 5000ms, tasks_.token());
        co_await std::move(sleeping);
        log_.push_back("slept");
    }
    Task<void> waitThenWrite(Gate& gate) {
        auto waiting = viaHelper(gate); // nested: the helper's frame resumes first
        const int value = co_await std::move(waiting);
        log_.push_back("got " + std::to_string(value));
    }
    Task<int> loadSteps(Gate& gate) {
        auto waiting = gate.wait();
        const int value = co_await std::move(waiting);
        log_.push_back("loaded " + std::to_string(value));
        co_return value;
    }
    Task<void> failAfter(std::string message) {
        // No token is passed, so this sleep can only finish. The failure after it is what reaches
        // the scope's handler.
        auto sleeping = sleepFor(scheduler_, 10ms);
        co_await std::move(sleeping);
        throw std::runtime_error(message);
    }

    ManualScheduler& scheduler_;
    std::vector<std::string>& log_;
    // Receives failures of spawned tasks, described as text. The tests show that Cancelled never
    // reaches it.
    TaskScope tasks_{
        [this](std::exception_ptr e) { log_.push_back("failed: " + describeException(e)); }};
};

} // namespace

// The sleep is due at 5000ms. The owner goes at 1000ms, and advancing another 10000ms would pass
// the deadline if the timer still existed. Only the destructor writes to the log.
TEST(TaskScope, DestructionCancelsWaitsThatTakeTheToken) {
    ManualScheduler s;
    std::vector<std::string> log;
    auto owner = std::make_unique<Owner>(s, log);
    owner->startSleeping();
    s.advance(1000ms);
    owner.reset();
    s.runUntilIdle();
    EXPECT_EQ(s.pendingCount(), 0u); // the sleep ended at once, its timer with it
    s.advance(10000ms);
    EXPECT_EQ(log, std::vector<std::string>{"destroyed"});
}

// The Gate ignores tokens, so the reply still resolves after the owner is gone. The test expects
// neither "got" to be logged nor any owner member to be touched.
TEST(TaskScope, AResumeAfterTheOwnerIsGoneNeverRunsItsCode) {
    ManualScheduler s;
    std::vector<std::string> log;
    Gate gate(s);
    auto owner = std::make_unique<Owner>(s, log);
    owner->startWaiting(gate);
    owner.reset();
    gate.promise->resolve(7); // the reply arrives after the screen went
    s.runUntilIdle();
    EXPECT_EQ(log, std::vector<std::string>{"destroyed"});

    // The same owner kept alive does get the answer.
    Gate second(s);
    // The same path with the owner alive shows that the earlier silence comes from destruction and
    // not from the Gate.
    Owner kept(s, log);
    kept.startWaiting(second);
    second.promise->resolve(8);
    s.runUntilIdle();
    EXPECT_EQ(log.back(), "got 8");
}

// In the first block the owner goes before the reply arrives. seen stays empty: no value, no
// failure, and no call to the spawn handler, because Cancelled passes through attempt and spawn
// does not report it. In the second block the task never starts. blockOn throws Cancelled, and
// "loaded" is never logged.
TEST(TaskScope, HandedOutTaskEndsWithCancelledAndNeverStartsLate) {
    ManualScheduler s;
    std::vector<std::string> log;
    {
        Gate gate(s);
        auto owner = std::make_unique<Owner>(s, log);
        auto loading = owner->load(gate);
        auto outcome = attempt(std::move(loading));
        std::optional<std::string> seen;
        spawn(
            [](Task<Outcome<int>> t, std::optional<std::string>& out) -> Task<void> {
                auto result = co_await std::move(t);
                out = result ? "value" : "failure";
            }(std::move(outcome), seen),
            [&](std::exception_ptr) { seen = "error"; });
        owner.reset();
        gate.promise->resolve(1);
        s.runUntilIdle();
        // Cancelled passes through attempt and is not reported as a failure of the caller.
        EXPECT_FALSE(seen);
    }
    {
        Gate gate(s);
        auto owner = std::make_unique<Owner>(s, log);
        auto loading = owner->load(gate);
        owner.reset();
        EXPECT_THROW(blockOn(s, std::move(loading)), Cancelled);
    }
    EXPECT_EQ(log, (std::vector<std::string>{"destroyed", "destroyed"}));
}

// The task belongs to the store's scope, and the store stays alive. Destroying the screen drops
// only the awaiting wrapper: loading still logs "loaded 3", but "screen saw" never appears.
TEST(TaskScope, AStoreTaskFinishesItsWorkWhenTheScreenAwaitingItGoes) {
    ManualScheduler s;
    std::vector<std::string> log;
    Gate gate(s);
    Owner store(s, log);
    auto screen = std::make_unique<Owner>(s, log);
    auto loading = store.load(gate);
    screen->tasks().spawn([](Task<int> t, std::vector<std::string>& out) -> Task<void> {
        const int v = co_await std::move(t);
        out.push_back("screen saw " + std::to_string(v));
    }(std::move(loading), log));
    screen.reset();
    gate.promise->resolve(3);
    s.runUntilIdle();
    EXPECT_EQ(log, (std::vector<std::string>{"destroyed", "loaded 3"}));
}

// The task throws after its 10ms sleep, and the handler logs the exception's message.
TEST(TaskScope, FailuresReachTheHandlerButCancellationDoesNot) {
    ManualScheduler s;
    std::vector<std::string> log;
    Owner owner(s, log);
    owner.startFailing("HTTP 502");
    s.advance(10ms);
    EXPECT_EQ(log, std::vector<std::string>{"failed: HTTP 502"});

    log.clear();
    owner.startSleeping();
    // Cancels the pending sleep. Cancellation is not a failure, so nothing is logged even after
    // the clock passes its deadline.
    owner.tasks().cancelAll();
    s.advance(10000ms);
    EXPECT_TRUE(log.empty());
    // The scope stays usable after cancelAll.
    owner.startSleeping();
    s.advance(5000ms);
    EXPECT_EQ(log, std::vector<std::string>{"slept"});
}

// While the scope lives, guarded calls pass through: the posted one adds 1 and later(10) adds 10,
// giving 11. After reset both the posted call and later(10) do nothing, so calls stays 11.
TEST(TaskScope, GuardedCallbacksDoNothingOnceTheScopeIsGone) {
    ManualScheduler s;
    int calls = 0;
    auto scope = std::make_unique<TaskScope>();
    s.post(scope->guard([&] { ++calls; }));
    auto later = scope->guard([&](int by) { calls += by; });
    s.runUntilIdle();
    later(10);
    EXPECT_EQ(calls, 11);
    s.post(scope->guard([&] { ++calls; }));
    scope.reset();
    s.runUntilIdle();
    later(10);
    EXPECT_EQ(calls, 11);
}

// describe gives the exception's message. Cancelled is rethrown rather than wrapped, so callers
// see cancellation unchanged.
TEST(Attempt, GivesTheValueOrTheFailureAndLetsCancelledPass) {
    ManualScheduler s;
    auto ok = blockOn(s, attempt([]() -> Task<int> { co_return 4; }()));
    ASSERT_TRUE(ok);
    EXPECT_EQ(*ok, 4);
    auto bad = blockOn(s, attempt([]() -> Task<void> {
                           throw std::runtime_error("kapot");
                           co_return;
                       }()));
    EXPECT_FALSE(bad);
    EXPECT_EQ(bad.describe(), "kapot");
    EXPECT_THROW(blockOn(s, attempt([]() -> Task<void> {
                             throw Cancelled{};
                             co_return;
                         }())),
                 Cancelled);
}
