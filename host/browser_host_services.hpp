#pragma once
// The bridge as serve mode answers it: the interface runs in an ordinary browser, not in the
// desktop host. Outside addresses open in a new browser tab; deep links, updates, exit and
// relaunch do not exist there.

#include "frame/engine/host_services.hpp"

#include <functional>

namespace parvel::host {

class BrowserHostServices final : public frame::HostServices {
public:
    // `openInBrowser` asks the page to open the address in a new tab.
    explicit BrowserHostServices(std::function<void(std::string url)> openInBrowser)
        : openInBrowser_(std::move(openInBrowser)) {}

    frame::Surface surface() const override { return frame::Surface::Browser; }
    core::Task<void> openUrl(std::string url) override;
    core::Task<std::optional<std::vector<std::string>>> getCurrent() override;
    void onOpenUrl(frame::DeepLinkHandler) override {}
    core::Task<std::optional<frame::UpdateRecord>> check() override;
    core::Task<void> downloadAndInstall(frame::UpdateRecord, frame::ProgressHandler) override;
    // A browser tab must never end or restart the server it talks to.
    void relaunch() override;
    void exit(int code) override;

private:
    std::function<void(std::string)> openInBrowser_;
};

} // namespace parvel::host
