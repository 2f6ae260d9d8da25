/*
 * Runs Task<void> coroutines from plain code. spawn starts a task in a self-freeing Detached frame
 * that sends failures to a handler or the log. sleepFor joins a scheduler timer and a cancel token
 * into one promise. whenAll starts every task in such a frame; each frame counts down a shared
 * counter, and the last one resolves a single promise.
 */
#include "core/task.hpp"

#include "core/log.hpp"
#include "core/text.hpp"

namespace parvel::core {
namespace {

detail::Detached runDetached(Task<void> task, ErrorHandler onError) {
    try {
        co_await std::move(task);
    } catch (const Cancelled&) {
        // Whoever cancelled expects the task to stop; nothing to report.
    } catch (...) {
        if (onError)
            onError(std::current_exception());
        else
            logTaskFailure(std::current_exception());
    }
}

detail::Detached runVoidInto(Task<void> task, std::shared_ptr<std::exception_ptr> error,
                             std::function<void()> done) {
    try {
        co_await std::move(task);
    } catch (...) {
        // Only the first failure is kept, so whenAll rethrows exactly one of them.
        if (!*error)
            *error = std::current_exception();
    }
    // Reached on success and on failure alike, so the count in whenAll always gets to zero.
    done();
}

} // namespace

void logTaskFailure(std::exception_ptr error) {
    logError("Taak mislukt: " + describeException(error));
}

void spawn(Task<void> task, ErrorHandler onError) {
    runDetached(std::move(task), std::move(onError));
}

Task<void> sleepFor(Scheduler& scheduler, Millis delay, CancellationToken token) {
    token.throwIfCancelled();
    auto [future, promise] = makePromise<void>(scheduler);
    ScopedTimer timer = scheduler.after(delay, [promise]() mutable { promise.resolve(); });
    // A settled promise keeps its first outcome, so a cancel that comes after the timer has fired
    // does nothing.
    auto registration = token.onCancel([promise]() mutable { promise.fail(Cancelled{}); });
    co_await std::move(future);
}

Task<void> whenAll(Scheduler& scheduler, std::vector<Task<void>> tasks) {
    auto [future, promise] = makePromise<void>(scheduler);
    auto error = std::make_shared<std::exception_ptr>();
    auto remaining = std::make_shared<std::size_t>(tasks.size());
    // With no tasks the counter never drops, so the promise is resolved here; otherwise the await
    // below would never end.
    if (tasks.empty())
        promise.resolve();
    for (auto& task : tasks) {
        runVoidInto(std::move(task), error, [remaining, promise]() mutable {
            if (--*remaining == 0)
                promise.resolve();
        });
    }
    co_await std::move(future);
    if (*error)
        std::rethrow_exception(*error);
}

} // namespace parvel::core
