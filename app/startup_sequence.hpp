#pragma once
// The interface's start-up, always in this order whatever order the steps were supplied in.
// Subsystems fill the steps they own; a step that is not filled is skipped.

#include "frame/engine/host_services.hpp"

#include <array>
#include <functional>
#include <string_view>

namespace parvel::app {

enum class StartupStep {
    InstallBearerInterceptor,
    MoveLegacyKeys,
    ApplyAppearance,
    DrawRoot,
    StartDeepLinksAndUpdates,
    RestoreQueryCache,
    RegisterOfflineScript, // outside the desktop host only
};
inline constexpr std::size_t kStartupStepCount = 7;

std::string_view startupStepName(StartupStep step);

class StartupSequence {
public:
    void set(StartupStep step, std::function<void()> action);
    // Runs the filled steps in order. A step that throws is logged and the start goes on: a
    // failed background step must not keep the interface from drawing.
    void run(frame::Surface surface);

private:
    std::array<std::function<void()>, kStartupStepCount> steps_;
};

} // namespace parvel::app
