// parvel-backend: the stand-in for the vendor's backend, on loopback.
#include "backend/backend_app.hpp"
#include "core/glib_scheduler.hpp"
#include "core/log.hpp"

#include <glib-unix.h>
#include <glib.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <sys/stat.h>

namespace {

// The profile folder's database, created private to the user.
std::string defaultDatabasePath() {
    // The base folder is XDG_DATA_HOME when it is set and non-empty, otherwise HOME/.local/share,
    // and only when neither is usable the system temporary directory.
    std::filesystem::path base;
    if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data)
        base = data;
    else if (const char* home = std::getenv("HOME"); home && *home)
        base = std::filesystem::path(home) / ".local" / "share";
    else
        base = std::filesystem::temp_directory_path();
    const auto folder = base / "parvel";
    std::error_code ec;
    // Errors land in `ec` and are not checked, so a failed creation surfaces only when the
    // database is opened; chmod to 0700 happens only for a newly created folder, leaving an
    // existing folder's permissions as they are.
    if (!std::filesystem::exists(folder, ec)) {
        std::filesystem::create_directories(folder, ec);
        ::chmod(folder.c_str(), 0700);
    }
    return (folder / "backend.sqlite3").string();
}

// Returning G_SOURCE_REMOVE detaches the signal source after its first delivery.
gboolean quit(gpointer loop) {
    g_main_loop_quit(static_cast<GMainLoop*>(loop));
    return G_SOURCE_REMOVE;
}

} // namespace

int main(int argc, char** argv) {
    using namespace parvel;
    backend::BackendOptions options;
    try {
        // Help is looked for before parsing, so `--help` works even next to arguments the parser
        // would reject.
        std::vector<std::string> args(argv + 1, argv + argc);
        for (const auto& arg : args)
            if (arg == "--help" || arg == "-h") {
                std::cout << backend::backendUsage();
                return 0;
            }
        options = backend::parseBackendOptions(args);
    } catch (const std::exception& e) {
        std::cerr << "parvel-backend: " << e.what() << "\n" << backend::backendUsage();
        // Bad arguments exit with 2, while failures after startup exit with 1.
        return 2;
    }
    if (options.databasePath.empty())
        options.databasePath = defaultDatabasePath();

    try {
        // Declared before the app, so the scheduler is destroyed after it.
        core::GlibScheduler scheduler;
        backend::BackendApp app(options, scheduler);
        app.listen();
        std::cout << "[parvel] stand-in-backend luistert op " << app.baseUrl() << "\n"
                  << "[parvel] database: " << options.databasePath << "\n"
                  << "[parvel] besturingssleutel (X-Control-Token): " << app.controlToken() << "\n";
        if (options.demo == backend::DemoAccount::Seed) {
            const auto demo = app.seedDemo();
            std::cout << "[parvel] demo-account: " << demo.email << " / " << demo.password << "\n";
        }
        // Flushing makes the token and address lines reach a pipe before the loop blocks.
        std::cout.flush();
        GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
        // SIGINT or SIGTERM ends the loop, after which main returns 0.
        g_unix_signal_add(SIGINT, quit, loop);
        g_unix_signal_add(SIGTERM, quit, loop);
        g_main_loop_run(loop);
        g_main_loop_unref(loop);
    } catch (const std::exception& e) {
        core::logError(std::string("parvel-backend: ") + e.what());
        return 1;
    }
    return 0;
}
