/*
 * Queues callbacks in a map ordered by (due time, scheduling sequence) and runs them only when the
 * test calls runUntilIdle, advance or runNext. Each callback is taken out of the queue before it
 * fires, so it may schedule or cancel other work. The clock never moves backwards except through
 * setNow.
 */
#include "core/manual_scheduler.hpp"

namespace parvel::core {

ManualScheduler::ManualScheduler(Instant start) : now_(start) {}

void ManualScheduler::post(std::function<void()> fn) { after(Millis{0}, std::move(fn)); }

TimerHandle ManualScheduler::after(Millis delay, std::function<void()> fn) {
    auto state = std::make_shared<detail::TimerState>();
    state->callback = std::move(fn);
    // A negative delay is clamped to now. The sequence number orders callbacks that share a due
    // time in the order they were scheduled.
    const Key key{now_ + std::max(delay, Millis{0}), sequence_++};
    queue_.emplace(key, state);
    // Releasing the handle before the timer fires erases exactly this entry from the queue, so the
    // callback never runs.
    state->release = [this, key] { queue_.erase(key); };
    return TimerHandle{state};
}

bool ManualScheduler::runOneDueBy(Instant limit) {
    if (queue_.empty() || queue_.begin()->first.first > limit) return false;
    auto node = queue_.extract(queue_.begin());
    // A callback that is already overdue runs without moving the clock back.
    if (node.key().first > now_) now_ = node.key().first;
    // Once extracted, the entry is gone from the queue, so the release hook is cleared; releasing
    // the handle later must not erase a key that may belong to nothing.
    node.mapped()->release = nullptr;
    node.mapped()->fire();
    return true;
}

std::size_t ManualScheduler::runUntilIdle() {
    std::size_t count = 0;
    while (runOneDueBy(now_)) ++count;
    return count;
}

void ManualScheduler::advance(Millis by) {
    // For example, with now at 0, callbacks due at 10 and 30, and advance(20): the first runs with
    // now at 10, the second stays queued, and now ends at 20.
    const Instant target = now_ + std::max(by, Millis{0});
    while (runOneDueBy(target)) {
    }
    now_ = target;
}

bool ManualScheduler::runNext() {
    if (queue_.empty()) return false;
    now_ = std::max(now_, queue_.begin()->first.first);
    runUntilIdle();
    return true;
}

} // namespace parvel::core
