#pragma once
// The toast stack at the bottom of the window: its HTML, and the object that keeps it moving on
// one engine (redraws every 100 ms while a toast lives, none while the stack is empty).

#include "core/scheduler.hpp"
#include "frame/engine/engine.hpp"
#include "frame/engine/view.hpp"
#include "frame/kit/command.hpp"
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
void toastStack(core::HtmlBuilder& out, const std::vector<Toast>& toasts, core::Instant now);
std::string toastStackHtml(const std::vector<Toast>& toasts, core::Instant now);

class ToastStackView final : public View {
public:
    // Answers the undo command on `engine` and redraws it while toasts live. Both must outlive
    // the view; the undo command goes with it.
    ToastStackView(ToastStore& store, Engine& engine);
    ~ToastStackView() override;
    ToastStackView(const ToastStackView&) = delete;
    ToastStackView& operator=(const ToastStackView&) = delete;

    // The stack; drawn as the region "toasts", always present (empty when idle) so the layout
    // stays put.
    void render(Canvas& out) const override;

private:
    void keepRedrawing();

    ToastStore& store_;
    Engine& engine_;
    kit::Command undo_;
    core::ScopedTimer tick_;
    core::Subscription subscription_;
};

} // namespace parvel::frame
