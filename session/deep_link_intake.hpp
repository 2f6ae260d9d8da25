#pragma once
// Takes the session token that the web sign-in page hands back through "parvel://auth?token=…".
// Any program on the machine can open such a link, so a token is used only when it is well
// formed, when the backend knows it (asked with that token itself, before anything is stored),
// and — when someone is already signed in and this run started no web sign-in — when the user
// agrees to switch. A refused link changes nothing and is logged without its token.

#include "core/task.hpp"

#include <functional>
#include <string>
#include <vector>

namespace parvel::session {

class DeepLinkIntake {
public:
    struct Hooks {
        // Whether the backend accepts the token (GET /users/me with it as the bearer).
        std::function<core::Task<bool>(std::string token)> tokenIsValid;
        // Stores the token as the session token.
        std::function<void(const std::string& token)> storeToken;
        // The session check again: status "unknown", then init.
        std::function<core::Task<void>()> recheckSession;
        std::function<bool()> signedIn;
        // Asks in the app whether to switch to the account of the link.
        std::function<core::Task<bool>()> confirmSwitch;
    };

    explicit DeepLinkIntake(Hooks hooks) : hooks_(std::move(hooks)) {}

    // The sign-in button opened the web sign-in page in this run: its link needs no question.
    void webSignInStarted() { webSignInStarted_ = true; }

    // Handles one list of links: the first that carries a token decides, the others are ignored.
    core::Task<void> handle(std::vector<std::string> urls);

private:
    core::Task<void> take(std::string token);

    Hooks hooks_;
    bool webSignInStarted_ = false;
};

} // namespace parvel::session
