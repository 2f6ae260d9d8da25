/*
 * Parses the interface's command line into Arguments, opens the chosen profile, then starts either
 * the browser-facing serve mode or the desktop window; with no display it falls back to serve mode
 * unless --snapshot or --automation was given. A single SharedServices, held by shared_ptr in the
 * interface factory, the page preparers, the object lookups and the stored-theme callback, makes
 * the AppServices on the first call that needs them, so runs, pages and object routes all share
 * that state. Serve mode runs a GLib main loop until SIGINT or SIGTERM. Argument errors exit with
 * 2; profile and server start errors exit with 1.
 */
#include "host/launch.hpp"

#include "app/parvel_interface.hpp"
#include "core/glib_scheduler.hpp"
#include "core/profile.hpp"
#include "frame/state/appearance.hpp"
#include "host/app_identity.hpp"
#include "host/asset_table.hpp"
#include "host/desktop_app.hpp"
#include "host/serve_access.hpp"
#include "host/serve_server.hpp"

#include <glib-unix.h>
#include <glib.h>

#include <charconv>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>

namespace parvel::host {
namespace {

// Which options parseArguments accepts depends on whether the first argument was serve, so a
// window-only option given to serve (or the reverse) is rejected as unknown rather than ignored.
struct Arguments {
    bool serve = false;
    ServeOptions serveOptions;
    std::optional<std::string> profile;
    std::optional<std::string> backend;
    std::optional<std::string> webLogin;
    std::optional<std::string> snapshot;
    std::optional<std::string> keyFile;
    int width = kWindowWidth;
    int height = kWindowHeight;
    Automation automation = Automation::Off;
    std::vector<std::string> openUrls; // parvel: links the system asked us to open
    bool testClock = false;
};

// The scheme matches case-insensitively and needs at least one character after it: "PARVEL:x"
// counts, while "parvel:" alone (7 characters) falls through to the unknown-option error.
bool isParvelLink(const std::string& arg) {
    return arg.size() > 7 && g_ascii_strncasecmp(arg.c_str(), "parvel:", 7) == 0;
}

// Accepts only a complete unsigned decimal in 0..65535: "8080" passes, while "8080x" fails the end
// check, "-1" fails because from_chars rejects a sign for unsigned, and "70000" fails the range
// check.
std::uint16_t parsePort(const std::string& text) {
    unsigned value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value > 65535)
        throw std::invalid_argument("ongeldige poort: " + text);
    return static_cast<std::uint16_t>(value);
}

// "1280x832": the window size to ask for.
void parseSize(const std::string& text, Arguments& out) {
    // Both sides of the 'x' must parse completely and lie in 1..16384: "1280x832" sets 1280 and
    // 832; "1280x" and "x832" fail on an empty side, "1280x832px" fails the end check, and "-5x10"
    // fails the w > 0 check.
    auto x = text.find('x');
    int w = 0;
    int h = 0;
    bool ok = x != std::string::npos;
    if (ok) {
        auto [e1, c1] = std::from_chars(text.data(), text.data() + x, w);
        auto [e2, c2] = std::from_chars(text.data() + x + 1, text.data() + text.size(), h);
        ok = c1 == std::errc() && c2 == std::errc() && e1 == text.data() + x &&
             e2 == text.data() + text.size() && w > 0 && h > 0 && w <= 16384 && h <= 16384;
    }
    if (!ok)
        throw std::invalid_argument("ongeldige venstergrootte: " + text);
    out.width = w;
    out.height = h;
}

// An http or https address without a trailing "/", so paths append as they do to the build's.
std::string parseBackendAddress(std::string text, std::string_view flag = "--backend") {
    if (text.rfind("http://", 0) != 0 && text.rfind("https://", 0) != 0)
        throw std::invalid_argument(std::string(flag) +
                                    " moet een http- of https-adres zijn: " + text);
    while (text.size() > 8 && text.back() == '/')
        text.pop_back();
    return text;
}

Arguments parseArguments(const std::vector<std::string>& args) {
    Arguments out;
    std::size_t i = 0;
    // serve counts only as the very first argument; anywhere else it reaches the unknown-option
    // error.
    if (!args.empty() && args[0] == "serve") {
        out.serve = true;
        i = 1;
    }
    // Moves i onto the flag's value, so the loop's ++i then lands on the next flag; a flag at the
    // end of the list throws instead of reading past args.
    auto value = [&](const std::string& flag) -> const std::string& {
        if (i + 1 >= args.size())
            throw std::invalid_argument(flag + " mist een waarde");
        return args[++i];
    };
    for (; i < args.size(); ++i) {
        const auto& a = args[i];
        if (a == "--profile")
            out.profile = value(a);
        else if (a == "--backend")
            out.backend = parseBackendAddress(value(a));
        else if (!out.serve && a == "--web-login")
            out.webLogin = parseBackendAddress(value(a), a);
        else if (out.serve && a == "--port")
            out.serveOptions.port = parsePort(value(a));
        else if (out.serve && a == "--host")
            out.serveOptions.host = value(a);
        else if (out.serve && a == "--key-file")
            out.keyFile = value(a);
        else if (out.serve && a == "--test-clock")
            out.testClock = true;
        else if (out.serve && a == "--allow-network")
            out.serveOptions.network = NetworkAccess::Allowed;
        else if (!out.serve && a == "--snapshot")
            out.snapshot = value(a);
        else if (!out.serve && a == "--size")
            parseSize(value(a), out);
        else if (!out.serve && a == "--automation")
            out.automation = Automation::StandardStreams;
        else if (!out.serve && isParvelLink(a))
            out.openUrls.push_back(a);
        else
            throw std::invalid_argument("onbekende optie: " + a);
    }
    return out;
}

// One window per profile: a second start with the same profile (or a parvel: link) goes to the
// running one. Another profile is another application.
std::string applicationIdFor(const std::optional<std::string>& profileOption) {
    // Without --profile every start shares the bundle id and so the same running instance. With
    // one, the path is made absolute and lexically normal, so "p" and "./p" from the same
    // directory give the same id, and the first 16 hex characters of its SHA-256 form the suffix.
    if (!profileOption)
        return kBundleId;
    const auto dir = std::filesystem::absolute(*profileOption).lexically_normal().string();
    char* hash = g_compute_checksum_for_string(G_CHECKSUM_SHA256, dir.c_str(), -1);
    std::string id = std::string(kBundleId) + ".Profile" + std::string(hash, 16);
    g_free(hash);
    return id;
}

// Signal callback: quits the loop passed as user data and removes its source, so g_main_loop_run
// in runServe returns and the process exits with 0.
gboolean stopLoop(gpointer loop) {
    g_main_loop_quit(static_cast<GMainLoop*>(loop));
    return G_SOURCE_REMOVE;
}

// Every run of the process shares one set of services. They are made with the first run (or
// the first page, whichever comes first), on the scheduler the surface drives, and live until
// the process ends.
class SharedServices {
public:
    SharedServices(core::Profile profile, app::AppServicesOptions options)
        : profile_(std::move(profile)), options_(std::move(options)) {}
    // The first caller's scheduler is the one the AppServices are built on; later calls return
    // that same instance whatever scheduler they pass.
    app::AppServices& on(core::Scheduler& scheduler) {
        if (!services_)
            services_ = std::make_unique<app::AppServices>(scheduler, profile_, options_);
        return *services_;
    }
    // Object addresses live in the services' registry; before the first run there are none.
    std::optional<reading::ObjectUrlEntry> findObject(std::string_view path) const {
        return services_ ? services_->objectUrls().find(path) : std::nullopt;
    }

private:
    core::Profile profile_;
    app::AppServicesOptions options_;
    // Stays null until on() is first called; findObject relies on this to answer nothing before
    // any run.
    std::unique_ptr<app::AppServices> services_;
};

// Each interface run the factory starts takes its services from the shared holder, so later runs
// reuse the first run's services instead of building new ones.
frame::InterfaceFactory parvelFactory(std::shared_ptr<SharedServices> shared) {
    return [shared](frame::RunContext context) {
        auto& services = shared->on(context.scheduler);
        return app::startParvelInterface(std::move(context), services);
    };
}

// The stored look goes into the page itself, so the window never paints in the wrong theme
// before the first patch arrives. The settings store has already read (and migrated) the entry;
// with nothing stored its defaults apply.
PagePreparer appearancePreparer(std::shared_ptr<SharedServices> shared) {
    return [shared](core::Scheduler& scheduler, std::string_view page) {
        const auto& settings = shared->on(scheduler).settings().state();
        return frame::pageWithAppearance(page, frame::appearanceOf(settings));
    };
}

// Before anything has called on(), this lookup finds nothing, so object requests are answered as
// not found.
ObjectLookup objectLookup(std::shared_ptr<SharedServices> shared) {
    return [shared](std::string_view path) { return shared->findObject(path); };
}

// A failing start, or a failing key-file write, prints the error and returns 1 without entering
// the loop; the keyed address is written only after start succeeds.
int runServe(ServeOptions options, const std::optional<std::string>& keyFile,
             frame::InterfaceFactory factory) {
    core::GlibScheduler scheduler;
    // A key file that already holds a key keeps it, so a bookmarked address survives restarts.
    if (keyFile)
        options.accessKey = readKeyFile(*keyFile).value_or("");
    ServeServer server(scheduler, AssetTable::builtIn(), std::move(factory), options);
    try {
        server.start();
        if (keyFile)
            writeKeyFile(*keyFile, server.keyedAddress());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "[parvel] serve: %s\n", e.what());
        return 1;
    }
    // Binding beyond loopback is allowed but warned about on stderr, since anyone who has the
    // keyed address can then reach the mail.
    if (!isLoopbackHost(options.host))
        std::fprintf(stderr,
                     "[parvel] let op: Parvel luistert op %s; je mail is nu bereikbaar vanaf het "
                     "netwerk voor iedereen die het adres met de sleutel kent\n",
                     options.host.c_str());
    // The address goes to stdout and is flushed at once, so a process reading the pipe receives it
    // before the loop blocks.
    std::printf("Parvel draait op %s\n", server.keyedAddress().c_str());
    std::fflush(stdout);
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    // Both signals stop the same loop, which leads to a normal return of 0 instead of the default
    // termination.
    g_unix_signal_add(SIGINT, stopLoop, loop);
    g_unix_signal_add(SIGTERM, stopLoop, loop);
    g_main_loop_run(loop);
    g_main_loop_unref(loop);
    return 0;
}

} // namespace

