/*
 * Implements the desktop host's services. It opens external URLs with the system's default handler
 * and hands deep links to the interface. It checks for and installs updates through an Updater
 * that fetches over its own HTTP client, and it restarts or quits the process through the quit
 * callback given at construction. Links delivered before a handler is registered are queued and
 * passed on together once onOpenUrl sets one.
 */
#include "host/desktop_host_services.hpp"

#include "core/log.hpp"

#include <gio/gio.h>

#include <unistd.h>

#include <climits>

namespace parvel::host {

// fetchOver receives *http_, so http_ must be initialized before updater_; member declaration
// order decides that, not the order of this list.
DesktopHostServices::DesktopHostServices(core::Scheduler& scheduler,
                                         std::function<void(int code)> quit)
    : quit_(std::move(quit)), http_(std::make_unique<core::HttpClient>(scheduler)),
      updater_(Updater::fetchOver(*http_), builtInUpdaterSettings()) {}

DesktopHostServices::~DesktopHostServices() = default;

core::Task<void> DesktopHostServices::openUrl(std::string url) {
    // Addresses the frame rejects are refused before anything is launched.
    if (!frame::isOpenableUrl(url))
        throw frame::BridgeError("openUrl: adres niet toegestaan");
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) {
        std::string message = error ? error->message : "onbekende fout";
        g_clear_error(&error);
        throw frame::BridgeError("openUrl: " + message);
    }
    co_return;
}

core::Task<std::optional<std::vector<std::string>>> DesktopHostServices::getCurrent() {
    // The exchange empties the list, so only the first call after links are stored gets them;
    // later calls get nullopt.
    if (startupLinks_.empty())
        co_return std::nullopt;
    co_return std::exchange(startupLinks_, {});
}

void DesktopHostServices::onOpenUrl(frame::DeepLinkHandler handler) {
    deepLinks_ = std::move(handler);
    // Queued links are sent in a single call; setting an empty handler leaves the queue in place.
    if (deepLinks_ && !waitingLinks_.empty())
        deepLinks_(std::exchange(waitingLinks_, {}));
}

void DesktopHostServices::deliverLinks(std::vector<std::string> urls) {
    if (urls.empty())
        return;
    if (!deepLinks_) {
        // Appending keeps arrival order across several deliveries made before a handler exists.
        waitingLinks_.insert(waitingLinks_.end(), urls.begin(), urls.end());
        return;
    }
    deepLinks_(std::move(urls));
}

core::Task<std::optional<frame::UpdateRecord>> DesktopHostServices::check() {
    return updater_.check();
}

// No progress is shown for an update, so the handler is not called.
core::Task<void> DesktopHostServices::downloadAndInstall(frame::UpdateRecord update,
                                                         frame::ProgressHandler) {
    return updater_.downloadAndInstall(std::move(update));
}

namespace {


// The arguments this process was started with, read back so a relaunch repeats them.
std::vector<std::string> ownArguments() {
    gchar* contents = nullptr;
    gsize size = 0;
    // On failure the empty result makes relaunch log and give up.
    if (!g_file_get_contents("/proc/self/cmdline", &contents, &size, nullptr))
        return {};
    std::string all(contents, size);
    g_free(contents);
    std::vector<std::string> args;
    std::string current;
    // Each argument ends in a NUL, so "app\0--x\0" gives {"app", "--x"}; text after the last NUL
    // is dropped.
    for (char c : all) {
        if (c == '\0') {
            args.push_back(std::move(current));
            current.clear();
        } else {
            current.push_back(c);
        }
    }
    return args;
}

} // namespace

void DesktopHostServices::relaunch() {
    auto args = ownArguments();
    char exe[PATH_MAX] = {};
    // readlink writes no terminator, so the returned length bounds the path; one byte is kept
    // spare.
    auto length = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (length <= 0 || args.empty()) {
        core::logError("relaunch faalde: eigen programma niet gevonden");
        return;
    }
    // After an update the new version is started, not the one running now.
    const auto installed = updater_.installedProgram();
    // Only the program path is replaced; all other arguments are repeated as given.
    args[0] = installed ? installed->string() : std::string(exe, static_cast<std::size_t>(length));
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    GError* error = nullptr;
    // With a null working directory and environment, the child inherits both from this process;
    // G_SPAWN_DEFAULT does not search PATH, so argv[0] must be a path.
    if (!g_spawn_async(nullptr, argv.data(), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr,
                       &error)) {
        core::logError(std::string("relaunch faalde: ") + (error ? error->message : "?"));
        g_clear_error(&error);
        return;
    }
    // Quits only after a successful spawn, so a failed relaunch leaves this process running.
    quit_(0);
}

void DesktopHostServices::exit(int code) {
    quit_(code);
}

} // namespace parvel::host
