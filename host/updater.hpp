#pragma once
// The desktop host's update service: the manifest from the endpoint, the archive for this
// target, its signature against the built-in key, and the installation beside the running
// version. Every failure is thrown with the update service's text; the caller logs it and the
// app runs on. Only a per-user installation updates itself: a package manager's installation
// is updated by the package manager.

#include "core/http_client.hpp"
#include "core/task.hpp"
#include "frame/engine/host_services.hpp"
#include "host/update_install.hpp"

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

namespace parvel::host {

struct UpdaterSettings {
    std::string endpoint;  // the manifest's address; empty: no updates
    std::string publicKey; // Base64 of the minisign public key file's text
    std::string runningVersion;
    std::optional<UserInstallation> installation; // none: installed by a package manager
};

// The build's own settings: endpoint and key from the build, version from the app, the
// installation from the running executable.
UpdaterSettings builtInUpdaterSettings();

class UpdateError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class Updater {
public:
    using Fetch = std::function<core::Task<core::HttpResponse>(std::string url)>;

    Updater(Fetch fetch, UpdaterSettings settings);

    // The newer version on offer, or nothing. Throws UpdateError.
    core::Task<std::optional<frame::UpdateRecord>> check();
    // Downloads, verifies and installs what `check` offered. Throws UpdateError.
    core::Task<void> downloadAndInstall(frame::UpdateRecord update);
    // The program a relaunch starts: the newly installed one once an update is in place.
    std::optional<std::filesystem::path> installedProgram() const { return installed_; }

    // The fetch of a running app: one GET over `http` (which must outlive the updater), the
    // reply as it came (the updater judges its status).
    static Fetch fetchOver(core::HttpClient& http);

private:
    core::Task<std::string> fetchBody(std::string url, std::string failure);

    Fetch fetch_;
    UpdaterSettings settings_;
    std::optional<std::string> offeredUrl_;
    std::optional<std::string> offeredSignature_;
    std::optional<std::filesystem::path> installed_;
};

} // namespace parvel::host