// The order matters: arguments are parsed before the profile is opened, so a usage error exits
// with 2 without touching the profile, and the shared services exist before either mode starts.
int runInterface(const std::vector<std::string>& args) {
    Arguments parsed;
    try {
        parsed = parseArguments(args);
    } catch (const std::invalid_argument& e) {
        std::fprintf(stderr, "[parvel] %s\nGebruik:\n%s", e.what(), kInterfaceUsage);
        return 2;
    }
    std::optional<core::Profile> profile;
    try {
        profile = core::Profile::open(
            core::chooseProfileDir(core::profileInputsFromEnvironment(parsed.profile)));
    } catch (const core::ProfileError& e) {
        std::fprintf(stderr, "[parvel] %s\n", e.what());
        return 1;
    }
    app::AppServicesOptions serviceOptions;
    serviceOptions.apiBaseUrl = parsed.backend.value_or("");
    serviceOptions.webLoginUrl = parsed.webLogin.value_or("");
    serviceOptions.testClock = parsed.testClock;
    auto shared = std::make_shared<SharedServices>(std::move(*profile), serviceOptions);
    auto factory = parvelFactory(shared);
    // These are set before the mode is chosen, so the serve path below receives them with the
    // parsed port, host and network options.
    parsed.serveOptions.preparePage = appearancePreparer(shared);
    parsed.serveOptions.objects = objectLookup(shared);
    if (parsed.serve)
        return runServe(parsed.serveOptions, parsed.keyFile, std::move(factory));
    if (!displayAvailable()) {
        // A snapshot or automation needs a real window, so these fail with 1 instead of quietly
        // starting the browser mode.
        if (parsed.snapshot || parsed.automation != Automation::Off) {
            std::fprintf(stderr, "[parvel] %s heeft een beeldscherm nodig\n",
                         parsed.snapshot ? "--snapshot" : "--automation");
            return 1;
        }
        std::fputs("[parvel] geen beeldscherm: Parvel start in de browsermodus\n", stderr);
        // The fallback uses default ServeOptions and no key file; port, host and network options
        // are only accepted after serve, so nothing parsed is dropped here.
        ServeOptions fallback;
        fallback.preparePage = appearancePreparer(shared);
        fallback.objects = objectLookup(shared);
        return runServe(fallback, std::nullopt, std::move(factory));
    }
    // DesktopOptions is filled positionally, so this order has to follow the struct's member
    // order.
    DesktopOptions desktop{
        std::move(factory),         parsed.snapshot,   parsed.width,        parsed.height,
        appearancePreparer(shared), parsed.automation, objectLookup(shared)};
    desktop.openUrls = std::move(parsed.openUrls);
    // Lets the desktop side read the stored theme through the same shared services, creating them
    // on its scheduler if nothing has yet.
    desktop.storedTheme = [shared](core::Scheduler& scheduler) {
        return shared->on(scheduler).settings().state().appearance.theme;
    };
    // The id decides which running instance a second start with the same profile hands its links
    // to.
    desktop.applicationId = applicationIdFor(parsed.profile);
    return runDesktopApp(std::move(desktop));
}

} // namespace parvel::host
