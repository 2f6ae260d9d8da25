#pragma once
// A bridge for engine tests: answers like the desktop host before deep links and updates
// exist, and records every call in order so tests can check who called what when.

#include "frame/engine/host_services.hpp"

#include <string>
#include <vector>

namespace parvel::frame::testing {

class RecordingHostServices final : public HostServices {
public:
    explicit RecordingHostServices(Surface surface = Surface::Browser) : surface_(surface) {}

    Surface surface() const override { return surface_; }
    core::Task<void> openUrl(std::string url) override {
        calls.push_back("openUrl " + url);
        if (!isOpenableUrl(url))
            throw BridgeError("scheme niet toegestaan");
        co_return;
    }
    core::Task<std::optional<std::vector<std::string>>> getCurrent() override {
        calls.push_back("getCurrent");
        co_return std::nullopt;
    }
    void onOpenUrl(DeepLinkHandler) override { calls.push_back("onOpenUrl"); }
    core::Task<std::optional<UpdateRecord>> check() override {
        calls.push_back("check");
        co_return offered;
    }
    core::Task<void> downloadAndInstall(UpdateRecord update, ProgressHandler) override {
        calls.push_back("downloadAndInstall " + update.version);
        if (installFails)
            throw BridgeError("The signature verification failed");
        co_return;
    }
    void relaunch() override { calls.push_back("relaunch"); }
    void exit(int code) override { calls.push_back("exit " + std::to_string(code)); }

    std::vector<std::string> calls;
    std::optional<UpdateRecord> offered; // what check answers
    bool installFails = false;

private:
    Surface surface_;
};

} // namespace parvel::frame::testing
