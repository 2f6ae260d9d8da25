/*
 * Starts each action on the runner's task scope and turns its failure into a warning in the log
 * and a text for the user. The text goes to the toast store or to the screen's callback. Both
 * overloads log first, then take the text from friendlyErrorMessage with the failure's fallback.
 */
#include "frame/state/action_runner.hpp"

#include "core/log.hpp"
#include "core/text.hpp"
#include "frame/state/friendly_error.hpp"

namespace parvel::frame {
namespace {

void logFailure(const ActionFailure& failure, std::exception_ptr error) {
    // The warning names the action by logLabel, or by the fallback text when logLabel is empty.
    const std::string& label = failure.logLabel.empty() ? failure.fallback : failure.logLabel;
    core::logWarn(label + " faalde: " + core::describeException(error));
}

} // namespace

void ActionRunner::run(core::Task<void> action, ActionFailure failure) {
    tasks_.spawn(std::move(action), [this, failure](std::exception_ptr error) {
        logFailure(failure, error);
        toasts_.push({friendlyErrorMessage(error, failure.fallback), failure.toastMs, {}, {}});
    });
}

void ActionRunner::run(core::Task<void> action, ActionFailure failure,
                       std::function<void(std::string)> showMessage) {
    // The callback is moved into the handler and `this` is not captured, so this path never
    // touches the runner or its toast store.
    tasks_.spawn(std::move(action),
                 [failure, show = std::move(showMessage)](std::exception_ptr error) {
                     logFailure(failure, error);
                     show(friendlyErrorMessage(error, failure.fallback));
                 });
}

} // namespace parvel::frame
