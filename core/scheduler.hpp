#pragma once
// The one event loop every subsystem runs on. Core code never calls GLib timers directly: it
// asks a Scheduler, so tests can swap in the ManualScheduler and advance virtual time.

#include "core/time.hpp"

#include <functional>
#include <memory>

namespace parvel::core {

namespace detail {
struct TimerState;
}

// Refers to one scheduled callback. Copying shares it; dropping the handle does not cancel it
// (use ScopedTimer for that). Cancelling after the callback ran, or twice, does nothing.
class TimerHandle {
public:
    TimerHandle() = default;
    explicit TimerHandle(std::shared_ptr<detail::TimerState> state) : state_(std::move(state)) {}

    void cancel();
    // True while the callback is still due: not yet run and not cancelled.
    bool pending() const;

private:
    std::shared_ptr<detail::TimerState> state_;
};

// A timer owned by an object: replaced or destroyed, it cancels what it held.
class ScopedTimer {
public:
    ScopedTimer() = default;
    ScopedTimer(TimerHandle handle) : handle_(std::move(handle)) {} // NOLINT: implicit on purpose
    ScopedTimer(const ScopedTimer&) = delete;
    ScopedTimer& operator=(const ScopedTimer&) = delete;
    ScopedTimer(ScopedTimer&&) = default;
    ScopedTimer& operator=(ScopedTimer&& other) noexcept;
    ScopedTimer& operator=(TimerHandle handle);
    ~ScopedTimer() { handle_.cancel(); }

    void cancel() { handle_.cancel(); }
    bool pending() const { return handle_.pending(); }

private:
    TimerHandle handle_;
};

class Scheduler {
public:
    virtual ~Scheduler() = default;

    // The current wall-clock moment (virtual in tests).
    virtual Instant now() const = 0;
    // Runs fn on the loop soon, after what is already queued; never runs it inline.
    // Safe to call from a worker thread in production.
    virtual void post(std::function<void()> fn) = 0;
    // Runs fn on the loop once `delay` has passed. A negative delay counts as zero.
    virtual TimerHandle after(Millis delay, std::function<void()> fn) = 0;
};

namespace detail {
// Shared by the handle and the scheduler that will run the callback.
struct TimerState {
    std::function<void()> callback;
    std::function<void()> release; // frees the scheduler's resources for this timer
    bool done = false;

    // Runs the callback once, unless cancelled; returns whether it ran.
    bool fire();
};
} // namespace detail

} // namespace parvel::core
