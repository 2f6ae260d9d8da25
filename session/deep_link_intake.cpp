/*
 * Takes the first link in a batch that carries a readable token and lets it through three checks
 * in order: the account-switch question, the backend's check of the token, then storing it and
 * rechecking the session.
 */
#include "session/deep_link_intake.hpp"

#include "core/log.hpp"
#include "session/deep_link.hpp"

namespace parvel::session {

core::Task<void> DeepLinkIntake::handle(std::vector<std::string> urls) {
    for (const auto& url : urls) {
        auto reading = readDeepLink(url);
        if (!reading.token) {
            core::logInfo("[parvel] deep link genegeerd: " + reading.rejection);
            continue;
        }
        auto taking = take(std::move(*reading.token)); // bound first: see core/task.hpp
        co_await std::move(taking);
        // Returns after the first token even when take refused it, so later links in the same list
        // are never tried.
        co_return;
    }
}

core::Task<void> DeepLinkIntake::take(std::string token) {
    if (hooks_.signedIn() && !webSignInStarted_) {
        auto asking = hooks_.confirmSwitch();
        const bool agreed = co_await std::move(asking);
        if (!agreed) {
            core::logInfo("[parvel] deep link genegeerd: wisselen van account geweigerd");
            co_return;
        }
    }
    auto checking = hooks_.tokenIsValid(token);
    const bool valid = co_await std::move(checking);
    if (!valid) {
        core::logWarn("[parvel] deep link genegeerd: de backend kent het token niet");
        co_return;
    }
    // Cleared before storing, so a later link in this run asks about switching again.
    webSignInStarted_ = false;
    hooks_.storeToken(token);
    auto rechecking = hooks_.recheckSession();
    co_await std::move(rechecking);
}

} // namespace parvel::session
