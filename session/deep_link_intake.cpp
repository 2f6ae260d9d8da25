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
        co_await take(std::move(*reading.token));
        co_return;
    }
}

core::Task<void> DeepLinkIntake::take(std::string token) {
    if (hooks_.signedIn() && !webSignInStarted_) {
        const bool agreed = co_await hooks_.confirmSwitch();
        if (!agreed) {
            core::logInfo("[parvel] deep link genegeerd: wisselen van account geweigerd");
            co_return;
        }
    }
    const bool valid = co_await hooks_.tokenIsValid(token);
    if (!valid) {
        core::logWarn("[parvel] deep link genegeerd: de backend kent het token niet");
        co_return;
    }
    webSignInStarted_ = false;
    hooks_.storeToken(token);
    co_await hooks_.recheckSession();
}

} // namespace parvel::session
