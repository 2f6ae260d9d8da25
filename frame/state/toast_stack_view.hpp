#pragma once
// The toast stack at the bottom of the window: its HTML, and the object that keeps it moving on
// one engine (redraws every 100 ms while a toast lives, none while the stack is empty).

#include "core/scheduler.hpp"
#include "frame/engine/engine.hpp"
#include "frame/engine/region.hpp"
#include "frame/state/toast_store.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace parvel::frame {

inline constexpr std::string_view kToastRegion = "toasts";
inline constexpr std::string_view kToastUndoCommand = "toast.undo";
inline constexpr core::Millis kToastRedrawInterval{100};

// The stack as it stands at `now`: per toast the message (a countdown where the message says
// "over <n> s"), the progress bar through --toast-progress, and the undo button when it has one.
std::string toastStackHtml(const std::vector<Toast>& toasts, core::Instant now);

class ToastStackView {
public:
    // Registers the undo command on `engine` and redraws it while toasts live. Both must
    // outlive the view.
    ToastStackView(ToastStore& store, Engine& engine);
    ~ToastStackView();
    ToastStackView(const ToastStackView&) = delete;
    ToastStackView& operator=(const ToastStackView&) = delete;

    // Adds the region "toasts" (always present, empty when idle, so the layout stays put).
    void render(RegionWriter& out) const;

private:
    void keepRedrawing();

    ToastStore& store_;
    Engine& engine_;
    core::ScopedTimer tick_;
    core::Subscription subscription_;
};

} // namespace parvel::frame
