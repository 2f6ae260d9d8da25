/*
 * Builds one interface run. ParvelRun owns the engine for that run, and its constructor fills a
 * StartupSequence with steps that set up services, appearance, the root view, deep links and the
 * update check, the query cache and the offline script. It then runs them in the sequence's fixed
 * order. The steps reach this run's members through the captured this pointer, so later steps use
 * the root_ that DrawRoot creates. startParvelInterface is the entry point that hands the run to
 * the caller.
 */
#include "app/parvel_interface.hpp"

#include "app/app_root.hpp"
#include "app/startup_sequence.hpp"
#include "app/update_check.hpp"
#include "core/glib_scheduler.hpp"
#include "core/log.hpp"
#include "core/task_scope.hpp"
#include "core/text.hpp"
#include "frame/state/appearance.hpp"

namespace parvel::app {

using namespace parvel::frame; // the composition root speaks the frame's vocabulary throughout
namespace {

// Writes a warning naming the failed bridge call together with the exception's description.
void logBridgeFailure(std::string_view what, std::exception_ptr error) {
    core::logWarn(std::string(what) + " faalde: " + core::describeException(error));
}

class ParvelRun final : public InterfaceRun {
public:
    // Everything is set up inside the constructor, so by the time the run is returned every
    // start-up step has been attempted.
    ParvelRun(RunContext context, AppServices& services)
        : services_(services), engine_(context.scheduler, context.host, std::move(context.send),
                                       std::move(context.address)) {
        StartupSequence startup;
        startup.set(StartupStep::InstallBearerInterceptor,
                    [this] { services_.installBearerInterceptor(); });
        startup.set(StartupStep::MoveLegacyKeys, [this] { services_.moveLegacyKeys(); });
        startup.set(StartupStep::ApplyAppearance, [this] {
            appearance_ = std::make_unique<AppearanceBinding>(services_.settings(), engine_);
        });
        startup.set(StartupStep::DrawRoot, [this] {
            engine_.setTitle("Parvel");
            root_ = std::make_unique<AppRoot>(engine_, services_);
            // The test clock is wired only when the services ask for it and the engine's scheduler
            // is a GlibScheduler; with any other scheduler the dynamic_cast yields null and the
            // clock is left alone.
            if (services_.testClock())
                if (auto* clock = dynamic_cast<core::GlibScheduler*>(&engine_.scheduler()))
                    root_->enableTestClock([clock](core::Millis by) { clock->shiftClock(by); });
            // The screen callback draws through root_ each time the engine renders.
            engine_.setScreen([this](RegionWriter& out) { root_->render(out); });
        });
        // Runs after DrawRoot in the fixed order, because it uses the root_ that step creates.
        startup.set(StartupStep::StartDeepLinksAndUpdates, [this] {
            auto& host = engine_.host();
            root_->deepLinks().startIntake();
            // In the background, never waiting for the sign-in state; a run that ends first
            // is never touched again.
            tasks_.spawn(
                runUpdateCheck(host, engine_.scheduler(), services_.restartGate(), tasks_.token()),
                [](std::exception_ptr e) { logBridgeFailure("update-check", e); });
        });
        startup.set(StartupStep::RestoreQueryCache, [this] { root_->restoreQueryCache(); });
        startup.set(StartupStep::RegisterOfflineScript,
                    [this] { engine_.command(RegisterOfflineScriptCommand{}); });
        // The surface decides whether the offline-script step runs.
        startup.run(engine_.surface());
    }
    Engine& engine() override { return engine_; }

private:
    AppServices& services_;
    Engine engine_;
    std::unique_ptr<AppearanceBinding> appearance_; // after engine_: it talks to it
    std::unique_ptr<AppRoot> root_;                 // likewise
    core::TaskScope tasks_;                         // last: gone before what its tasks use
};

} // namespace

std::unique_ptr<InterfaceRun> startParvelInterface(RunContext context, AppServices& services) {
    return std::make_unique<ParvelRun>(std::move(context), services);
}

} // namespace parvel::app
