/*
 * Answers the host bridge for a page running in an ordinary browser. openUrl checks the address
 * before handing it to the injected callback, deep-link and update queries resolve to nothing, and
 * install, exit and relaunch are refused.
 */
#include "host/browser_host_services.hpp"

#include "core/log.hpp"

namespace parvel::host {

core::Task<void> BrowserHostServices::openUrl(std::string url) {
    if (!frame::isOpenableUrl(url))
        throw frame::BridgeError("openUrl: adres niet toegestaan");
    openInBrowser_(std::move(url));
    co_return;
}

core::Task<std::optional<std::vector<std::string>>> BrowserHostServices::getCurrent() {
    co_return std::nullopt;
}

core::Task<std::optional<frame::UpdateRecord>> BrowserHostServices::check() {
    co_return std::nullopt;
}

core::Task<void> BrowserHostServices::downloadAndInstall(frame::UpdateRecord,
                                                         frame::ProgressHandler) {
    // The co_return after the throw is what makes this function a coroutine returning a Task.
    throw frame::BridgeError("updates bestaan alleen in de desktop-app");
    co_return;
}

void BrowserHostServices::relaunch() {
    core::logWarn("relaunch geweigerd: niet in de desktop-app");
}

void BrowserHostServices::exit(int) {
    core::logWarn("exit geweigerd: niet in de desktop-app");
}

} // namespace parvel::host
