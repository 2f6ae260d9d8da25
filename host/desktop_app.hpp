#pragma once
// The desktop host: one GTK window ("main") holding one web view that loads the interface from
// the asset table and talks to the engine through a script message handler.

#include "frame/engine/view_connection.hpp"
#include "frame/settings/settings_state.hpp"
#include "host/app_identity.hpp"
#include "host/desktop_automation.hpp"
#include "host/object_routes.hpp"
#include "host/serve_server.hpp"

#include <optional>
#include <string>
#include <vector>

namespace parvel::host {

// The view's own origin. Not "parvel": that scheme belongs to deep links.
inline constexpr const char* kAppScheme = "parvel-app";
inline constexpr const char* kAppStartUrl = "parvel-app://app/";
inline constexpr int kWindowWidth = 1280;
inline constexpr int kWindowHeight = 832;
inline constexpr int kMinWindowWidth = 900;
inline constexpr int kMinWindowHeight = 600;

struct DesktopOptions {
    frame::InterfaceFactory factory;
    // Write a PNG of the window once the interface has rendered, then exit.
    std::optional<std::string> snapshotPath;
    // Size the window asks for (tests use it to try shrinking below the minimum).
    int width = kWindowWidth;
    int height = kWindowHeight;
    // Rewrites the application page before the view gets it; may be empty.
    PagePreparer preparePage{};
    // The test-only control channel on standard input and output.
    Automation automation = Automation::Off;
    // Where object addresses are found (the app services' registry); empty: none are.
    ObjectLookup objects{};
    // parvel: links this start was asked to open (the system's handler for the scheme).
    std::vector<std::string> openUrls{};
    // The application's bus name; a second start with the same id hands over to the first.
    std::string applicationId = kBundleId;
    // The stored theme choice, read before the page loads so the window paints in it from the
    // first frame; may be empty (the system's preference then decides).
    std::function<frame::Theme(core::Scheduler&)> storedTheme{};
};

// Runs the application until its window closes; returns the process exit code. Start-up
// failures are reported on standard error and give a non-zero code.
int runDesktopApp(DesktopOptions options);

// Whether a display is there to open a window on.
bool displayAvailable();

} // namespace parvel::host
