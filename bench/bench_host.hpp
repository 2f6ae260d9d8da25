#pragma once
// A host that offers nothing: the benchmarks measure the engine and its screens, not a window.

#include "frame/engine/host_services.hpp"

namespace parvel::bench {

class NoHost final : public frame::HostServices {
public:
    frame::Surface surface() const override { return frame::Surface::Browser; }
    core::Task<void> openUrl(std::string) override { co_return; }
    core::Task<std::optional<std::vector<std::string>>> getCurrent() override {
        co_return std::nullopt;
    }
    void onOpenUrl(frame::DeepLinkHandler) override {}
    core::Task<std::optional<frame::UpdateRecord>> check() override { co_return std::nullopt; }
    core::Task<void> downloadAndInstall(frame::UpdateRecord, frame::ProgressHandler) override {
        co_return;
    }
    void relaunch() override {}
    void exit(int) override {}
};

} // namespace parvel::bench
