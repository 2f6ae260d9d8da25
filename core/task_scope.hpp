#pragma once
// The one lifetime idiom for objects that run tasks (screens, stores, the engine, servers).
//
// An object whose tasks touch its members owns a TaskScope, declared as its LAST member so it is
// destroyed first. Destroying the scope cancels its token; from then on every task the object
// started (spawn) or handed out (bind) ends with Cancelled at its next resumption, before any of
// the object's code runs again. No `alive` flags, no `catch (const Cancelled&) { throw; }`:
// catch failures with `attempt` (core/attempt.hpp) or let them reach the scope's handler.
//
//     class ThreadList {
//         core::Task<void> reload();        // touches members after each co_await
//         core::TaskScope tasks_;           // last member
//     };
//     tasks_.spawn(reload());               // started now, stopped when the list goes
//     core::Task<void> Store::load() { return tasks_.bind(loadSteps()); }   // handed out
//
// What it does not do: it does not abort the wait itself (an HTTP request still runs to its
// end and is then dropped); pass token() to waits that can stop early, such as sleepFor.
// Code that runs synchronously after a call that may destroy the owner must still return.

#include "core/cancellation.hpp"
#include "core/task.hpp"

#include <utility>

namespace parvel::core {

namespace detail {
template <typename T> Task<T> runBound(CancellationToken token, Task<T> inner) {
    token.throwIfCancelled(); // a task handed out never starts after its owner is gone
    co_return co_await std::move(inner);
}
} // namespace detail

class TaskScope {
public:
    // Failures of spawned tasks (never Cancelled) go to `onFailure`, or to the log when empty.
    explicit TaskScope(ErrorHandler onFailure = {}) : onFailure_(std::move(onFailure)) {}
    ~TaskScope() { source_.cancel(); }
    TaskScope(const TaskScope&) = delete;
    TaskScope& operator=(const TaskScope&) = delete;

    // Starts `task` now (inline up to its first suspension), owned by this scope.
    void spawn(Task<void> task) { spawn(std::move(task), onFailure_); }
    // The same with its own failure handler; it is never called once the scope is gone.
    void spawn(Task<void> task, ErrorHandler onFailure);

    // `task` bound to this scope, for a task the owner hands to a caller: it never starts after
    // the owner is gone, and ends with Cancelled at its first resumption after that.
    template <typename T> Task<T> bind(Task<T> task) const {
        auto token = source_.token();
        return detail::runBound<T>(token, std::move(task)).boundTo(token);
    }

    // Wraps a plain callback (posted work, a timer, a listener) so it does nothing once the
    // scope is gone or cancelled.
    template <typename Fn> auto guard(Fn fn) const {
        return [token = source_.token(), fn = std::move(fn)](auto&&... args) mutable {
            if (!token.isCancelled())
                fn(std::forward<decltype(args)>(args)...);
        };
    }

    // Observes this scope: for waits that can stop early (sleepFor, a retry loop).
    CancellationToken token() const { return source_.token(); }
    bool cancelled() const { return source_.isCancelled(); }

    // Stops everything started so far; tasks started afterwards run normally (a screen that
    // restarts its loading, a sign-out that ends the previous user's work).
    void cancelAll() {
        source_.cancel();
        source_ = CancellationSource{};
    }

private:
    CancellationSource source_;
    ErrorHandler onFailure_;
};

inline void TaskScope::spawn(Task<void> task, ErrorHandler onFailure) {
    auto token = source_.token();
    core::spawn(detail::runBound<void>(token, std::move(task)).boundTo(token),
                [token, onFailure = std::move(onFailure)](std::exception_ptr error) {
                    if (token.isCancelled())
                        return; // the owner went while the failure unwound
                    if (onFailure)
                        onFailure(error);
                    else
                        logTaskFailure(error);
                });
}

} // namespace parvel::core
