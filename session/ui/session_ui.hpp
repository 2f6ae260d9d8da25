#pragma once
// What the sign-in, onboarding and start-up screens of one run work with. Everything named here
// belongs to the run (engine, stores) or to the process (backend, settings) and outlives the
// screens; `runEnded` is cancelled when the run ends, so background work stops touching them.

#include "core/cancellation.hpp"
#include "frame/engine/engine.hpp"
#include "frame/locale/text_key.hpp"
#include "frame/locale/translate.hpp"
#include "frame/settings/settings_store.hpp"
#include "frame/state/ui_store.hpp"
#include "session/auth_store.hpp"
#include "session/backend_client.hpp"

#include <functional>
#include <string>
#include <string_view>

namespace parvel::session::ui {

struct SessionUi {
    frame::Engine& engine;
    AuthStore& auth;
    frame::UiStore& ui;
    frame::SettingsStore& settings;
    BackendClient& backend;
    core::CancellationToken runEnded;
    // Opens the web sign-in page (desktop only); empty where there is none.
    std::function<void()> startWebSignIn = {};

    // A text of the locale tables in the user's language.
    std::string text(frame::TextKey key,
                     std::initializer_list<frame::TranslationParam> params = {}) const {
        return frame::translate(key.view(), params, settings.state().locale);
    }
};

// The message a failed action shows: the backend's own message for an ApiError, the generic
// text for anything else (no reply, an unreadable reply).
std::string failureText(const SessionUi& ui, std::exception_ptr error);

// Logs a failure of background work that has no screen to report to (Cancelled is silent).
void logBackgroundFailure(std::string_view what, std::exception_ptr error);

} // namespace parvel::session::ui
