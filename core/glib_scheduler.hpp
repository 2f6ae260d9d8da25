#pragma once
// The production scheduler: callbacks run on a GLib main context (the default one unless given).

#include "core/scheduler.hpp"

typedef struct _GMainContext GMainContext;

namespace parvel::core {

class GlibScheduler final : public Scheduler {
public:
    explicit GlibScheduler(GMainContext* context = nullptr);
    ~GlibScheduler() override;
    GlibScheduler(const GlibScheduler&) = delete;
    GlibScheduler& operator=(const GlibScheduler&) = delete;

    Instant now() const override;
    void post(std::function<void()> fn) override;
    TimerHandle after(Millis delay, std::function<void()> fn) override;

    GMainContext* context() const { return context_; }

    // Moves what now() answers by `by` from here on; timers keep their own (monotonic) time.
    // Only for browser tests that need the wall clock to pass a moment (`--test-clock`).
    void shiftClock(Millis by) { shift_ += by; }

    // Runs one iteration of the context, blocking until something is ready when asked to.
    void iterate(bool mayBlock);

private:
    GMainContext* context_;
    Millis shift_{0};
};

} // namespace parvel::core
