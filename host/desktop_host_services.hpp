#pragma once
// The bridge as the desktop host answers it, with GIO: outside addresses go to the system's
// default handler. Deep links and updates answer "nothing" until they are built.

#include "frame/engine/host_services.hpp"

#include <functional>

namespace parvel::host {

class DesktopHostServices final : public frame::HostServices {
public:
    // `quit` ends the application's loop with the given process exit code.
    explicit DesktopHostServices(std::function<void(int code)> quit) : quit_(std::move(quit)) {}

    frame::Surface surface() const override { return frame::Surface::Desktop; }
    core::Task<void> openUrl(std::string url) override;
    core::Task<std::optional<std::vector<std::string>>> getCurrent() override;
    void onOpenUrl(frame::DeepLinkHandler handler) override;
    core::Task<std::optional<frame::UpdateRecord>> check() override;
    core::Task<void> downloadAndInstall(frame::UpdateRecord, frame::ProgressHandler) override;
    void relaunch() override;
    void exit(int code) override;

private:
    std::function<void(int)> quit_;
    frame::DeepLinkHandler deepLinks_;
};

} // namespace parvel::host
