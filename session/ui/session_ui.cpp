/*
 * Turns a failure into a message for the screen or a line for the log.
 */
#include "session/ui/session_ui.hpp"

#include "core/text.hpp"

#include "core/log.hpp"

namespace parvel::session::ui {

std::string failureText(const SessionUi& ui, std::exception_ptr error) {
    try {
        // Rethrown only so that the catch clauses can sort the failure by its type.
        std::rethrow_exception(error);
    } catch (const ApiError& e) {
        return e.message();
    } catch (...) {
        return ui.text("common.error");
    }
}

void logBackgroundFailure(std::string_view what, std::exception_ptr error) {
    core::logWarn(std::string(what) + " faalde: " + core::describeException(error));
}

} // namespace parvel::session::ui
