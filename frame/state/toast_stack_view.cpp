/*
 * Renders the toast list as HTML at a given instant and keeps one engine redrawing while toasts
 * exist. Each toast's progress and remaining seconds come from its creation time and duration. A
 * message that mentions a wait in seconds gets a live countdown and a ring. ToastStackView
 * subscribes to the store, answers the undo command through ToastStore::runUndo, and runs a chain
 * of timers that invalidates the engine until the store is empty.
 */
#include "frame/state/toast_stack_view.hpp"

#include "core/html_builder.hpp"
#include "core/regex.hpp"

#include <algorithm>
#include <cstdio>

namespace parvel::frame {
namespace {

// The circumference of the countdown ring (radius 14): 2π·14.
constexpr double kRingLength = 87.96;
// A toast shorter than this gets no countdown, even when its message mentions seconds.
constexpr core::Millis kMinCountdownDuration{1000};

const core::Regex& countdownPattern() {
    // Matches "over 12s" or "over 12 s" in any case. The \b on both ends keeps it out of longer
    // words.
    static const core::Regex pattern(R"(\bover\s+(\d+)\s*s\b)", core::RegexFlag::CaseInsensitive);
    return pattern;
}

std::string decimals3(double value) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.3f", value);
    return buffer;
}

struct ToastTiming {
    double progress = 1; // 0 to 1
    long long secondsLeft = 0;
};

ToastTiming timingAt(const Toast& toast, core::Instant now) {
    // Clamped at zero, so a toast dated after `now` reads as just started.
    auto elapsed = std::max(now - toast.createdAt, core::Millis{0});
    auto remaining = std::max(toast.durationMs - elapsed, core::Millis{0});
    ToastTiming t;
    // A zero duration leaves progress at 1 instead of dividing by zero.
    if (toast.durationMs.count() > 0) {
        t.progress = std::min(1.0, static_cast<double>(elapsed.count()) /
                                       static_cast<double>(toast.durationMs.count()));
    }
    // Rounds up, so 4200 ms left shows 5, and 0 appears only when nothing remains.
    t.secondsLeft = (remaining.count() + 999) / 1000;
    return t;
}

void renderRing(core::HtmlBuilder& b, const ToastTiming& t) {
    b.open("span", {{"class", "toast-ring"}, {"aria-hidden", "true"}});
    b.open("svg",
           {{"class", "toast-ring-svg"}, {"viewBox", "0 0 36 36"}, {"width", 36}, {"height", 36}});
    b.element("circle", {{"class", "toast-ring-track"}, {"cx", 18}, {"cy", 18}, {"r", 14}}, "");
    // The visible arc shrinks as progress grows. At progress 0.25 the dash offset is 0.75 × 87.96
    // = 65.970.
    b.element("circle",
              {{"class", "toast-ring-value"},
               {"cx", 18},
               {"cy", 18},
               {"r", 14},
               {"stroke-dasharray", decimals3(kRingLength)},
               {"stroke-dashoffset", decimals3((1 - t.progress) * kRingLength)}},
              "");
    b.close("svg");
    b.element("span", {{"class", "toast-ring-seconds"}}, std::to_string(t.secondsLeft));
    b.close("span");
}

void renderToast(core::HtmlBuilder& b, const Toast& toast, core::Instant now) {
    auto timing = timingAt(toast, now);
    std::string message = toast.message;
    // Tested on the stored message rather than the rewritten one, so every render starts again
    // from the original text.
    bool countdown =
        toast.durationMs >= kMinCountdownDuration && countdownPattern().test(toast.message);
    if (countdown) {
        // The whole match is replaced with the current seconds, so "over 12 s" becomes "over 7s".
        message = countdownPattern().replace(
            toast.message, "over " + std::to_string(timing.secondsLeft) + "s", false);
    }
    b.open("div", {{"class", countdown ? "toast toast-countdown" : "toast"},
                   {"id", toast.id},
                   {"role", "status"},
                   {"style", "--toast-progress: " + decimals3(timing.progress)}});
    if (countdown)
        renderRing(b, timing);
    b.element("span", {{"class", "toast-message"}}, message);
    if (toast.undo) {
        // data-arg carries the toast id, and the undo command hands it to ToastStore::runUndo.
        b.element("button",
                  {{"type", "button"},
                   {"class", "k-button k-button-ghost toast-action"},
                   {"data-cmd", kToastUndoCommand},
                   {"data-arg", toast.id}},
                  toast.buttonLabel());
    }
    b.element("span", {{"class", "toast-bar"}, {"aria-hidden", "true"}}, "");
    b.close("div");
}

} // namespace

void toastStack(core::HtmlBuilder& b, const std::vector<Toast>& toasts, core::Instant now) {
    b.open("div", {{"class", "toast-stack"}, {"aria-live", "polite"}});
    for (const auto& toast : toasts)
        renderToast(b, toast, now);
    b.close("div");
}

std::string toastStackHtml(const std::vector<Toast>& toasts, core::Instant now) {
    core::HtmlBuilder b(256 + 512 * toasts.size());
    toastStack(b, toasts, now);
    return b.take();
}

ToastStackView::ToastStackView(ToastStore& store, Engine& engine)
    : store_(store), engine_(engine),
      undo_(engine, {.name = kToastUndoCommand},
            [this](const Event& event) { store_.runUndo(event.arg); }) {
    // Every store change redraws the view and restarts the tick chain if it had stopped.
    subscription_ = store_.subscribe([this](const std::vector<Toast>&) {
        engine_.invalidate();
        keepRedrawing();
    });
    // Starts the chain for toasts that already exist when the view is made.
    keepRedrawing();
}

// A late click after the view is gone finds no handler: undo_ took it along.
ToastStackView::~ToastStackView() = default;

void ToastStackView::render(Canvas& out) const {
    // `now` is read from the engine's scheduler on each render, which is what moves the countdown
    // and the bar between ticks.
    toastStack(out, store_.toasts(), engine_.scheduler().now());
}

// The countdown and the progress bar move with time alone, so nothing else would redraw them.
void ToastStackView::keepRedrawing() {
    if (store_.toasts().empty()) {
        tick_.cancel();
        return;
    }
    // A tick that is already pending is kept, because the chain reschedules itself from inside its
    // own callback.
    if (tick_.pending())
        return;
    tick_ = engine_.scheduler().after(kToastRedrawInterval, [this] {
        engine_.invalidate();
        keepRedrawing();
    });
}

} // namespace parvel::frame
