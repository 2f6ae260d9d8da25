/*
 * Runs Scheduler callbacks on a GLib main context, the default one unless another is given. post()
 * queues a one-shot idle source at default priority, and after() queues a one-shot timeout source.
 * Each source owns a heap record (PostedCall or TimerRef) that GLib frees through the destroy
 * notify. A timer's detail::TimerState is shared by its source and the returned TimerHandle; the
 * state's release closure destroys the source, and fireTimer clears that closure before it runs
 * the callback. iterate() drives the context.
 */
#include "core/glib_scheduler.hpp"

#include <glib.h>

#include <limits>

namespace parvel::core {
namespace {

struct PostedCall {
    std::function<void()> fn;
};

// Returning G_SOURCE_REMOVE means each posted call runs once, after which GLib calls deletePosted
// on the record.
gboolean runPosted(gpointer data) {
    auto* call = static_cast<PostedCall*>(data);
    call->fn();
    return G_SOURCE_REMOVE;
}

void deletePosted(gpointer data) {
    delete static_cast<PostedCall*>(data);
}

// The GSource keeps the timer state alive until it is dispatched or destroyed.
struct TimerRef {
    std::shared_ptr<detail::TimerState> state;
    GSource* source;
};

gboolean fireTimer(gpointer data) {
    auto* ref = static_cast<TimerRef*>(data);
    auto state = ref->state;
    // The source is finishing anyway: drop our reference (GLib holds its own while dispatching)
    // instead of destroying it from inside its own callback.
    state->release = nullptr;
    // after() keeps the creation reference for release to drop. Because release was just cleared,
    // that reference is dropped here instead.
    g_source_unref(ref->source);
    state->fire();
    return G_SOURCE_REMOVE;
}

void deleteTimerRef(gpointer data) {
    delete static_cast<TimerRef*>(data);
}

} // namespace

GlibScheduler::GlibScheduler(GMainContext* context)
    : context_(g_main_context_ref(context ? context : g_main_context_default())) {}

GlibScheduler::~GlibScheduler() {
    g_main_context_unref(context_);
}

Instant GlibScheduler::now() const {
    // Wall-clock time cut to milliseconds plus the test shift. The shift has no effect on timers,
    // which GLib measures on its own clock.
    return std::chrono::time_point_cast<Millis>(std::chrono::system_clock::now()) + shift_;
}

void GlibScheduler::post(std::function<void()> fn) {
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(source, runPosted, new PostedCall{std::move(fn)}, deletePosted);
    g_source_attach(source, context_); // thread-safe and wakes the context
    g_source_unref(source);
}

TimerHandle GlibScheduler::after(Millis delay, std::function<void()> fn) {
    auto state = std::make_shared<detail::TimerState>();
    state->callback = std::move(fn);
    // A negative delay becomes 0 and so fires on the next iteration. A delay beyond guint's range
    // is clamped to guint's maximum.
    const auto ms = std::max<Millis::rep>(0, delay.count());
    const auto interval =
        static_cast<guint>(std::min<Millis::rep>(ms, std::numeric_limits<guint>::max()));
    GSource* source = g_timeout_source_new(interval);
    g_source_set_callback(source, fireTimer, new TimerRef{state, source}, deleteTimerRef);
    g_source_attach(source, context_);
    state->release = [source] {
        g_source_destroy(source);
        g_source_unref(source);
    };
    return TimerHandle{state};
}

void GlibScheduler::iterate(bool mayBlock) {
    g_main_context_iteration(context_, mayBlock);
}

} // namespace parvel::core
