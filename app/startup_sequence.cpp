/*
 * Maps each start-up step to a log name and runs the filled steps in enum order. The
 * offline-script step is skipped on the desktop surface, and any std::exception a step throws is
 * logged before the next step runs.
 */
#include "app/startup_sequence.hpp"

#include "core/log.hpp"

#include <exception>
#include <string>

namespace parvel::app {

using namespace parvel::frame; // the composition root speaks the frame's vocabulary throughout

// These names appear only in log messages; unnamed enum values fall through to "?".
std::string_view startupStepName(StartupStep step) {
    switch (step) {
    case StartupStep::InstallBearerInterceptor:
        return "bearer-interceptor";
    case StartupStep::MoveLegacyKeys:
        return "legacy-keys";
    case StartupStep::ApplyAppearance:
        return "appearance";
    case StartupStep::DrawRoot:
        return "root";
    case StartupStep::StartDeepLinksAndUpdates:
        return "deep-links-and-updates";
    case StartupStep::RestoreQueryCache:
        return "query-cache";
    case StartupStep::RegisterOfflineScript:
        return "offline-script";
    }
    return "?";
}

void StartupSequence::set(StartupStep step, std::function<void()> action) {
    // Stores by enum value, so setting the same step twice keeps only the last action.
    steps_[static_cast<std::size_t>(step)] = std::move(action);
}

void StartupSequence::run(Surface surface) {
    // Index order equals StartupStep's declaration order, which fixes the order however the steps
    // were set.
    for (std::size_t i = 0; i < steps_.size(); ++i) {
        auto step = static_cast<StartupStep>(i);
        if (!steps_[i])
            continue;
        if (step == StartupStep::RegisterOfflineScript && surface == Surface::Desktop)
            continue;
        try {
            steps_[i]();
        } catch (const std::exception& e) {
            // A failing DrawRoot logs as "start-up stap root faalde: " followed by the error text.
            core::logError(std::string("start-up stap ") + std::string(startupStepName(step)) +
                           " faalde: " + e.what());
        }
    }
}

} // namespace parvel::app
