#pragma once
// Short notices at the bottom of the window. Any part of the interface pushes a message with a
// life time and an optional undo; each toast removes itself when its time is up.

#include "core/scheduler.hpp"
#include "core/subscription.hpp"
#include "frame/locale/text_key.hpp"

#include <functional>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace parvel::frame {

// The tables hold no key for it, so English users see it in Dutch too.
inline constexpr std::string_view kDefaultUndoLabel = dutch("Ongedaan maken").text;

// What a caller pushes: the store adds the id and the creation time.
struct ToastRequest {
    std::string message;
    core::Millis durationMs{0};             // life time; negative counts as zero
    std::function<void()> undo;             // empty: no button
    std::optional<std::string> actionLabel; // the button's text; "Ongedaan maken" when absent
};

struct Toast {
    std::string id; // "toast-" + creation time in ms + "-" + six base-36 characters
    std::string message;
    core::Millis durationMs{0};
    core::Instant createdAt;
    std::function<void()> undo;
    std::optional<std::string> actionLabel;

    std::string_view buttonLabel() const {
        return actionLabel ? std::string_view(*actionLabel) : kDefaultUndoLabel;
    }
};

class ToastStore {
public:
    // `scheduler` dates the toasts and runs their timers; it must outlive the store.
    explicit ToastStore(core::Scheduler& scheduler);
    ToastStore(const ToastStore&) = delete;
    ToastStore& operator=(const ToastStore&) = delete;

    // The live toasts in the order they were pushed.
    const std::vector<Toast>& toasts() const { return toasts_; }

    // Appends the toast and returns its id; it is removed once `durationMs` has passed.
    std::string push(ToastRequest request);
    // Removes the toast at once; an unknown id (already gone) does nothing.
    void dismiss(std::string_view id);
    // Runs the toast's undo, then dismisses it. Does nothing for a toast that is gone, so a
    // late click can never undo twice.
    void runUndo(std::string_view id);

    using Listener = std::function<void(const std::vector<Toast>&)>;
    core::Subscription subscribe(Listener listener) {
        return subscribers_.subscribe(std::move(listener));
    }

private:
    std::string newId(core::Instant createdAt);

    core::Scheduler& scheduler_;
    std::mt19937 random_;
    std::vector<Toast> toasts_;
    std::map<std::string, core::ScopedTimer, std::less<>> expiry_;
    core::Subscribers<const std::vector<Toast>&> subscribers_;
};

} // namespace parvel::frame
