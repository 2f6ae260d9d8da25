#pragma once
// A scheduler with a virtual clock for tests: nothing runs until the test says so, and time
// moves only by advance(), so periods of seconds or minutes are tested exactly and instantly.

#include "core/scheduler.hpp"

#include <cstdint>
#include <map>
#include <utility>

namespace parvel::core {

class ManualScheduler final : public Scheduler {
public:
    explicit ManualScheduler(Instant start = instantFromEpochMillis(1'765'800'000'000));

    Instant now() const override { return now_; }
    void post(std::function<void()> fn) override;
    TimerHandle after(Millis delay, std::function<void()> fn) override;

    // Runs everything due at the current moment, including work that it queues in turn.
    // Returns how many callbacks ran.
    std::size_t runUntilIdle();
    // Moves the clock forward by `by`, running every callback that falls due on the way at its
    // own moment, in order of due time and then of scheduling.
    void advance(Millis by);
    // Moves to the next due callback and runs it with everything due at that moment.
    bool runNext();

    std::size_t pendingCount() const { return queue_.size(); }
    void setNow(Instant t) { now_ = t; }

private:
    using Key = std::pair<Instant, std::uint64_t>;
    bool runOneDueBy(Instant limit);

    Instant now_;
    std::uint64_t sequence_ = 0;
    std::map<Key, std::shared_ptr<detail::TimerState>> queue_;
};

} // namespace parvel::core
