#pragma once
// The bridge as the desktop host answers it, with GIO: outside addresses go to the system's
// default handler; parvel: links reach the interface through getCurrent and onOpenUrl.

#include "core/http_client.hpp"
#include "core/scheduler.hpp"
#include "frame/engine/host_services.hpp"
#include "host/updater.hpp"

#include <functional>
#include <memory>

namespace parvel::host {

class DesktopHostServices final : public frame::HostServices {
public:
    // `quit` ends the application's loop with the given process exit code. Updates use the
    // build's settings (no endpoint: no updates).
    DesktopHostServices(core::Scheduler& scheduler, std::function<void(int code)> quit);
    ~DesktopHostServices() override;

    frame::Surface surface() const override { return frame::Surface::Desktop; }
    core::Task<void> openUrl(std::string url) override;
    core::Task<std::optional<std::vector<std::string>>> getCurrent() override;
    void onOpenUrl(frame::DeepLinkHandler handler) override;
    core::Task<std::optional<frame::UpdateRecord>> check() override;
    core::Task<void> downloadAndInstall(frame::UpdateRecord, frame::ProgressHandler) override;
    void relaunch() override;
    void exit(int code) override;

    // The links this start was asked to open: `getCurrent` answers them once.
    void setStartupLinks(std::vector<std::string> urls) { startupLinks_ = std::move(urls); }
    // Links handed over while running (a second start, the system's scheme handler). Kept until
    // the interface registers its handler, so none is lost during start-up.
    void deliverLinks(std::vector<std::string> urls);

private:
    std::function<void(int)> quit_;
    std::unique_ptr<core::HttpClient> http_; // the updater's downloads
    Updater updater_;
    frame::DeepLinkHandler deepLinks_;
    std::vector<std::string> startupLinks_;
    std::vector<std::string> waitingLinks_;
};

} // namespace parvel::host
