#pragma once
// The edge where a user's action meets its failures. A screen or store owns one ActionRunner
// and starts each action through it: a failure is logged and shown in Dutch (the failure's own
// message when it is meant for the user, else the action's fallback), as a toast or handed to
// the screen for an in-screen message. Actions end with their owner (a TaskScope inside);
// nothing is shown for an owner that is gone, and cancellation is never shown.
//
//     actions_.run(saveLabel(name), {"Label opslaan mislukt", core::Millis{5200}});
//     actions_.run(signIn(form), {"Er ging iets mis. Probeer het opnieuw."},
//                  [this](std::string message) { error_ = std::move(message); });

#include "core/task.hpp"
#include "core/task_scope.hpp"
#include "frame/state/toast_store.hpp"

#include <functional>
#include <string>

namespace parvel::frame {

struct ActionFailure {
    ActionFailure(std::string fallbackText, core::Millis toastDuration = core::Millis{5200},
                  std::string logName = {})
        : fallback(std::move(fallbackText)), toastMs(toastDuration), logLabel(std::move(logName)) {}

    // Shown when the failure carries no message meant for the user (network, parse, bug).
    std::string fallback;
    // How long the toast stays.
    core::Millis toastMs;
    // The log line starts with this ("archiveren faalde: …"); the fallback when empty.
    std::string logLabel;
};

class ActionRunner {
public:
    // `toasts` must outlive the runner.
    explicit ActionRunner(ToastStore& toasts) : toasts_(toasts) {}
    ActionRunner(const ActionRunner&) = delete;
    ActionRunner& operator=(const ActionRunner&) = delete;

    // Starts `action` now; a failure becomes a toast.
    void run(core::Task<void> action, ActionFailure failure);
    // Starts `action` now; a failure's text goes to `showMessage` (an in-screen message),
    // which is never called once the runner is gone.
    void run(core::Task<void> action, ActionFailure failure,
             std::function<void(std::string)> showMessage);

    // Ends every action started so far (a screen that resets its form).
    void cancelAll() { tasks_.cancelAll(); }

private:
    ToastStore& toasts_;
    core::TaskScope tasks_; // last
};

} // namespace parvel::frame
